// Decoherence node: structure, the dry path and the convolution itself (its parameters are in
// the node parameter table test).
#include "DecohTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace decohtest;
using Role = lab::DecohNode::Role;

namespace
{

TEST (DecohStructure, PartitionRoundingAndLatency)
{
    struct Case
    {
        float part;
        int expectedP;
    };
    for (const auto& c : { Case { 100, 128 }, Case { 3000, 4096 }, Case { 20000, 16384 }, Case { 512, 512 },
                           Case { 181, 128 }, Case { 182, 256 }, Case { -5, 128 } })
    {
        auto node = makeNode (48000.0, 2, { { "part", c.part } });
        EXPECT_EQ (node->partitionSize(), c.expectedP) << "part " << c.part;
        EXPECT_EQ (node->latencySamples(), c.expectedP) << "part " << c.part;
        // memory for 5.6 s whatever t is
        EXPECT_EQ (node->maxPartitions(), (int) std::ceil (5.6 * 48000.0 / c.expectedP));
        EXPECT_EQ (node->ringSlots(), node->maxPartitions());
    }
}

TEST (DecohStructure, ResponseLengthRules)
{
    struct Case
    {
        float t;
        double fs;
        float part;
        int length; // clamp(nearest(t fs), P, D P)
        int partitions;
    };
    const Case cases[] = {
        { 1.0f, 16000.0, 512, 16000, 32 },  { 5.6f, 16000.0, 512, 89600, 175 },
        { 0.2f, 16000.0, 4096, 4096, 1 }, // shorter than one partition: one partition
        { 0.35f, 44100.0, 2048, 15435, 8 }, { 5.6f, 48000.0, 2048, 268800, 132 },
    };
    for (const auto& c : cases)
    {
        auto node = makeNode (c.fs, 1, { { "t", c.t }, { "part", c.part } });
        for (Role role : { Role::current, Role::next, Role::generating })
        {
            const auto r = node->response (role);
            EXPECT_EQ (r.length, c.length) << "t " << c.t << " fs " << c.fs;
            EXPECT_EQ (r.partitions, c.partitions) << "t " << c.t << " fs " << c.fs;
            EXPECT_NEAR (r.gain, 1.0 / std::sqrt (0.375 * c.length / 3.0), 1e-6);
        }
    }
}

// mix 0: the node is a pure delay of exactly P samples, whatever the phase and block size.
TEST (DecohDry, MixZeroIsTheInputDelayedByThePartition)
{
    struct Case
    {
        float part, off;
        int block;
    };
    for (const auto& c : { Case { 128, 0, 64 }, Case { 512, 100, 1000 }, Case { 256, 255, 37 } })
    {
        auto node = makeNode (16000.0, 2, { { "part", c.part }, { "off", c.off }, { "mix", 0.0f }, { "t", 0.5f } });
        const int p = node->partitionSize();
        const auto in = whiteNoise (2, 6000, 7);
        const auto out = run (*node, in, c.block);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 6000; ++i)
                ASSERT_EQ (out[(size_t) ch][(size_t) i], i < p ? 0.0f : in[(size_t) ch][(size_t) (i - p)])
                    << "channel " << ch << " sample " << i << " part " << c.part;
    }
}

// An impulse gives, P samples later, the current response itself on each channel: noise of the
// channel's generator under the bump envelope, with unit energy; the channels are uncorrelated.
TEST (DecohConvolution, ImpulseGivesTheModelledResponse)
{
    for (float rise : { 0.3f, 0.5f })
    {
        const double fs = 16000.0;
        // hop 2 and xf 0.02: the first crossfade starts after the whole response has played
        auto node = makeNode (
            fs, 2,
            { { "t", 1.0f }, { "part", 512 }, { "rise", rise }, { "hop", 2.0f }, { "xf", 0.02f }, { "seed", 3 } });
        const int p = node->partitionSize();
        const int length = 16000;
        ASSERT_GT (node->crossfadeStart() * p, length + p);

        auto in = silence (2, length + 2 * p);
        in[0][0] = in[1][0] = 1.0f;
        const auto out = run (*node, in, 256);

        std::vector<std::vector<double>> models;
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto model = modelFirstResponse (3, ch, length, rise);
            double energy = 0.0, maxErr = 0.0;
            for (int n = 0; n < length + p; ++n)
            {
                const double expected = n < length ? model[(size_t) n] : 0.0;
                maxErr = std::max (maxErr, std::abs (out[(size_t) ch][(size_t) (n + p)] - expected));
                energy += expected * expected;
            }
            EXPECT_LT (maxErr, 2e-6) << "channel " << ch << " rise " << rise;
            EXPECT_NEAR (energy, 1.0, 0.03) << "channel " << ch << " rise " << rise;
            models.push_back (model);

            // the bump rises over rise * L samples: that part holds the share `rise` of the energy
            double rising = 0.0;
            for (int n = 0; n < (int) (rise * length); ++n)
                rising += model[(size_t) n] * model[(size_t) n];
            EXPECT_NEAR (rising / energy, rise, 0.02) << "channel " << ch;
        }

        double c01 = 0.0;
        for (int n = 0; n < length; ++n)
            c01 += models[0][(size_t) n] * models[1][(size_t) n];
        EXPECT_LT (std::abs (c01), 0.05) << "channels correlated, rise " << rise;
    }
}

