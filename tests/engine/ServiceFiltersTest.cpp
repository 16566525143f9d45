/*
 * Measures the low-cut and high-cut stage against analytic second-order Butterworth responses and
 * checks its engagement logic. That covers bit-exact bypass when off, the 20 ms fade, the
 * whole-block path, cut-off glide speed, partial blends and clamping below Nyquist. Each test
 * builds Targets and calls prepare with the rate and those targets. It then calls process
 * repeatedly with channel pointers, the targets and an engagement amount, reading state back
 * through lowAmount, lowFrequency and tookWholeBlockPath.
 */
#include "engine/ServiceFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using vesprel::ServiceFilters;

namespace
{
constexpr double rate = 48000.0;

/** Magnitude in dB of a second-order Butterworth high-pass or low-pass at f, cut-off fc, with the
    bilinear transform's frequency warping (the analog prototype evaluated at the warped frequency). */
double butterworthDb (bool highPass, double f, double fc, double fs)
{
    // Warping maps both frequencies through tan(π f / fs), so w is 1 at the cut-off, where either
    // type is -3.01 dB.
    const double w = std::tan (M_PI * f / fs) / std::tan (M_PI * fc / fs);
    const double mag2 = highPass ? std::pow (w, 4) / (1 + std::pow (w, 4)) : 1.0 / (1 + std::pow (w, 4));
    return 10.0 * std::log10 (mag2);
}

/** Steady-state gain in dB of the stage for a sine at f, measured on both channels. */
double measuredDb (ServiceFilters& filters, const ServiceFilters::Targets& t, double f)
{
    // 600 blocks of 512 (6.4 s); only the second half is measured, after the filter and its fades
    // have settled.
    const int n = 512;
    std::vector<float> l (n), r (n);
    double in2 = 0, out2 = 0;
    int64_t pos = 0;
    for (int block = 0; block < 600; ++block)
    {
        for (int i = 0; i < n; ++i, ++pos)
            l[(size_t) i] = r[(size_t) i] = (float) std::sin (2 * M_PI * f * (double) pos / rate);
        // Copied before process, which overwrites the channels in place.
        const auto input = l;
        float* ch[] = { l.data(), r.data() };
        filters.process (ch, 2, n, t, 1.0f);
        if (block >= 300)
            for (int i = 0; i < n; ++i)
            {
                in2 += (double) input[(size_t) i] * input[(size_t) i];
                out2 += (double) l[(size_t) i] * l[(size_t) i];
                // The same sine goes into both channels, so both must come out identical.
                EXPECT_EQ (l[(size_t) i], r[(size_t) i]);
            }
    }
    return 10.0 * std::log10 (out2 / in2);
}
} // namespace

TEST (ServiceFilters, ResponsesMatchSecondOrderButterworth)
{
    struct Row
    {
        bool lowCut;
        float cutoff;
        double f;
    };
    // Each cut-off is tested below, at and above itself; the other filter's frequency is set, but
    // that filter stays off.
    const Row rows[] = {
        { true, 130.0f, 40.0 },     { true, 130.0f, 130.0 },    { true, 130.0f, 400.0 },     { true, 20.0f, 1000.0 },
        { false, 6500.0f, 1000.0 }, { false, 6500.0f, 6500.0 }, { false, 6500.0f, 15000.0 }, { false, 1500.0f, 3000.0 },
    };
    for (const auto& r : rows)
    {
        ServiceFilters::Targets t;
        t.lowOn = r.lowCut;
        t.highOn = ! r.lowCut;
        t.lowHz = r.lowCut ? r.cutoff : 130.0f;
        t.highHz = r.lowCut ? 6500.0f : r.cutoff;
        ServiceFilters filters;
        filters.prepare (rate, t);
        const double expected = butterworthDb (r.lowCut, r.f, r.cutoff, rate);
        EXPECT_NEAR (measuredDb (filters, t, r.f), expected, 0.1)
            << (r.lowCut ? "low cut " : "high cut ") << r.cutoff << " at " << r.f;
    }
}

TEST (ServiceFilters, OffAndFadedOutIsBitIdentical)
{
    ServiceFilters::Targets t; // both off
    ServiceFilters filters;
    filters.prepare (rate, t);
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> d (-1, 1);
    std::vector<float> l (333), r (333);
    for (auto& v : l)
        v = d (rng);
    for (auto& v : r)
        v = d (rng);
    const auto l0 = l, r0 = r;
    float* ch[] = { l.data(), r.data() };
    filters.process (ch, 2, 333, t, 1.0f);
    EXPECT_EQ (l, l0);
    EXPECT_EQ (r, r0);

    // On, then off again: once the fade-out is over the signal is untouched again.
    t.lowOn = true;
    // One block with the low cut on alters the signal and starts the fade-in.
    filters.process (ch, 2, 333, t, 1.0f);
    t.lowOn = false;
    // Ten blocks of 333 are about 69 ms at 48 kHz, enough for lowAmount to reach 0.
    for (int i = 0; i < 10; ++i)
        filters.process (ch, 2, 333, t, 1.0f);
    EXPECT_EQ (filters.lowAmount(), 0.0f);
    // l already carries earlier filtering, so the check compares against a fresh copy.
    const auto l1 = l;
    filters.process (ch, 2, 333, t, 1.0f);
    EXPECT_EQ (l, l1);
}

