#include "ShimmerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using lab::ShimmerNode;
using namespace shimmertest;

TEST (ShimmerFastPath, RunsOnlyWhenItsConditionsHold)
{
    struct Case
    {
        const char* what;
        Overrides overrides;
        double fs;
        std::function<void (ShimmerNode&)> afterPrepare;
        bool fast;
    };
    const Case cases[] = {
        { "engine configuration", {}, 48000.0, nullptr, true },
        { "engine configuration at 96 kHz", {}, 96000.0, nullptr, true },
        { "fast off", { { "fast", 0 } }, 48000.0, nullptr, false },
        { "voice 1 a fifth", { { "semi", 7 } }, 48000.0, nullptr, false },
        { "voice 1 a fifth but silent", { { "semi", 7 }, { "shim", 0 } }, 48000.0, nullptr, true },
        { "voice 2 heard at octave + fifth", { { "shim2", 0.2f } }, 48000.0, nullptr, false },
        { "voice 2 heard at the octave", { { "shim2", 0.2f }, { "semi2", 12 } }, 48000.0, nullptr, true },
        { "two octaves", { { "semi", 24 } }, 48000.0, nullptr, false },
        { "no share at all", { { "keep", 0 }, { "shim", 0 }, { "semi", 5 } }, 48000.0, nullptr, true },
        { "loop longer than the buffer", {}, 48000.0,
          [] (ShimmerNode& n) { n.setParam ("sizemax", 16000); n.setParam ("size", 16000); }, false },
        { "diffusion stages shorter than a segment", {}, 2000.0, nullptr, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ShimmerNode node;
        configureAndPrepare (node, c.overrides, c.fs);
        if (c.afterPrepare)
            c.afterPrepare (node);
        EXPECT_EQ (node.fastConditionsHold(), c.fast);
        auto block = noise (2, 256, 0.3f, 1);
        processInBlocks (node, block, 256);
        EXPECT_EQ (node.fastActive(), c.fast);
    }
}

TEST (ShimmerFastPath, FallsBackAndResumesWhenTheIntervalChanges)
{
    ShimmerNode node;
    configureAndPrepare (node);
    auto block = noise (2, 512, 0.3f, 2);
    processInBlocks (node, block, 512);
    EXPECT_TRUE (node.fastActive());

    node.setParam ("semi", 7);
    processInBlocks (node, block, 512);
    EXPECT_FALSE (node.fastActive());

    node.setParam ("semi", 12);
    processInBlocks (node, block, 512);
    EXPECT_TRUE (node.fastActive());

    node.reset();
    EXPECT_FALSE (node.fastActive());
}

TEST (ShimmerFastPath, StaysCloseToThePerSamplePathAndTakesTheSameEvents)
{
    // Both paths make the same decisions (same clocks, same draws on the same samples), so the
    // only differences are the fast path's approximations: windows and voice gains ramped linearly
    // between points 32 samples apart, slow gains one period late against time constants of
    // seconds, and float rounding. A linear ramp over 32 samples of a sine-shaped window that spans
    // W samples is off by about (32 / W)^2 * pi^2 / 8 of the gain: ~2e-5 for the 8400-sample grain
    // windows of the first case (an error energy near -90 dB before the loop accumulates it),
    // ~4 % for the 160-sample ramps of the second (about -28 dB), a case at a rate so low that
    // the octave heads come within two segments of the write index and the segments are shortened
    // to keep every read behind it. Any real divergence (a missed event, a wrong read, a misplaced
    // segment) sits near 0 dB.
    struct Case
    {
        const char* what;
        double fs;
        Overrides overrides;
        double maxErrorDb;
    };
    const Case cases[] = {
        { "engine configuration, shorter grains", 48000.0, { { "grain", 500 }, { "win", 300 } }, -50.0 },
        { "4 kHz, shortest loop and ramps",
          4000.0,
          { { "size", 20 }, { "win", 20 }, { "grain", 4000 }, { "semi2", 12 }, { "xfade", 20 }, { "shim", 0.6f } },
          -15.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto input = musicLike ((int) (5.0 * c.fs), c.fs, 99);
        juce::AudioBuffer<float> outputs[2];
        ShimmerNode nodes[2];
        for (int fast = 0; fast < 2; ++fast)
        {
            auto overrides = c.overrides;
            overrides.push_back ({ "fast", (float) fast });
            configureAndPrepare (nodes[fast], overrides, c.fs);
            outputs[fast] = input;
            processInBlocks (nodes[fast], outputs[fast], 173); // blocks that never align with the control grid
        }
        EXPECT_FALSE (nodes[0].fastActive());
        EXPECT_TRUE (nodes[1].fastActive());

        for (int k = 0; k < 2; ++k)
        {
            for (int h = 0; h < ShimmerNode::speedOneHeads; ++h)
                EXPECT_EQ (nodes[0].headDelay (k, h), nodes[1].headDelay (k, h));
            for (int v = 0; v < ShimmerNode::voiceSlots; ++v)
                EXPECT_EQ (nodes[0].voiceBaseDelay (k, v), nodes[1].voiceBaseDelay (k, v));
        }

        double signal = 0.0, error = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                const double a = outputs[0].getSample (ch, i), b = outputs[1].getSample (ch, i);
                signal += a * a;
                error += (a - b) * (a - b);
            }
        ASSERT_GT (signal, 0.0);
        const double db = 10.0 * std::log10 (error / signal);
        std::printf ("%s: fast path error energy %.1f dB relative to the per-sample path\n", c.what, db);
        EXPECT_LT (db, c.maxErrorDb);
    }
}
