/*
 * Checks lab::RealFft at sizes 256 to 65536 on both of its code paths. The forward transform is
 * compared with a double-precision direct DFT at chosen bins, and the inverse must return the
 * input. The test also checks that the two paths agree with each other and that the static flag
 * picks the path when none is given. Forward output is read as interleaved re/im pairs in a
 * 2N-float buffer, so bin k sits at buf[2k] and buf[2k+1], and the Nyquist real part lands at
 * buf[N].
 */
#include "lab/RealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// One parameter set: the transform order (N = 2^log2n) and whether the fast path is requested.
struct FftCase
{
    int log2n;
    bool fast;
};

std::string describe (const FftCase& c)
{
    // Gives names such as "N256_fast" or "N4096_juce", which use only characters that test names
    // accept.
    return "N" + std::to_string (1 << c.log2n) + (c.fast ? "_fast" : "_juce");
}

std::string caseName (const testing::TestParamInfo<FftCase>& info)
{
    return describe (info.param);
}

// Found by the test framework through argument-dependent lookup, so failure messages show the same
// short name instead of raw bytes.
void PrintTo (const FftCase& c, std::ostream* os)
{
    *os << describe (c);
}

std::vector<FftCase> allCases()
{
    std::vector<FftCase> cases;
    // Orders 8 to 16 with both paths gives 18 cases.
    for (int order = 8; order <= 16; ++order)
        for (bool fast : { true, false })
            cases.push_back ({ order, fast });
    return cases;
}

std::vector<float> randomSignal (int n, unsigned seed)
{
    // A fixed seed makes every run see the same signal, drawn uniformly from [-1, 1).
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

class RealFftTest : public testing::TestWithParam<FftCase>
{
};
} // namespace

TEST_P (RealFftTest, ForwardMatchesDirectDftAndInverseRestoresInput)
{
    const auto [order, fast] = GetParam();
    const int n = 1 << order;
    lab::RealFft fft (order, fast);
    ASSERT_EQ (fft.usesFastPath(), fast);

    // The seed is offset by the order, so each size gets its own signal while both paths at one
    // size share it.
    const auto x = randomSignal (n, 1234u + (unsigned) order);
    // The input fills the first N floats; the zero upper half is checked again after the inverse.
    std::vector<float> buf ((size_t) 2 * n, 0.0f);
    std::copy (x.begin(), x.end(), buf.begin());
    fft.forward (buf.data());

    // Layout: the imaginary parts of DC and Nyquist are exactly zero, Nyquist real at buf[N].
    EXPECT_EQ (buf[1], 0.0f);
    EXPECT_EQ (buf[(size_t) n + 1], 0.0f);

    // A direct DFT in double at a spread of bins (all bins would be O(N^2) at N = 65536).
    const double tolerance = 2.0e-5 * std::sqrt ((double) n) * std::log2 ((double) n);
    for (int k : { 0, 1, 2, 3, n / 8 + 1, n / 4, n / 2 - 1, n / 2 })
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < n; ++i)
        {
            // Reducing k·i modulo n keeps the phase within one turn, so cos and sin get small
            // arguments and lose no accuracy at large k and i.
            const double phase = -2.0 * M_PI * (double) ((long long) k * i % n) / (double) n;
            re += x[(size_t) i] * std::cos (phase);
            im += x[(size_t) i] * std::sin (phase);
        }
        EXPECT_NEAR (buf[(size_t) 2 * k], re, tolerance) << "bin " << k;
        // At DC and Nyquist the exact imaginary part is zero, so the summed sines, which hold only
        // rounding noise there, are not used.
        EXPECT_NEAR (buf[(size_t) 2 * k + 1], (k == 0 || k == n / 2) ? 0.0 : im, tolerance) << "bin " << k;
    }

    // Garbage in the ignored imaginary slots and beyond must not leak into the inverse.
    buf[1] = 123.0f;
    // These two slots carry no information, so nonzero values here must not change what the
    // inverse produces.
    buf[(size_t) n + 1] = -7.0f;
    fft.inverse (buf.data());

    for (int i = 0; i < n; ++i)
        ASSERT_NEAR (buf[(size_t) i], x[(size_t) i], 2.0e-6f) << "sample " << i;
    // The inverse may write only the first N floats; the padding above them must stay zero.
    for (int i = n; i < 2 * n; ++i)
        ASSERT_EQ (buf[(size_t) i], 0.0f) << "upper half " << i;
}

INSTANTIATE_TEST_SUITE_P (AllSizesBothPaths, RealFftTest, testing::ValuesIn (allCases()), caseName);

TEST (RealFft, BothPathsAgree)
{
    // N = 4096 for both transforms.
    const int order = 12, n = 1 << order;
    lab::RealFft fast (order, true), plain (order, false);
    auto x = randomSignal (n, 99u);
    std::vector<float> a ((size_t) 2 * n, 0.0f), b ((size_t) 2 * n, 0.0f);
    std::copy (x.begin(), x.end(), a.begin());
    std::copy (x.begin(), x.end(), b.begin());
    fast.forward (a.data());
    plain.forward (b.data());
    // N + 2 floats cover bins 0 to N/2 inclusive, which is every bin in this layout.
    for (int i = 0; i < n + 2; ++i)
        ASSERT_NEAR (a[(size_t) i], b[(size_t) i], 1.0e-3f) << i;
}

TEST (RealFft, GlobalFlagSelectsThePathAtConstruction)
{
    // The flag is static state shared by every test in the process, so it is saved here and
    // restored at the end.
    const bool before = lab::RealFft::useFastFft();
    lab::RealFft::setUseFastFft (true);
    EXPECT_TRUE (lab::RealFft (10).usesFastPath());
    lab::RealFft::setUseFastFft (false);
    EXPECT_FALSE (lab::RealFft (10).usesFastPath());
    lab::RealFft::setUseFastFft (before);
}