TEST (ServiceFilters, FadeInTakesTwentyMillisecondsThenTheWholeBlockPath)
{
    ServiceFilters::Targets t;
    t.lowOn = true;
    ServiceFilters filters;
    filters.prepare (rate, t);
    std::vector<float> l (48, 0.1f), r (48, 0.1f);
    float* ch[] = { l.data(), r.data() };
    int samples = 0;
    // Capped at 10000 samples, so a fade that never finishes ends the loop instead of hanging.
    while (filters.lowAmount() < 1.0f && samples < 10000)
    {
        filters.process (ch, 2, 48, t, 1.0f);
        samples += 48;
        EXPECT_FALSE (filters.tookWholeBlockPath());
    }
    // 960 samples are 20 blocks of 48; one block of tolerance covers where the fade ends inside a
    // block.
    EXPECT_NEAR (samples, 960, 48); // 20 ms at 48 kHz
    filters.process (ch, 2, 48, t, 1.0f);
    EXPECT_TRUE (filters.tookWholeBlockPath());

    // A mono signal never takes the whole-block path.
    filters.process (ch, 1, 48, t, 1.0f);
    EXPECT_FALSE (filters.tookWholeBlockPath());
}

TEST (ServiceFilters, GlideIsAtMostThreeOctavesPerSecond)
{
    ServiceFilters::Targets t;
    t.lowOn = true;
    t.lowHz = 20.0f;
    ServiceFilters filters;
    filters.prepare (rate, t);
    std::vector<float> l (480, 0.0f), r (480, 0.0f);
    float* ch[] = { l.data(), r.data() };
    // The first block runs at 20 Hz, so the glide starts from there.
    filters.process (ch, 2, 480, t, 1.0f);
    t.lowHz = 400.0f;
    int samples = 0;
    while (filters.lowFrequency() < 400.0f && samples < 10 * 48000)
    {
        filters.process (ch, 2, 480, t, 1.0f);
        samples += 480;
    }
    // 20 to 400 Hz is log2 20 ≈ 4.32 octaves, about 1.44 s at three octaves per second; the
    // tolerance is two 480-sample blocks.
    EXPECT_NEAR (samples / rate, std::log2 (20.0) / 3.0, 0.02); // about 1.44 s
}

TEST (ServiceFilters, PartialEngagementGivesAPartialBlend)
{
    ServiceFilters::Targets t;
    t.lowOn = true;
    ServiceFilters filters;
    filters.prepare (rate, t);
    std::vector<float> l (480, 0.0f), r (480, 0.0f);
    float* ch[] = { l.data(), r.data() };
    // 20 blocks of 480 are 200 ms, well past the fade, so the amount has settled at the engagement
    // given.
    for (int i = 0; i < 20; ++i)
        filters.process (ch, 2, 480, t, 0.4f); // vesprel 0.02 gives an engagement of 0.4
    EXPECT_FLOAT_EQ (filters.lowAmount(), 0.4f);
}

TEST (ServiceFilters, HighCutStaysBelowNyquistAtLowRates)
{
    ServiceFilters::Targets t;
    t.highOn = true;
    t.highHz = 20000.0f;
    // The requested 20 kHz lies above the 16 kHz Nyquist limit at 32 kHz.
    const double fs = 32000.0;
    ServiceFilters filters;
    filters.prepare (fs, t);
    std::vector<float> l (512), r (512);
    double out2 = 0;
    for (int b = 0; b < 100; ++b)
    {
        for (int i = 0; i < 512; ++i)
            l[(size_t) i] = r[(size_t) i] = (float) std::sin (2 * M_PI * 1000.0 * (b * 512 + i) / fs);
        float* ch[] = { l.data(), r.data() };
        filters.process (ch, 2, 512, t, 1.0f);
        for (float v : l)
        {
            ASSERT_TRUE (std::isfinite (v));
            if (b > 50)
                out2 += (double) v * v;
        }
    }
    // The cut-off is held at 0.49 fs = 15680 Hz, so 1 kHz passes at unity.
    EXPECT_NEAR (10 * std::log10 (out2 / (49 * 512 * 0.5)), butterworthDb (false, 1000.0, 15680.0, fs), 0.1);
}
