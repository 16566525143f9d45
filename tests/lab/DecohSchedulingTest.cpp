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
    for (const auto& c :
         { Case { 512, 1000, 960 }, Case { 512, 0, 512 }, Case { 512, 63, 512 }, Case { 512, 64, 576 },
           Case { 512, 130, 640 }, Case { 512, -200, 512 }, Case { 128, 5000, 192 }, Case { 2048, 1000, 2048 + 960 } })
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
        for (auto& ch : head)
            ch.resize ((size_t) change);
        for (auto& ch : tail)
            ch.erase (ch.begin(), ch.begin() + change);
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

namespace
{
/** Runs a one-level and a two-level node side by side in blocks, applying the same parameter
    changes at the same blocks; returns the largest difference outside the given sample ranges. */
struct Change
{
    double at; // seconds
    std::string name;
    float value;
};

double compareLevels (double fs, float part, float part2, const Params& params, const std::vector<Change>& changes,
                      const Signal& in, int block, const std::vector<std::pair<int, int>>& excused = {},
                      lab::DecohNode** twoOut = nullptr, std::unique_ptr<lab::DecohNode>* keep = nullptr)
{
    Params one = params, two = params;
    one.push_back ({ "part", part });
    two.push_back ({ "part", part });
    two.push_back ({ "part2", part2 });
    auto a = makeNode (fs, (int) in.size(), one, block);
    auto b = makeNode (fs, (int) in.size(), two, block);
    const int n = (int) in[0].size();
    double maxErr = 0.0;
    for (int start = 0; start < n; start += block)
    {
        for (auto& c : changes)
            if ((int) (c.at * fs) / block * block == start)
            {
                a->setParam (c.name, c.value);
                b->setParam (c.name, c.value);
            }
        const int len = std::min (block, n - start);
        Signal piece (in.size());
        for (size_t ch = 0; ch < in.size(); ++ch)
            piece[ch].assign (in[ch].begin() + start, in[ch].begin() + start + len);
        const auto outA = run (*a, piece, len), outB = run (*b, piece, len);
        for (size_t ch = 0; ch < in.size(); ++ch)
            for (int i = 0; i < len; ++i)
            {
                const int t = start + i;
                bool skip = false;
                for (auto& [from, to] : excused)
                    skip = skip || (t >= from && t < to);
                if (! skip)
                {
                    const double e = std::abs (outA[ch][(size_t) i] - outB[ch][(size_t) i]);
                    maxErr = std::max (maxErr, e);
                }
            }
    }
    EXPECT_EQ (a->tickInPeriod(), b->tickInPeriod()) << "the renewal schedules differ";
    EXPECT_EQ (a->renewalPeriod(), b->renewalPeriod()) << "the renewal schedules differ";
    if (twoOut != nullptr && keep != nullptr)
    {
        *twoOut = b.get();
        *keep = std::move (b);
    }
    return maxErr;
}

// "part2" 0 or below 2 P: one level, the very same output.
TEST (DecohSecondLevel, BelowTwoPartitionsIsOneLevel)
{
    for (float part2 : { 0.0f, 1000.0f, 300.0f, -4096.0f })
    {
        auto node = makeNode (16000.0, 2, { { "part", 512 }, { "part2", part2 }, { "t", 1.0f } });
        EXPECT_EQ (node->secondLevelSize(), 0) << part2;
        EXPECT_EQ (node->ringSlots(), node->maxPartitions()) << part2;
        const auto in = whiteNoise (2, 48000, 8);
        const double err = compareLevels (16000.0, 512, part2, { { "t", 1.0f }, { "xf", 0.3f } }, {}, in, 256);
        EXPECT_EQ (err, 0.0) << part2;
    }
}

// The configuration: P2, r, T1, the level-1 and level-2 partitions of a 5.6 s response, and a
// response of 30 partitions that stays on level 1.
TEST (DecohSecondLevel, Structure)
{
    struct Case
    {
        double fs;
        float part, part2, t;
        int p2, r, t1, level1, level2;
    };
    for (const auto& c : { Case { 48000.0, 2048, 8192, 5.6f, 8192, 4, 40, 8, 33 },
                           Case { 48000.0, 1024, 4096, 5.6f, 4096, 4, 40, 8, 66 },
                           Case { 96000.0, 4096, 16384, 5.6f, 16384, 4, 40, 8, 33 },
                           Case { 48000.0, 2048, 8192, 30 * 2048 / 48000.0f, 8192, 4, 40, 30, 0 },
                           Case { 48000.0, 512, 8192, 5.6f, 8192, 16, 64, 32, 33 } })
    {
        auto node = makeNode (c.fs, 2, { { "part", c.part }, { "part2", c.part2 }, { "t", c.t } });
        EXPECT_EQ (node->secondLevelSize(), c.p2);
        EXPECT_EQ (node->secondLevelRatio(), c.r);
        EXPECT_EQ (node->levelOneThreshold(), c.t1);
        EXPECT_EQ (node->ringSlots(), c.t1 + 2);
        const auto info = node->response (lab::DecohNode::Role::current);
        EXPECT_EQ (info.level1, c.level1) << c.part << " " << c.t;
        EXPECT_EQ (info.level2, c.level2) << c.part << " " << c.t;
    }
}

// The second level gives the one-level output, to float rounding, over renewals with both
// crossfade styles, through live changes of t (to a response short enough for the first level,
// and to long ones, whose renewal comes sooner than a regular one), the growing response after
// silences, an exact idle, with spread, at P 1024 and at 96 kHz. The schedules stay the same:
// these renewals never wait for the generating response on one level, and never wait for the
// level-2 state on two (a response that sounds before its level-2 state is complete catches up
// within a partition).
TEST (DecohSecondLevel, EqualsOneLevel)
{
    struct Case
    {
        double fs;
        float part, part2;
        Params params;
        std::vector<Change> changes;
        int channels, block;
        double seconds;
        double silenceFrom = 0.0, silenceTo = 0.0;
    };
    const Params base { { "t", 5.5f }, { "hop", 0.5f } };
    auto with = [&] (Params extra)
    {
        Params p = base;
        p.insert (p.end(), extra.begin(), extra.end());
        return p;
    };
    const Case cases[] = {
        { 48000.0, 2048, 8192, with ({ { "xf", 1.0f }, { "off", 128 }, { "phase2", 1 } }), {}, 2, 512, 12.0 },
        { 48000.0,
          2048,
          8192,
          with ({ { "xf", 0.15f }, { "off", 768 }, { "phase2", 3 }, { "shift2", 205 } }),
          {},
          1,
          300,
          13.0,
          5.0,
          11.5 },
        { 48000.0, 2048, 8192, with ({ { "xf", 1.0f } }), { { 5.0, "t", 1.5f } }, 1, 512, 10.0 },
        { 48000.0, 2048, 8192, with ({ { "xf", 1.0f } }), { { 3.0, "t", 3.0f }, { 7.0, "t", 5.0f } }, 1, 512, 12.0 },
        { 48000.0, 2048, 8192, with ({ { "xf", 0.15f } }), { { 3.5, "t", 2.5f }, { 6.0, "hop", 0.8f } }, 2, 256, 11.0 },
        { 48000.0,
          2048,
          8192,
          with ({ { "xf", 1.0f }, { "depart", 1.0f } }),
          { { 5.0, "t", 4.0f } },
          1,
          512,
          12.0,
          2.0,
          4.5 },
        { 48000.0, 1024, 4096, { { "t", 5.5f }, { "hop", 0.6f }, { "xf", 1.0f } }, {}, 1, 64, 9.0 },
        { 96000.0, 4096, 16384, with ({ { "xf", 0.5f } }), {}, 1, 1000, 9.0 },
        { 48000.0, 2048, 8192, with ({ { "xf", 1.0f }, { "spread", 1000.0f } }), {}, 1, 512, 8.0 },
    };
    for (const auto& c : cases)
    {
        auto in = whiteNoise (c.channels, (int) (c.seconds * c.fs), 77);
        for (auto& ch : in)
            std::fill (ch.begin() + (int) (c.silenceFrom * c.fs), ch.begin() + (int) (c.silenceTo * c.fs), 0.0f);
        std::vector<std::pair<int, int>> excused;
        for (auto& change : c.changes)
            if (change.name == "mix" && change.value > 0.0f)
                excused.push_back ({ (int) (change.at * c.fs), (int) (change.at * c.fs) + 3 * (int) c.part });
        lab::DecohNode* two = nullptr;
        std::unique_ptr<lab::DecohNode> keep;
        const double err =
            compareLevels (c.fs, c.part, c.part2, c.params, c.changes, in, c.block, excused, &two, &keep);
        EXPECT_LT (err, 1e-5) << "case " << (&c - cases);
        EXPECT_GT (two->secondLevelProductCount(), 0u) << "case " << (&c - cases);
        EXPECT_EQ (two->secondLevelLateWorkCount(), 0u) << "case " << (&c - cases);
    }
}

// "phase2" is limited to 0..r-1 at reset; nodes with different phases have their level-2
// boundaries on different ticks.
TEST (DecohSecondLevel, PhasesPlaceTheBoundariesOnDifferentTicks)
{
    const Params params { { "part", 512 }, { "part2", 2048 }, { "t", 1.0f } };
    auto phaseOf = [&] (float phase2)
    {
        Params p = params;
        p.push_back ({ "phase2", phase2 });
        return makeNode (16000.0, 1, p, 512);
    };
    EXPECT_EQ (phaseOf (5)->secondLevelPhase(), 3);
    EXPECT_EQ (phaseOf (-2)->secondLevelPhase(), 0);
    EXPECT_EQ (phaseOf (2)->secondLevelPhase(), 2);

    auto a = phaseOf (0), b = phaseOf (2);
    const auto in = whiteNoise (1, 512, 4);
    std::vector<int> boundariesA, boundariesB;
    for (int tick = 1; tick <= 16; ++tick)
    {
        run (*a, in, 512);
        run (*b, in, 512);
        if (a->secondLevelTick() == 0)
            boundariesA.push_back (tick);
        if (b->secondLevelTick() == 0)
            boundariesB.push_back (tick);
    }
    EXPECT_EQ (boundariesA, (std::vector<int> { 4, 8, 12, 16 }));
    EXPECT_EQ (boundariesB, (std::vector<int> { 2, 6, 10, 14 }));
}

// Products whose input block is silent are never computed: one active level-2 period costs
// one product per partition d = 2..32 for each of the two sounding responses (the generating
// response is not complete before those products are done).
TEST (DecohSecondLevel, SilentPeriodsCostNoProducts)
{
    const double fs = 48000.0;
    const Params params { { "part", 2048 }, { "part2", 8192 }, { "t", 5.6f }, { "hop", 2.0f }, { "xf", 1.0f } };
    struct Case
    {
        std::vector<int> activePeriods;
        std::uint64_t expected;
    };
    for (const auto& c : { Case { {}, 0 }, Case { { 1 }, 62 }, Case { { 1, 2 }, 124 } })
    {
        auto node = makeNode (fs, 1, params, 512);
        Signal in = silence (1, (int) (6.5 * fs));
        const auto noise = whiteNoise (1, 8192, 5);
        for (int period : c.activePeriods)
            std::copy (noise[0].begin(), noise[0].end(), in[0].begin() + period * 8192);
        run (*node, in, 512);
        EXPECT_EQ (node->secondLevelProductCount(), c.expected) << c.activePeriods.size();
    }
}

// No allocation in process with the second level (and with spread); no level-2 work left for
// the tick itself.
TEST (DecohSecondLevel, NoAllocationAndNoWorkAtTheTick)
{
    for (float spread : { 0.0f, 448.0f })
    {
        auto node = makeNode (48000.0, 2,
                              { { "part", 512 },
                                { "part2", 2048 },
                                { "t", 2.0f },
                                { "hop", 0.5f },
                                { "spread", spread },
                                { "xf", 0.3f } },
                              64);
        Signal in = whiteNoise (2, (int) (6 * 48000), 9);
        std::vector<float*> ptrs { in[0].data(), in[1].data() };
        vesprel::test::AllocationTrap trap;
        const auto before = trap.count();
        for (int start = 0; start + 64 <= (int) in[0].size(); start += 64)
        {
            if (start == 3 * 48000)
                node->setParam ("t", 1.5f);
            juce::dsp::AudioBlock<float> b (ptrs.data(), 2, (size_t) start, 64);
            node->process (b);
        }
        EXPECT_EQ (trap.count() - before, 0u);
        EXPECT_GT (node->secondLevelProductCount(), 0u);
        EXPECT_EQ (node->secondLevelLateWorkCount(), 0u);
    }
}
} // namespace

