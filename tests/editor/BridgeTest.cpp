// The page's native functions, called as the web view calls them: an array of arguments in, one
// answer out. Each function is tried with normal, missing and wrong-typed arguments.

#include "EditorTestSupport.h"

#include "engine/EngineStructure.h"
#include "plugin/UserPresets.h"
#include "update/UpdateSettings.h"

namespace vesprel::test
{
namespace
{

// Fixture giving each test a NativeBridge over the shared processor and update checker, with a
// launcher from links, a fixed site root, a support address and a manual path inside the test
// folder.
class BridgeTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        // The Open tests read what reached the launcher from links.urls and links.files, and
        // links.accept decides whether the launcher reports success.
        bridge = std::make_unique<NativeBridge> (*processor, *checker, links.launcher());
        bridge->siteRoot = testSiteRoot;
        bridge->supportMail = "help@vendor.test";
        bridge->manualFile = folder.getChildFile ("manual.pdf");
    }

    void TearDown() override
    {
        // The bridge goes before the base teardown, in the reverse order of SetUp.
        bridge.reset();
        EditorTest::TearDown();
    }

    // The JSON text becomes the argument array the web view would pass; the default is a call with
    // no arguments.
    juce::var call (const char* name, const char* json = "[]") { return bridge->call (name, args (json)); }

    // Reads the name straight from the state tree, where vesprelSetPresetName writes it.
    juce::String presetName() { return processor->getParameterTree().state.getProperty ("presetName").toString(); }

    // Property names in stored order, or an empty list for anything that is not an object; several
    // tests compare these lists to check key order as well as content.
    static juce::StringArray keysOf (const juce::var& object)
    {
        juce::StringArray keys;
        if (auto* o = object.getDynamicObject())
            for (const auto& p : o->getProperties())
                keys.add (p.name.toString());
        return keys;
    }

    std::unique_ptr<NativeBridge> bridge;
};

TEST_F (BridgeTest, FunctionsAreRegisteredInTheirOrder)
{
    const juce::StringArray expected {
        "vesprelInit",         "vesprelSetPresetName", "vesprelSaveUserPreset", "vesprelDeleteUserPreset",
        "vesprelApplyPreset",  "vesprelMidiLearn",     "vesprelMidiForget",     "vesprelMidiState",
        "vesprelMidiDevices",  "vesprelLatency",       "vesprelOpen",           "vesprelAbout",
        "vesprelPeint",        "vesprelUpdateState",   "vesprelUpdateEnable",   "vesprelUpdateCheck",
        "vesprelUpdateDismiss"
    };

    juce::StringArray names;
    for (const auto& entry : NativeBridge::functions())
        names.add (entry.name);

    EXPECT_EQ (names, expected);
    // A name that is not registered gives a void answer instead of failing.
    EXPECT_TRUE (call ("vesprelAltGr", "[1]").isVoid());
}

TEST_F (BridgeTest, InitAnswersThePageItsStartingPoint)
{
    // A user preset file and a preset name are set beforehand so both must show up in the answer;
    // the name is changed under the processor's state lock.
    ASSERT_TRUE (writeUserPresets (juce::JSON::parse (R"({"Mine": {"vesprel": 0.5}})")));
    {
        const std::lock_guard<StateLock> guard (processor->getStateLock());
        processor->getParameterTree().state.setProperty ("presetName", "Night", nullptr);
    }

    const auto init = call ("vesprelInit");

    EXPECT_EQ (keysOf (init),
               (juce::StringArray { "presetName", "version", "factory", "indices", "user", "standalone" }));
    EXPECT_EQ (init["presetName"].toString(), "Night");
    EXPECT_EQ (init["version"].toString(), VESPREL_TEST_PROJECT_VERSION);
    EXPECT_EQ (keysOf (init["factory"]).size(), 8);
    EXPECT_EQ (keysOf (init["user"]), juce::StringArray { "Mine" });
    EXPECT_FALSE ((bool) init["standalone"]);

    const auto indices = init["indices"];
    ASSERT_EQ (keysOf (indices).size(), 12);
    // Each ranged parameter's id must map to its host parameter index.
    for (auto* parameter : processor->getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            EXPECT_EQ ((int) indices[juce::Identifier (ranged->getParameterID())], ranged->getParameterIndex());
        }
    }

    // The user map is read afresh on every call, not kept from the first.
    ASSERT_TRUE (writeUserPresets (juce::JSON::parse (R"({"Other": {}})")));
    EXPECT_EQ (keysOf (call ("vesprelInit")["user"]), juce::StringArray { "Other" });
}

