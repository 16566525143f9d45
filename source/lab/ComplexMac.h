#pragma once

namespace lab::cmac
{

/** Bins per register tile: spectra handed to the kernel are padded to a multiple of this. */
constexpr int tileBins = 8;

/** One product of a partitioned convolution: two split-complex spectra, each with its real half
    at [0, stride) and its imaginary half at [stride, 2 stride), 32-byte aligned. */
struct Term
{
    const float* x;
    const float* h;
};

/** acc += sum over the terms of x * h, for `bins` bins (a multiple of tileBins). acc has the
    same split layout and stride. Any thread; allocates nothing. */
using Kernel = void (*) (float* acc, const Term* terms, int count, int bins, int stride) noexcept;

/** The build's baseline kernel (any x86-64, or any other processor). */
Kernel portableKernel() noexcept;

/** The fastest kernel this processor runs: an AVX2/FMA clone where available, chosen once. */
Kernel bestKernel() noexcept;

bool bestKernelUsesAvx2() noexcept;

/** Runs bestKernel(). */
void multiplyAccumulate (float* acc, const Term* terms, int count, int bins, int stride) noexcept;

} // namespace lab::cmac