namespace
{
// Leaving mix 0 with the second level: nothing of that level is convolved while muted; the wet
// path then waits, muted, until the level-2 state of the sounding responses is complete and two
// ticks more (the output being the input delayed by P at full level), and fades in by 1/(4 P)
// per sample (gains cos and sin of pi/2 ramp mix), after which it is the one-level output.
TEST (DecohSecondLevel, WakeAfterMixZeroFollowsItsRamp)
{
    const double fs = 48000.0;
    const int P = 2048, block = 512;
    struct Case
    {
        float xf, mixAfter;
        double muteAt, wakeAt, seconds;
    };
    for (const auto& c : { Case { 1.0f, 1.0f, 3.0, 6.0, 9.0 }, Case { 0.15f, 0.6f, 2.0, 7.3, 10.0 } })
    {
        const Params params { { "t", 5.5f }, { "hop", 0.5f }, { "xf", c.xf }, { "part", (float) P } };
        Params twoParams = params;
        twoParams.push_back ({ "part2", 8192 });
        auto one = makeNode (fs, 1, params, block);
        auto two = makeNode (fs, 1, twoParams, block);
        const int n = (int) (c.seconds * fs) / block * block;
        const auto in = whiteNoise (1, n, 31);
        const int mutedFrom = (int) (c.muteAt * fs) / block * block, wake = (int) (c.wakeAt * fs) / block * block;

        std::vector<float> outOne ((size_t) n), outTwo ((size_t) n);
        std::uint64_t productsAtMute = 0, productsAtWake = 0;
        for (int start = 0; start < n; start += block)
        {
            if (start == mutedFrom)
            {
                one->setParam ("mix", 0.0f);
                two->setParam ("mix", 0.0f);
            }
            if (start == mutedFrom + block)
                productsAtMute = two->secondLevelProductCount();
            if (start == wake)
            {
                productsAtWake = two->secondLevelProductCount();
                one->setParam ("mix", c.mixAfter);
                two->setParam ("mix", c.mixAfter);
            }
            Signal piece { std::vector<float> (in[0].begin() + start, in[0].begin() + start + block) };
            const auto a = run (*one, piece, block), b = run (*two, piece, block);
            std::copy (a[0].begin(), a[0].end(), outOne.begin() + start);
            std::copy (b[0].begin(), b[0].end(), outTwo.begin() + start);
        }
        EXPECT_EQ (productsAtWake, productsAtMute) << "level-2 products while muted";

        // muted: both are the delayed input
        for (int i = mutedFrom + block; i < wake; ++i)
            ASSERT_EQ (outTwo[(size_t) i], outOne[(size_t) i]) << i;

        // the wait: the delayed input at full level until a tick (off 0: ticks at multiples of P)
        auto dry = [&] (int i) { return in[0][(size_t) (i - P)]; };
        int rampStart = wake;
        while (rampStart < n && outTwo[(size_t) rampStart] == dry (rampStart))
            ++rampStart;
        rampStart = rampStart / P * P;
        EXPECT_GE (rampStart, wake + 2 * P) << "the wake waits two ticks after the level-2 state";
        EXPECT_LE (rampStart, wake + 16 * P) << "two level-2 periods after the next boundary, and two ticks";
        for (int i = wake; i < rampStart; ++i)
            ASSERT_EQ (outTwo[(size_t) i], dry (i)) << i;

        // the ramp, against the one-level wet signal (its output minus its dry part)
        const double angle = 1.57079632679489661923 * c.mixAfter;
        double maxErr = 0.0;
        for (int i = rampStart; i < std::min (n, rampStart + 6 * P); ++i)
        {
            const double wet = ((double) outOne[(size_t) i] - std::cos (angle) * dry (i)) / std::sin (angle);
            const double ramp = std::min (1.0, (double) (i - rampStart + 1) / (4.0 * P));
            const double a = 1.57079632679489661923 * ramp * c.mixAfter;
            const double expected = std::cos (a) * dry (i) + std::sin (a) * wet;
            maxErr = std::max (maxErr, std::abs (expected - outTwo[(size_t) i]));
        }
        EXPECT_LT (maxErr, 2e-5) << c.xf;

        // afterwards the one-level output
        double after = 0.0;
        for (int i = rampStart + 4 * P; i < n; ++i)
            after = std::max (after, (double) std::abs (outOne[(size_t) i] - outTwo[(size_t) i]));
        EXPECT_LT (after, 1e-5) << c.xf;
        EXPECT_EQ (one->tickInPeriod(), two->tickInPeriod()) << "the renewal schedules differ";
        EXPECT_EQ (two->secondLevelLateWorkCount(), 0u);
    }
}
} // namespace

