/*
 * Real-time behaviour of lab::ShimmerNode. One test checks that process, reset and setParam
 * allocate no memory in either processing mode. Another checks that repreparing at the same buffer
 * length reuses the loop buffers and zeroes them. The last checks that clearing spread ahead with
 * resetAhead before a reset gives exactly the output a plain reset would.
 */
#include "ShimmerTestSupport.h"

#include "AllocationTrap.h"

#include <gtest/gtest.h>

using lab::ShimmerNode;
using namespace shimmertest;

// Runs once with "fast" off and once with it on, since the two modes take different processing
// paths.
TEST (ShimmerRealtime, ProcessResetAndSetParamAllocateNothing)
{
    for (float fast : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (fast > 0 ? "fast" : "per-sample");
        ShimmerNode node;
        // Signals and buffers are all built before the trap exists, so their allocations are not
        // counted.
        configureAndPrepare (node, { { "fast", fast } });
        auto stereo = musicLike (4800, 48000.0, 1);
        juce::AudioBuffer<float> mono (1, 4800);
        mono.clear();
        const std::string names[] = { "fb", "semi", "tone", "size" };

        // Everything from here to the count check must allocate nothing.
        vesprel::test::AllocationTrap trap;
        processInBlocks (node, stereo, 480);
        // A one-channel block on a node prepared for two channels, in blocks that divide neither
        // of the other block sizes.
        processInBlocks (node, mono, 100);
        for (const auto& name : names)
            node.setParam (name, node.paramValue (name));
        processInBlocks (node, stereo, 512);
        node.reset();
        // Processes again after the reset, so any lazy re-initialisation triggered by the reset is
        // also under the trap.
        processInBlocks (node, stereo, 64);
        EXPECT_EQ (trap.count(), 0u);
    }
}

// A second prepare with unchanged settings keeps the same loop storage, yet still leaves it fully
// zeroed, so no sound from before the prepare survives.
TEST (ShimmerRealtime, RepreparingWithTheSameSizeKeepsTheBuffersAndClearsThem)
{
    ShimmerNode node;
    configureAndPrepare (node);
    const float* before = node.loopChannel (0);
    auto block = noise (2, 4800, 0.5f, 4);
    // Fills the loop with noise, so the zero check below proves the prepare really cleared it.
    processInBlocks (node, block, 480);

    node.prepare ({ 48000.0, 512, 2 });
    EXPECT_EQ (node.loopChannel (0), before); // same length: no reallocation
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < node.bufferLength(); ++i)
            ASSERT_EQ (node.loopChannel (k)[i], 0.0f);
}

// resetAhead clears part of the state while the node sits idle. The test requires the output after
// a later reset to be bit-identical to the output after a reset alone, however much was cleared
// ahead.
TEST (ShimmerRealtime, ClearingAheadOfAResetLeavesWhatTheResetAloneWould)
{
    const auto input = noise (2, 9600, 0.5f, 9);
    // Builds a node, fills it with one second of noise, calls resetAhead for samplesSatOut samples
    // in steps of at most 480, records whether the loop is already all zero, then resets and
    // processes the shared input.
    auto runAfterReset = [&] (int samplesSatOut, bool& cleanBeforeReset)
    {
        ShimmerNode node;
        configureAndPrepare (node);
        auto first = noise (2, 48000, 0.5f, 4); // fills the loop and the lines
        processInBlocks (node, first, 480);

        for (int done = 0; done < samplesSatOut; done += 480)
            node.resetAhead (std::min (480, samplesSatOut - done));
        cleanBeforeReset = true;
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < node.bufferLength(); ++i)
                cleanBeforeReset = cleanBeforeReset && node.loopChannel (k)[i] == 0.0f;

        node.reset();
        auto out = input;
        processInBlocks (node, out, 480);
        return out;
    };

    bool clean = false;
    // The reference with nothing sat out. The loop is still full of noise here, which the next
    // line confirms.
    const auto reference = runAfterReset (0, clean);
    EXPECT_FALSE (clean);

    const int wholeLoop = 2 * 2 * 48000 * 3 / ShimmerNode::idleClearPerSample; // more than enough
    // Covers a single sample, a partial clear, and more than enough to clear the whole loop.
    for (int satOut : { 1, 4800, wholeLoop })
    {
        const auto out = runAfterReset (satOut, clean);
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (k, i), reference.getSample (k, i))
                    << satOut << " samples sat out, channel " << k << " sample " << i;
        if (satOut == wholeLoop)
        {
            EXPECT_TRUE (clean) << "sitting out long enough leaves the reset nothing to clear";
        }
    }
}
