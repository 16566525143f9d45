/*
 * Checks the shimmer insert against a loop node that outputs a constant and against reference
 * arithmetic. The tests cover the crossfade weight table and the tracker's frequency weighting
 * against a two-biquad cascade. They also check that a near-zero amount leaves the audio
 * bit-identical, and how the loop is reset or cleared ahead as the amount turns on and off. Each
 * test calls process repeatedly on one prepared instance, so what it checks is the state carried
 * between calls: the tracked mean square, the active flag and the loop's counters.
 */
#include "engine/ShimmerInsert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

using vesprel::ShimmerInsert;

namespace
{
/** Stands in for the loop: outputs a constant so the crossfade arithmetic can be read off. */
struct ConstantLoop final : lab::Node
{
    // Written to every sample, so a full-amount output can be predicted from meanSquare alone.
    float value = 0.5f;
    // Counts reset() calls, which the tests read to see when the insert restarts the loop.
    int resets = 0;
    // Accumulates the lengths passed to resetAhead across calls, so a test can total the samples
    // cleared while the insert is off.
    int samplesClearedAhead = 0;
    void prepare (const juce::dsp::ProcessSpec&) override {}
    void reset() override { ++resets; }
    void resetAhead (int samples) noexcept override { samplesClearedAhead += samples; }
    // Overwrites the block whatever it holds, so the loop's output never depends on its input.
    void process (const juce::dsp::AudioBlock<float>& b) override
    {
        for (size_t ch = 0; ch < b.getNumChannels(); ++ch)
            for (size_t i = 0; i < b.getNumSamples(); ++i)
                b.setSample ((int) ch, (int) i, value);
    }
    int latencySamples() const override { return 0; }
    void setParam (const std::string&, float) override {}
    const char* name() const override { return "constant"; }
    const char* description() const override { return ""; }
    std::vector<lab::ParamSpec> params() const override { return {}; }
};

/** An insert prepared at 48 kHz for blocks of 64 samples, running one channel of 0.5 over a
    constant loop. */
struct OneChannelRun
{
    ShimmerInsert insert;
    ConstantLoop loop;
    // The insert writes its output back into x, so a test must refill x before reusing it.
    std::vector<float> x = std::vector<float> (64, 0.5f);
    float* channels[1] = { x.data() };
    juce::dsp::AudioBlock<float> block { channels, 1, 64 };

