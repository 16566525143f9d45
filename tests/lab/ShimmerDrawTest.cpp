/*
 * Checks the random delays a ShimmerNode picks for its read heads. A reference generator and delay
 * rule are written out here, and the node's first 24 draws after prepare must equal theirs. Reset
 * must replay that same sequence, fresh delays must stay under a bound, scat 0 must pin every head
 * at one value, and two resets followed by the same input must reproduce the output sample for
 * sample. Nodes are built and fed through configureAndPrepare and processInBlocks from the shared
 * test support.
 */
#include "ShimmerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

using lab::ShimmerNode;
using namespace shimmertest;

namespace
{
/** The generator and the delay rule written out again here, independently of the node. */
struct ReferenceDraws
{
    // Must equal the node's generator state after prepare and reset; any nonzero start works for
    // xorshift, since a zero state stays zero forever.
    uint32_t x = 0x5EED1234u;

    uint32_t next()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }

    int delay (double fs, double sizeMs, double scat, double filled, int bufferLength)
    {
        // The top 24 bits divided by 2^24 give u in [0, 1) in steps of 2^-24.
        const double u = (double) (next() >> 8) / 16777216.0;
        // Sixty milliseconds in samples: 2880 at 48 kHz.
        const double d60 = 0.06 * fs;
        // The loop size in samples, never below one sample.
        const double sizeL = std::max (sizeMs * 0.001 * fs, 1.0);
        // The upper end is at least 120 ms or the length already written, and never past the loop
        // size. At 48 kHz, size 2000 ms and nothing written: max(5760, 0) = 5760, under sizeL =
        // 96000.
        const double upper = std::min (std::max (2.0 * d60, filled), sizeL);
        // A lower scat raises the lower end toward the loop size. Continuing at 48 kHz and 2000
        // ms: scat 1 gives min(2880, 2880) = 2880, while scat 0.3 gives 0.7·96000 = 67200, capped
        // at upper 5760, so every draw is 5768 whatever u is.
        const double lower = std::min (std::max (std::min (d60, 0.5 * upper), (1.0 - scat) * sizeL), upper);
        // Adding 0.5 before truncating rounds these positive values to the nearest sample, after
        // an offset of 8 samples.
        const double d = std::trunc (lower + 8.0 + (upper - lower) * u + 0.5);
        // Keeps each delay at least 1 and at least 8 samples short of the buffer end.
        return (int) std::clamp (d, 1.0, (double) bufferLength - 8.0);
    }
};

/** The 24 delays in the order they are drawn: per channel, eight heads then four voice heads. */
std::vector<int> drawnDelays (const ShimmerNode& node)
{
    std::vector<int> out;
    // Reads in draw order, channel 0's heads and voices before channel 1's, so the list lines up
    // with the reference sequence.
    for (int k = 0; k < 2; ++k)
    {
        for (int h = 0; h < ShimmerNode::speedOneHeads; ++h)
            out.push_back (node.headDelay (k, h));
        for (int v = 0; v < ShimmerNode::voiceSlots; ++v)
            out.push_back (node.voiceBaseDelay (k, v));
    }
    return out;
}
} // namespace

TEST (ShimmerDraws, ReferenceGeneratorMatchesKnownXorshiftValues)
{
    // Values of the 13/17/5 xorshift from 0x5EED1234, worked out apart from this code base.
    ReferenceDraws ref;
    // These pin down the reference itself, so a mismatch in the later tests points at the node and
    // not at this copy.
    EXPECT_EQ (ref.next(), 0x69d66041u);
    EXPECT_EQ (ref.next(), 0x1e1c476eu);
    EXPECT_EQ (ref.next(), 0x48c84ed6u);
    EXPECT_EQ (ref.next(), 0x634765bfu);
}

