/*
 * Tests the tiled complex multiply-accumulate helpers. It checks the conversion between the real
 * FFT's interleaved bins and tiles, where each tile holds tileBins real parts followed by tileBins
 * imaginary parts, and back again. It also checks the portable and best-available tiled and pair
 * kernels against complex<double> sums taken from the same buffers. The kernel tests fill their
 * spectra with seeded random values and space them by strides longer than one spectrum, so the
 * kernels must honour xStep and hStep. The accumulators start at nonzero values, showing that the
 * kernels add to them rather than overwrite them. Each kernel runs both with and without the
 * second response.
 */
#include "lab/AlignedBuffer.h"
#include "lab/ComplexMac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstddef>
#include <random>
#include <vector>

namespace
{
// The converters between the real FFT's interleaved bins and tiled spectra: every bin lands in
// its tile, the padding bins of the last tile are zero, and the way back restores the bins.
TEST (DecohComplexMac, TileConvertersRoundTrip)
{
    using lab::cmac::tileBins;
    using lab::cmac::tileFloats;
    for (int bins : { 8, 9, 65, 129, 257 })
    {
        // tilesFor must give the fewest tiles that cover the bins: these tiles are enough, and one
        // fewer would not be.
        const int tiles = lab::cmac::tilesFor (bins);
        ASSERT_GE (tiles * tileBins, bins);
        ASSERT_LT ((tiles - 1) * tileBins, bins);

        // Sized for the padded count, though only the first 2·bins floats carry values.
        std::vector<float> interleaved ((size_t) 2 * tiles * tileBins, 0.0f);
        for (int k = 0; k < bins; ++k)
        {
            // Each bin gets distinct values, real k+0.25 and imaginary -(k+0.5), so a misplaced
            // bin or a swapped part shows up.
            interleaved[(size_t) 2 * k] = (float) k + 0.25f;
            interleaved[(size_t) 2 * k + 1] = -(float) k - 0.5f;
        }
        lab::AlignedBuffer tiled;
        tiled.allocate ((size_t) tiles * tileFloats);
        // Filling with 7 first means that zero padding proves the converter writes the padding
        // itself.
        std::fill (tiled.data(), tiled.data() + tiled.size(), 7.0f); // stale contents are overwritten
        lab::cmac::interleavedToTiles (interleaved.data(), tiled.data(), bins, tiles);

        for (int k = 0; k < tiles * tileBins; ++k)
        {
            // Bin k lies in tile k / tileBins, its real part at offset k % tileBins and its
            // imaginary part tileBins later; for example, bin tileBins+3 reads tileFloats+3 and
            // tileFloats+tileBins+3.
            const float re = tiled.data()[(k / tileBins) * tileFloats + k % tileBins];
            const float im = tiled.data()[(k / tileBins) * tileFloats + tileBins + k % tileBins];
            EXPECT_EQ (re, k < bins ? (float) k + 0.25f : 0.0f) << "bins " << bins << " bin " << k;
            EXPECT_EQ (im, k < bins ? -(float) k - 0.5f : 0.0f) << "bins " << bins << " bin " << k;
        }

        // Exactly 2·bins floats: the way back gets no tile count and must stop at the last real
        // bin.
        std::vector<float> back ((size_t) 2 * bins, 0.0f);
        lab::cmac::tilesToInterleaved (tiled.data(), back.data(), bins);
        for (int k = 0; k < 2 * bins; ++k)
            EXPECT_EQ (back[(size_t) k], interleaved[(size_t) k]) << "bins " << bins << " float " << k;
    }
}
} // namespace

namespace
{
// Tiled spectra with random contents, runs of every length around the pass size, one and two
// responses; checked against complex<double> sums over the same terms.
TEST (DecohComplexMac, TiledKernelsMatchComplexSums)
{
    using lab::cmac::tileBins;
    using lab::cmac::tileFloats;
    constexpr int tiles = 5, terms = 11;
    // The strides exceed one spectrum by 16 and 48 floats, and the gaps hold random values too, so
    // a kernel that assumes packed spectra reads wrong data and fails.
    constexpr std::size_t xStep = tiles * tileFloats + 16, hStep = tiles * tileFloats + 48; // gaps between spectra
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);

    lab::AlignedBuffer x, h0, h1;
    x.allocate (terms * xStep);
    h0.allocate (terms * hStep);
    h1.allocate (terms * hStep);
    for (auto* b : { &x, &h0, &h1 })
        for (size_t i = 0; i < b->size(); ++i)
            b->data()[i] = dist (rng);

    // Reads bin k of a tiled spectrum in the same layout as the converter test, widened to double
    // for the reference.
    auto bin = [] (const float* spec, int k)
    {
        return std::complex<double> (spec[(k / tileBins) * tileFloats + k % tileBins],
                                     spec[(k / tileBins) * tileFloats + tileBins + k % tileBins]);
    };