    // prepare must come before any process call; blocks here never exceed 64 samples.
    OneChannelRun() { insert.prepare (48000.0, 64); }
    void process (float amount) { insert.process (block, 1, amount, loop); }
};

/** Published K-weighting coefficients at 48 kHz (shelf, then high-pass), used as the reference. */
double referenceKGainDb (double f)
{
    // Magnitude of one biquad at f, taken by evaluating H(z) on the unit circle at angle w =
    // 2πf/48000.
    auto mag = [f] (double b0, double b1, double b2, double a1, double a2)
    {
        const double w = 2 * M_PI * f / 48000.0;
        const std::complex<double> z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2 * w);
        return std::abs ((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
    };
    const double shelf =
        mag (1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585);
    const double hp = mag (1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621);
    // The cascade multiplies the two magnitudes, and 20·log10 turns the product into dB.
    return 20 * std::log10 (shelf * hp);
}
} // namespace

TEST (ShimmerInsert, CrossfadeWeights)
{
    struct Row
    {
        float a, t, u;
    };
    for (auto r : { Row { 0.25f, 0.99288f, 2.16313f }, Row { 0.5f, 0.94089f, 6.14959f },
                    Row { 0.75f, 0.67941f, 13.32173f }, Row { 1.0f, 0.0f, 18.15541f } })
    {
        // Starting at -1 makes a weights call that leaves an output unwritten fail.
        float t = -1, u = -1;
        ShimmerInsert::weights (r.a, t, u);
        EXPECT_NEAR (t, r.t, 2e-5f) << r.a;
        EXPECT_NEAR (u, r.u, 2e-4f) << r.a;
    }
}

TEST (ShimmerInsert, KWeightingMatchesThePublishedCurve)
{
    // The tracker's mean square of a steady sine is (K gain)^2 / 2 once settled.
    for (double f : { 30.0, 100.0, 1000.0, 3000.0, 10000.0 })
    {
        ShimmerInsert insert;
        insert.prepare (48000.0, 4800);
        ConstantLoop loop;
        std::vector<float> x (4800);
        // Phase runs on across blocks through b·4800 + i, so the sine stays continuous for all 40
        // s.
        for (int b = 0; b < 400; ++b) // 40 s: several time constants of 6 s
        {
            for (int i = 0; i < 4800; ++i)
                x[(size_t) i] = (float) std::sin (2 * M_PI * f * (b * 4800 + i) / 48000.0);
            float* ch[] = { x.data() };
            // Amount 0 passes the audio through, so only the tracker is exercised.
            insert.process (juce::dsp::AudioBlock<float> (ch, 1, 4800), 1, 0.0f, loop);
        }
        // A unit sine has mean square 0.5, so dividing by 0.5 leaves the squared gain; for example
        // a gain of 2 gives 4 and 10·log10(4) ≈ 6.02 dB.
        const double gainDb = 10 * std::log10 (insert.meanSquare() / 0.5);
        EXPECT_NEAR (gainDb, referenceKGainDb (f), 0.1) << f << " Hz";
    }
}

TEST (ShimmerInsert, ZeroAmountIsBitIdenticalAndStillTracks)
{
    ShimmerInsert insert;
    insert.prepare (48000.0, 512);
    ConstantLoop loop;
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> d (-1, 1);
    std::vector<float> l (512), r (512);
    for (auto& v : l)
        v = d (rng);
    for (auto& v : r)
        v = d (rng);
    const auto l0 = l, r0 = r;
    float* ch[] = { l.data(), r.data() };
    // A tiny nonzero amount must still count as off: the audio stays bit-identical and the loop is
    // never reset.
    insert.process (juce::dsp::AudioBlock<float> (ch, 2, 512), 2, 0.00009f, loop);
    EXPECT_EQ (l, l0);
    EXPECT_EQ (r, r0);
    EXPECT_GT (insert.meanSquare(), 0.0);
    EXPECT_FALSE (insert.isActive());
    EXPECT_EQ (loop.resets, 0);
}

TEST (ShimmerInsert, LoopIsScaledByTheInputLevelAndResetWhenItReturns)
{
    OneChannelRun run;
    run.process (1.0f);
    EXPECT_EQ (run.loop.resets, 1);
    // At full amount the input weight is 0: out = loop * sqrt(m) * u.
    float t, u;
    ShimmerInsert::weights (1.0f, t, u);
    // At full amount t is 0, so the last sample is the loop's 0.5 × sqrt(meanSquare) × u.
    EXPECT_NEAR (run.x[63], 0.5f * (float) std::sqrt (run.insert.meanSquare()) * u, 1e-6f);

    std::fill (run.x.begin(), run.x.end(), 0.5f);
    run.process (1.0f);
    EXPECT_EQ (run.loop.resets, 1); // still active: no new reset
    run.process (0.0f);
    // Amount 0 switches the insert off; rising to 0.5 turns it back on and must reset the loop a
    // second time.
    run.process (0.5f);
    EXPECT_EQ (run.loop.resets, 2); // the amount rose again: the loop starts from its reset state
}

TEST (ShimmerInsert, WhileOffTheLoopPreparesItsNextResetBlockByBlock)
{
    OneChannelRun run;
    run.process (1.0f);
    EXPECT_EQ (run.loop.samplesClearedAhead, 0); // running: nothing ahead
    for (int b = 0; b < 3; ++b)
        run.process (0.0f);
    // Each off block passes its whole length to resetAhead: 3 × 64 = 192.
    EXPECT_EQ (run.loop.samplesClearedAhead, 3 * 64);
    run.insert.process (run.block.getSubBlock (0, 10), 1, 0.00001f, run.loop);
    EXPECT_EQ (run.loop.samplesClearedAhead, 3 * 64 + 10);
    run.process (1.0f);
    // Turning on calls reset, not resetAhead, so the total stays at 202.
    EXPECT_EQ (run.loop.samplesClearedAhead, 3 * 64 + 10);
    EXPECT_EQ (run.loop.resets, 2);
}
