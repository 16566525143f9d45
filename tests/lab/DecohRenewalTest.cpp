// Decoherence node over time: renewals, live changes, the growing response, exact idle, and the
// real-time rules (no allocation, finite output).
#include "DecohTestSupport.h"

#include "AllocationTrap.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace decohtest;
using Role = lab::DecohNode::Role;

namespace
{

// Two uncorrelated unit-energy responses crossfaded with cos/sin keep the output power constant
// through every renewal. A linear crossfade would dip by up to 3 dB halfway.
TEST (DecohRenewal, OutputPowerStaysConstantThroughRenewals)
{
    for (float xf : { 1.0f, 0.15f })
    {
        const double fs = 8000.0;
        auto node = makeNode (fs, 1, { { "t", 1.0f }, { "part", 256 }, { "hop", 1.0f }, { "xf", xf } });
        const int n = (int) (40 * fs);
        const auto out = run (*node, whiteNoise (1, n, 21), 512);
        EXPECT_GE (node->tickCount() / (std::uint64_t) node->renewalPeriod(), 30u) << "too few renewals";

        const int window = (int) (0.5 * fs);
        std::vector<double> levels;
        for (int start = (int) (2 * fs); start + window <= n; start += window)
            levels.push_back (20.0 * std::log10 (rms (out[0], (size_t) start, (size_t) (start + window))));
        double mean = 0.0;
        for (double l : levels)
            mean += l / (double) levels.size();
        for (size_t i = 0; i < levels.size(); ++i)
            EXPECT_NEAR (levels[i], mean, 1.0) << "window " << i << " xf " << xf;
        // unit-energy responses: white noise of variance 1/12 keeps its level
        EXPECT_NEAR (mean, 20.0 * std::log10 (std::sqrt (1.0 / 12.0)), 0.5);
    }
}

// t from 5.6 s to 1.0 s: the generating response starts again at 1.0 s and the renewal shortens
// to half a second, so 1.0 s responses take over quickly; the output has no jump beyond the
// slope of its low sine input.
TEST (DecohRenewal, LiveChangeOfTTakesOverWithoutDiscontinuity)
{
    const double fs = 16000.0;
    auto node = makeNode (fs, 1, { { "t", 5.6f }, { "part", 512 }, { "hop", 1.0f }, { "xf", 1.0f } });
    const double freq = 50.0;
    const int n = (int) (10.0 * fs);
    Signal in = silence (1, n);
    for (int i = 0; i < n; ++i)
        in[0][(size_t) i] = 0.5f * (float) std::sin (2.0 * M_PI * freq * i / fs);

    const int change = (int) (6.2 * fs);
    auto part = [&] (int from, int to)
    {
        Signal s (1, std::vector<float> (in[0].begin() + from, in[0].begin() + to));
        return run (*node, s, 200)[0];
    };
    auto out = part (0, change);
    node->setParam ("t", 1.0f);
    const int oneSecond = 16000;

    auto afterChange = part (change, change + (int) (0.8 * fs));
    EXPECT_EQ (node->response (Role::next).length, oneSecond) << "next response within 0.8 s";
    auto rest = part (change + (int) (0.8 * fs), n);
    EXPECT_EQ (node->response (Role::current).length, oneSecond);
    EXPECT_EQ (node->response (Role::next).length, oneSecond);
    out.insert (out.end(), afterChange.begin(), afterChange.end());
    out.insert (out.end(), rest.begin(), rest.end());

    // once the first response has filled (5.6 s), the output is a 50 Hz sine of slowly moving
    // amplitude and phase: its steps are bounded by the sine's slope
    const size_t from = (size_t) (5.8 * fs);
    double peak = 0.0, maxStep = 0.0;
    for (size_t i = from; i < out.size(); ++i)
    {
        peak = std::max (peak, (double) std::abs (out[i]));
        maxStep = std::max (maxStep, (double) std::abs (out[i] - out[i - 1]));
    }
    EXPECT_GT (peak, 0.05);
    EXPECT_LT (maxStep, 1.3 * 2.0 * M_PI * freq / fs * peak);
}

// "depart": after reset a short burst makes short responses and no long tail; a sustained input
// lets them grow to t.
TEST (DecohDepart, ShortBurstGivesShortResponseAndSustainedInputGrowsToT)
{
    const double fs = 16000.0;
    const Params params { { "t", 1.0f }, { "part", 512 }, { "hop", 1.0f }, { "depart", 1.0f } };

    {
        auto node = makeNode (fs, 1, params);
        const int p = node->partitionSize();
        Signal in = silence (1, (int) (3 * fs));
        const auto burst = whiteNoise (1, 2 * p, 3);
        std::copy (burst[0].begin(), burst[0].end(), in[0].begin());
        const auto out = run (*node, in, 256);
        EXPECT_LE (node->response (Role::current).length, 3 * p);
        EXPECT_GT (rms (out[0], (size_t) p, (size_t) (3 * p)), 0.01);
        // latency + burst + the longest response, with a partition of margin
        EXPECT_LT (rms (out[0], (size_t) (7 * p), out[0].size()), 1e-6);
    }
    {
        auto node = makeNode (fs, 1, params);
        run (*node, whiteNoise (1, (int) (3 * fs), 4), 256);
        EXPECT_EQ (node->response (Role::current).length, 16000);
        EXPECT_EQ (node->response (Role::next).length, 16000);
    }
}

// Input back after silence: at least h silent ticks restart the next response at one partition;
// at least n_t silent ticks restart the current one too; a shorter silence fades the fresh one
// in over a 0.5 s renewal from its crossfade start.
TEST (DecohDepart, SilenceReturnRules)
{
    const double fs = 16000.0;
    struct Case
    {
        int silentTicks;
        bool nextRestarted, currentRestarted;
    };
    // t 1.0 s, P 512: n_t = 32 partitions, h = 16
    for (const auto& c : { Case { 40, true, true }, Case { 20, true, false }, Case { 10, false, false } })
    {
        auto node =
            makeNode (fs, 1, { { "t", 1.0f }, { "part", 512 }, { "hop", 1.0f }, { "depart", 1.0f }, { "eco", 0.0f } });
        const int p = node->partitionSize();
        run (*node, whiteNoise (1, 120 * p, 8), p);
        ASSERT_EQ (node->response (Role::current).length, 16000);
        run (*node, silence (1, c.silentTicks * p), p);
        const int currentBefore = node->response (Role::current).length;
        run (*node, whiteNoise (1, p, 9), p);

        EXPECT_EQ (node->response (Role::next).length == p, c.nextRestarted) << c.silentTicks;
        EXPECT_EQ (node->response (Role::current).length == p, c.currentRestarted) << c.silentTicks;
        if (c.nextRestarted && ! c.currentRestarted)
        {
            EXPECT_EQ (node->response (Role::current).length, currentBefore);
            EXPECT_EQ (node->renewalPeriod(), 16); // nearest(0.5 fs / P)
        }
    }
}

// "eco": after a silence longer than the responses' memory no transform runs and the output is
// exactly 0; everything else is what the always-computing node gives.
TEST (DecohEco, ExactIdleInSilenceMatchesAlwaysComputing)
{
    const double fs = 16000.0;
    const int p = 256;
    Signal in = whiteNoise (2, (int) (6 * fs), 12);
    for (auto& ch : in)
        std::fill (ch.begin() + (int) (1 * fs), ch.begin() + (int) (4 * fs), 0.0f);

    auto eco = makeNode (fs, 2, { { "t", 0.5f }, { "part", p }, { "eco", 1.0f } });
    auto always = makeNode (fs, 2, { { "t", 0.5f }, { "part", p }, { "eco", 0.0f } });

    Signal head = in, tail = in;
    const int idleCheck = (int) (3.5 * fs);
    for (auto& ch : head)
        ch.resize ((size_t) idleCheck);
    for (auto& ch : tail)
        ch.erase (ch.begin(), ch.begin() + idleCheck);

    auto outEco = run (*eco, head, 128);
    const auto transformsAtIdle = eco->inverseTransformCount();
    EXPECT_TRUE (eco->isIdle());
    const auto restEco = run (*eco, tail, 128);
    const auto outAlways = run (*always, in, 128);

    // idle from 3.5 s until the input returns at 4 s: no transform, output exactly 0
    const int back = (int) (4 * fs) - idleCheck;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < back; ++i)
            ASSERT_EQ (restEco[(size_t) ch][(size_t) i], 0.0f);
    EXPECT_LE (eco->inverseTransformCount() - transformsAtIdle, (std::uint64_t) (2 * 2 * ((int) (2 * fs) / p + 2)));
    EXPECT_LT (eco->inverseTransformCount(), always->inverseTransformCount());

