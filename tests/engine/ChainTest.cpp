/*
 * Drives a prepared Engine end to end and checks what reaches its nodes and its output. It covers
 * the macro knob's table values, the threshold below which knob movement is ignored, and dry
 * convergence at zero mix. It also covers the silence gate shutting off shimmer and pulsation, and
 * pitch and octave content measured with an FFT. Each test builds a Chain, which sets the knob
 * target before prepare, then feeds juce buffers through process and reads the engine's accessors.
 */
#include "MacroExpectations.h"
#include "engine/Engine.h"

#include "lab/RealFft.h"

#include <gtest/gtest.h>

#include <random>

using namespace vesprel;

namespace
{
// The knob target is set before prepare, so the node settings already reflect the table when a
// test reads them, with no process call in between.
struct Chain
{
    explicit Chain (float vesprel, int block = 512, double rate = 48000.0)
    {
        engine.targets.vesprel = vesprel;
        engine.prepare (block, 2, EngineOptions {}, rate);
    }
    Engine engine;
};

/** The values the nodes hold, in the order the table lists them. */
MacroValues heldByNodes (const Engine& e)
{
    // Braced in the same order as the rows of macroRows, so a swapped entry would be compared
    // against the wrong column.
    return { e.hpssNode().common().mix,       e.tonalNode().settings().exponent, e.tonalNode().settings().topDb,
             e.tonalNode().common().mix,      e.decoherence1().settings().t,     e.decoherence1().settings().rise,
             e.decoherence1().settings().hop, e.decoherence1().settings().mix,   e.decoherence2().settings().mix };
}
} // namespace

TEST (Chain, TheBigKnobReachesTheNodesThroughTheTable)
{
    // The chain is rebuilt for every row, so no smoothing from an earlier knob position carries
    // over.
    for (const auto& r : test::macroRows())
    {
        Chain c (r.x);
        SCOPED_TRACE (r.x);
        test::expectMacroNear (heldByNodes (c.engine), r.v);
        // D2 keeps its own fixed response shape.
        EXPECT_FLOAT_EQ (c.engine.decoherence2().settings().t, 5.6f);
    }
}

TEST (Chain, TinyKnobMovementsSendNothing)
{
    Chain c (0.5f, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    // At 0.5 the D1 time is exactly 2.8; twenty 256-sample blocks give the smoother time to
    // approach the 0.00005 step, yet t must stay bit-equal.
    c.engine.targets.vesprel = 0.50005f; // the smoothed value moves by less than 0.0001
    for (int b = 0; b < 20; ++b)
        c.engine.process (buffer);
    EXPECT_EQ (c.engine.decoherence1().settings().t, 2.8f);

    // A real move to 0.6 must show up after a single block, so the earlier stillness came from the
    // threshold and not from a stalled smoother.
    c.engine.targets.vesprel = 0.6f;
    c.engine.process (buffer);
    EXPECT_GT (c.engine.decoherence1().settings().t, 2.8f);
}

TEST (Chain, MixAtZeroConvergesToTheDelayedInput)
{
    // At 48 kHz, 480-sample blocks make 100 blocks exactly one second of input.
    Chain c (0.7f, 480);
    const int latency = c.engine.declaredLatency();
    std::mt19937 rng (8);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    std::vector<float> in, out;
    juce::AudioBuffer<float> buffer (2, 480);
    // Set after prepare, so the check below waits half a second for the mix to settle instead of
    // testing from sample 0.
    c.engine.targets.mix = 0.0f;
    for (int b = 0; b < 100; ++b) // 1 s
    {
        for (int i = 0; i < 480; ++i)
        {
            const float s = d (rng);
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
            in.push_back (s);
        }
        c.engine.process (buffer);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 480);
    }
    // After 20 time constants (400 ms) what is left of the wet path is negligible.
    float worst = 0.0f;
    // Sample 24000 is 0.5 s in; each output sample is compared with the input sample latency
    // positions earlier, both channels having carried the same noise.
    for (size_t i = 24000; i < out.size(); ++i)
        worst = std::max (worst, std::abs (out[i] - in[i - (size_t) latency]));
    EXPECT_LT (worst, 1.0e-6f);
}