// A random input against a direct convolution with the modelled response, with a tick phase
// and a block size that cut partitions at odd places.
TEST (DecohConvolution, RandomInputEqualsDirectConvolution)
{
    const double fs = 16000.0;
    const int length = 4800; // t 0.3 s, 38 partitions of 128
    auto node = makeNode (
        fs, 1, { { "t", 0.3f }, { "part", 128 }, { "hop", 2.0f }, { "xf", 0.02f }, { "off", 50 }, { "seed", 11 } });
    const int p = node->partitionSize();
    const int n = node->crossfadeStart() * p - 200;
    ASSERT_GT (n, length + 10 * p);

    const auto in = whiteNoise (1, n, 99);
    const auto out = run (*node, in, 37);
    const auto h = modelFirstResponse (11, 0, length, 0.3f);

    double maxErr = 0.0, maxVal = 0.0;
    for (int i = 0; i + p < n; ++i)
    {
        double y = 0.0;
        for (int k = 0; k <= std::min (i, length - 1); ++k)
            y += h[(size_t) k] * in[0][(size_t) (i - k)];
        maxErr = std::max (maxErr, std::abs (out[0][(size_t) (i + p)] - y));
        maxVal = std::max (maxVal, std::abs (y));
    }
    EXPECT_GT (maxVal, 0.5);
    EXPECT_LT (maxErr, 1e-5 * std::max (1.0, maxVal) * 10);
}

// Pauses shorter than the idle threshold, at different places on each channel: the products
// against silent partitions are skipped (fewer than for a dense input), and the output still
// equals the direct convolution on both channels.
TEST (DecohConvolution, InputWithPausesEqualsDirectConvolution)
{
    const double fs = 16000.0;
    const int length = 4800;
    const Params params { { "t", 0.3f },   { "part", 128 }, { "hop", 2.0f },
                          { "xf", 0.02f }, { "off", 50 },   { "seed", 11 } };
    auto node = makeNode (fs, 2, params);
    auto dense = makeNode (fs, 2, params);
    const int p = node->partitionSize();
    const int n = node->crossfadeStart() * p - 200;
    ASSERT_GT (n, length + 10 * p);

    auto in = whiteNoise (2, n, 5);
    run (*dense, in, 37);
    for (int i = 0; i < n; ++i)
    {
        if ((i / (3 * p)) % 3 == 1)
            in[0][(size_t) i] = 0.0f;
        if ((i / (4 * p)) % 2 == 0 && i > 8 * p)
            in[1][(size_t) i] = 0.0f;
    }
    const auto out = run (*node, in, 37);
    EXPECT_LT (node->productCount(), dense->productCount() * 4 / 5);
    EXPECT_FALSE (node->isIdle());

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto h = modelFirstResponse (11, ch, length, 0.3f);
        double maxErr = 0.0, maxVal = 0.0;
        for (int i = 0; i + p < n; ++i)
        {
            double y = 0.0;
            for (int k = 0; k <= std::min (i, length - 1); ++k)
                y += h[(size_t) k] * in[(size_t) ch][(size_t) (i - k)];
            maxErr = std::max (maxErr, std::abs (out[(size_t) ch][(size_t) (i + p)] - y));
            maxVal = std::max (maxVal, std::abs (y));
        }
        EXPECT_GT (maxVal, 0.5) << "channel " << ch;
        EXPECT_LT (maxErr, 1e-5 * std::max (1.0, maxVal) * 10) << "channel " << ch;
    }
}

// Seeding: re-sending the present seed changes nothing; a new seed leaves the responses already
// made sounding and changes the ones generated from then on.
TEST (DecohSeed, ReseedAffectsOnlyResponsesGeneratedAfterwards)
{
    const double fs = 16000.0;
    const Params params { { "t", 0.5f }, { "part", 256 }, { "hop", 1.0f }, { "seed", 4 } };
    const int n = 48000;
    const auto in = whiteNoise (2, n, 5);

    auto runWith = [&] (int newSeed)
    {
        auto node = makeNode (fs, 2, params);
        const int half = 4000;
        Signal a = in, b = in;
        for (auto& ch : a)
            ch.resize (half);
        for (auto& ch : b)
            ch.erase (ch.begin(), ch.begin() + half);
        auto first = run (*node, a, 128);
        node->setParam ("seed", (float) newSeed);
        const auto rotationTick = node->tickCount() + (std::uint64_t) (node->renewalPeriod() - node->tickInPeriod());
        auto second = run (*node, b, 128);
        for (size_t c = 0; c < 2; ++c)
            first[c].insert (first[c].end(), second[c].begin(), second[c].end());
        return std::make_pair (first, rotationTick);
    };

    const auto [reference, rotationTick] = runWith (4);
    const auto same = runWith (4).first;
    const auto reseeded = runWith (9).first;
    EXPECT_EQ (same, reference);

    // identical until the freshly generated response starts to sound, different afterwards
    const size_t firstDifferent = [&]
    {
        for (size_t i = 0; i < (size_t) n; ++i)
            if (reseeded[0][i] != reference[0][i])
                return i;
        return (size_t) n;
    }();
    EXPECT_LT (firstDifferent, (size_t) n);
    EXPECT_GE (firstDifferent, (size_t) (rotationTick * 256));
}

} // namespace
