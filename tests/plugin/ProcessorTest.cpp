/*
 * Tests the processor as a host drives it. The cases cover which bus layouts it accepts, copying a
 * mono input to the second channel, and reporting latency before and after preparation. They also
 * cover switching the latency mode on a timer tick and clamping raw parameter values into the
 * engine's targets. The rest check that the audio path allocates nothing and stays finite, that
 * audio passes through before preparation, that separate instances sound alike, and which
 * parameter notifications LV2 and VST3 wrappers get.
 */
#include "AllocationTrap.h"
#include "ProcessorFixture.h"

#include "engine/EngineStructure.h"

#include <map>
#include <random>

using namespace vesprel;
using namespace vesprel::test;

namespace
{
using Set = juce::AudioChannelSet;

// A layout with exactly one input bus and one output bus.
juce::AudioProcessor::BusesLayout layoutOf (const Set& in, const Set& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

// Uniform noise in [-level, level] on every channel.
void fillNoise (juce::AudioBuffer<float>& b, std::mt19937& rng, float level = 0.5f)
{
    std::uniform_real_distribution<float> d (-level, level);
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, d (rng));
}

// Counts only the change notifications that report a latency change.
struct LatencyListener : juce::AudioProcessorListener
{
    int latencyChanges = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
    {
        if (d.latencyChanged)
            ++latencyChanges;
    }
};
} // namespace

TEST (Processor, BusLayouts)
{
    juceEnvironment();
    VesprelProcessor p;
    struct Row
    {
        Set in, out;
        bool accepted;
    };
    // Only stereo to stereo, mono to mono and mono to stereo are accepted.
    const Row rows[] = {
        { Set::stereo(), Set::stereo(), true },        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), true },          { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },     { Set::stereo(), Set::disabled(), false },
        { Set::createLCR(), Set::createLCR(), false }, { Set::quadraphonic(), Set::stereo(), false },
    };
    for (const auto& r : rows)
        EXPECT_EQ (p.checkBusesLayoutSupported (layoutOf (r.in, r.out)), r.accepted)
            << r.in.getDescription() << " -> " << r.out.getDescription();
}

TEST (Processor, MonoInputIsCopiedToTheSecondChannel)
{
    auto p = makeProcessorInWrapper();
    ASSERT_TRUE (p->setBusesLayout (layoutOf (Set::mono(), Set::stereo())));
    setParameter (*p, "vesprel", 0.0f); // dry only, so both outputs are the delayed input
    p->prepareToPlay (48000.0, 256);

    std::mt19937 rng (7);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 100; ++block)
    {
        fillNoise (buffer, rng);
        // Channel 1 is scaled by 100, so any of its own samples left in place would differ from
        // channel 0.
        buffer.applyGain (1, 0, 256, 100.0f); // whatever sits in channel 1 must be replaced
        p->processBlock (buffer, midi);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i)) << "block " << block << " sample " << i;
    }
}

TEST (Processor, LatencyIsReportedBeforeAndAfterPreparation)
{
    auto p = makeProcessorInWrapper();
    // A latency is reported even before `prepareToPlay`.
    EXPECT_EQ (p->getLatencySamples(), 14336);

    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (p->getLatencySamples(), p->getEngine().declaredLatency());
    EXPECT_FALSE (p->isShortLatencyPrepared());
}

TEST (Processor, LatencyModeSwitchRepreparesWithinOneTimerTick)
{
    auto p = makeProcessorInWrapper();
    LatencyListener listener;
    p->addListener (&listener);
    p->prepareToPlay (48000.0, 512);
    const int normal = p->getLatencySamples();

    // A latence value of 1.0 selects the second choice, "Short".
    setParameter (*p, "latence", 1.0f);
    p->timerCallback();
    EXPECT_TRUE (p->isShortLatencyPrepared());
    EXPECT_EQ (p->getLatencySamples(), p->getEngine().declaredLatency());
    // The engine is rebuilt with the short-latency structure for 48 kHz.
    EXPECT_EQ (p->getEngine().structure().partition, computeStructure (true, 48000.0).partition);
    // A latency notification is required only if the latency number actually changed.
    EXPECT_GE (listener.latencyChanges, normal == p->getLatencySamples() ? 0 : 1);

    const int changesBefore = listener.latencyChanges;
    p->timerCallback(); // nothing changed: no re-preparation, no notification
    EXPECT_EQ (listener.latencyChanges, changesBefore);

    setParameter (*p, "latence", 0.0f);
    p->timerCallback();
    EXPECT_FALSE (p->isShortLatencyPrepared());
    EXPECT_EQ (p->getLatencySamples(), normal);
    p->removeListener (&listener);
}

TEST (Processor, LatencyModeIsNotAppliedBeforeTheFirstPreparation)
{
    auto p = makeProcessorInWrapper();
    setParameter (*p, "latence", 1.0f);
    // Before the first preparation the mode switch does nothing and returns false, and the
    // reported latency stays as it was.
    EXPECT_FALSE (p->applyLatencyMode());
    EXPECT_EQ (p->getLatencySamples(), 14336);
}

