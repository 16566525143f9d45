/*
 * Tests the Engine as a black box: declared latency against computeStructure, the decoherence
 * stages' partition levels, exact dry pass-through at knob zero, and equality of long and split
 * blocks. It also covers the silence gate, clearing of unprepared channels, the spectrum ring
 * feed, standalone soft clipping, and finite, allocation-free output for non-finite input. Every
 * test prepares an engine through PreparedEngine and drives it only through process, the targets
 * struct and public accessors.
 */
#include "engine/Engine.h"

#include "AllocationTrap.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace vesprel;

namespace
{
// Each channel gets its own uniform noise, so a swap or mix of channels shows up in the exact
// comparisons.
void fillNoise (juce::AudioBuffer<float>& b, std::mt19937& rng, float level = 0.5f)
{
    std::uniform_real_distribution<float> d (-level, level);
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, d (rng));
}

struct PreparedEngine
{
    // The knob target is set before prepare; shortMode goes into EngineOptions by brace
    // initialisation.
    explicit PreparedEngine (float vesprel = 0.7f, int block = 256, int channels = 2, double rate = 48000.0,
                             bool shortMode = false)
    {
        engine.targets.vesprel = vesprel;
        engine.prepare (block, channels, EngineOptions { shortMode }, rate);
    }
    Engine engine;
};
} // namespace

TEST (Engine, DeclaresTheLatencyOfItsStructure)
{
    struct Row
    {
        double rate;
        bool shortMode;
    };
    for (auto r : { Row { 44100, false }, Row { 48000, true }, Row { 96000, false }, Row { 192000, true } })
    {
        PreparedEngine p (0.7f, 512, 2, r.rate, r.shortMode);
        // Compared exactly, so a change to the structure table must change the declared latency
        // with it.
        EXPECT_EQ (p.engine.declaredLatency(), computeStructure (r.shortMode, r.rate).predictedLatency)
            << r.rate << (r.shortMode ? " short" : " normal");
    }
}

// Both decoherence stages convolve their long tails on a second partition level of 4 P, at
// every rate.
TEST (Engine, DecoherenceUsesTheSecondLevelOfFourPartitions)
{
    struct Row
    {
        double rate;
        bool shortMode;
        int level2Size;
    };
    // Level 2 is four partitions: 2048 × 4 = 8192 at 44.1 kHz normal, and 1024 × 4 = 4096 at 48
    // kHz short.
    for (auto r : { Row { 44100, false, 8192 }, Row { 48000, true, 4096 }, Row { 64000, false, 8192 },
                    Row { 96000, false, 16384 }, Row { 192000, true, 8192 } })
    {
        PreparedEngine p (0.7f, 512, 2, r.rate, r.shortMode);
        for (const auto* d : { &p.engine.decoherence1(), &p.engine.decoherence2() })
        {
            EXPECT_EQ (d->secondLevelSize(), r.level2Size) << r.rate << (r.shortMode ? " short" : " normal");
            EXPECT_EQ (d->partitionSize(), computeStructure (r.shortMode, r.rate).partition) << r.rate;
        }
    }
}

