// Harmonic/percussive separation: what the mask keeps and removes. (Its parameters: NodeParamsTest.cpp.)

#include "StftTestSignals.h"

#include "lab/HpssNode.h"

#include <gtest/gtest.h>

using namespace stfttest;

namespace
{
using Settings = std::initializer_list<std::pair<const char*, float>>;

// Each pair is copied out of the list, so the string literal is passed to setParam as its name.
void setAll (lab::Node& node, Settings settings)
{
    for (auto [name, value] : settings)
        node.setParam (name, value);
}

/** A bin-centred frequency at N = 2048, 48 kHz. */
constexpr int toneBin = 43;
// 43 * 48000 / 2048 = 1007.8125 Hz, exactly the centre of bin 43, so the tone's energy does not
// spread into neighbouring bins.
constexpr double toneHz = toneBin * sampleRate / 2048.0;

// Skips bins below 100, well clear of the tone at 43, and the top ten, so only noise bins are
// collected.
std::vector<float> noiseBinMasks (const float* mask, int bins)
{
    std::vector<float> noise;
    for (int k = 100; k < bins - 10; ++k)
        noise.push_back (mask[k]);
    return noise;
}
} // namespace

TEST (HpssNode, HarmonicAndPercussiveOutputsAddUpToTheDelayedInput)
{
    // The three settings vary the frame size, the overlap, the temporal width, the look-ahead, the
    // nine-frame network, kf and the exponent p.
    const Settings configs[] = {
        { { "size", 2048 }, { "ovl", 4 }, { "kt", 17 }, { "look", 8 } },
        { { "size", 2048 }, { "ovl", 2 }, { "kt", 9 }, { "look", 4 }, { "fast", 1 } },
        { { "size", 1024 }, { "ovl", 4 }, { "kt", 5 }, { "look", 0 }, { "kf", 9 }, { "p", 1.5f } },
    };

    for (const auto& config : configs)
    {
        const auto in = added (whiteNoise (48000, 1u, 0.2f), sine (48000, toneHz, 0.3f));
        std::vector<float> sum (in.size(), 0.0f);
        int latency = 0;
        // Each output gets its own fresh node, so both start from the same state and are added
        // sample by sample.
        for (float out : { 0.0f, 1.0f })
        {
            lab::HpssNode node;
            setAll (node, config);
            // Full wet mix with the tonality exponent at 0, the settings under which the two
            // outputs are expected to add back up to the input.
            setAll (node, { { "out", out }, { "mix", 1 }, { "even", 0 }, { "tk", 0 } });
            prepareNode (node, 1);
            latency = node.latencySamples();
            const auto y = runNode (node, { in }, 300);
            for (size_t i = 0; i < sum.size(); ++i)
                sum[i] += y[0][i];
        }
        // The summed outputs must match the input shifted by the reported latency to within 1e-5.
        EXPECT_LT (largestDelayError (sum, in, latency), 1.0e-5f) << "latency " << latency;
    }
}

TEST (HpssNode, SineInNoiseKeepsItsBinsWhileTheNoiseFallsAndTheTonalityMaskDimsTheFloorFurther)
{
    float noiseWithoutTonality = 0.0f;
    for (float tk : { 0.0f, 2.0f })
    {
        lab::HpssNode node;
        setAll (node, { { "tk", tk }, { "out", 0 } });
        prepareNode (node, 2);
        const auto tone = sine (48000, toneHz, 0.5f);
        // Each channel gets its own noise seed but the same tone.
        runNode (node, { added (whiteNoise (48000, 2u, 0.1f), tone), added (whiteNoise (48000, 3u, 0.1f), tone) }, 512);

        const float* mask = node.currentMask();
        // The median over many noise bins resists a few bins where the noise happens to look
        // tonal.
        const float noise = medianOf (noiseBinMasks (mask, node.binCount()));
        EXPECT_GT (mask[toneBin], 0.9f) << "tk " << tk;
        EXPECT_LT (noise, 0.7f) << "tk " << tk;
        if (tk == 0.0f)
            noiseWithoutTonality = noise;
        else
            EXPECT_LT (noise, 0.5f * noiseWithoutTonality);
    }
}