    for (int ch = 0; ch < 2; ++ch)
    {
        outEco[(size_t) ch].insert (outEco[(size_t) ch].end(), restEco[(size_t) ch].begin(),
                                    restEco[(size_t) ch].end());
        for (size_t i = 0; i < outEco[(size_t) ch].size(); ++i)
            ASSERT_NEAR (outEco[(size_t) ch][i], outAlways[(size_t) ch][i], 1e-6)
                << "channel " << ch << " sample " << i;
    }
}

// The idle threshold is the memory of the longer of the current and the next response, whether
// or not the next one is convolved yet: a pause longer than the current response but shorter
// than the next, ending after the next one starts to sound, must leave the incoming response's
// first blocks with their contributions from before the pause (exact idle equals computing).
TEST (DecohEco, IdleCountsTheLongerOfCurrentAndNextResponse)
{
    const double fs = 16000.0;
    for (float xf : { 0.3f, 0.5f })
    {
        const Params params { { "t", 0.5f }, { "part", 256 }, { "hop", 1.0f }, { "xf", xf } };
        auto eco = makeNode (fs, 1, params);
        auto always = makeNode (fs, 1, params);
        always->setParam ("eco", 0.0f);
        const int p = eco->partitionSize();
        const auto noise = whiteNoise (1, (int) (20 * fs), 31);

        // t from 0.5 s to 1.5 s: after the change a period starts with a 0.5 s current response
        // and a 1.5 s next one
        int block = 0;
        auto step = [&] (bool silent)
        {
            Signal in (1, std::vector<float> (noise[0].begin() + block * p, noise[0].begin() + (block + 1) * p));
            if (silent)
                std::fill (in[0].begin(), in[0].end(), 0.0f);
            ++block;
            const auto a = run (*eco, in, p), b = run (*always, in, p);
            double err = 0.0;
            for (int i = 0; i < p; ++i)
                err = std::max (err, (double) std::abs (a[0][(size_t) i] - b[0][(size_t) i]));
            return err;
        };
        for (int i = 0; i < (int) fs / p; ++i)
            step (false);
        eco->setParam ("t", 1.5f);
        always->setParam ("t", 1.5f);
        while (! (always->response (Role::current).length == 8000 && always->response (Role::next).length == 24000
                  && always->tickInPeriod() == 0))
        {
            ASSERT_LT (block, (int) (8 * fs) / p) << "no period with a short current and a long next response";
            step (false);
        }

        // silence from 45 ticks before the next response is convolved to 5 ticks after: longer
        // than the current response's memory (34 ticks), shorter than the next one's (96)
        const int nextFrom = always->crossfadeStart() - 1;
        ASSERT_GE (nextFrom, 45);
        for (int i = 0; i < nextFrom - 45; ++i)
            step (false);
        bool wentIdle = false;
        double maxErr = 0.0;
        for (int i = 0; i < 50; ++i)
        {
            maxErr = std::max (maxErr, step (true));
            wentIdle = wentIdle || eco->isIdle();
        }
        for (int i = 0; i < 120; ++i)
            maxErr = std::max (maxErr, step (false));
        EXPECT_FALSE (wentIdle) << "xf " << xf;
        EXPECT_LT (maxErr, 1e-6) << "xf " << xf;
    }
}