TEST (Processor, CaptureParametersRules)
{
    auto p = makeProcessorInWrapper();
    p->prepareToPlay (48000.0, 64);
    auto& tree = p->getParameterTree();
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    // The engine's targets, read after each processed block.
    const auto& t = p->getEngine().targets;

    // Storing into the raw value skips the parameter's range, so the block sees out-of-range and
    // non-finite values.
    auto raw = [&] (const char* id) { return tree.getRawParameterValue (id); };
    auto run = [&]
    {
        buffer.clear();
        p->processBlock (buffer, midi);
    };

    // Macros are clamped; a non-finite raw value leaves the target where it was.
    setParameter (*p, "vesprel", 0.3f);
    setParameter (*p, "mix", 0.6f);
    setParameter (*p, "pulsation", 0.2f);
    setParameter (*p, "shimmer", 0.9f);
    run();
    EXPECT_FLOAT_EQ (t.vesprel, 0.3f);
    EXPECT_FLOAT_EQ (t.mix, 0.6f);
    EXPECT_FLOAT_EQ (t.pulsation, 0.2f);
    EXPECT_FLOAT_EQ (t.shimmer, 0.9f);

    struct MacroCase
    {
        const char* id;
        float rawValue;
        float expected;
    };
    // Cases run in order, and each expected value depends on the one before. Vesprel's NaN keeps
    // the 0.0 left by -3, and mix's infinity keeps 0.6.
    const MacroCase macroCases[] = {
        { "vesprel", 1.7f, 1.0f }, { "vesprel", -3.0f, 0.0f }, { "vesprel", NAN, 0.0f },
        { "mix", INFINITY, 0.6f }, { "mix", 2.0f, 1.0f },      { "pulsation", -INFINITY, 0.2f },
        { "shimmer", NAN, 0.9f },
    };
    for (const auto& c : macroCases)
    {
        raw (c.id)->store (c.rawValue);
        run();
        const float got = std::string (c.id) == "vesprel"     ? t.vesprel
                          : std::string (c.id) == "mix"       ? t.mix
                          : std::string (c.id) == "pulsation" ? t.pulsation
                                                              : t.shimmer;
        EXPECT_FLOAT_EQ (got, c.expected) << c.id << " raw " << c.rawValue;
    }

    // Cut-offs are clamped to their ranges and fall back to their defaults when not finite.
    struct CutCase
    {
        const char* id;
        float rawValue;
        float expected;
    };
    // Non-finite cut-offs fall back to the defaults, 130 Hz and 6500 Hz, rather than keeping the
    // previous value.
    const CutCase cutCases[] = {
        { "lowcuthz", 5.0f, 20.0f },        { "lowcuthz", 1000.0f, 400.0f },  { "lowcuthz", NAN, 130.0f },
        { "lowcuthz", 250.0f, 250.0f },     { "highcuthz", 100.0f, 1500.0f }, { "highcuthz", 1.0e6f, 20000.0f },
        { "highcuthz", INFINITY, 6500.0f },
    };
    for (const auto& c : cutCases)
    {
        raw (c.id)->store (c.rawValue);
        run();
        EXPECT_FLOAT_EQ (std::string (c.id) == "lowcuthz" ? t.lowCutHz : t.highCutHz, c.expected)
            << c.id << " raw " << c.rawValue;
    }

    // Discrete controls.
    struct SwitchCase
    {
        const char* id;
        float rawValue;
    };
    for (const auto& c : { SwitchCase { "fondu", 0.0f }, SwitchCase { "fondu", 1.0f } })
    {
        raw (c.id)->store (c.rawValue);
        run();
        // Fondu 1 ("Short") gives a 0.15 crossfade time, and 0 gives 1.0.
        EXPECT_FLOAT_EQ (t.crossfadeTime, c.rawValue > 0.5f ? 0.15f : 1.0f);
    }
    raw ("depart")->store (1.0f);
    raw ("lowcuton")->store (0.0f);
    raw ("highcuton")->store (1.0f);
    run();
    EXPECT_TRUE (t.startFull);
    EXPECT_FALSE (t.lowCutOn);
    EXPECT_TRUE (t.highCutOn);

    // Bypass forces the mix target to 0, through the parameter or the bypassed call.
    setParameter (*p, "mix", 0.8f);
    run();
    EXPECT_FLOAT_EQ (t.mix, 0.8f);
    setParameter (*p, "bypass", 1.0f);
    run();
    EXPECT_FLOAT_EQ (t.mix, 0.0f);
    setParameter (*p, "bypass", 0.0f);
    run();
    EXPECT_FLOAT_EQ (t.mix, 0.8f);
    buffer.clear();
    // The bypassed call also sends the mix target to 0.
    p->processBlockBypassed (buffer, midi);
    EXPECT_FLOAT_EQ (t.mix, 0.0f);
}

