// Tonality mask: lines pass, a flat floor fades; the dry path. (Its parameters: NodeParamsTest.cpp.)

#include "StftTestSignals.h"

#include "lab/TonalMaskNode.h"

#include <gtest/gtest.h>

using namespace stfttest;

namespace
{
/** A bin-centred frequency at N = 4096, 48 kHz. */
constexpr int toneBin = 171;
// 171 × 48000 / 4096 = 2003.90625 Hz, exactly the centre of bin 171, so the tone's energy lands in
// one bin instead of leaking across its neighbours.
constexpr double toneHz = toneBin * sampleRate / 4096.0;

// Keeps mask values from bins 20 to bins − 21, leaving out every bin within 40 of toneBin (131 to
// 211). Their median then measures the floor alone, free of the band edges and the tone's skirt.
std::vector<float> awayFromTone (const float* mask, int bins)
{
    std::vector<float> v;
    for (int k = 20; k < bins - 20; ++k)
        if (std::abs (k - toneBin) > 40)
            v.push_back (mask[k]);
    return v;
}
} // namespace

TEST (TonalMaskNode, WhiteNoiseSettlesNearTheGainOfZeroExcess)
{
    // Excess around 0 dB with floor -12 and top 18: g = 0.4, mask 0.16.
    lab::TonalMaskNode node;
    prepareNode (node, 2);
    std::vector<float> medians;
    for (int second = 0; second < 2; ++second)
    {
        runNode (node, stereoNoise (24000, 30u + (unsigned) second), 512);
        // The same node runs both passes, each on new seeds. The second median checks that the
        // mask stays near its settled value, not only that it gets there once.
        medians.push_back (medianOf (std::vector<float> (node.currentMask(), node.currentMask() + node.binCount())));
    }
    for (float m : medians)
        EXPECT_NEAR (m, 0.16f, 0.03f);
}

TEST (TonalMaskNode, SineOverNoiseKeepsItsBinsAndTheFloorFallsBelowTheThreshold)
{
    struct Case
    {
        float floorDb, topDb, noiseAtMost;
    };
    // Two floor/top settings. The narrower one (floor 0, top 6) must push the floor's median under
    // 0.02 rather than 0.25, while the tone bin still stays above 0.9 in both.
    for (const auto& c : { Case { -12, 18, 0.25f }, Case { 0, 6, 0.02f } })
    {
        lab::TonalMaskNode node;
        node.setParam ("floor", c.floorDb);
        node.setParam ("top", c.topDb);
        prepareNode (node, 1);
        // One channel with noise of amplitude 0.1 under a sine of 0.5, so the tone stands well
        // above the flat floor.
        runNode (node, { added (whiteNoise (48000, 7u, 0.1f), sine (48000, toneHz, 0.5f)) }, 512);

        EXPECT_GT (node.currentMask()[toneBin], 0.9f) << "floor " << c.floorDb;
        EXPECT_LT (medianOf (awayFromTone (node.currentMask(), node.binCount())), c.noiseAtMost)
            << "floor " << c.floorDb;
    }
}

TEST (TonalMaskNode, DryMixIsTheInputDelayedByTheFftSize)
{
    // The declared latency must follow the spread: 4096 plus spreadSamples() for each of the two
    // values.
    for (int spread : { 0, 500 })
    {
        lab::TonalMaskNode node;
        node.setParam ("mix", 0.0f);
        node.setParam ("spread", (float) spread);
        node.setParam ("kt", 9.0f);   // not a parameter of this node
        node.setParam ("look", 4.0f); // nor this
        prepareNode (node, 2);
        EXPECT_EQ (node.latencySamples(), 4096 + node.spreadSamples());

        const auto in = stereoNoise (20000, 9u);
        const auto out = runNode (node, in, 256);
        // With mix at 0 the output must equal the input shifted by exactly the declared latency,
        // bit for bit. The first samples must be zeros.
        EXPECT_EQ (largestDelayError (out[0], in[0], node.latencySamples()), 0.0f);
        EXPECT_EQ (largestDelayError (out[1], in[1], node.latencySamples()), 0.0f);
    }
}