TEST (Engine, KnobAtZeroGivesTheInputDelayedBitForBit)
{
    for (bool shortMode : { false, true })
    {
        // Everything that could colour the sound is switched on; knob 0 must still yield the input
        // exactly, only delayed.
        PreparedEngine p (0.0f, 512, 2, 48000.0, shortMode);
        p.engine.targets.mix = 1.0f;
        p.engine.targets.shimmer = 1.0f;
        p.engine.targets.pulsation = 1.0f;
        p.engine.targets.lowCutOn = true;
        const int latency = p.engine.declaredLatency();
        ASSERT_GT (latency, 0);

        std::mt19937 rng (11);
        std::vector<float> in[2], out[2];
        juce::AudioBuffer<float> buffer (2, 512);
        // Runs latency / 512 + 20 blocks, so at least 20 full blocks of delayed input are compared
        // after the leading zeros.
        for (int b = 0; b < (latency / 512) + 20; ++b)
        {
            fillNoise (buffer, rng);
            for (int ch = 0; ch < 2; ++ch)
                in[ch].insert (in[ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + 512);
            p.engine.process (buffer);
            for (int ch = 0; ch < 2; ++ch)
                out[ch].insert (out[ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + 512);
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            // The first latency samples must be exact zeros; after them each sample equals the
            // input sample latency positions earlier.
            for (int i = 0; i < latency; ++i)
                ASSERT_EQ (out[ch][(size_t) i], 0.0f);
            for (size_t i = (size_t) latency; i < out[ch].size(); ++i)
                ASSERT_EQ (out[ch][i], in[ch][i - (size_t) latency]) << "channel " << ch << " sample " << i;
        }
    }
}

TEST (Engine, LongBlocksEqualSubBlocks)
{
    // Feed the same input sequence to the split engine in blocks of 256. Engines place their
    // decoherence stages' level-2 work on ticks chosen by their instance index (modulo 4), and
    // other places round differently: the two engines compared share that phase.
    std::mt19937 rngC (3);
    juce::AudioBuffer<float> ref (2, 1024);
    // Prepared for 256 but fed 1024-sample buffers, so it must split them internally; c gets the
    // same samples as four 256-sample calls.
    PreparedEngine a (0.7f, 256);
    auto c = std::make_unique<Engine>();
    while (c->instanceIndex() % 4 != a.engine.instanceIndex() % 4)
        c = std::make_unique<Engine>();
    c->targets.vesprel = 0.7f;
    c->prepare (256, 2, EngineOptions {}, 48000.0);
    for (int b = 0; b < 40; ++b)
    {
        fillNoise (ref, rngC);
        juce::AudioBuffer<float> copy (ref);
        a.engine.process (ref);
        for (int part = 0; part < 4; ++part)
        {
            // The view aliases copy's channel memory at an offset, so c writes its output into
            // copy in place.
            juce::AudioBuffer<float> view (copy.getArrayOfWritePointers(), 2, part * 256, 256);
            c->process (view);
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1024; ++i)
                ASSERT_EQ (ref.getSample (ch, i), copy.getSample (ch, i)) << "block " << b << " sample " << i;
    }
}

TEST (Engine, SilenceClosesTheGateAndSoundReopensIt)
{
    const double rate = 8000.0; // short seconds keep the test quick
    // At 8 kHz, 400-sample blocks are 50 ms, so 80 blocks are 4 s and 20 blocks are 1 s.
    PreparedEngine p (0.7f, 400, 2, rate);
    juce::AudioBuffer<float> buffer (2, 400);

    // Four seconds of silence: the gate is still open.
    for (int b = 0; b < 80; ++b)
    {
        buffer.clear();
        p.engine.process (buffer);
    }
    EXPECT_EQ (p.engine.inputGate(), 1.0f);

    // Over the next two seconds it closes.
    for (int b = 0; b < 20; ++b)
    {
        buffer.clear();
        p.engine.process (buffer);
    }
    EXPECT_GT (p.engine.inputGate(), 0.0f);
    EXPECT_LT (p.engine.inputGate(), 1.0f);
    // 22 more blocks bring the silence to 6.1 s, past the end of the close.
    for (int b = 0; b < 22; ++b)
    {
        buffer.clear();
        p.engine.process (buffer);
    }
    EXPECT_EQ (p.engine.inputGate(), 0.0f);

    // One non-zero sample anywhere in a block opens it at once.
    buffer.clear();
    // The last sample of the second channel, so detection must look at every channel and every
    // sample of the block.
    buffer.setSample (1, 399, 1.0e-3f);
    p.engine.process (buffer);
    EXPECT_EQ (p.engine.inputGate(), 1.0f);
    // The silence counter restarts from zero along with the gate.
    EXPECT_EQ (p.engine.silentSampleCount(), 0);
}

TEST (Engine, ChannelsBeyondTheEngineAreCleared)
{
    struct Row
    {
        int preparedChannels, bufferChannels;
    };
    // Three channels go into a stereo engine and two into a mono one; only the last buffer channel
    // is checked for zeros.
    for (auto r : { Row { 2, 3 }, Row { 1, 2 } })
    {
        PreparedEngine p (0.7f, 128, r.preparedChannels);
        juce::AudioBuffer<float> buffer (r.bufferChannels, 128);
        std::mt19937 rng (2);
        fillNoise (buffer, rng);
        p.engine.process (buffer);
        EXPECT_EQ (buffer.getMagnitude (r.bufferChannels - 1, 0, 128), 0.0f)
            << r.preparedChannels << " / " << r.bufferChannels;
    }
}

TEST (Engine, SpectrumFeedWritesOnlyWhileEnabledAndPublishesItsIndex)
{
    // The engine is handed pointers into the test's storage, so the test can read what was written
    // and flip the flag between calls.
    std::vector<float> ring ((size_t) SpectrumRing::size, 0.0f);
    std::atomic<int32_t> index { 0 };
    std::atomic<bool> enabled { false };

    // 1500-sample blocks; 12 of them are 18000 samples, beyond the 14336-sample normal-mode
    // latency at 48 kHz.
    PreparedEngine p (0.7f, 1500);
    p.engine.setSpectrumRing ({ ring.data(), &index, &enabled });
    juce::AudioBuffer<float> buffer (2, 1500);
    std::mt19937 rng (9);
    // Past the latency, so the wet path carries sound.
    for (int b = 0; b < 12; ++b)
    {
        fillNoise (buffer, rng);
        p.engine.process (buffer);
    }
    EXPECT_EQ (index.load(), 0);
    EXPECT_EQ (std::count (ring.begin(), ring.end(), 0.0f), (long) ring.size());

    enabled = true;
    fillNoise (buffer, rng);
    p.engine.process (buffer);
    EXPECT_EQ (index.load(), 1500); // published at the end of the sub-block
    // Entry 700 lies inside the first 1500 written; entry 1500 is the next slot and still
    // untouched.
    EXPECT_NE (ring[700], 0.0f);
    EXPECT_EQ (ring[1500], 0.0f);

    // The index wraps around the ring; while the feed is off it stays where it was.
    for (int b = 0; b < 21; ++b)
        p.engine.process (buffer);
    // 22 blocks of 1500 have been written, so the index is 33000 modulo the ring size.
    EXPECT_EQ (index.load(), (22 * 1500) % SpectrumRing::size);
    enabled = false;
    p.engine.process (buffer);
    EXPECT_EQ (index.load(), (22 * 1500) % SpectrumRing::size);

    // The ring holds the mono mean of the wet channels: with the knob at 0 the wet path is
    // bypassed by the mix but the ring still sees the wet signal, which is finite.
    for (float v : ring)
        ASSERT_TRUE (std::isfinite (v));
}

TEST (Engine, StandaloneOutputIsSoftClipped)
{
    PreparedEngine p (0.0f, 64); // dry only, so the output is the delayed input
    p.engine.setStandalone (true);
    const int latency = p.engine.declaredLatency();
    struct Row
    {
        float in, out;
    };
    // Values up to 0.9 in magnitude pass unchanged. Beyond that, the excess over 0.9 is multiplied
    // by 10, put through tanh and added at 0.1. So 2.0 gives 0.9 + 0.1 tanh 11, and -1.0 gives
    // -(0.9 + 0.1 tanh 1). Infinity saturates to 1 and NaN becomes 0.
    const Row rows[] = { { 0.5f, 0.5f },
                         { -0.9f, -0.9f },
                         { 2.0f, 0.9f + 0.1f * std::tanh (11.0f) },
                         { -1.0f, -(0.9f + 0.1f * std::tanh (1.0f)) },
                         { INFINITY, 1.0f },
                         { NAN, 0.0f } };

    juce::AudioBuffer<float> buffer (2, 64);
    std::vector<float> out;
    int fed = 0;
    // Only the first six input samples are non-zero, so output samples latency to latency + 5 hold
    // their clipped images.
    while ((int) out.size() < latency + 64)
    {
        buffer.clear();
        for (int i = 0; i < 64; ++i, ++fed)
            if (fed < 6)
                buffer.setSample (0, i, rows[fed].in);
        p.engine.process (buffer);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 64);
    }
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (out[(size_t) (latency + i)], rows[i].out, 1.0e-6f) << "input " << rows[i].in;
}

TEST (Engine, NonFiniteInputGivesFiniteOutputWithoutAllocating)
{
    PreparedEngine p (1.0f, 512);
    p.engine.targets.shimmer = 1.0f;
    p.engine.targets.pulsation = 1.0f;
    p.engine.targets.lowCutOn = p.engine.targets.highCutOn = true;
    std::mt19937 rng (4);
    juce::AudioBuffer<float> buffer (2, 512);
    fillNoise (buffer, rng);
    // This block runs outside any trap, so only the 300 blocks after it are counted.
    p.engine.process (buffer);

    bool finite = true;
    std::size_t allocations = 0;
    for (int b = 0; b < 300; ++b)
    {
        fillNoise (buffer, rng);
        // Every tenth block gets one non-finite sample at a shifting position, alternating between
        // NaN and negative infinity.
        if (b % 10 == 3)
            buffer.setSample (b % 2, (b * 37) % 512, b % 20 == 3 ? NAN : -INFINITY);
        // The trap counts allocations while it lives, which spans this iteration's process call.
        vesprel::test::AllocationTrap trap;
        p.engine.process (buffer);
        allocations += trap.count();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                finite = finite && std::isfinite (buffer.getSample (ch, i));
    }
    EXPECT_TRUE (finite);
    EXPECT_EQ (allocations, 0u);
}