    // Counts from 1 up to all 11 terms include runs shorter and longer than a kernel pass, so any
    // leftover handling is exercised.
    for (auto kernel : { lab::cmac::portableTiledKernel(), lab::cmac::bestTiledKernel() })
        for (int count : { 1, 3, 4, 5, 8, 11 })
            for (bool dual : { false, true })
            {
                lab::AlignedBuffer acc0, acc1;
                acc0.allocate (tiles * tileFloats);
                acc1.allocate (tiles * tileFloats);
                // Every float starts at 0.5 or -0.25, so the expected sums begin at (0.5, 0.5) and
                // (-0.25, -0.25).
                for (size_t i = 0; i < acc0.size(); ++i)
                {
                    acc0.data()[i] = 0.5f;
                    acc1.data()[i] = -0.25f;
                }
                // A null second accumulator asks for one response only; h1 is passed all the same.
                kernel (acc0.data(), dual ? acc1.data() : nullptr, x.data(), h0.data(), h1.data(), count, tiles, xStep,
                        hStep);

                for (int k = 0; k < tiles * tileBins; ++k)
                {
                    std::complex<double> e0 (0.5, 0.5), e1 (-0.25, -0.25);
                    for (int i = 0; i < count; ++i)
                    {
                        e0 += bin (x.data() + i * xStep, k) * bin (h0.data() + i * hStep, k);
                        e1 += bin (x.data() + i * xStep, k) * bin (h1.data() + i * hStep, k);
                    }
                    // With one response, acc1 must still hold its start values untouched.
                    if (! dual)
                        e1 = { -0.25, -0.25 };
                    const auto got0 = bin (acc0.data(), k), got1 = bin (acc1.data(), k);
                    // An absolute tolerance of 1e-5 covers float rounding over at most 11 products
                    // of values in [-1, 1].
                    EXPECT_NEAR (got0.real(), e0.real(), 1e-5) << "count " << count << " bin " << k;
                    EXPECT_NEAR (got0.imag(), e0.imag(), 1e-5) << "count " << count << " bin " << k;
                    EXPECT_NEAR (got1.real(), e1.real(), 1e-5) << "count " << count << " bin " << k;
                    EXPECT_NEAR (got1.imag(), e1.imag(), 1e-5) << "count " << count << " bin " << k;
                }
            }
}
} // namespace

namespace
{
// The paired kernel: each term's response against its own input (near) and against the input
// before it (far, the first one given apart), for one and two responses, checked against
// complex<double> sums.
TEST (DecohComplexMac, PairKernelsMatchComplexSums)
{
    using lab::cmac::tileBins;
    using lab::cmac::tileFloats;
    constexpr int tiles = 3, terms = 9;
    constexpr std::size_t xStep = tiles * tileFloats + 8, hStep = tiles * tileFloats + 24;
    std::mt19937 rng (17);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);

    lab::AlignedBuffer x, xFar, h0, h1;
    x.allocate (terms * xStep);
    // One spectrum holding the input before x[0], which serves as term 0's far partner.
    xFar.allocate (tiles * tileFloats);
    h0.allocate (terms * hStep);
    h1.allocate (terms * hStep);
    for (auto* b : { &x, &xFar, &h0, &h1 })
        for (size_t i = 0; i < b->size(); ++i)
            b->data()[i] = dist (rng);

    auto bin = [] (const float* spec, int k)
    {
        return std::complex<double> (spec[(k / tileBins) * tileFloats + k % tileBins],
                                     spec[(k / tileBins) * tileFloats + tileBins + k % tileBins]);
    };

    for (auto kernel : { lab::cmac::portablePairKernel(), lab::cmac::bestPairKernel() })
        for (int count : { 1, 4, 5, 9 })
            for (bool dual : { false, true })
            {
                // Near and far accumulators for h0, then for h1, each starting at 0.125·(a+1) so
                // that swapped outputs show up.
                lab::AlignedBuffer acc[4];
                for (int a = 0; a < 4; ++a)
                {
                    acc[a].allocate (tiles * tileFloats);
                    for (size_t i = 0; i < acc[a].size(); ++i)
                        acc[a].data()[i] = 0.125f * (float) (a + 1);
                }
                // With dual false the last two pointers are null; acc[2] and acc[3] are still
                // checked and must keep their start values.
                kernel (acc[0].data(), acc[1].data(), dual ? acc[2].data() : nullptr, dual ? acc[3].data() : nullptr,
                        x.data(), xFar.data(), h0.data(), h1.data(), count, tiles, xStep, hStep);

                for (int k = 0; k < tiles * tileBins; ++k)
                {
                    std::complex<double> expected[4];
                    for (int a = 0; a < 4; ++a)
                        expected[a] = { 0.125 * (a + 1), 0.125 * (a + 1) };
                    for (int i = 0; i < count; ++i)
                    {
                        const auto xi = bin (x.data() + i * xStep, k);
                        // Term i's far partner is x[i-1], except term 0, which takes xFar.
                        const auto older = i == 0 ? bin (xFar.data(), k) : bin (x.data() + (i - 1) * xStep, k);
                        const auto g0 = bin (h0.data() + i * hStep, k), g1 = bin (h1.data() + i * hStep, k);
                        expected[0] += xi * g0;
                        expected[1] += older * g0;
                        if (dual)
                        {
                            expected[2] += xi * g1;
                            expected[3] += older * g1;
                        }
                    }
                    for (int a = 0; a < 4; ++a)
                    {
                        const auto got = bin (acc[a].data(), k);
                        EXPECT_NEAR (got.real(), expected[a].real(), 1e-5) << "acc " << a << " count " << count;
                        EXPECT_NEAR (got.imag(), expected[a].imag(), 1e-5) << "acc " << a << " count " << count;
                    }
                }
            }
}
} // namespace