TEST_F (BridgeTest, PresetName)
{
    struct Case
    {
        const char* args;
        const char* expected;
    };
    const Case cases[] {
        { R"(["  Deep\u0001 pad\t "])", "Deep pad" },
        { R"(["123456789012345678901234567890123456789012345678901234567890"])",
          "1234567890123456789012345678901234567890" },
        { R"([" \u0002\u007f "])", "Init" }, // nothing left: unchanged
        { R"([])", "Init" },
        { R"([null])", "Init" },
        { R"([{"a": 1}])", "Init" },
        { R"([["x"]])", "Init" },
        { R"([7])", "7" },
    };

    for (const auto& c : cases)
    {
        {
            const std::lock_guard<StateLock> guard (processor->getStateLock());
            processor->getParameterTree().state.setProperty ("presetName", "Init", nullptr);
        }
        // The function answers void in every case, valid or not.
        EXPECT_TRUE (call ("vesprelSetPresetName", c.args).isVoid()) << c.args;
        EXPECT_EQ (presetName(), juce::String (c.expected)) << c.args;
    }
}

TEST_F (BridgeTest, SaveAndDeleteUserPresets)
{
    struct Case
    {
        const char* function;
        const char* args;
        const char* mapAfter;
    };
    // The cases run in order, each on the map the previous one left. Saving trims the name, and
    // saving an existing name replaces its values. A missing values object, a number, an array, a
    // name empty after cleaning or no arguments change nothing. Deleting " Pad" removes nothing,
    // so deletion matches the name as given, without cleaning it.
    const Case cases[] {
        { "vesprelSaveUserPreset", R"(["Pad", {"mix": 0.25}])", R"({"Pad": {"mix": 0.25}})" },
        { "vesprelSaveUserPreset", R"([" Wide\n", {"mix": 1}])", R"({"Pad": {"mix": 0.25}, "Wide": {"mix": 1}})" },
        { "vesprelSaveUserPreset", R"(["Pad", {"mix": 0.5}])", R"({"Pad": {"mix": 0.5}, "Wide": {"mix": 1}})" },
        { "vesprelSaveUserPreset", R"(["Lone"])", R"({"Pad": {"mix": 0.5}, "Wide": {"mix": 1}})" },
        { "vesprelSaveUserPreset", R"([" \u0003 ", {"mix": 1}])", R"({"Pad": {"mix": 0.5}, "Wide": {"mix": 1}})" },
        { "vesprelSaveUserPreset", R"(["Num", 3])", R"({"Pad": {"mix": 0.5}, "Wide": {"mix": 1}})" },
        { "vesprelSaveUserPreset", R"(["Arr", [1, 2]])", R"({"Pad": {"mix": 0.5}, "Wide": {"mix": 1}})" },
        { "vesprelSaveUserPreset", R"([])", R"({"Pad": {"mix": 0.5}, "Wide": {"mix": 1}})" },
        { "vesprelDeleteUserPreset", R"([" Pad"])", R"({"Pad": {"mix": 0.5}, "Wide": {"mix": 1}})" },
        { "vesprelDeleteUserPreset", R"([])", R"({"Pad": {"mix": 0.5}, "Wide": {"mix": 1}})" },
        { "vesprelDeleteUserPreset", R"([{"Pad": 1}])", R"({"Pad": {"mix": 0.5}, "Wide": {"mix": 1}})" },
        { "vesprelDeleteUserPreset", R"(["Pad"])", R"({"Wide": {"mix": 1}})" },
    };

    for (const auto& c : cases)
    {
        // Both sides go through parse and toString, so layout does not matter but content and
        // member order do.
        const auto expected = juce::JSON::toString (juce::JSON::parse (c.mapAfter), true);
        // The answer is the whole map after the call, and the file must hold the same map.
        EXPECT_EQ (juce::JSON::toString (call (c.function, c.args), true), expected) << c.function << " " << c.args;
        EXPECT_EQ (juce::JSON::toString (readUserPresets(), true), expected)
            << "file after " << c.function << " " << c.args;
    }
}

