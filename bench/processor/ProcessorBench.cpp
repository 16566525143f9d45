#include "BenchSupport.h"

#include "plugin/VesprelProcessor.h"

#include <memory>
#include <random>

using namespace vesprel;
using namespace vesprel::bench;

namespace
{
struct Setting
{
    const char* name;
    std::vector<std::pair<const char*, float>> values; // parameter id, value in its own units
};

/** Generated stereo material: a chord with a little noise and a pulse every half second, so the
    silence skips of the nodes never engage. */
void fillMaterial (juce::AudioBuffer<float>& b, int64_t start, double rate, std::mt19937& rng)
{
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const double t = (double) (start + i) / rate;
        float s = 0.15f
                  * (float) (std::sin (2 * M_PI * 220 * t) + std::sin (2 * M_PI * 277.2 * t)
                             + std::sin (2 * M_PI * 329.6 * t));
        if (std::fmod (t, 0.5) < 0.01)
            s += 0.5f;
        b.setSample (0, i, s + noise (rng));
        b.setSample (1, i, 0.8f * s + noise (rng));
    }
}

/** A processor as a VST3 host gets it, with the setting's parameter values. */
std::unique_ptr<VesprelProcessor> makeProcessor (const Setting& setting)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    auto p = std::make_unique<VesprelProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    auto& tree = p->getParameterTree();
    for (const auto& [id, v] : setting.values)
        tree.getParameter (id)->setValueNotifyingHost (tree.getParameter (id)->convertTo0to1 (v));
    return p;
}

void runProcessor (const Context& ctx, const Setting& setting, double rate, int block, bool shortMode)
{
    const auto owned = makeProcessor (setting);
    auto& p = *owned;
    auto& tree = p.getParameterTree();
    tree.getParameter ("latence")->setValueNotifyingHost (shortMode ? 1.0f : 0.0f);
    p.prepareToPlay (rate, block);

    const double seconds = ctx.secondsOfAudio();
    const int count = (int) (seconds * rate / block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::mt19937 rng (3);

    // One second first so that the measured part is steady state.
    for (int b = 0; b < (int) (rate / block); ++b)
    {
        fillMaterial (buffer, (int64_t) b * block, rate, rng);
        p.processBlock (buffer, midi);
    }
    // The blocks by what they hold: frames of the spectral nodes (HPSS, tonal mask), ticks of
    // the decoherence nodes, both, or neither; the worst blocks are where these coincide.
    const auto& engine = p.getEngine();
    auto frames = [&engine] { return engine.hpssNode().transformedFrames() + engine.tonalNode().transformedFrames(); };
    auto ticks = [&engine] { return engine.decoherence1().tickCount() + engine.decoherence2().tickCount(); };
    BlocksByContent blocks ({ "neither", "frames", "tick", "frames+tick" }); // bit 0: frames, bit 1: a tick
    blocks.reserve ((size_t) count);
    for (int b = 0; b < count; ++b)
    {
        fillMaterial (buffer, (int64_t) b * block, rate, rng);
        const auto framesBefore = frames();
        const auto ticksBefore = ticks();
        const double t0 = threadCpuNow();
        p.processBlock (buffer, midi);
        const double t = threadCpuNow() - t0;
        blocks.add (t, (frames() != framesBefore ? 1 : 0) + (ticks() != ticksBefore ? 2 : 0));
    }

    char label[160];
    std::snprintf (label, sizeof label, "%-8s %6.0f Hz  block %4d  %-6s latency %5d", setting.name, rate, block,
                   shortMode ? "short" : "normal", p.getLatencySamples());
    printLoad (label, count * block / rate, blocks.times(), block / rate);
    blocks.print();
}

/** The block in which the shimmer loop engages again after it was off (knob turned down, or the
    input gate closed after a silence), against the other blocks of the same run. */
void runShimmerReengagement (const Context& ctx, const Setting& setting, double rate, int block)
{
    const auto owned = makeProcessor (setting);
    auto& p = *owned;
    auto& tree = p.getParameterTree();
    auto* shimmer = tree.getParameter ("shimmer");
    p.prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::mt19937 rng (5);
    int64_t position = 0;
    BlockTimes others, engaging;
    auto run = [&] (int count, bool timed)
    {
        for (int b = 0; b < count; ++b, position += block)
        {
            fillMaterial (buffer, position, rate, rng);
            const bool wasActive = p.getEngine().shimmerStage().isActive();
            const double t0 = threadCpuNow();
            p.processBlock (buffer, midi);
            const double t = threadCpuNow() - t0;
            if (! timed)
                continue;
            if (! wasActive && p.getEngine().shimmerStage().isActive())
                engaging.add (t);
            else
                others.add (t);
        }
    };

    const int second = (int) (rate / block) + 1;
    run (second, false);
    for (int cycle = 0; cycle < (ctx.quick ? 2 : 8); ++cycle)
    {
        // Off until the loop is disengaged, a quarter of a second more, then on again.
        shimmer->setValueNotifyingHost (0.0f);
        for (int guard = 0; guard < 60 * second && p.getEngine().shimmerStage().isActive(); ++guard)
            run (1, true);
        run (second / 4, true);
        shimmer->setValueNotifyingHost (1.0f);
        run (second / 2, true);
    }

    std::printf ("%-8s %6.0f Hz  block %4d  shimmer re-engagement: worst such block %8.2f us over %zu; "
                 "other blocks median %8.2f us  p99 %8.2f us  max %8.2f us\n",
                 setting.name, rate, block, 1.0e6 * engaging.max(), engaging.count(), 1.0e6 * others.median(),
                 1.0e6 * others.p99(), 1.0e6 * others.max());
}
}

VESPREL_BENCH ("processor")
{
    juce::ScopedJuceInitialiser_GUI juce;
    const Setting init { "Init", {} };
    const Setting heaviest { "heaviest",
                             { { "vesprel", 1.0f },
                               { "shimmer", 1.0f },
                               { "pulsation", 1.0f },
                               { "lowcuton", 1.0f },
                               { "highcuton", 1.0f },
                               { "fondu", 0.0f } } };

    for (const auto* setting : { &init, &heaviest })
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (int block : { 64, 256, 512, 1024 })
                for (bool shortMode : { false, true })
                {
                    // the quick run keeps 48 kHz at 512; a full run covers every rate and size
                    if (ctx.quick && (rate != 48000.0 || block != 512))
                        continue;
                    runProcessor (ctx, *setting, rate, block, shortMode);
                }

    for (double rate : { 48000.0, 96000.0, 192000.0 })
        for (int block : { 64, 512 })
            if (! ctx.quick || (rate == 48000.0 && block == 512))
                runShimmerReengagement (ctx, heaviest, rate, block);
}