// mix 0 skips every product yet keeps the input spectra: two ticks after mix returns to 1 the
// output is that of a node that ran at mix 1 all along.
TEST (DecohEco, MixZeroSkipsProductsButKeepsTheInputRing)
{
    const double fs = 16000.0;
    const Params params { { "t", 0.5f }, { "part", 256 }, { "eco", 1.0f } };
    auto muted = makeNode (fs, 1, params);
    auto reference = makeNode (fs, 1, params);
    const int p = muted->partitionSize();
    const auto in = whiteNoise (1, 40 * p, 13);

    muted->setParam ("mix", 0.0f);
    Signal first (1, std::vector<float> (in[0].begin(), in[0].begin() + 20 * p));
    Signal second (1, std::vector<float> (in[0].begin() + 20 * p, in[0].end()));
    const auto productsBefore = muted->productCount();
    const auto dryOut = run (*muted, first, p);
    EXPECT_EQ (muted->productCount(), productsBefore);
    EXPECT_EQ (dryOut[0][(size_t) (5 * p)], in[0][(size_t) (4 * p)]);

    muted->setParam ("mix", 1.0f);
    const auto wetOut = run (*muted, second, p);
    const auto refOut = run (*reference, in, p);
    EXPECT_GT (muted->productCount(), productsBefore);
    for (int i = 2 * p; i < 20 * p; ++i)
        ASSERT_NEAR (wetOut[0][(size_t) i], refOut[0][(size_t) (20 * p + i)], 1e-6) << "sample " << i;
}