TEST_F (BridgeTest, ApplyPresetSetsTheEightParametersAndNothingElse)
{
    // bypass and latence are moved from their defaults to show a preset leaves them alone; mix and
    // highcuthz are moved to show that the preset's other parameters are reset.
    setParameter (*processor, "bypass", 1.0f);
    setParameter (*processor, "latence", 1.0f);
    setParameter (*processor, "mix", 0.9f);
    setParameter (*processor, "highcuthz", 3000.0f);

    // Wrong-typed or missing: nothing changes.
    for (const auto* bad : { R"([])", R"(["Pad"])", R"([[0.1]])", R"([null])" })
    {
        EXPECT_TRUE (call ("vesprelApplyPreset", bad).isVoid());
        EXPECT_FLOAT_EQ (parameterValue (*processor, "mix"), 0.9f) << bad;
    }

    // Only three of the eight preset parameters are given; the other five must go back to their
    // defaults.
    EXPECT_TRUE (call ("vesprelApplyPreset", R"([{"vesprel": 0.2, "lowcuthz": 100, "lowcuton": 1}])").isVoid());

    auto& tree = processor->getParameterTree();
    // Defaults are stored normalised, so they are converted to the parameter's own range to
    // compare with parameterValue.
    const auto defaultOf = [&] (const char* id)
    {
        auto* p = tree.getParameter (id);
        return p->convertFrom0to1 (p->getDefaultValue());
    };

    EXPECT_NEAR (parameterValue (*processor, "vesprel"), 0.2f, 1e-4f);
    EXPECT_NEAR (parameterValue (*processor, "lowcuthz"), 100.0f, 0.05f);
    EXPECT_FLOAT_EQ (parameterValue (*processor, "lowcuton"), 1.0f);
    for (const auto* id : { "mix", "pulsation", "shimmer", "highcuthz", "highcuton" })
        EXPECT_NEAR (parameterValue (*processor, id), defaultOf (id), 1e-3f) << id << " goes back to its default";

    EXPECT_FLOAT_EQ (parameterValue (*processor, "bypass"), 1.0f);
    EXPECT_FLOAT_EQ (parameterValue (*processor, "latence"), 1.0f);

    // Values outside a parameter's range are brought into it.
    call ("vesprelApplyPreset", R"([{"mix": 7, "lowcuthz": -50}])");
    // mix 7 is clamped to 1 and lowcuthz -50 to the bottom of its range.
    EXPECT_FLOAT_EQ (parameterValue (*processor, "mix"), 1.0f);
    EXPECT_FLOAT_EQ (parameterValue (*processor, "lowcuthz"), lowCutRange.low);
}