TEST (HpssNode, ClickTrainIsRemovedByTheHarmonicOutputAndKeptByThePercussiveOne)
{
    std::vector<float> clicks (96000, 0.0f);
    // One click every 4800 samples from sample 1000 gives 20 clicks in 96000 samples.
    for (size_t i = 1000; i < clicks.size(); i += 4800)
        clicks[i] = 1.0f;

    for (float out : { 0.0f, 1.0f })
    {
        lab::HpssNode node;
        setAll (node, { { "out", out } });
        prepareNode (node, 1);
        const auto y = runNode (node, { clicks }, 512);
        const int latency = node.latencySamples();
        // The output is read from latency onward and compared with the input up to its end less
        // latency, so both spans hold the same clicks.
        const double kept =
            energy (y[0], (size_t) latency, y[0].size()) / energy (clicks, 0, clicks.size() - (size_t) latency);
        if (out == 0.0f)
            EXPECT_LT (kept, 0.05);
        else
            EXPECT_GT (kept, 0.8);
    }
}

TEST (HpssNode, LookAheadCentresTheTemporalMedianAndZeroMakesItCausal)
{
    // A tone starting after silence: with look 0 the median over the 17 newest frames stays at
    // zero until 9 frames hold the tone, so the harmonic output starts late; with look 8 the
    // window is centred and the tone passes from its onset.
    const int onset = 24000;
    auto tone = sine (72000, toneHz, 0.5f);
    std::fill (tone.begin(), tone.begin() + onset, 0.0f);

    for (int look : { 0, 8 })
    {
        lab::HpssNode node;
        setAll (node, { { "look", (float) look }, { "kt", 17 } });
        prepareNode (node, 1);
        const auto y = runNode (node, { tone }, 512);
        // Starts 512 samples after the onset plus latency and measures 2048 samples, against the
        // same span of the input from 512 samples after its onset.
        const size_t start = (size_t) (onset + node.latencySamples() + 512);
        const double early =
            energy (y[0], start, start + 2048) / energy (tone, (size_t) onset + 512, (size_t) onset + 512 + 2048);
        if (look == 0)
            EXPECT_LT (early, 0.1);
        else
            EXPECT_GT (early, 0.5);
    }
}

TEST (HpssNode, NineFrameNetworkGivesTheOutputOfTheSortedWindows)
{
    const auto in = stereoNoise (3 * 48000, 12u);
    Channels outputs[2];
    for (int fast = 0; fast < 2; ++fast)
    {
        lab::HpssNode node;
        setAll (node, { { "kt", 9 }, { "look", 4 }, { "ovl", 2 }, { "fast", (float) fast } });
        prepareNode (node, 2);
        // Both nodes process the signal and then their own output a second time; only the fast
        // node changes a setting between the two passes, so equal results mean the rebuilt windows
        // match windows kept from the start.
        outputs[fast] = runNode (node, in, 512);
        // Switching the network off while running rebuilds the windows from the ring.
        if (fast == 1)
        {
            node.setParam ("fast", 0.0f);
            outputs[fast] = runNode (node, outputs[fast], 512);
        }
        else
        {
            outputs[fast] = runNode (node, outputs[fast], 512);
        }
    }
    EXPECT_EQ (outputs[0], outputs[1]);
}

TEST (HpssNode, ExponentOtherThanTwoIgnoresTheTonalityMask)
{
    const auto in = stereoNoise (48000, 14u);
    Channels outputs[2];
    for (int i = 0; i < 2; ++i)
    {
        lab::HpssNode node;
        setAll (node, { { "p", 1.5f }, { "tk", i == 0 ? 0.0f : 3.0f } });
        prepareNode (node, 2);
        outputs[i] = runNode (node, in, 512);
    }
    // With p 1.5 the outputs must be bit-identical whether tk is 0 or 3.
    EXPECT_EQ (outputs[0], outputs[1]);
}

TEST (HpssNode, ALookAheadBeyondTheRingIsTheRingLessOneOncePrepared)
{
    lab::HpssNode node;
    setAll (node, { { "kt", 17 }, { "look", 40 } });
    prepareNode (node, 2);
    // With kt 17 the look-ahead of 40 is cut to 16 frames once prepared; the latency is the
    // 2048-sample frame plus 16 steps of 512 samples, 10240 in all.
    EXPECT_EQ (node.lookAheadFrames(), 16);
    EXPECT_EQ (node.latencySamples(), 2048 + 16 * 512);
}
