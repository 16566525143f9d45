// MIDI learn: binding controllers, applying their values, the device queue, the state properties,
// and opening and closing input devices through a stand-in device list.
#include "AllocationTrap.h"
#include "ProcessorFixture.h"

#include "JucePrinters.h"

#include <gtest/gtest.h>

namespace vesprel::test
{
namespace
{
// Learn slot numbers in the order of the processor's preset parameters (vesprel, mix, pulsation,
// shimmer, low cut Hz, low cut on, high cut Hz, high cut on), which is the order `MidiLearn` and
// the page's map use. If that order changes, every test below that addresses a slot by number must
// change with it.
constexpr int slotVesprel = 0, slotMix = 1, slotPulsation = 2, slotShimmer = 3;
constexpr int slotLowCutHz = 4, slotLowCutOn = 5, slotHighCutHz = 6, slotHighCutOn = 7;

// JUCE numbers channels 1 to 16 in this call, so the loops below that run channels 1..16 cover
// every channel.
juce::MidiMessage controlChange (int channel, int cc, int value)
{
    return juce::MidiMessage::controllerEvent (channel, cc, value);
}

/** Runs one block with these host MIDI events (a processor that was never prepared leaves the
    audio alone but still handles MIDI). */
void runBlock (VesprelProcessor& p, std::initializer_list<juce::MidiMessage> events)
{
    juce::AudioBuffer<float> audio (2, 64);
    audio.clear();
    juce::MidiBuffer midi;
    // Each event gets the next sample position, starting at 0, so the processor meets the events
    // in the order the list gives them.
    int t = 0;
    for (const auto& e : events)
        midi.addEvent (e, t++);
    p.processBlock (audio, midi);
}

// Gives the parameter's 0..1 value, not its value in its own units, so it can be compared directly
// with controller value / 127.
float normalised (VesprelProcessor& p, const char* id)
{
    return p.getParameterTree().getParameter (id)->getValue();
}

// The macros snap to steps of 0.001, so a controller value lands within half a step of value / 127.
constexpr float halfStep = 0.0005f;

// Takes the processor's state lock around the read, as every state access in these tests does.
juce::var treeProperty (VesprelProcessor& p, const char* name)
{
    const std::lock_guard<StateLock> lock (p.getStateLock());
    return p.getParameterTree().state.getProperty (name);
}

TEST (MidiLearn, LearningMixWithController20At127BindsItMovesMixAndReachesTheTreeWithinOneTick)
{
    auto p = makeProcessorInWrapper();
    setParameter (*p, ids::mix, 0.3f);
    auto& learn = p->getMidiLearn();

    // Arming only records the slot; nothing is bound until a controller arrives in a processed
    // block.
    learn.startLearning (slotMix);
    EXPECT_EQ (learn.getLearnSlot(), slotMix);
    // Controller 20 at 127 completes the learning: 127 / 127 = 1.0, so mix jumps from 0.3 to its
    // top.
    runBlock (*p, { controlChange (1, 20, 127) });

    EXPECT_EQ (learn.getController (slotMix), 20);
    EXPECT_EQ (learn.getLearnSlot(), MidiLearn::notLearning);
    EXPECT_FLOAT_EQ (parameterValue (*p, ids::mix), 1.0f);
    EXPECT_TRUE (treeProperty (*p, "midiCC_mix").isVoid()) << "the audio thread never writes the tree";

    // The message-thread tick is what copies the learnt map into the state tree.
    p->timerCallback();
    EXPECT_EQ ((int) treeProperty (*p, "midiCC_mix"), 20);
    EXPECT_EQ ((int) treeProperty (*p, "midiCC_vesprel"), -1) << "the whole map is written";
}

TEST (MidiLearn, LearningShimmerWithTheControllerOfMixTakesItFromMix)
{
    auto p = makeProcessorInWrapper();
    auto& learn = p->getMidiLearn();
    learn.startLearning (slotMix);
    runBlock (*p, { controlChange (1, 20, 127) });
    // Set after the first binding, so a later controller 20 message would move mix away from 0.25
    // if mix still followed it.
    setParameter (*p, ids::mix, 0.25f);

    learn.startLearning (slotShimmer);
    // Channel 3 differs from the channel mix was learnt on; the controller number alone decides
    // which slot loses its binding.
    runBlock (*p, { controlChange (3, 20, 64) });

    EXPECT_EQ (learn.getController (slotMix), MidiLearn::noController);
    EXPECT_EQ (learn.getController (slotShimmer), 20);
    // 64 / 127 ≈ 0.5039, and the macro's 0.001 steps keep the result within 0.0005 of that.
    EXPECT_NEAR (normalised (*p, ids::shimmer), 64.0f / 127.0f, halfStep)
        << "the completing controller moves the parameter";
    EXPECT_FLOAT_EQ (parameterValue (*p, ids::mix), 0.25f) << "mix no longer follows controller 20";
}

TEST (MidiLearn, AControllerOnAnyChannelSetsItsParameterToValueOver127)
{
    auto p = makeProcessorInWrapper();
    auto& learn = p->getMidiLearn();
    learn.startLearning (slotPulsation);
    // The binding is learnt on channel 1 only; the loop below checks that the other fifteen
    // channels drive it too.
    runBlock (*p, { controlChange (1, 74, 0) });

    for (int channel = 1; channel <= 16; ++channel)
    {
        SCOPED_TRACE (channel);
        // Reset before each channel, so each channel's own message must move the value back to
        // about 0.504.
        setParameter (*p, ids::pulsation, 0.9f);
        runBlock (*p, { controlChange (channel, 74, 64) });
        EXPECT_NEAR (normalised (*p, ids::pulsation), 64.0f / 127.0f, halfStep);
    }

    // Other messages and other controllers leave it alone.
    setParameter (*p, ids::pulsation, 0.9f);
    // A note whose number equals the bound controller, another controller and a pitch-wheel
    // message all go through, and none of them may count as controller 74.
    runBlock (*p, { juce::MidiMessage::noteOn (1, 74, (juce::uint8) 64), controlChange (1, 75, 0),
                    juce::MidiMessage::pitchWheel (1, 0) });
    EXPECT_NEAR (parameterValue (*p, ids::pulsation), 0.9f, 1.0e-6f);
}

TEST (MidiLearn, ValuesGoThroughEachParametersOwnRange)
{
    auto p = makeProcessorInWrapper();
    auto& learn = p->getMidiLearn();
    struct Row
    {
        int slot;
        const char* id;
        int cc;
    };
    const Row rows[] = { { slotLowCutHz, ids::lowCutHz, 10 },
                         { slotHighCutHz, ids::highCutHz, 11 },
                         { slotLowCutOn, ids::lowCutOn, 12 },
                         { slotHighCutOn, ids::highCutOn, 13 },
                         { slotVesprel, ids::vesprel, 14 } };
    // Completing each learning also applies the value 0, which sets every one of these parameters
    // to its bottom.
    for (const auto& r : rows)
    {
        learn.startLearning (r.slot);
        runBlock (*p, { controlChange (1, r.cc, 0) });
        ASSERT_EQ (learn.getController (r.slot), r.cc);
    }

    auto valueAt = [&] (int cc, int value, const char* id)
    {
        runBlock (*p, { controlChange (1, cc, value) });
        return parameterValue (*p, id);
    };

    // The skewed cut-offs put their usual settings at the middle of the controller's travel
    // (a linear map would put 210 Hz and 10750 Hz there).
    const auto* lowCut = p->getParameterTree().getParameter (ids::lowCutHz);
    const auto* highCut = p->getParameterTree().getParameter (ids::highCutHz);
    EXPECT_NEAR (lowCut->convertFrom0to1 (0.5f), 130.0f, 0.01f);
    EXPECT_NEAR (highCut->convertFrom0to1 (0.5f), 6500.0f, 0.01f);
    // 63 / 127 ≈ 0.496 goes through the same skewed range as the parameter's own conversion, to
    // within 0.01 Hz.
    EXPECT_NEAR (valueAt (10, 63, ids::lowCutHz), lowCut->convertFrom0to1 (63.0f / 127.0f), 0.01f);
    // 64 / 127 ≈ 0.504 is just above the middle and 63 / 127 just below it, so they land on either
    // side of 130 Hz, and of 6500 Hz for the high cut.
    EXPECT_GT (valueAt (10, 64, ids::lowCutHz), 130.0f);
    EXPECT_LT (valueAt (10, 63, ids::lowCutHz), 130.0f);
    EXPECT_GT (valueAt (11, 64, ids::highCutHz), 6500.0f);
    EXPECT_LT (valueAt (11, 63, ids::highCutHz), 6500.0f);
    // 127 maps to normalised 1.0, the top of the high cut's range.
    EXPECT_NEAR (valueAt (11, 127, ids::highCutHz), 20000.0f, 0.01f);

    // The switches are on from the middle up.
    EXPECT_EQ (valueAt (12, 63, ids::lowCutOn), 0.0f);
    EXPECT_EQ (valueAt (12, 64, ids::lowCutOn), 1.0f);
    EXPECT_EQ (valueAt (13, 64, ids::highCutOn), 1.0f);
    EXPECT_EQ (valueAt (13, 0, ids::highCutOn), 0.0f);
    EXPECT_NEAR (valueAt (14, 127, ids::vesprel), 1.0f, 1.0e-6f);
}

TEST (MidiLearn, ForgetClearsTheBindingDisarmsLearningAndWritesTheMapAtOnce)
{
    auto p = makeProcessorInWrapper();
    auto& learn = p->getMidiLearn();
    learn.startLearning (slotPulsation);
    runBlock (*p, { controlChange (1, 30, 10) });
    // The tick writes the binding to the tree first, so the check after `forget` shows that
    // `forget` rewrote the tree itself.
    p->timerCallback();
    ASSERT_EQ ((int) treeProperty (*p, "midiCC_pulsation"), 30);

    // Armed on the very slot it then forgets, so forgetting must also disarm.
    learn.startLearning (slotPulsation);
    learn.forget (slotPulsation);
    EXPECT_EQ (learn.getLearnSlot(), MidiLearn::notLearning);
    EXPECT_EQ (learn.getController (slotPulsation), MidiLearn::noController);
    // Forgetting writes -1 to the tree at once, without waiting for a timer tick.
    EXPECT_EQ ((int) treeProperty (*p, "midiCC_pulsation"), -1);

    // Forgetting another slot leaves an armed learning alone.
    learn.startLearning (slotMix);
    learn.forget (slotShimmer);
    EXPECT_EQ (learn.getLearnSlot(), slotMix);

    // Anything but the eight slots disarms.
    for (int slot : { -1, 8, 1000 })
    {
        // Armed first each time, so the check shows that an invalid slot disarms rather than being
        // ignored.
        learn.startLearning (slotMix);
        learn.startLearning (slot);
        EXPECT_EQ (learn.getLearnSlot(), MidiLearn::notLearning) << slot;
    }
}

TEST (MidiLearn, SettingsReadFromTheStateAreClamped)
{
    struct Row
    {
        juce::var stored;
        int expected;
    };
    // Stored numbers above 127 clamp to 127, and any negative number gives -1 (unbound). Numeric
    // strings are read as numbers, so "1e30" clamps to 127, while "nan" and a missing property
    // both give -1.
    const Row rows[] = { { 300, 127 }, { 127, 127 }, { 0, 0 },        { 45, 45 },    { -1, -1 },
                         { -7, -1 },   { "64", 64 }, { "1e30", 127 }, { "nan", -1 }, { juce::var(), -1 } };

    auto p = makeProcessorInWrapper();
    auto& learn = p->getMidiLearn();
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.stored.toString());
        {
            const std::lock_guard<StateLock> lock (p->getStateLock());
            auto& state = p->getParameterTree().state;
            if (r.stored.isVoid())
                state.removeProperty ("midiCC_pulsation", nullptr);
            else
                state.setProperty ("midiCC_pulsation", r.stored, nullptr);
        }
        // Each row rewrites the property and reads it again, so one row's result cannot carry over
        // into the next.
        learn.readMidiSettingsFromState();
        EXPECT_EQ (learn.getController (slotPulsation), r.expected);
    }

