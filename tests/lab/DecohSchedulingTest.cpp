// Decoherence work scheduling: the spread of the tick's inverse transforms over the next
// partition's first S samples, which only delays the output by S.
#include "DecohTestSupport.h"

#include "AllocationTrap.h"

#include <gtest/gtest.h>

using namespace decohtest;

namespace
{

// S = 64 floor(spread / 64), at most P - 64, 0 below 64; the latency is P + S.
TEST (DecohSpread, SpreadRoundingAndLatency)
{
    struct Case
    {
        float part, spread;
        int expectedLatency;
    };
    for (const auto& c : { Case { 512, 1000, 960 }, Case { 512, 0, 512 }, Case { 512, 63, 512 }, Case { 512, 64, 576 },
                           Case { 512, 130, 640 }, Case { 512, -200, 512 }, Case { 128, 5000, 192 },
                           Case { 2048, 1000, 2048 + 960 } })
    {
        auto node = makeNode (48000.0, 2, { { "part", c.part }, { "spread", c.spread } });
        EXPECT_EQ (node->latencySamples(), c.expectedLatency) << "part " << c.part << " spread " << c.spread;
    }
}

// The spread output is the unspread output delayed by S, to float rounding (the products are
// grouped differently when the partition is cut at more places): through renewals
// with both crossfade styles, live changes of t, a dry share, the growing response, and a
// silence long enough for the exact idle.
TEST (DecohSpread, OutputIsTheUnspreadOutputDelayedByS)
{
    const double fs = 16000.0;
    struct Case
    {
        float part, spread;
        int s;
        Params params;
        int block;
    };
    const Case cases[] = {
        { 512, 1000, 448, { { "t", 0.6f }, { "hop", 0.5f }, { "xf", 1.0f } }, 256 },
        { 256, 100, 64, { { "t", 0.4f }, { "hop", 1.0f }, { "xf", 0.15f }, { "mix", 0.7f } }, 37 },
        { 512, 300, 256, { { "t", 1.0f }, { "hop", 0.5f }, { "depart", 1.0f }, { "off", 300 } }, 1000 },
        { 128, 5000, 64, { { "t", 0.3f }, { "hop", 0.25f }, { "xf", 0.5f }, { "off", 100 } }, 64 },
    };
    for (const auto& c : cases)
    {
        Params plain = c.params, spread = c.params;
        plain.push_back ({ "part", c.part });
        spread.push_back ({ "part", c.part });
        spread.push_back ({ "spread", c.spread });
        auto a = makeNode (fs, 2, plain, c.block);
        auto b = makeNode (fs, 2, spread, c.block);
        ASSERT_EQ (b->latencySamples() - a->latencySamples(), c.s);

        const int n = (int) (5 * fs);
        auto in = whiteNoise (2, n, 40);
        for (auto& ch : in)
            std::fill (ch.begin() + (int) (2.0 * fs), ch.begin() + (int) (3.5 * fs), 0.0f);
        // a live change of t part-way, at the same sample in both
        const int change = (int) (1.3 * fs) / c.block * c.block;
        Signal head = in, tail = in;
        for (auto& ch : head) ch.resize ((size_t) change);
        for (auto& ch : tail) ch.erase (ch.begin(), ch.begin() + change);
        auto outA = run (*a, head, c.block), outB = run (*b, head, c.block);
        a->setParam ("t", 0.25f);
        b->setParam ("t", 0.25f);
        const auto restA = run (*a, tail, c.block), restB = run (*b, tail, c.block);
        EXPECT_TRUE (b->isIdle() == a->isIdle());

        double peak = 0.0;
        for (int ch = 0; ch < 2; ++ch)
        {
            outA[(size_t) ch].insert (outA[(size_t) ch].end(), restA[(size_t) ch].begin(), restA[(size_t) ch].end());
            outB[(size_t) ch].insert (outB[(size_t) ch].end(), restB[(size_t) ch].begin(), restB[(size_t) ch].end());
            for (int i = 0; i < n; ++i)
            {
                const float expected = i < c.s ? 0.0f : outA[(size_t) ch][(size_t) (i - c.s)];
                ASSERT_NEAR (outB[(size_t) ch][(size_t) i], expected, 2e-6)
                    << "part " << c.part << " spread " << c.spread << " channel " << ch << " sample " << i;
                peak = std::max (peak, (double) std::abs (expected));
            }
        }
        EXPECT_GT (peak, 0.05);
    }
}

// With spread, process allocates nothing.
TEST (DecohSpread, NoAllocation)
{
    auto node = makeNode (16000.0, 2, { { "t", 0.5f }, { "part", 256 }, { "spread", 192 }, { "xf", 0.3f } });
    Signal in = whiteNoise (2, 48000, 3);
    std::vector<float*> ptrs { in[0].data(), in[1].data() };
    const auto transformsBefore = node->inverseTransformCount();
    vesprel::test::AllocationTrap trap;
    const auto before = trap.count();
    for (int start = 0; start < 48000; start += 100)
    {
        juce::dsp::AudioBlock<float> b (ptrs.data(), 2, (size_t) start, 100);
        node->process (b);
    }
    EXPECT_EQ (trap.count() - before, 0u);
    EXPECT_GT (node->inverseTransformCount(), transformsBefore);
}

} // namespace