TEST_F (BridgeTest, MidiLearnForgetAndState)
{
    auto& learn = processor->getMidiLearn();

    struct Case
    {
        const char* args;
        int slot;
    };
    // The slot is the parameter's position in the preset order: vesprel 0, mix 1, pulsation 2,
    // shimmer 3, highcuton 7. Each invalid call disarms whatever was armed before and leaves -1.
    // That covers a wrongly cased id, an empty string, no argument or a number, as seen after
    // shimmer, mix, pulsation and vesprel.
    const Case learnCases[] { { R"(["shimmer"])", 3 }, { R"(["highcuton"])", 7 }, { R"(["Mix"])", -1 },
                              { R"(["mix"])", 1 },     { R"([""])", -1 },         { R"(["pulsation"])", 2 },
                              { R"([])", -1 },         { R"(["vesprel"])", 0 },   { R"([0])", -1 } };
    for (const auto& c : learnCases)
    {
        EXPECT_TRUE (call ("vesprelMidiLearn", c.args).isVoid());
        EXPECT_EQ (learn.getLearnSlot(), c.slot) << c.args;
    }

    // The last case left nothing armed, so learning reads as an empty string.
    EXPECT_EQ (call ("vesprelMidiState")["learning"].toString(), "");

    call ("vesprelMidiLearn", R"(["mix"])");
    learn.handleControllerChange (21, 64); // completes the learning, as a controller from the host would
    // Arming shimmer after mix is mapped checks that the state reports the armed parameter and the
    // finished mapping together.
    call ("vesprelMidiLearn", R"(["shimmer"])");

    auto state = call ("vesprelMidiState");
    EXPECT_EQ (state["learning"].toString(), "shimmer");
    // An unmapped parameter reports -1, and the map lists all eight parameters in slot order.
    EXPECT_EQ ((int) state["map"]["mix"], 21);
    EXPECT_EQ ((int) state["map"]["vesprel"], -1);
    EXPECT_EQ (keysOf (state["map"]), (juce::StringArray { "vesprel", "mix", "pulsation", "shimmer", "lowcuthz",
                                                           "lowcuton", "highcuthz", "highcuton" }));

    // An unknown id, no argument or a number leaves mix, in slot 1, on controller 21.
    for (const auto* ignored : { R"(["nope"])", R"([])", R"([1])" })
    {
        call ("vesprelMidiForget", ignored);
        EXPECT_EQ (learn.getController (1), 21) << ignored;
    }

    call ("vesprelMidiForget", R"(["mix"])");
    EXPECT_EQ (learn.getController (1), -1);
    // Forgetting also writes -1 to the state tree under "midiCC_" followed by the id.
    EXPECT_EQ ((int) processor->getParameterTree().state.getProperty ("midiCC_mix"), -1);

    call ("vesprelMidiForget", R"(["shimmer"])"); // forgetting the armed slot disarms it
    EXPECT_EQ (learn.getLearnSlot(), -1);
}

TEST_F (BridgeTest, MidiDevicesSwitch)
{
    auto& learn = processor->getMidiLearn();
    const auto property = [&] { return processor->getParameterTree().state.getProperty ("midiDevices"); };

    EXPECT_TRUE (call ("vesprelMidiDevices", R"([false])").isVoid());
    EXPECT_FALSE (learn.usesMidiDevices());
    EXPECT_FALSE ((bool) property());

    // With no argument the switch stays off, and the state answer reports the same value under
    // "devices".
    call ("vesprelMidiDevices", R"([])");
    EXPECT_FALSE (learn.usesMidiDevices());
    EXPECT_FALSE ((bool) call ("vesprelMidiState")["devices"]);

    call ("vesprelMidiDevices", R"([true])");
    EXPECT_TRUE (learn.usesMidiDevices());
    EXPECT_TRUE ((bool) property());
}

TEST_F (BridgeTest, LatencyFiguresAtTheRateRule)
{
    // Arguments are ignored. The answer gives the latency each mode would have at the current
    // rate, the latency now reported, and the rate, here 48 kHz.
    const auto before = call ("vesprelLatency", R"(["ignored"])");
    EXPECT_EQ ((int) before["normal"], computeStructure (false, 48000.0).predictedLatency);
    EXPECT_EQ ((int) before["short"], computeStructure (true, 48000.0).predictedLatency);
    EXPECT_EQ ((int) before["current"], processor->getLatencySamples());
    EXPECT_EQ ((double) before["sampleRate"], 48000.0);

    // Both the host details and prepareToPlay change, as on a host rate change; the normal figure
    // must grow at 96 kHz, so the figures follow the rate.
    processor->setRateAndBufferSizeDetails (96000.0, 256);
    processor->prepareToPlay (96000.0, 256);
    const auto after = call ("vesprelLatency");
    EXPECT_EQ ((int) after["normal"], computeStructure (false, 96000.0).predictedLatency);
    EXPECT_EQ ((int) after["short"], computeStructure (true, 96000.0).predictedLatency);
    EXPECT_GT ((int) after["normal"], (int) before["normal"]);
    EXPECT_EQ ((int) after["current"], processor->getLatencySamples());
    EXPECT_EQ ((double) after["sampleRate"], 96000.0);
}

