#pragma once

#include <cstddef>

namespace lab::cmac
{

/** Bins per register tile: spectra handed to the kernels are padded to a multiple of this. */
constexpr int tileBins = 8;

/** Whether the kernels chosen for this processor are the AVX2/FMA clones. */
bool bestKernelUsesAvx2() noexcept;

//==============================================================================
// Tiled spectra

/** Floats of one tile of one spectrum: tileBins real parts, then tileBins imaginary parts. */
constexpr int tileFloats = 2 * tileBins;

/** Terms per pass of the tiled kernel. Each term streams one spectrum from each of the input
    and the response(s); the hardware prefetchers follow about a dozen such streams well, and
    fall off beyond, while fewer terms per pass rereads the accumulator more often. */
constexpr int tiledTermsPerPass = 4;

/** acc0 += sum over i < count of x_i * h0_i and, when acc1 is not null, acc1 += sum of
    x_i * h1_i in the same pass, over `tiles` tiles, where x_i = x + i * xStep and
    h_i = h + i * hStep. A tiled spectrum stores tile t (tileBins bins, real parts then imaginary
    parts) at t * tileFloats, so each term streams one contiguous run, and the two responses'
    products read each input tile once: a quarter less memory traffic than two passes.
    32-byte aligned. Any thread; allocates nothing. */
using TiledKernel = void (*) (float* acc0, float* acc1, const float* x, const float* h0, const float* h1, int count,
                              int tiles, std::size_t xStep, std::size_t hStep) noexcept;

TiledKernel portableTiledKernel() noexcept;
TiledKernel bestTiledKernel() noexcept;

/** Two consecutive output blocks from one read of the responses: for i < count,
    near0 += x_i * h0_i and far0 += x_(i-1) * h0_i, where x_i = x + i * xStep and x_(-1) = xFar;
    the same for near1, far1 and h1 when near1 is not null. In a partitioned convolution the
    input spectrum one partition older, against the same response partition, is the next
    block's product: computing both while the response partition is in registers halves the
    memory traffic per product. Same tiled layout and alignment as the tiled kernel. */
using PairKernel = void (*) (float* near0, float* far0, float* near1, float* far1, const float* x, const float* xFar,
                             const float* h0, const float* h1, int count, int tiles, std::size_t xStep,
                             std::size_t hStep) noexcept;

PairKernel portablePairKernel() noexcept;
PairKernel bestPairKernel() noexcept;

/** Runs bestTiledKernel(). */
void multiplyAccumulateTiled (float* acc0, float* acc1, const float* x, const float* h0, const float* h1, int count,
                              int tiles, std::size_t xStep, std::size_t hStep) noexcept;

/** Runs bestPairKernel(). */
void multiplyAccumulatePair (float* near0, float* far0, float* near1, float* far1, const float* x, const float* xFar,
                             const float* h0, const float* h1, int count, int tiles, std::size_t xStep,
                             std::size_t hStep) noexcept;

//==============================================================================
// Tile converters

/** Tiles (of tileBins bins) that hold `bins` bins. */
constexpr int tilesFor (int bins) noexcept
{
    return (bins + tileBins - 1) / tileBins;
}

/** A real FFT's output (bins interleaved re, im) into a tiled spectrum of `tiles` tiles; bins
    from `bins` on are zero. */
void interleavedToTiles (const float* interleaved, float* tiled, int bins, int tiles) noexcept;

/** A tiled spectrum's first `bins` bins back to the interleaved layout of the real FFT. */
void tilesToInterleaved (const float* tiled, float* interleaved, int bins) noexcept;

} // namespace lab::cmac