namespace
{
// Steady renewals: a generated response starts its level-2 accumulation only the two periods
// before it sounds (not when it is complete), and never needs a catch-up: the level-2 products
// are those of the sounding responses plus at most three periods of the incoming one per
// renewal.
TEST (DecohSecondLevel, GeneratedResponsesAccumulateOnlyBeforeTheySound)
{
    struct Case
    {
        float part, xf, hop;
        int level2Partitions; // of a 5.6 s response at 48 kHz: d = 2 .. count - 1 are products
    };
    for (const auto& c : { Case { 2048, 1.0f, 1.0f, 33 }, Case { 2048, 0.15f, 1.0f, 33 }, Case { 1024, 1.0f, 1.0f, 66 },
                           Case { 1024, 1.0f, 0.5f, 66 } })
    {
        auto node = makeNode (
            48000.0, 1,
            { { "part", c.part }, { "part2", 4 * c.part }, { "t", 5.6f }, { "xf", c.xf }, { "hop", c.hop } }, 512);
        const auto in = whiteNoise (1, 512 * 64, 3);
        const int r = 4, blocksPerPeriod = (int) (r * c.part) / 512;
        run (*node, in, 512); // past the start
        std::uint64_t expected = 0;
        const auto before = node->secondLevelProductCount();
        int renewals = 0, lastTick = node->tickInPeriod();
        const int periods = 120;
        for (int p = 0; p < periods; ++p)
            for (int b = 0; b < blocksPerPeriod; ++b)
            {
                Signal piece { std::vector<float> (in[0].begin() + (b % 64) * 512,
                                                   in[0].begin() + (b % 64 + 1) * 512) };
                run (*node, piece, 512);
                renewals += node->tickInPeriod() < lastTick ? 1 : 0;
                lastTick = node->tickInPeriod();
            }
        // the current response always, the next one while it sounds (at most always)
        const std::uint64_t perPeriod = (std::uint64_t) (c.level2Partitions - 2);
        expected = 2 * perPeriod * periods + 3 * perPeriod * (std::uint64_t) (renewals + 1);
        const auto products = node->secondLevelProductCount() - before;
        EXPECT_GT (renewals, 0) << c.part;
        EXPECT_LE (products, expected) << c.part << " xf " << c.xf << " hop " << c.hop;
        EXPECT_GE (products, perPeriod * periods) << c.part;
        EXPECT_EQ (node->secondLevelCatchUpCount(), 0u) << c.part << " xf " << c.xf << " hop " << c.hop;
        EXPECT_EQ (node->secondLevelLateWorkCount(), 0u);
    }
}
} // namespace