TEST (ShimmerDraws, FirstTwentyFourDrawsAfterResetSetTheHeadsAndVoices)
{
    struct Case
    {
        float size, scat;
        double fs;
        int channels;
    };
    // Example for the fourth case: sizeL = 0.02·96000 = 1920, upper = min(11520, 1920) = 1920, and
    // scat 0 puts lower at 1920, so all 24 delays are trunc(1928.5) = 1928.
    const Case cases[] = { { 2000, 1.0f, 48000, 2 },
                           { 2000, 0.3f, 48000, 2 },
                           { 100, 1.0f, 44100, 1 },
                           { 20, 0.0f, 96000, 2 },
                           { 6000, 0.8f, 48000, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("size " + std::to_string (c.size) + " scat " + std::to_string (c.scat));
        ShimmerNode node;
        configureAndPrepare (node, { { "sizemax", 16000 }, { "size", c.size }, { "scat", c.scat } }, c.fs, c.channels);

        ReferenceDraws ref;
        std::vector<int> expected;
        for (int i = 0; i < 24; ++i)
            expected.push_back (ref.delay (c.fs, c.size, c.scat, 0.0, node.bufferLength()));
        EXPECT_EQ (drawnDelays (node), expected);

        // Processing moves them; reset restores the same sequence.
        auto input = noise (2, 48000, 0.3f, 5);
        processInBlocks (node, input, 480);
        // Reset must restore both the generator state and the written length, or the replayed
        // draws would differ.
        node.reset();
        EXPECT_EQ (drawnDelays (node), expected);
    }
}

TEST (ShimmerDraws, DelaysRightAfterResetStayWithinTheWrittenPastOrSixtyMs)
{
    for (double fs : { 22050.0, 44100.0, 48000.0, 96000.0 })
        for (float size : { 20.0f, 90.0f, 500.0f, 2000.0f })
            for (float scat : { 0.0f, 0.4f, 1.0f })
            {
                SCOPED_TRACE (std::to_string (fs) + " Hz, size " + std::to_string (size) + ", scat "
                              + std::to_string (scat));
                ShimmerNode node;
                configureAndPrepare (node, { { "size", size }, { "scat", scat } }, fs);
                const double sizeL = std::max ((double) size * 0.001 * fs, 1.0);
                // A delay is rounded to the nearest sample, so a fractional range end can round up.
                const double bound = std::floor (std::min (2.0 * 0.06 * fs, sizeL) + 8.0 + 0.5);
                for (int d : drawnDelays (node))
                {
                    EXPECT_GE (d, 1);
                    EXPECT_LE (d, bound);
                }
            }
}

TEST (ShimmerDraws, ScatZeroPutsEveryHeadAtTheLoopSize)
{
    // Short grains and ramps make every head jump many times within a second.
    ShimmerNode node;
    configureAndPrepare (node, { { "size", 200 }, { "scat", 0 }, { "grain", 40 }, { "win", 20 } });
    // sizeL = 9600 and upper = min(5760, 9600) = 5760. Scat 0 makes lower equal upper, so every
    // fresh delay is 5768.
    const int fresh = (int) (std::min (2.0 * 0.06 * 48000.0, 200 * 48.0) + 8.0); // nothing written yet
    for (int d : drawnDelays (node))
        EXPECT_EQ (d, fresh);

    auto input = noise (2, 48000, 0.3f, 11);
    processInBlocks (node, input, 512);
    // After a second of input, more than 9600 samples are written, so upper = sizeL = 9600 and
    // scat 0 makes lower 9600; the delay is trunc(9608.5) = 9608.
    const int atSize = (int) std::trunc (200 * 48.0 + 8.0 + 0.5);
    for (int d : drawnDelays (node))
        EXPECT_EQ (d, atSize);
}

TEST (ShimmerDeterminism, ResetTwiceThenTheSameInputGivesIdenticalOutput)
{
    for (float fast : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (fast > 0 ? "fast path" : "per-sample path");
        ShimmerNode node;
        configureAndPrepare (node, { { "fast", fast }, { "size", 300 }, { "grain", 200 }, { "win", 60 } });
        const auto input = musicLike (24000, 48000.0, 21);

        auto first = input;
        processInBlocks (node, first, 256);
        node.reset();
        // A second reset must change nothing more than the first did.
        node.reset();
        auto second = input;
        processInBlocks (node, second, 256);

        // Guards against a silent output, which would make the sample-by-sample comparison pass
        // trivially.
        ASSERT_GT (energy (first, 0, first.getNumSamples()), 0.0);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (first.getSample (c, i), second.getSample (c, i)) << "channel " << c << " sample " << i;
    }
}
