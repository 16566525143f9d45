// Harmonic/percussive separation: what the mask keeps and removes, and its parameters.

#include "StftTestSignals.h"

#include "lab/HpssNode.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace stfttest;

namespace
{
using Settings = std::initializer_list<std::pair<const char*, float>>;

void setAll (lab::Node& node, Settings settings)
{
    for (auto [name, value] : settings)
        node.setParam (name, value);
}

/** A bin-centred frequency at N = 2048, 48 kHz. */
constexpr int toneBin = 43;
constexpr double toneHz = toneBin * sampleRate / 2048.0;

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
        for (float out : { 0.0f, 1.0f })
        {
            lab::HpssNode node;
            setAll (node, config);
            setAll (node, { { "out", out }, { "mix", 1 }, { "even", 0 }, { "tk", 0 } });
            prepareNode (node, 1);
            latency = node.latencySamples();
            const auto y = runNode (node, { in }, 300);
            for (size_t i = 0; i < sum.size(); ++i)
                sum[i] += y[0][i];
        }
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
        runNode (node, { added (whiteNoise (48000, 2u, 0.1f), tone), added (whiteNoise (48000, 3u, 0.1f), tone) }, 512);

        const float* mask = node.currentMask();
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
    for (size_t i = 1000; i < clicks.size(); i += 4800)
        clicks[i] = 1.0f;

    for (float out : { 0.0f, 1.0f })
    {
        lab::HpssNode node;
        setAll (node, { { "out", out } });
        prepareNode (node, 1);
        const auto y = runNode (node, { clicks }, 512);
        const int latency = node.latencySamples();
        const double kept = energy (y[0], (size_t) latency, y[0].size()) / energy (clicks, 0, clicks.size() - (size_t) latency);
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
        const size_t start = (size_t) (onset + node.latencySamples() + 512);
        const double early = energy (y[0], start, start + 2048) / energy (tone, (size_t) onset + 512, (size_t) onset + 512 + 2048);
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
    EXPECT_EQ (outputs[0], outputs[1]);
}

TEST (HpssNode, SetParamClampsAndRounds)
{
    struct Case
    {
        const char* name;
        float value;
        std::function<float (const lab::HpssNode&)> read;
        float expected;
    };
    auto kt = [] (const lab::HpssNode& n) { return (float) n.settings().temporalWidth; };
    auto look = [] (const lab::HpssNode& n) { return (float) n.settings().lookAhead; };
    auto kf = [] (const lab::HpssNode& n) { return (float) n.settings().frequencyWidth; };
    auto tkf = [] (const lab::HpssNode& n) { return (float) n.settings().tonalWidth; };
    auto p = [] (const lab::HpssNode& n) { return n.settings().exponent; };
    auto out = [] (const lab::HpssNode& n) { return n.settings().out; };
    auto tk = [] (const lab::HpssNode& n) { return n.settings().tonalExponent; };
    auto tfloor = [] (const lab::HpssNode& n) { return n.settings().tonalFloor; };
    auto ttop = [] (const lab::HpssNode& n) { return n.settings().tonalTop; };
    auto fast = [] (const lab::HpssNode& n) { return n.settings().fastFrames ? 1.0f : 0.0f; };
    auto vpow = [] (const lab::HpssNode& n) { return n.settings().vectorPower ? 1.0f : 0.0f; };
    auto mix = [] (const lab::HpssNode& n) { return n.common().mix; };
    auto even = [] (const lab::HpssNode& n) { return n.common().even; };
    auto eco = [] (const lab::HpssNode& n) { return n.common().eco ? 1.0f : 0.0f; };
    auto off = [] (const lab::HpssNode& n) { return (float) n.common().offset; };
    auto size = [] (const lab::HpssNode& n) { return n.common().size; };

    const Case cases[] = {
        { "kt", 16, kt, 17 }, { "kt", 2, kt, 3 }, { "kt", 100, kt, 65 }, { "kt", 9.9f, kt, 9 }, { "kt", -8, kt, 3 },
        { "look", 40, look, 32 }, { "look", 0.9f, look, 0 }, { "look", -3, look, 0 }, { "look", 4.7f, look, 4 },
        { "kf", 100, kf, 65 }, { "kf", 4, kf, 5 }, { "tkf", 4, tkf, 5 }, { "tkf", 200, tkf, 129 }, { "tkf", 16, tkf, 17 },
        { "p", 10, p, 4 }, { "p", 0.1f, p, 0.5f }, { "out", 2, out, 1 }, { "tk", 9, tk, 4 }, { "tk", -1, tk, 0 },
        { "tfloor", 5, tfloor, 0 }, { "tfloor", -50, tfloor, -36 }, { "ttop", 1, ttop, 3 }, { "ttop", 50, ttop, 40 },
        { "fast", 0.5f, fast, 0 }, { "fast", 0.6f, fast, 1 }, { "vpow", 0.6f, vpow, 1 },
        { "mix", 1.5f, mix, 1 }, { "even", -1, even, 0 }, { "eco", 0.5f, eco, 1 }, { "eco", 0.49f, eco, 0 },
        { "off", 700, off, 700 }, { "size", 3000, size, 3000 },
        { "KT", 5, kt, 17 }, { "unknown", 5, kt, 17 },                   // names are exact; unknown ones change nothing
        { "kt", std::numeric_limits<float>::quiet_NaN(), kt, 17 },        // a NaN never replaces a setting
    };

    for (const auto& c : cases)
    {
        lab::HpssNode node;
        node.setParam (c.name, c.value);
        EXPECT_EQ (c.read (node), c.expected) << c.name << " " << c.value;
    }

    // "look" beyond the ring: L = R - 1 once prepared.
    lab::HpssNode node;
    setAll (node, { { "kt", 17 }, { "look", 40 } });
    prepareNode (node, 2);
    EXPECT_EQ (node.lookAheadFrames(), 16);
    EXPECT_EQ (node.latencySamples(), 2048 + 16 * 512);
}

TEST (HpssNode, ParamsListTheDocumentedParametersWithTheConstructionDefaults)
{
    lab::HpssNode node;
    const auto params = node.params();
    const char* names[] = { "size", "kt", "look", "kf", "p", "out", "mix", "tk", "tkf", "tfloor", "ttop", "even", "off", "ovl", "eco" };
    ASSERT_EQ (params.size(), std::size (names));
    for (size_t i = 0; i < params.size(); ++i)
    {
        EXPECT_EQ (params[i].name, names[i]);
        EXPECT_LE (params[i].minValue, params[i].defaultValue);
        EXPECT_GE (params[i].maxValue, params[i].defaultValue);
    }

    const auto& s = node.settings();
    const float held[] = { node.common().size, (float) s.temporalWidth, (float) s.lookAhead, (float) s.frequencyWidth, s.exponent, s.out,
                           node.common().mix, s.tonalExponent, (float) s.tonalWidth, s.tonalFloor, s.tonalTop, node.common().even,
                           (float) node.common().offset, (float) node.common().overlapSelect, node.common().eco ? 1.0f : 0.0f };
    for (size_t i = 0; i < params.size(); ++i)
        EXPECT_EQ (params[i].defaultValue, held[i]) << params[i].name;
}