TEST_F (BridgeTest, OpenGoesThroughTheLauncherOnly)
{
    struct Case
    {
        const char* args;
        bool manualExists;
        bool accept;
        bool result;
        const char* url;
        bool file;
    };
    // Site pages are built from the site root. Support becomes a mailto address whose subject
    // carries the version, with its space encoded as %20. The manual opens the local file when it
    // exists and the online copy otherwise. A refused launch still reaches the launcher but
    // answers false. "update" before any successful check, an unknown target, no argument or an
    // object open nothing.
    const Case cases[] {
        { R"(["site"])", false, true, true, "https://vendor.test/", false },
        { R"(["changelog"])", false, true, true, "https://vendor.test/products/vesprel/changelog", false },
        { R"(["download"])", false, true, true, "https://vendor.test/products/vesprel/download", false },
        { R"(["support"])", false, true, true,
          "mailto:help@vendor.test?subject=Vesprel%20" VESPREL_TEST_PROJECT_VERSION, false },
        { R"(["manual"])", false, true, true, "https://vendor.test/products/vesprel/vesprel-manual.pdf", false },
        { R"(["manual"])", true, true, true, "", true },
        { R"(["site"])", false, false, false, "https://vendor.test/", false }, // the system refused
        { R"(["update"])", false, true, false, "", false },                    // no successful check yet
        { R"(["elsewhere"])", false, true, false, "", false },
        { R"([])", false, true, false, "", false },
        { R"([{"to": "site"}])", false, true, false, "", false },
    };

    for (const auto& c : cases)
    {
        links.urls.clear();
        links.files.clear();
        links.accept = c.accept;
        // The manual is deleted before each case, so only cases that create it see a local copy.
        bridge->manualFile.deleteFile();
        if (c.manualExists)
        {
            ASSERT_TRUE (bridge->manualFile.replaceWithText ("%PDF"));
        }

        const auto result = call ("vesprelOpen", c.args);
        // The answer is a boolean in every case, even for bad arguments.
        EXPECT_TRUE (result.isBool()) << c.args;
        EXPECT_EQ ((bool) result, c.result) << c.args;
        EXPECT_EQ (links.urls, juce::String (c.url).isEmpty() ? juce::StringArray() : juce::StringArray { c.url })
            << c.args;
        EXPECT_EQ (links.files.size(), c.file ? 1 : 0) << c.args;
    }
}

TEST_F (BridgeTest, OpenUpdateAfterASuccessfulCheck)
{
    // The address lies under the test site root, so the check keeps it and vesprelOpen passes it
    // on unchanged.
    serverDocument = R"({"version": "9.0.0", "download": "https://vendor.test/get/vesprel-9.tar.gz"})";
    checkOnce (*checker);

    EXPECT_TRUE ((bool) call ("vesprelOpen", R"(["update"])"));
    EXPECT_EQ (links.urls, juce::StringArray { "https://vendor.test/get/vesprel-9.tar.gz" });
}

TEST_F (BridgeTest, OpenUpdateRefusesAddressesThatAreNotPlainUrlText)
{
    // Addresses a server could announce under the site root; only the last ones may leave.
    struct Case
    {
        const char* download;
        bool opened;
    };
    // The refused addresses hold shell or quote characters, a backslash, white space, a non-ASCII
    // letter or a percent sign not followed by two hex digits. The accepted ones use only URL
    // characters, including query, fragment and a valid escape such as %20.
    const Case cases[] {
        { R"(https://vendor.test/x$(touch pwned))", false },
        { R"(https://vendor.test/x`id`)", false },
        { R"(https://vendor.test/x\"; id; \")", false },
        { R"(https://vendor.test/x'y)", false },
        { R"(https://vendor.test/a\\b)", false },
        { R"(https://vendor.test/a b)", false },
        { R"(https://vendor.test/a\tb)", false },
        { R"(https://vendor.test/a\nb)", false },
        { R"(https://vendor.test/caf\u00e9)", false },
        { R"(https://vendor.test/a%2)", false },
        { R"(https://vendor.test/a%zz)", false },
        { R"(https://vendor.test/get/vesprel-9.tar.gz?a=1&b=(2);c=%20*#top)", true },
        { R"(https://vendor.test/[v]@x!~_-.+,=)", true },
    };

    for (const auto& c : cases)
    {
        serverDocument = (juce::String (R"({"version": "9.0.0", "download": ")") + c.download + "\"}").toStdString();
        links.urls.clear();
        // Both asserts show the check itself accepted the address under the site root, so any
        // refusal below comes from vesprelOpen alone.
        ASSERT_TRUE (checkOnce (*checker).ok) << c.download;
        ASSERT_TRUE (checker->downloadToOpen().startsWith (testSiteRoot)) << c.download;

        EXPECT_EQ ((bool) call ("vesprelOpen", R"(["update"])"), c.opened) << c.download;
        EXPECT_EQ (links.urls.size(), c.opened ? 1 : 0) << c.download;
    }
}

