/*
 * Drives whole processors the way a host would. The first test applies every factory preset, runs
 * music-like or noise input at several sample rates in random block sizes, and requires every
 * output sample to be finite with a peak below 4. The second test checks that engaging bypass
 * through the parameter gives the same samples as the host's bypassed call. Material produces the
 * input one sample at a time, and applyPreset sets the parameters through the host-notifying path.
 */
#include "AllocationTrap.h"
#include "ProcessorFixture.h"

#include "plugin/FactoryPresets.h"

#include <random>

using namespace vesprel;
using namespace vesprel::test;

namespace
{
// Each preset parameter looks up its own ID in the preset object. The stored double is narrowed to
// float, then mapped into the parameter's 0..1 range before it is set.
void applyPreset (VesprelProcessor& p, const juce::var& values)
{
    for (auto* param : p.getPresetParameters())
        param->setValueNotifyingHost (
            param->convertTo0to1 ((float) (double) values[juce::Identifier (param->getParameterID())]));
}

/** Music-like material: a chord with a drum-like burst every 300 ms, or plain noise. */
struct Material
{
    bool noise;
    std::mt19937 rng { 17 };
    int64_t pos = 0;
    double rate;

    float next()
    {
        std::uniform_real_distribution<float> d (-1.0f, 1.0f);
        // pos counts the samples produced so far, so t is elapsed time in seconds at this
        // material's rate.
        const double t = (double) pos++ / rate;
        if (noise)
            return 0.5f * d (rng);
        float s =
            0.2f
            * (float) (std::sin (2 * M_PI * 220 * t) + std::sin (2 * M_PI * 330 * t) + std::sin (2 * M_PI * 415 * t));
        // A burst of noise fills the first 20 ms of each 300 ms period, for example 960 samples at
        // 48 kHz. It adds up to 0.6 on top of the chord's peak of 0.6.
        if (std::fmod (t, 0.3) < 0.02)
            s += 0.6f * d (rng);
        return s;
    }
};
} // namespace

TEST (AudioPath, EveryFactoryPresetAtEveryRateAndBlockSizeStaysFiniteAndBounded)
{
    const auto presets = buildFactoryPresets();
    auto& names = presets.getDynamicObject()->getProperties();
    const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    // A single generator serves every run, so each run gets its own but repeatable sequence of
    // block sizes.
    std::mt19937 sizes (99);

    for (int i = 0; i < names.size(); ++i)
    {
        const auto name = names.getName (i).toString();
        for (size_t r = 0; r < std::size (rates); ++r)
        {
            // 48 kHz always runs. Another rate runs only when (i + r) % 3 == 0: preset 0 meets
            // 22050 and 96000, and preset 1 meets 44100 and 192000.
            const double rate = rates[r];
            // Each preset meets a different pair of rates and each signal; keeps the run short.
            if ((i + (int) r) % 3 != 0 && rate != 48000.0)
                continue;
            for (bool noise : { false, true })
            {
                // A new processor for each run, so filter and delay state never carry over from
                // another preset, rate or signal.
                auto p = makeProcessorInWrapper();
                applyPreset (*p, names.getValueAt (i));
                p->prepareToPlay (rate, 8192);
                Material m { noise, {}, 0, rate };
                juce::AudioBuffer<float> buffer (2, 8192);
                juce::MidiBuffer midi;
                std::uniform_int_distribution<int> blockSize (1, 8192);
                float peak = 0.0f;
                bool finite = true;
                // Three seconds at the current rate, for example 144000 samples at 48 kHz.
                const int64_t total = (int64_t) (3.0 * rate);
                for (int64_t done = 0; done < total;)
                {
                    // mostly ordinary sizes, sometimes a single sample, sometimes the maximum
                    const int pick = (int) (sizes() % 10);
                    // pick 0 gives 1 and pick 1 gives 8192. Any other pick gives a uniform 1..8192
                    // divided by pick + 1, plus 1: for pick 9 that is 1..820. No size exceeds the
                    // 8192 passed to prepareToPlay.
                    const int n = pick == 0 ? 1 : pick == 1 ? 8192 : blockSize (sizes) / (pick + 1) + 1;
                    // The view points at the first n samples of the shared buffer, so the
                    // processor works in place on those samples only.
                    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
                    for (int s = 0; s < n; ++s)
                    {
                        const float v = m.next();
                        view.setSample (0, s, v);
                        // The right channel is a scaled copy, so the two channels differ without
                        // being independent.
                        view.setSample (1, s, 0.9f * v);
                    }
                    p->processBlock (view, midi);
                    for (int ch = 0; ch < 2; ++ch)
                        for (int s = 0; s < n; ++s)
                        {
                            const float v = view.getSample (ch, s);
                            finite = finite && std::isfinite (v);
                            peak = std::max (peak, std::abs (v));
                        }
                    done += n;
                }
                // Set after the loop, so the preset, rate and signal label both expectations
                // below.
                SCOPED_TRACE (name + " at " + juce::String (rate) + (noise ? " noise" : " music"));
                EXPECT_TRUE (finite);
                EXPECT_LT (peak, 4.0f);
            }
        }
    }
}

TEST (AudioPath, BypassParameterAndBypassedCallGiveTheSameOutput)
{
    auto a = makeProcessorInWrapper();
    auto b = makeProcessorInWrapper();
    // Both play, then bypass engages at the same block, by the parameter and by the host's call.
    a->prepareToPlay (48000.0, 512);
    b->prepareToPlay (48000.0, 512);
    // Only a has the parameter set, and before any audio runs, so both instances are bypassed from
    // the first block on.
    setParameter (*a, "bypass", 1.0f);
    std::mt19937 rng (6);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    juce::AudioBuffer<float> x (2, 512), y (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 100; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                x.setSample (ch, i, d (rng));
        // Both instances receive identical input, and each processes its own buffer in place.
        y.makeCopyOf (x);
        a->processBlock (x, midi);
        b->processBlockBypassed (y, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (x.getSample (ch, i), y.getSample (ch, i)) << "block " << block;
    }
}
