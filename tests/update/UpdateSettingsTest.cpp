/*
 * Tests for how the settings file is written and read back, and for the update state the checker
 * builds from it and from published results. Each test runs in the fixture's fresh user data
 * folder, and the small helpers below read the file back as text or as parsed JSON so the tests
 * can check both its format and its content. Checks that must reach the network use a
 * LocalHttpServer. The other tests build the checker with an endpoint on port 1 of the loopback
 * address, since they only look at settings, publishing and state.
 */
#include "LocalHttpServer.h"
#include "UpdateTestSupport.h"

#include "files/AtomicFileWrite.h"

#include <atomic>

namespace vesprel::test
{
namespace
{

// The whole file as text; a missing file gives an empty string.
juce::String fileText()
{
    return settingsFile().loadFileAsString();
}

// If the text does not parse, the result is a void var, so member lookups give empty strings and
// false.
juce::var fileObject()
{
    return juce::JSON::parse (fileText());
}

// A failed ASSERT here only returns from this helper; the calling test goes on.
void writeSettingsText (const juce::String& text)
{
    ASSERT_TRUE (settingsFile().replaceWithText (text));
}

/** A JSON object padded with spaces to exactly size bytes. */
juce::String objectOfSize (const juce::String& object, int size)
{
    // Pads with the difference in UTF-8 bytes. For example, the 26-byte object {"checkForUpdates":
    // false} padded to 16384 gets 16358 spaces.
    return object + juce::String::repeatedString (" ", size - object.getNumBytesAsUTF8());
}

//==============================================================================
TEST_F (UpdateTest, SettingsFreshFolderGivesDefaults)
{
    const auto settings = loadSettings();
    EXPECT_TRUE (settings.checkForUpdates);
    EXPECT_TRUE (settings.lastUpdateCheck.isEmpty());
    EXPECT_TRUE (settings.latestSeen.isEmpty());

    // Building a checker reads the same settings, and its state reports checks on, no finished
    // check and no check time.
    UpdateChecker checker (localEndpoint ("http://127.0.0.1:1/unused"));
    const auto state = checker.updateState();
    EXPECT_TRUE (static_cast<bool> (state["enabled"]));
    EXPECT_FALSE (static_cast<bool> (state["done"]));
    EXPECT_EQ (state["checkedAt"].toString(), "");
}

TEST_F (UpdateTest, SettingsAreWrittenAsMultiLineJsonWithCrLfInMemberOrder)
{
    saveSettings ({ false, "2025-01-02T03:04:05.678Z", "1.2.0" });

    const auto text = fileText();
    // The first LF must directly follow a CR, so the first line break is CR LF.
    EXPECT_EQ (text.indexOf ("\n"), text.indexOf ("\r\n") + 1) << "the first line break is not CR LF";
    // Once every CR LF pair is removed, any CR or LF left over would be a lone one.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1) << "a lone CR or LF";
    // An opening brace, three members and a closing brace give at least five lines.
    EXPECT_GE (juce::StringArray::fromTokens (text, "\n", "").size(), 5) << "not multi-line";

    const auto a = text.indexOf ("\"checkForUpdates\"");
    const auto b = text.indexOf ("\"lastUpdateCheck\"");
    const auto c = text.indexOf ("\"latestSeen\"");
    EXPECT_TRUE (a >= 0 && a < b && b < c) << text;

    const auto read = loadSettings();
    EXPECT_FALSE (read.checkForUpdates);
    EXPECT_EQ (read.lastUpdateCheck, "2025-01-02T03:04:05.678Z");
    EXPECT_EQ (read.latestSeen, "1.2.0");

    // Written through a temporary file that was renamed: nothing else is left in the folder.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
               1);
    // The pattern matches names starting with a dot, so a leftover temporary file with such a name
    // would be counted.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, ".*").size(), 0);
}

TEST_F (UpdateTest, SettingsCreateTheMissingFolder)
{
    // Two levels that do not exist yet. TearDown restores the variable, and deleting the test
    // folder removes them.
    const auto nested = folder.getChildFile ("not").getChildFile ("yet");
    ::setenv ("VESPREL_USER_DATA_DIR", nested.getFullPathName().toRawUTF8(), 1);

    saveSettings ({ false, {}, {} });
    EXPECT_FALSE (loadSettings().checkForUpdates);
}

// A file that is read keeps its checkForUpdates value, but the string fields are always empty
// here. They are either missing or of the wrong type, and the whole file falls back when it cannot
// be read. A 16384-byte file is still read, while one of 20000 bytes is refused as a whole.
TEST_F (UpdateTest, SettingsUnreadableContentGivesDefaults)
{
    const struct
    {
        const char* name;
        juce::String text;
        bool checkForUpdates;
    } cases[] = {
        { "checks off, the rest missing", R"({"checkForUpdates": false})", false },
        { "not JSON", "checkForUpdates = false", true },
        { "an array", R"([false, "x", "y"])", true },
        { "wrong member types", R"({"lastUpdateCheck": 12, "latestSeen": {"v": 1}})", true },
        { "at the size limit", objectOfSize (R"({"checkForUpdates": false})", 16384), false },
        { "above the size limit", objectOfSize (R"({"checkForUpdates": false})", 20000), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeSettingsText (c.text);

        const auto settings = loadSettings();
        EXPECT_EQ (settings.checkForUpdates, c.checkForUpdates);
        EXPECT_TRUE (settings.lastUpdateCheck.isEmpty());
        EXPECT_TRUE (settings.latestSeen.isEmpty());

        // A checker built afterwards reports the same switch as the loader.
        UpdateChecker checker (localEndpoint ("http://127.0.0.1:1/unused"));
        EXPECT_EQ (checker.isEnabled(), c.checkForUpdates);
    }
}

// Every case has checkForUpdates false at the front, so true shows the whole file was refused. For
// nesting, 63 brackets inside the object are accepted and 64 are refused. The unclosed
// 16000-bracket case is refused as well.
TEST_F (UpdateTest, SettingsWithMalformedTextOrDeepNestingGiveDefaults)
{
    // Each would turn checks off if it were read.
    const auto withMember = [] (const std::string& member)
    { return R"({"checkForUpdates": false, "x": )" + member + "}"; };
    struct Case
    {
        const char* name;
        std::string bytes;
        bool checkForUpdates;
    };
    const Case cases[] {
        { "nested to the size limit", withMember (std::string (16000, '[')), true },
        { "nested one level too deep", withMember (std::string (64, '[') + std::string (64, ']')), true },
        { "malformed UTF-8", withMember ("\"\xC3\""), true },
        { "surrogate", withMember ("\"\xED\xB0\x80\""), true },
        { "nested at the limit", withMember (std::string (63, '[') + std::string (63, ']')), false },
        { "well-formed UTF-8", withMember ("\"\xE2\x82\xAC\""), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case recreates the parent folder before writing raw bytes; creating a folder that
        // already exists still succeeds.
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (settingsFile().replaceWithData (c.bytes.data(), c.bytes.size()));
        // Every case stays within the size limit, so a refusal comes from the content and not from
        // the size.
        ASSERT_LE (settingsFile().getSize(), maxSettingsFileBytes);

        EXPECT_EQ (loadSettings().checkForUpdates, c.checkForUpdates);
    }
}

TEST_F (UpdateTest, SettingsSwitchingChecksOffAndOnRewritesTheFileAndKeepsTheOtherFields)
{
    // The members are in a different order from the one the writer uses, so the file's new start
    // later shows that it was rewritten.
    writeSettingsText (
        R"({"latestSeen": "1.2.0", "checkForUpdates": true, "lastUpdateCheck": "2025-01-02T03:04:05.678Z"})");
    UpdateChecker checker (localEndpoint ("http://127.0.0.1:1/unused"));

    for (const bool on : { false, true })
    {
        checker.setEnabled (on);

        EXPECT_EQ (checker.isEnabled(), on);
        EXPECT_EQ (static_cast<bool> (checker.updateState()["enabled"]), on);

        const auto file = fileObject();
        EXPECT_EQ (static_cast<bool> (file["checkForUpdates"]), on);
        EXPECT_EQ (file["lastUpdateCheck"].toString(), "2025-01-02T03:04:05.678Z");
        EXPECT_EQ (file["latestSeen"].toString(), "1.2.0");
        // The original text began with latestSeen, so this start is proof of a rewrite in the
        // writer's member order.
        EXPECT_TRUE (fileText().startsWith ("{\r\n  \"checkForUpdates\"")) << "the file was not rewritten";
    }

    EXPECT_FALSE (checker.isChecking()) << "switching must not start a check";
}

TEST_F (UpdateTest, SettingsFileThatIsAFolderIsLeftAloneWithoutFailure)
{
    // A folder takes the settings file's place. The save must not replace it, and loading then
    // gives the defaults.
    ASSERT_TRUE (settingsFile().createDirectory());

    saveSettings ({ false, {}, {} });

    EXPECT_TRUE (settingsFile().isDirectory());
    EXPECT_TRUE (loadSettings().checkForUpdates);
}

TEST_F (UpdateTest, AtomicWriteReplacesTheWholeFileOrNothing)
{
    const auto target = folder.getChildFile ("file.txt");
    ASSERT_TRUE (replaceFileAtomically (target, "a long first content\r\n"));
    // The shorter second content must leave no tail of the first one.
    ASSERT_TRUE (replaceFileAtomically (target, "short"));
    EXPECT_EQ (target.loadFileAsString(), "short");

    // A folder in the way cannot be replaced by a file: the call fails and leaves it.
    const auto inTheWay = folder.getChildFile ("folder");
    ASSERT_TRUE (inTheWay.getChildFile ("keep.txt").create());
    // The folder keeps its file, and no dot-named temporary is left beside it.
    EXPECT_FALSE (replaceFileAtomically (inTheWay, "text"));
    EXPECT_TRUE (inTheWay.getChildFile ("keep.txt").existsAsFile());
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << "a temporary file was left";
}

//==============================================================================
// The stored check and the update state object.

TEST_F (UpdateTest, ASuccessfulCheckIsStoredAndRememberedByTheNextService)
{
    // The server's answer has a leading v, and the stored latestSeen keeps it exactly as served.
    LocalHttpServer server ([] (const std::string&)
                            { return LocalHttpServer::Reply::document (R"({"version": "v1.1.2"})"); });
    juce::String checkedAt;

    // Storing a result rewrites only its two fields: the switch stays as the file had it.
    writeSettingsText (R"({"checkForUpdates": false, "lastUpdateCheck": "", "latestSeen": "1.0.0"})");

    {
        // The checker lives only in this block, so what follows reads what it left on disk, not
        // its memory.
        UpdateChecker checker (localEndpoint (server.address ("/latest.json")));
        const auto result = checkOnce (checker);
        ASSERT_TRUE (result.ok);
        checkedAt = result.checkedAt;
    }

    const auto file = fileObject();
    EXPECT_EQ (file["lastUpdateCheck"].toString(), checkedAt);
    EXPECT_EQ (file["latestSeen"].toString(), "v1.1.2");
    EXPECT_FALSE (static_cast<bool> (file["checkForUpdates"]));

    // A new checker takes the stored check time from the file but reports no finished check: a
    // stored result is not a published one.
    UpdateChecker next (localEndpoint (server.address ("/latest.json")));
    const auto state = next.updateState();
    EXPECT_FALSE (static_cast<bool> (state["done"]));
    EXPECT_EQ (state["checkedAt"].toString(), checkedAt);
}

TEST_F (UpdateTest, StateObjectHasItsElevenKeysInOrder)
{
    UpdateChecker checker (localEndpoint ("http://127.0.0.1:1/unused"));
    checker.setDismissed ("1.2.0");
    // Published with persist false, so the file must stay absent at the end.
    checker.publish (
        { true, true, true, "1.2.0", "https://vendor.test/d", "Notes", "2025-03-01", "", "2025-03-02T10:00:00.000Z" },
        false);

    const auto state = checker.updateState();
    auto* object = state.getDynamicObject();
    ASSERT_NE (object, nullptr);

    const char* const expectedKeys[] = { "enabled", "checking", "done",  "ok",        "available", "latest",
                                         "date",    "notes",    "error", "checkedAt", "dismissed" };
    const auto& properties = object->getProperties();
    // Both the count and the order of keys are fixed; a renamed, added or reordered key fails
    // here.
    ASSERT_EQ (properties.size(), static_cast<int> (std::size (expectedKeys)));

    for (int i = 0; i < properties.size(); ++i)
        EXPECT_EQ (properties.getName (i).toString(), juce::String (expectedKeys[i])) << i;

    EXPECT_TRUE (static_cast<bool> (state["enabled"]));
    EXPECT_FALSE (static_cast<bool> (state["checking"]));
    EXPECT_TRUE (static_cast<bool> (state["done"]));
    EXPECT_TRUE (static_cast<bool> (state["ok"]));
    EXPECT_TRUE (static_cast<bool> (state["available"]));
    EXPECT_EQ (state["latest"].toString(), "1.2.0");
    EXPECT_EQ (state["date"].toString(), "2025-03-01");
    EXPECT_EQ (state["notes"].toString(), "Notes");
    EXPECT_EQ (state["error"].toString(), "");
    EXPECT_EQ (state["checkedAt"].toString(), "2025-03-02T10:00:00.000Z");
    EXPECT_EQ (state["dismissed"].toString(), "1.2.0");
    // The values must keep their JSON types, not only convert to the expected text.
    EXPECT_TRUE (state["enabled"].isBool() && state["latest"].isString());

    // Without persist nothing is written.
    EXPECT_FALSE (settingsFile().exists());
}

// A download address is offered only for a successful result whose address lies under the
// endpoint's site root. Each publish replaces the last one, so each case is checked on its own.
TEST_F (UpdateTest, OnlyASuccessfulCheckOffersItsDownloadAddress)
{
    UpdateChecker checker (localEndpoint ("http://127.0.0.1:1/unused"));
    EXPECT_EQ (checker.downloadToOpen(), "") << "before any check";

    const struct
    {
        bool ok;
        const char* download;
        const char* expected;
    } cases[] = {
        { true, "https://vendor.test/get/1.2.0", "https://vendor.test/get/1.2.0" },
        { false, "https://vendor.test/get/1.2.0", "" },
        { true, "https://elsewhere.test/get/1.2.0", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.download);
        UpdateResult result;
        result.done = true;
        result.ok = c.ok;
        result.download = c.download;
        checker.publish (result, false);

        EXPECT_EQ (checker.downloadToOpen(), juce::String (c.expected));
    }
}

TEST_F (UpdateTest, AFailedCheckReplacesASuccessfulOne)
{
    // Atomic because the server answers on its own thread while the test flips the flag.
    std::atomic<bool> broken { false };
    LocalHttpServer server (
        [&broken] (const std::string&)
        { return LocalHttpServer::Reply::document (broken ? "[]" : R"({"version": "1.2.0", "notes": "New"})"); });

    UpdateChecker checker (localEndpoint (server.address ("/latest.json")));
    const auto first = checkOnce (checker);
    ASSERT_TRUE (first.ok);

    broken = true;
    const auto second = checkOnce (checker);

    // The failed result replaces the whole earlier one: available, latest and notes are cleared.
    const auto state = checker.updateState();
    EXPECT_TRUE (static_cast<bool> (state["done"]));
    EXPECT_FALSE (static_cast<bool> (state["ok"]));
    EXPECT_FALSE (static_cast<bool> (state["available"]));
    EXPECT_EQ (state["latest"].toString(), "");
    EXPECT_EQ (state["notes"].toString(), "");
    EXPECT_EQ (state["error"].toString(), "not a JSON object");
    EXPECT_EQ (state["checkedAt"].toString(), second.checkedAt);

    // The file has the failed check's time and still the version the last success announced.
    const auto file = fileObject();
    // The file takes the failed check's time but keeps the last version a success announced.
    EXPECT_EQ (file["lastUpdateCheck"].toString(), second.checkedAt);
    EXPECT_EQ (file["latestSeen"].toString(), "1.2.0");
}

TEST_F (UpdateTest, TheProcessWideServiceIsCreatedOnceAndAnswersTheStateObject)
{
    auto& service = UpdateChecker::instance();
    EXPECT_EQ (&service, &UpdateChecker::instance());

    // Kept alive while it is read: the object belongs to the returned var.
    const auto stateVar = updateState();
    auto* state = stateVar.getDynamicObject();
    ASSERT_NE (state, nullptr);
    // The state object has the same eleven keys as a checker built in a test.
    EXPECT_EQ (state->getProperties().size(), 11);
    EXPECT_FALSE (service.isChecking()) << "the service never starts a check on its own";
}

TEST_F (UpdateTest, RepublishNotifiesWithoutARequestOrAWrite)
{
    UpdateChecker checker (localEndpoint ("http://127.0.0.1:1/unused"));
    CountingListener listener;
    checker.addListener (&listener);

    // republish sends the current state to the listeners once. It starts no check and writes no
    // file.
    checker.republish();

    EXPECT_EQ (listener.calls, 1);
    EXPECT_FALSE (checker.isChecking());
    EXPECT_FALSE (settingsFile().exists());
    // Removed before the listener, a local object, goes out of scope, so the checker keeps no
    // pointer to it.
    checker.removeListener (&listener);
}

} // namespace
} // namespace vesprel::test
