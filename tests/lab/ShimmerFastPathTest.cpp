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
    // between points 32 samples apart (the windows span 8400 samples and more here, so the linear
    // error is about (32 / 8400)^2 * pi^2 / 8 ~ 2e-5 of the gain), slow gains one period late
    // against time constants of seconds, and float rounding. Through the loop these stay small
    // relative errors of the signal itself, i.e. an error energy some 60 dB or more below it;
    // 50 dB leaves room for the loop's accumulation while any real divergence (a missed event, a
    // wrong read, a misplaced segment) sits near 0 dB.
    const double fs = 48000.0;
    const auto input = musicLike ((int) (5.0 * fs), fs, 99);
    juce::AudioBuffer<float> outputs[2];
    ShimmerNode nodes[2];
    for (int fast = 0; fast < 2; ++fast)
    {
        configureAndPrepare (nodes[fast], { { "fast", (float) fast }, { "grain", 500 }, { "win", 300 } }, fs);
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
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const double a = outputs[0].getSample (c, i), b = outputs[1].getSample (c, i);
            signal += a * a;
            error += (a - b) * (a - b);
        }
    ASSERT_GT (signal, 0.0);
    const double db = 10.0 * std::log10 (error / signal);
    std::printf ("fast path error energy: %.1f dB below the per-sample path\n", -db);
    EXPECT_LT (db, -50.0);
}