TEST (Processor, AudioThreadAllocatesNothingAndStaysFinite)
{
    auto p = makeProcessorInWrapper();
    p->prepareToPlay (48000.0, 512);
    std::mt19937 rng (42);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    auto& params = p->getParameters();
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    // Warm up outside the trap (first-touch work such as lazily created statics is not audio-path work).
    fillNoise (buffer, rng);
    p->processBlock (buffer, midi);

    std::size_t allocations = 0;
    bool finite = true;
    for (int block = 0; block < 400; ++block)
    {
        fillNoise (buffer, rng);
        // NaN and infinity are injected at blocks 7, 57, 107 and so on, and 9, 59, 109 and so on.
        if (block % 50 == 7)
            buffer.setSample (0, 3, NAN);
        if (block % 50 == 9)
            buffer.setSample (1, 100, INFINITY);
        // Automation of every parameter except the latency mode (which re-prepares on the message thread).
        for (int i = 0; i < params.size(); ++i)
            if (i != 8)
                params[i]->setValue (unit (rng));

        // Only the block call sits inside the trap; the automation above it is outside.
        AllocationTrap trap;
        // Even blocks are processed normally and odd ones go through the bypassed call.
        if (block % 2 == 0)
            p->processBlock (buffer, midi);
        else
            p->processBlockBypassed (buffer, midi);
        allocations += trap.count();

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                finite = finite && std::isfinite (buffer.getSample (ch, i));
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_TRUE (finite);
}

TEST (Processor, AudioBeforePreparationPassesThrough)
{
    auto p = makeProcessorInWrapper();
    juce::AudioBuffer<float> buffer (2, 64);
    std::mt19937 rng (1);
    fillNoise (buffer, rng);
    juce::AudioBuffer<float> copy (buffer);
    juce::MidiBuffer midi;
    // Never prepared, so the buffer must come back bit for bit unchanged.
    p->processBlock (buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), copy.getSample (ch, i));
}

TEST (Processor, SeparateInstancesGiveTheSameOutput)
{
    // Hosts create, drop and re-create instances freely (LV2 makes a new one at every
    // preparation): the sound must not depend on how many came before.
    auto first = makeProcessorInWrapper();
    auto second = makeProcessorInWrapper();
    auto third = makeProcessorInWrapper();
    // Only the first and third instances are prepared and compared; the second exists only between
    // them.
    for (auto* p : { first.get(), third.get() })
        p->prepareToPlay (48000.0, 480);

    std::mt19937 rng (21);
    juce::AudioBuffer<float> a (2, 480), b (2, 480);
    juce::MidiBuffer midi;
    for (int block = 0; block < 300; ++block)
    {
        fillNoise (a, rng, 0.3f);
        b.makeCopyOf (a);
        first->processBlock (a, midi);
        third->processBlock (b, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 480; ++i)
                ASSERT_NEAR (a.getSample (ch, i), b.getSample (ch, i), 1.0e-6f) << "block " << block << " sample " << i;
    }
}

TEST (Processor, AnLv2HostHearsEveryValueAfterThePreparationAndARestore)
{
    // JUCE's LV2 wrapper builds its parameter listener after the processor and sends the host a
    // value only for a change notification; a VST3 host reads the values itself.
    struct Heard : juce::AudioProcessorListener
    {
        std::map<int, float> values;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float v) override { values[index] = v; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    };
    // A state saved from another instance, restored below.
    const auto saved = []
    {
        auto source = makeProcessorInWrapper();
        juce::MemoryBlock state;
        source->getStateInformation (state);
        return state;
    }();

    for (const auto type : { juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_VST3 })
    {
        const bool lv2 = type == juce::AudioProcessor::wrapperType_LV2;
        SCOPED_TRACE (lv2 ? "LV2" : "VST3");
        auto p = makeProcessorInWrapper (type);
        Heard wrapper;
        p->addListener (&wrapper);

        p->prepareToPlay (48000.0, 512);
        // Preparation reports every parameter to an LV2 listener and none to a VST3 one.
        ASSERT_EQ (wrapper.values.size(), lv2 ? (size_t) p->getParameters().size() : 0u);
        for (auto* param : p->getParameters())
        {
            if (lv2)
            {
                // Each reported value must equal the parameter's current value.
                EXPECT_EQ (wrapper.values[param->getParameterIndex()], param->getValue()) << param->getName (64);
            }
        }
        EXPECT_NEAR (parameterValue (*p, "vesprel"), 0.7f, 1.0e-6f); // "Init", not the layout's default

        wrapper.values.clear();
        p->setStateInformation (saved.getData(), (int) saved.getSize());
        // A restore again reports every parameter under LV2 and none under VST3.
        EXPECT_EQ (wrapper.values.size(), lv2 ? (size_t) p->getParameters().size() : 0u);
        p->removeListener (&wrapper);
    }
}