    // A missing switch reads as on, while both false and 0 read as off.
    const std::pair<juce::var, bool> devices[] = {
        { juce::var(), true }, { false, false }, { true, true }, { 0, false }
    };
    for (const auto& [stored, expected] : devices)
    {
        {
            const std::lock_guard<StateLock> lock (p->getStateLock());
            auto& state = p->getParameterTree().state;
            if (stored.isVoid())
                state.removeProperty ("midiDevices", nullptr);
            else
                state.setProperty ("midiDevices", stored, nullptr);
        }
        learn.readMidiSettingsFromState();
        EXPECT_EQ (learn.usesMidiDevices(), expected) << stored.toString();
    }
}

TEST (MidiLearn, DeviceMessagesAreQueuedUpTo255AndHandledAfterTheHostsInTheNextBlock)
{
    auto p = makeProcessorInWrapper();
    auto& learn = p->getMidiLearn();
    learn.startLearning (slotMix);
    // Binds controller 7 to mix, with value 0.
    runBlock (*p, { controlChange (1, 7, 0) });

    // 300 controllers cycling through all 16 channels, then a note: 301 pushes in all, of which
    // only 255 stay queued.
    for (int i = 0; i < 300; ++i)
        learn.queueIncoming (controlChange (1 + i % 16, 7, i % 128));
    learn.queueIncoming (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    EXPECT_EQ (learn.getNumQueued(), 255);

    // The host's controller acts first, then the queue: the last queued value wins.
    runBlock (*p, { controlChange (1, 7, 127) });
    EXPECT_EQ (learn.getNumQueued(), 0);
    // The kept messages are i = 0..254, so the last one carries 254 % 128 = 126, and mix ends at
    // 126 / 127 even though the host sent 127.
    EXPECT_NEAR (normalised (*p, ids::mix), (float) (254 % 128) / 127.0f, halfStep);

    // The ring wraps: more rounds than its size keep their order.
    for (int round = 0; round < 3; ++round)
    {
        // 100 per round over three rounds pushes 300 messages through a 255-entry ring, so the
        // read and write positions pass its end. The last values are 99, 199 % 128 = 71 and 299 %
        // 128 = 43.
        for (int i = 0; i < 100; ++i)
            learn.queueIncoming (controlChange (1, 7, (round * 100 + i) % 128));
        runBlock (*p, {});
        EXPECT_NEAR (normalised (*p, ids::mix), (float) ((round * 100 + 99) % 128) / 127.0f, halfStep);
    }
}

TEST (MidiLearn, ProcessingControlChangesAllocatesNothing)
{
    auto p = makeProcessorInWrapper();
    p->prepareToPlay (48000.0, 256);
    auto& learn = p->getMidiLearn();
    // Binds slots 0..7 to controllers 20..27. The random messages below also use controllers 28
    // and 29, which match no slot.
    for (int slot = 0; slot < MidiLearn::numSlots; ++slot)
    {
        learn.startLearning (slot);
        runBlock (*p, { controlChange (1, 20 + slot, 0) });
    }

    // A fixed seed gives the same blocks on every run.
    juce::Random random (7);
    std::vector<juce::MidiBuffer> blocks (8);
    for (auto& midi : blocks)
    {
        // Every MIDI buffer is built before the trap, so only the processor's own work is counted.
        midi.ensureSize (4096);
        for (int i = 0; i < 64; ++i)
            midi.addEvent (controlChange (1 + random.nextInt (16), 20 + random.nextInt (10), random.nextInt (128)),
                           i * 4);
    }
    juce::AudioBuffer<float> audio (2, 256);

    // The trap counts the heap allocations made while it is alive.
    AllocationTrap trap;
    for (auto& midi : blocks)
    {
        // 100 device messages per block stay under the queue's 255 and are drained by each block.
        for (int i = 0; i < 100; ++i)
            learn.queueIncoming (controlChange (1, 20 + i % 8, i));
        audio.clear();
        p->processBlock (audio, midi);
    }
    EXPECT_EQ (trap.count(), 0u);
}

TEST (MidiLearn, StateForThePageNamesTheArmedIdTheMapAndTheSwitch)
{
    auto p = makeProcessorInWrapper();
    auto& learn = p->getMidiLearn();
    learn.startLearning (slotHighCutOn);
    // Binds high cut on to 99, then arms shimmer, so the page shows one binding and a different
    // armed slot.
    runBlock (*p, { controlChange (1, 99, 0) });
    learn.startLearning (slotShimmer);

    const auto page = learn.createStateForPage();
    EXPECT_EQ (page["learning"].toString(), "shimmer");
    // No stored switch here, so devices default to on.
    EXPECT_TRUE ((bool) page["devices"]);
    const auto* map = page["map"].getDynamicObject();
    ASSERT_NE (map, nullptr);
    ASSERT_EQ (map->getProperties().size(), 8);
    for (int i = 0; i < 8; ++i)
    {
        // The map's properties follow slot order and are named by the preset parameter ids; slots
        // without a binding show -1.
        EXPECT_EQ (map->getProperties().getName (i).toString(), presetParameterIds[(size_t) i]);
        EXPECT_EQ ((int) map->getProperties().getValueAt (i), i == slotHighCutOn ? 99 : -1);
    }

    learn.startLearning (-1);
    EXPECT_EQ (learn.createStateForPage()["learning"].toString(), "");
    // Ids map back to slots. An empty id gives -1, and so does "latence", which is a parameter but
    // not a learn slot.
    EXPECT_EQ (MidiLearn::slotForId ("highcuton"), slotHighCutOn);
    EXPECT_EQ (MidiLearn::slotForId (""), -1);
    EXPECT_EQ (MidiLearn::slotForId ("latence"), -1);
}

//== devices ==========================================================================================

/** A device list the test controls: what is present, what fails to open, what is open. */
struct FakeDeviceWorld
{
    // `present` is what a listing returns, `failing` holds ids whose open fails, `opened` and
    // `closed` are logs appended by each input's construction and destruction, and `listed` counts
    // the listings.
    juce::Array<juce::MidiDeviceInfo> present;
    juce::StringArray failing;
    juce::StringArray opened, closed;
    int listed = 0;

    void add (const juce::String& id) { present.add ({ "Device " + id, id }); }
    void remove (const juce::String& id)
    {
        // Walks backwards so that removing an entry does not skip the entry after it.
        for (int i = present.size(); --i >= 0;)
            if (present.getReference (i).identifier == id)
                present.remove (i);
    }
};

class FakeInput final : public OpenMidiInput
{
public:
    // Opening is logged at construction and closing at destruction, so the inputs the learner
    // holds are exactly those opened and not yet closed.
    FakeInput (FakeDeviceWorld& w, juce::String i)
        : world (w),
          id (std::move (i))
    {
        world.opened.add (id);
    }
    ~FakeInput() override { world.closed.add (id); }
    juce::String getIdentifier() const override { return id; }

private:
    FakeDeviceWorld& world;
    juce::String id;
};

class FakeDevices final : public MidiDeviceSource
{
public:
    explicit FakeDevices (FakeDeviceWorld& w)
        : world (w)
    {
    }
    juce::Array<juce::MidiDeviceInfo> availableInputs() override
    {
        ++world.listed;
        return world.present;
    }
    std::unique_ptr<OpenMidiInput> open (const juce::String& id, juce::MidiInputCallback&) override
    {
        // An empty pointer is how a failed open reaches the learner.
        if (world.failing.contains (id))
            return {};
        return std::make_unique<FakeInput> (world, id);
    }

private:
    FakeDeviceWorld& world;
};

// `MidiLearn` needs a callback to hand to each input it opens; this one drops every message.
struct NoCallback final : juce::MidiInputCallback
{
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override {}
};

struct DeviceFixture : ::testing::Test
{
    std::unique_ptr<VesprelProcessor> processor = makeProcessorInWrapper();
    FakeDeviceWorld world;
    NoCallback callback;
    // A second `MidiLearn` on the processor's preset parameters, state tree and lock, with the
    // test's device list in place of the system's. It is declared last, so it is destroyed first,
    // while `world` is still alive for the closing inputs to log into.
    std::unique_ptr<MidiLearn> learn =
        std::make_unique<MidiLearn> (processor->getPresetParameters(), processor->getParameterTree().state,
                                     processor->getStateLock(), callback, std::make_unique<FakeDevices> (world));
};

using MidiDevices = DeviceFixture;

TEST_F (MidiDevices, SwitchOnOpensEveryPresentInputInOneCallAndOffClosesThemAll)
{
    world.add ("a");
    world.add ("b");
    world.add ("c");

    // Switching off writes false to the tree without listing devices at all.
    learn->setUseMidiDevices (false);
    EXPECT_TRUE (learn->getOpenInputIdentifiers().isEmpty());
    EXPECT_EQ (world.listed, 0) << "with the switch off the system is not even asked";
    EXPECT_FALSE ((bool) treeProperty (*processor, "midiDevices"));

    learn->setUseMidiDevices (true);
    EXPECT_EQ (learn->getOpenInputIdentifiers(), juce::StringArray ({ "a", "b", "c" }));
    EXPECT_TRUE ((bool) treeProperty (*processor, "midiDevices"));

    // A refresh while everything is open must not open anything a second time.
    learn->refreshMidiInputs();
    EXPECT_EQ (world.opened.size(), 3) << "an open input is not opened again";

    learn->setUseMidiDevices (false);
    EXPECT_TRUE (learn->getOpenInputIdentifiers().isEmpty());
    // Switching off destroys all three inputs.
    EXPECT_EQ (world.closed.size(), 3);
}

TEST_F (MidiDevices, RefreshClosesVanishedInputsOpensNewOnesAndRetriesFailures)
{
    world.add ("a");
    world.add ("b");
    world.failing.add ("b");
    // The learner is on by default, so a refresh opens devices without the switch being set.
    learn->refreshMidiInputs();
    EXPECT_EQ (learn->getOpenInputIdentifiers(), juce::StringArray ({ "a" }));

    world.failing.clear();
    world.remove ("a");
    world.add ("c");
    // "a" has vanished and is closed, "b" no longer fails and is opened on this retry, and "c" is
    // new.
    learn->refreshMidiInputs();
    EXPECT_EQ (learn->getOpenInputIdentifiers(), juce::StringArray ({ "b", "c" }));
    EXPECT_EQ (world.closed, juce::StringArray ({ "a" }));

    learn.reset();
    // Sorted because destruction gives no fixed closing order.
    world.closed.sort (false);
    EXPECT_EQ (world.closed, juce::StringArray ({ "a", "b", "c" })) << "destruction closes what was opened";
}

TEST_F (MidiDevices, AStateRestoreRereadsTheSwitchAndTheNextRefreshFollowsIt)
{
    world.add ("a");
    learn->refreshMidiInputs();
    ASSERT_EQ (learn->getOpenInputIdentifiers().size(), 1);

    {
        const std::lock_guard<StateLock> lock (processor->getStateLock());
        processor->getParameterTree().state.setProperty ("midiDevices", false, nullptr);
    }
    // Reading the state only takes in the switch; the refresh that follows is what closes the
    // inputs.
    learn->readMidiSettingsFromState();
    EXPECT_EQ (learn->getOpenInputIdentifiers().size(), 1) << "reading the state does not touch devices";
    learn->refreshMidiInputs();
    EXPECT_TRUE (learn->getOpenInputIdentifiers().isEmpty());
}

/** A real virtual port through the system's MIDI (an ALSA sequencer on Linux), where there is one. */
TEST (MidiSystemDevices, AControllerSentThroughAVirtualPortReachesTheQueue)
{
    juceEnvironment();
    // Where the system allows it, a new output port shows up to others as an input.
    auto port = juce::MidiOutput::createNewDevice ("Vesprel test port");
    if (port == nullptr)
        GTEST_SKIP() << "no MIDI sequencer on this machine (no virtual port could be created)";

    auto p = makeProcessorInWrapper();
    auto& learn = p->getMidiLearn();
    learn.setUseMidiDevices (true);

    // Matched by name, since the port's identifier is not known here.
    bool found = false;
    for (const auto& info : juce::MidiInput::getAvailableDevices())
        found = found || info.name.contains ("Vesprel test port");
    ASSERT_TRUE (found) << "the virtual port is listed as an input";
    ASSERT_FALSE (learn.getOpenInputIdentifiers().isEmpty());

    learn.startLearning (slotShimmer);
    // Channel 5, controller 21, value 127: shimmer should be learnt and set to 1.0.
    port->sendMessageNow (controlChange (5, 21, 127));

    // Delivery crosses the sequencer's thread: wait for it, without judging how long it took.
    for (int i = 0; i < 500 && learn.getNumQueued() == 0; ++i)
        juce::Thread::sleep (10);
    ASSERT_GT (learn.getNumQueued(), 0);
    // An empty host block still drains the queue, which completes the learning.
    runBlock (*p, {});
    EXPECT_EQ (learn.getController (slotShimmer), 21);
    EXPECT_FLOAT_EQ (parameterValue (*p, ids::shimmer), 1.0f);
}

} // namespace
} // namespace vesprel::test