namespace
{
// After a reset, while the input history fills, the level-2 work comes in its spaced steps: a
// product asks only for the response partitions it reads against a non-silent input, so none is
// made ahead of its step (several level-2 partitions in one audio block), and a product that
// reads the newest input block early runs that block's transform alone, not the queued steps
// before it. No 64-sample block holds more level-2 transforms than a step closing a level-2
// partition (one per channel) and one other.
TEST (DecohSecondLevel, NoBurstOfLevel2WorkAfterAReset)
{
    for (float part : { 2048.0f, 1024.0f })
    {
        auto node =
            makeNode (48000.0, 2, { { "part", part }, { "part2", 4 * part }, { "t", 5.6f }, { "xf", 1.0f } }, 64);
        auto in = whiteNoise (2, (int) (12.0 * 48000), 12);
        std::vector<float*> ptrs { in[0].data(), in[1].data() };
        std::uint64_t worst = 0;
        for (int start = 0; start + 64 <= (int) in[0].size(); start += 64)
        {
            const auto before = node->secondLevelTransformCount();
            juce::dsp::AudioBlock<float> b (ptrs.data(), 2, (size_t) start, 64);
            node->process (b);
            worst = std::max (worst, node->secondLevelTransformCount() - before);
        }
        EXPECT_GT (node->secondLevelProductCount(), 0u) << part;
        EXPECT_EQ (node->secondLevelOnDemandCount(), 0u) << part;
        EXPECT_EQ (node->secondLevelCatchUpCount(), 0u) << part;
        EXPECT_LE (worst, 3u) << part;
    }
}
} // namespace