// process and reset allocate nothing, through renewals, live changes and re-seeding; non-finite
// input reads as 0.
TEST (DecohRealTime, NoAllocationAndNonFiniteInputReadsAsZero)
{
    const double fs = 16000.0;
    const Params params { { "t", 0.6f }, { "part", 256 }, { "hop", 0.5f }, { "depart", 1.0f }, { "xf", 0.15f } };
    auto node = makeNode (fs, 2, params);
    auto clean = makeNode (fs, 2, params);

    Signal in = whiteNoise (2, (int) (4 * fs), 17);
    Signal dirty = in;
    for (int i = 1000; i < (int) dirty[0].size(); i += 977)
    {
        dirty[0][(size_t) i] = std::nanf ("");
        dirty[1][(size_t) i] = (i % 2) ? INFINITY : -INFINITY;
        in[0][(size_t) i] = in[1][(size_t) i] = 0.0f;
    }

    Signal out;
    {
        vesprel::test::AllocationTrap trap;
        out = dirty;
        std::vector<float*> ptrs { out[0].data(), out[1].data() };
        const auto before = trap.count();
        const int n = (int) out[0].size();
        for (int start = 0, k = 0; start < n; start += 300, ++k)
        {
            if (k == 100)
                node->setParam ("t", 0.3f);
            if (k == 150)
                node->setParam ("seed", 5.0f);
            juce::dsp::AudioBlock<float> b (ptrs.data(), 2, (size_t) start, (size_t) std::min (300, n - start));
            node->process (b);
        }
        node->reset();
        EXPECT_EQ (trap.count() - before, 0u);
    }

    clean->setParam ("t", 0.6f);
    Signal a = in, b = in;
    for (auto& ch : a)
        ch.resize (30000);
    for (auto& ch : b)
        ch.erase (ch.begin(), ch.begin() + 30000);
    auto ref = run (*clean, a, 300);
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < ref[c].size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (out[c][i]));
            ASSERT_EQ (out[c][i], ref[c][i]) << "channel " << c << " sample " << i;
        }
}

} // namespace
