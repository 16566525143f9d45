#include "ShimmerTestSupport.h"

#include "AllocationTrap.h"

#include <gtest/gtest.h>

using lab::ShimmerNode;
using namespace shimmertest;

TEST (ShimmerRealtime, ProcessResetAndSetParamAllocateNothing)
{
    for (float fast : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (fast > 0 ? "fast" : "per-sample");
        ShimmerNode node;
        configureAndPrepare (node, { { "fast", fast } });
        auto stereo = musicLike (4800, 48000.0, 1);
        juce::AudioBuffer<float> mono (1, 4800);
        mono.clear();
        const std::string names[] = { "fb", "semi", "tone", "size" };

        vesprel::test::AllocationTrap trap;
        processInBlocks (node, stereo, 480);
        processInBlocks (node, mono, 100);
        for (const auto& name : names)
            node.setParam (name, node.paramValue (name));
        processInBlocks (node, stereo, 512);
        node.reset();
        processInBlocks (node, stereo, 64);
        EXPECT_EQ (trap.count(), 0u);
    }
}

TEST (ShimmerRealtime, RepreparingWithTheSameSizeKeepsTheBuffersAndClearsThem)
{
    ShimmerNode node;
    configureAndPrepare (node);
    const float* before = node.loopChannel (0);
    auto block = noise (2, 4800, 0.5f, 4);
    processInBlocks (node, block, 480);

    node.prepare ({ 48000.0, 512, 2 });
    EXPECT_EQ (node.loopChannel (0), before); // same length: no reallocation
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < node.bufferLength(); ++i)
            ASSERT_EQ (node.loopChannel (k)[i], 0.0f);
}