TEST (Chain, DigitalSilenceTakesOutShimmerAndPulsation)
{
    // At 8 kHz, 400-sample blocks are 50 ms, so 20 blocks are one second and the seconds of
    // silence below stay cheap.
    const double rate = 8000.0;
    Chain c (1.0f, 400, rate);
    c.engine.targets.shimmer = 1.0f;
    c.engine.targets.pulsation = 1.0f;
    juce::AudioBuffer<float> buffer (2, 400);
    for (int b = 0; b < 20; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 400; ++i)
                buffer.setSample (ch, i, 0.1f * (float) std::sin (0.3 * (b * 400 + i)));
        c.engine.process (buffer);
    }
    EXPECT_TRUE (c.engine.shimmerStage().isActive());

    for (int b = 0; b < 7 * 20; ++b) // 7 s of silence: 4 s to notice, 2 s to close
    {
        buffer.clear();
        c.engine.process (buffer);
    }
    EXPECT_EQ (c.engine.inputGate(), 0.0f);
    EXPECT_FALSE (c.engine.shimmerStage().isActive());
}

TEST (Chain, PitchIsPreservedAndTheShimmerAddsTheOctave)
{
    struct Row
    {
        float shimmer;
        bool octaveExpected;
    };
    for (auto r : { Row { 0.0f, false }, Row { 1.0f, true } })
    {
        Chain c (1.0f, 512);
        c.engine.targets.shimmer = r.shimmer;
        c.engine.targets.pulsation = 0.0f;
        const double f0 = 375.0; // on an FFT bin at 48 kHz / 8192 * 64
        juce::AudioBuffer<float> buffer (2, 512);
        // 8192-point analysis: 375 Hz × 8192 / 48000 lands exactly on bin 64, and the octave on
        // bin 128.
        constexpr int order = 13, n = 1 << order;
        std::vector<float> tail;
        int64_t pos = 0;
        // 750 blocks of 512 are 8 s; only the last 8192 samples are analysed, long after latency
        // and smoothing have passed.
        for (int b = 0; b < 48000 * 8 / 512; ++b)
        {
            for (int i = 0; i < 512; ++i, ++pos)
            {
                const float s = 0.3f * (float) std::sin (2 * M_PI * f0 * (double) pos / 48000.0);
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
            }
            c.engine.process (buffer);
            tail.insert (tail.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
        }
        // Twice n floats, because the transform's output is read as interleaved real and imaginary
        // pairs per bin.
        std::vector<float> spectrum ((size_t) 2 * n, 0.0f);
        for (int i = 0; i < n; ++i)
        {
            // Hann window over the final n output samples of the left channel.
            const float w = 0.5f - 0.5f * (float) std::cos (2 * M_PI * i / n);
            spectrum[(size_t) i] = tail[tail.size() - (size_t) n + (size_t) i] * w;
        }
        lab::RealFft (order, true).forward (spectrum.data());
        auto power = [&] (int bin)
        {
            return spectrum[(size_t) 2 * bin] * spectrum[(size_t) 2 * bin]
                   + spectrum[(size_t) 2 * bin + 1] * spectrum[(size_t) 2 * bin + 1];
        };
        // The peak search starts at bin 1, so a DC offset cannot win.
        int peak = 1;
        for (int k = 1; k < n / 2; ++k)
            if (power (k) > power (peak))
                peak = k;
        const int fundamentalBin = (int) std::lround (f0 * n / 48000.0);
        const int octaveBin = 2 * fundamentalBin;
        SCOPED_TRACE (r.shimmer);
        // The peak is only required at the fundamental without shimmer, since the added octave may
        // be the louder one.
        if (! r.octaveExpected)
        {
            EXPECT_EQ (peak, fundamentalBin);
        }
        // Bin 104, 40 bins (about 234 Hz) above the fundamental, must sit more than 20 dB down.
        EXPECT_GT (10 * std::log10 (power (fundamentalBin) / power (fundamentalBin + 40)),
                   20.0); // a tone, not a smear of noise
        const double octaveDb = 10 * std::log10 (power (octaveBin) / power (fundamentalBin));
        // With shimmer the octave must be within 20 dB of the fundamental; without it, more than
        // 40 dB below.
        if (r.octaveExpected)
        {
            EXPECT_GT (octaveDb, -20.0);
        }
        else
        {
            EXPECT_LT (octaveDb, -40.0);
        }
    }
}