TEST_F (BridgeTest, AboutAndPeint)
{
    processor->setRateAndBufferSizeDetails (44100.0, 512);
    // Arguments are ignored; the seven facts come in a fixed key order, with rate and block size
    // taken from the host details set just above.
    const auto about = call ("vesprelAbout", R"([1, "x"])");

    EXPECT_EQ (keysOf (about),
               (juce::StringArray { "version", "format", "host", "os", "sampleRate", "blockSize", "latency" }));
    EXPECT_EQ (about["version"].toString(), VESPREL_TEST_PROJECT_VERSION);
    EXPECT_EQ (about["format"].toString(), "VST3");
    EXPECT_TRUE (about["host"].toString().isNotEmpty());
    EXPECT_EQ (about["os"].toString(), juce::SystemStats::getOperatingSystemName());
    EXPECT_EQ ((double) about["sampleRate"], 44100.0);
    EXPECT_EQ ((int) about["blockSize"], 512);
    EXPECT_EQ ((int) about["latency"], processor->getLatencySamples());

    // vesprelPeint answers void with any arguments, including none and a null.
    for (const auto* a : { R"([])", R"([440, 760])", R"(["w", null])" })
        EXPECT_TRUE (call ("vesprelPeint", a).isVoid()) << a;
}

TEST_F (BridgeTest, UpdateFunctionsAnswerTheUpdateState)
{
    const juce::StringArray stateKeys { "enabled", "checking", "done",  "ok",        "available", "latest",
                                        "date",    "notes",    "error", "checkedAt", "dismissed" };

    struct Case
    {
        const char* function;
        const char* args;
        bool enabled;
        const char* dismissed;
    };
    // The cases share state and run in order. Enable with no argument leaves the switch as the
    // case before set it, off. Dismiss with no argument clears the "2.0" dismissed just before.
    // Every answer is the full state object with the same eleven keys.
    const Case cases[] {
        { "vesprelUpdateState", R"([])", true, "" },           { "vesprelUpdateEnable", R"([false])", false, "" },
        { "vesprelUpdateEnable", R"([])", false, "" },         { "vesprelUpdateEnable", R"([true])", true, "" },
        { "vesprelUpdateDismiss", R"(["2.0"])", true, "2.0" }, { "vesprelUpdateDismiss", R"([])", true, "" },
    };

    for (const auto& c : cases)
    {
        const auto state = call (c.function, c.args);
        EXPECT_EQ (keysOf (state), stateKeys) << c.function;
        EXPECT_EQ ((bool) state["enabled"], c.enabled) << c.function << " " << c.args;
        EXPECT_EQ (state["dismissed"].toString(), juce::String (c.dismissed)) << c.function << " " << c.args;
        EXPECT_EQ (server.requestCount(), 0) << "only vesprelUpdateCheck asks the server";
    }

    call ("vesprelUpdateEnable", R"([false])");
    EXPECT_FALSE (loadSettings().checkForUpdates) << "the switch is written to the settings file";
    call ("vesprelUpdateEnable", R"([true])");

    // Only vesprelUpdateCheck starts a real check: its answer shows checking at once, and the
    // result arrives later through the listener while messages are run.
    serverDocument = R"({"version": "2.0.0"})";
    CountingListener listener;
    checker->addListener (&listener);
    const auto started = call ("vesprelUpdateCheck");
    EXPECT_TRUE ((bool) started["checking"]);
    EXPECT_TRUE (runMessagesUntil ([&] { return listener.calls > 0; }));
    checker->removeListener (&listener);

    const auto done = call ("vesprelUpdateState");
    EXPECT_TRUE ((bool) done["done"]);
    EXPECT_TRUE ((bool) done["available"]);
    EXPECT_EQ (done["latest"].toString(), "2.0.0");
    // Exactly one request reached the server over the whole test.
    EXPECT_EQ (server.requestCount(), 1);
}

} // namespace
} // namespace vesprel::test
