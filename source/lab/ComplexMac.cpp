/*
 * Multiplies complex spectra term by term and adds the products into accumulators. In the tiled
 * layout, each tile holds tileBins real parts followed by tileBins imaginary parts. The tiled
 * kernel adds the sum of x times h over count terms into one or two accumulators. The pair kernel
 * also adds each response term times the input one term older into a far accumulator. Each body is
 * built as a portable function and, on x86, as an AVX2 and FMA one; the processor's features pick
 * one once, at static initialisation.
 */
#include "ComplexMac.h"

#include <algorithm>

namespace lab::cmac
{

namespace
{
// A 32-byte vector of eight floats whose arithmetic works lane by lane. Reading through a cast to
// it needs 32-byte aligned addresses, so accumulators, inputs, responses and the steps between
// terms must keep that alignment.
typedef float Tile __attribute__ ((vector_size (32)));

// Loads and stores are written as casts in place: helper functions passing 256-bit vectors
// by value would change their calling convention between the baseline and AVX2 builds.
#define VESPREL_TILE(p) (*reinterpret_cast<const Tile*> (p))

/** One response. The accumulator tile stays in registers through a pass of up to
    tiledTermsPerPass terms; four partial sums (real, imaginary and the two cross terms) keep
    four independent multiply-add chains going. */
__attribute__ ((always_inline)) inline void tiledSingle (float* acc, const float* x, const float* h, int count,
                                                         int tiles, std::size_t xStep, std::size_t hStep) noexcept
{
    // Terms are taken in passes of at most tiledTermsPerPass, so each tile's accumulator is loaded
    // and stored once per pass rather than once per term. When count is 0 nothing runs and the
    // accumulators keep their values.
    for (int first = 0; first < count; first += tiledTermsPerPass)
    {
        const int n = std::min (tiledTermsPerPass, count - first);
        // Term i starts i * xStep floats into the input and i * hStep into the response; within a
        // term, tile t starts t * tileFloats floats in.
        const float* xs = x + (std::size_t) first * xStep;
        const float* hs = h + (std::size_t) first * hStep;
        for (int t = 0; t < tiles; ++t)
        {
            float* a = acc + (std::size_t) t * tileFloats;
            const float* xt = xs + (std::size_t) t * tileFloats;
            const float* ht = hs + (std::size_t) t * tileFloats;
            Tile re = VESPREL_TILE (a), im = VESPREL_TILE (a + tileBins);
            // The product (xr + i xi)(hr + i hi) has real part xr hr - xi hi and imaginary part xr
            // hi + xi hr. The subtracted and cross products gather in their own zero-started sums
            // and join the accumulator only when the pass ends.
            Tile reNeg = {}, imCross = {};
            for (int i = 0; i < n; ++i, xt += xStep, ht += hStep)
            {
                const Tile xr = VESPREL_TILE (xt), xi = VESPREL_TILE (xt + tileBins);
                const Tile hr = VESPREL_TILE (ht), hi = VESPREL_TILE (ht + tileBins);
                re += xr * hr;
                reNeg += xi * hi;
                im += xr * hi;
                imCross += xi * hr;
            }
            *reinterpret_cast<Tile*> (a) = re - reNeg;
            *reinterpret_cast<Tile*> (a + tileBins) = im + imCross;
        }
    }
}

/** Two responses against the same input terms: eight chains in flight. */
__attribute__ ((always_inline)) inline void tiledDual (float* acc0, float* acc1, const float* x, const float* h0,
                                                       const float* h1, int count, int tiles, std::size_t xStep,
                                                       std::size_t hStep) noexcept
{
    // These are the same passes as tiledSingle, but each input tile is loaded once and used for
    // both responses, so the two responses share hStep and count.
    for (int first = 0; first < count; first += tiledTermsPerPass)
    {
        const int n = std::min (tiledTermsPerPass, count - first);
        const float* xs = x + (std::size_t) first * xStep;
        const float* h0s = h0 + (std::size_t) first * hStep;
        const float* h1s = h1 + (std::size_t) first * hStep;
        for (int t = 0; t < tiles; ++t)
        {
            float* a0 = acc0 + (std::size_t) t * tileFloats;
            float* a1 = acc1 + (std::size_t) t * tileFloats;
            const float* xt = xs + (std::size_t) t * tileFloats;
            const float* h0t = h0s + (std::size_t) t * tileFloats;
            const float* h1t = h1s + (std::size_t) t * tileFloats;
            Tile re0 = VESPREL_TILE (a0), im0 = VESPREL_TILE (a0 + tileBins);
            Tile re1 = VESPREL_TILE (a1), im1 = VESPREL_TILE (a1 + tileBins);
            Tile reNeg0 = {}, imCross0 = {}, reNeg1 = {}, imCross1 = {};
            for (int i = 0; i < n; ++i, xt += xStep, h0t += hStep, h1t += hStep)
            {
                const Tile xr = VESPREL_TILE (xt), xi = VESPREL_TILE (xt + tileBins);
                const Tile hr0 = VESPREL_TILE (h0t), hi0 = VESPREL_TILE (h0t + tileBins);
                const Tile hr1 = VESPREL_TILE (h1t), hi1 = VESPREL_TILE (h1t + tileBins);
                re0 += xr * hr0;
                reNeg0 += xi * hi0;
                im0 += xr * hi0;
                imCross0 += xi * hr0;
                re1 += xr * hr1;
                reNeg1 += xi * hi1;
                im1 += xr * hi1;
                imCross1 += xi * hr1;
            }
            *reinterpret_cast<Tile*> (a0) = re0 - reNeg0;
            *reinterpret_cast<Tile*> (a0 + tileBins) = im0 + imCross0;
            *reinterpret_cast<Tile*> (a1) = re1 - reNeg1;
            *reinterpret_cast<Tile*> (a1 + tileBins) = im1 + imCross1;
        }
    }
}

__attribute__ ((always_inline)) inline void tiledBody (float* acc0, float* acc1, const float* x, const float* h0,
                                                       const float* h1, int count, int tiles, std::size_t xStep,
                                                       std::size_t hStep) noexcept
{
    // A null second accumulator selects the one-response kernel, and h1 is then never read.
    if (acc1 != nullptr)
        tiledDual (acc0, acc1, x, h0, h1, count, tiles, xStep, hStep);
    else
        tiledSingle (acc0, x, h0, count, tiles, xStep, hStep);
}

/** One tile of one response for both blocks: the previous term's input stays in registers
    as this term's older input. Two sums per accumulator (the cross terms folded in with
    multiply-subtract and multiply-add) keep the four accumulators of two responses, the two
    inputs and a response tile within sixteen registers. */
#define VESPREL_PAIR_TERM(nr, ni, fr, fi, h)                                                                           \
    {                                                                                                                  \
        const Tile hr = VESPREL_TILE (h), hi = VESPREL_TILE ((h) + tileBins);                                          \
        nr += cr * hr;                                                                                                 \
        nr -= ci * hi;                                                                                                 \
        ni += cr * hi;                                                                                                 \
        ni += ci * hr;                                                                                                 \
        fr += pr * hr;                                                                                                 \
        fr -= pi * hi;                                                                                                 \
        fi += pr * hi;                                                                                                 \
        fi += pi * hr;                                                                                                 \
    }

__attribute__ ((always_inline)) inline void pairSingle (float* nearAcc, float* farAcc, const float* x,
                                                        const float* xFar, const float* h, int count, int tiles,
                                                        std::size_t xStep, std::size_t hStep) noexcept
{
    for (int first = 0; first < count; first += tiledTermsPerPass)
    {
        const int n = std::min (tiledTermsPerPass, count - first);
        // The far sum adds each response term times the input one term older. For term 0 that
        // older input is xFar; a pass starting at term P (P a multiple of tiledTermsPerPass) takes
        // input term P - 1 as its first older input.
        const float* older = first == 0 ? xFar : x + (std::size_t) (first - 1) * xStep;
        const float* xs = x + (std::size_t) first * xStep;
        const float* hs = h + (std::size_t) first * hStep;
        for (int t = 0; t < tiles; ++t)
        {
            const std::size_t o = (std::size_t) t * tileFloats;
            float* a = nearAcc + o;
            float* f = farAcc + o;
            Tile nr = VESPREL_TILE (a), ni = VESPREL_TILE (a + tileBins);
            Tile fr = VESPREL_TILE (f), fi = VESPREL_TILE (f + tileBins);
            // pr and pi hold the older input for the current term and take the current input after
            // each term, so each input tile is loaded once and serves both the near and the far
            // sum.
            Tile pr = VESPREL_TILE (older + o), pi = VESPREL_TILE (older + o + tileBins);
            const float* xt = xs + o;
            const float* ht = hs + o;
            // Each accumulator keeps two sums, with the cross terms folded in by multiply-subtract
            // and multiply-add. This keeps the register count down; it does not use the four-chain
            // split of tiledSingle.
            for (int i = 0; i < n; ++i, xt += xStep, ht += hStep)
            {
                const Tile cr = VESPREL_TILE (xt), ci = VESPREL_TILE (xt + tileBins);
                VESPREL_PAIR_TERM (nr, ni, fr, fi, ht)
                pr = cr;
                pi = ci;
            }
            *reinterpret_cast<Tile*> (a) = nr;
            *reinterpret_cast<Tile*> (a + tileBins) = ni;
            *reinterpret_cast<Tile*> (f) = fr;
            *reinterpret_cast<Tile*> (f + tileBins) = fi;
        }
    }
}

__attribute__ ((always_inline)) inline void pairDual (float* near0, float* far0, float* near1, float* far1,
                                                      const float* x, const float* xFar, const float* h0,
                                                      const float* h1, int count, int tiles, std::size_t xStep,
                                                      std::size_t hStep) noexcept
{
    // The same passes as pairSingle for two responses: one input and one older-input tile feed
    // four accumulators per tile.
    for (int first = 0; first < count; first += tiledTermsPerPass)
    {
        const int n = std::min (tiledTermsPerPass, count - first);
        const float* older = first == 0 ? xFar : x + (std::size_t) (first - 1) * xStep;
        const float* xs = x + (std::size_t) first * xStep;
        const float* h0s = h0 + (std::size_t) first * hStep;
        const float* h1s = h1 + (std::size_t) first * hStep;
        for (int t = 0; t < tiles; ++t)
        {
            const std::size_t o = (std::size_t) t * tileFloats;
            float* a0 = near0 + o;
            float* f0 = far0 + o;
            float* a1 = near1 + o;
            float* f1 = far1 + o;
            Tile nr0 = VESPREL_TILE (a0), ni0 = VESPREL_TILE (a0 + tileBins);
            Tile fr0 = VESPREL_TILE (f0), fi0 = VESPREL_TILE (f0 + tileBins);
            Tile nr1 = VESPREL_TILE (a1), ni1 = VESPREL_TILE (a1 + tileBins);
            Tile fr1 = VESPREL_TILE (f1), fi1 = VESPREL_TILE (f1 + tileBins);
            Tile pr = VESPREL_TILE (older + o), pi = VESPREL_TILE (older + o + tileBins);
            const float* xt = xs + o;
            const float* h0t = h0s + o;
            const float* h1t = h1s + o;
            for (int i = 0; i < n; ++i, xt += xStep, h0t += hStep, h1t += hStep)
            {
                const Tile cr = VESPREL_TILE (xt), ci = VESPREL_TILE (xt + tileBins);
                VESPREL_PAIR_TERM (nr0, ni0, fr0, fi0, h0t)
                VESPREL_PAIR_TERM (nr1, ni1, fr1, fi1, h1t)
                pr = cr;
                pi = ci;
            }
            *reinterpret_cast<Tile*> (a0) = nr0;
            *reinterpret_cast<Tile*> (a0 + tileBins) = ni0;
            *reinterpret_cast<Tile*> (f0) = fr0;
            *reinterpret_cast<Tile*> (f0 + tileBins) = fi0;
            *reinterpret_cast<Tile*> (a1) = nr1;
            *reinterpret_cast<Tile*> (a1 + tileBins) = ni1;
            *reinterpret_cast<Tile*> (f1) = fr1;
            *reinterpret_cast<Tile*> (f1 + tileBins) = fi1;
        }
    }
}

#undef VESPREL_PAIR_TERM

__attribute__ ((always_inline)) inline void pairBody (float* near0, float* far0, float* near1, float* far1,
                                                      const float* x, const float* xFar, const float* h0,
                                                      const float* h1, int count, int tiles, std::size_t xStep,
                                                      std::size_t hStep) noexcept
{
    // A null near1 selects the one-response kernel; far1 and h1 are then never read.
    if (near1 != nullptr)
        pairDual (near0, far0, near1, far1, x, xFar, h0, h1, count, tiles, xStep, hStep);
    else
        pairSingle (near0, far0, x, xFar, h0, count, tiles, xStep, hStep);
}

#undef VESPREL_TILE

// Built for the baseline target, so it runs on any processor; portableTiledKernel also hands it
// out directly.
void portableTiled (float* acc0, float* acc1, const float* x, const float* h0, const float* h1, int count, int tiles,
                    std::size_t xStep, std::size_t hStep) noexcept
{
    tiledBody (acc0, acc1, x, h0, h1, count, tiles, xStep, hStep);
}

void portablePair (float* near0, float* far0, float* near1, float* far1, const float* x, const float* xFar,
                   const float* h0, const float* h1, int count, int tiles, std::size_t xStep,
                   std::size_t hStep) noexcept
{
    pairBody (near0, far0, near1, far1, x, xFar, h0, h1, count, tiles, xStep, hStep);
}

#if defined(__x86_64__) || defined(__i386__)
// The same body as portablePair, built with AVX2 and FMA enabled. It is reached only through
// chosenPair, which picks it only when cpuHasAvx2 reported both features.
__attribute__ ((target ("avx2,fma"))) void avx2Pair (float* near0, float* far0, float* near1, float* far1,
                                                     const float* x, const float* xFar, const float* h0,
                                                     const float* h1, int count, int tiles, std::size_t xStep,
                                                     std::size_t hStep) noexcept
{
    pairBody (near0, far0, near1, far1, x, xFar, h0, h1, count, tiles, xStep, hStep);
}

__attribute__ ((target ("avx2,fma"))) void avx2Tiled (float* acc0, float* acc1, const float* x, const float* h0,
                                                      const float* h1, int count, int tiles, std::size_t xStep,
                                                      std::size_t hStep) noexcept
{
    tiledBody (acc0, acc1, x, h0, h1, count, tiles, xStep, hStep);
}

bool cpuHasAvx2() noexcept
{
    // __builtin_cpu_init must run before __builtin_cpu_supports when the check happens during
    // static initialisation, as it does here.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

// This is evaluated once during static initialisation. The two kernel pointers are defined after
// it in this file, so they are initialised after it and see its value.
const bool useAvx2 = cpuHasAvx2();
const TiledKernel chosenTiled = useAvx2 ? avx2Tiled : portableTiled;
const PairKernel chosenPair = useAvx2 ? avx2Pair : portablePair;
#else
// Without x86 the portable kernels are the only choice.
const bool useAvx2 = false;
const TiledKernel chosenTiled = portableTiled;
const PairKernel chosenPair = portablePair;
#endif
}

// Reports the choice made at static initialisation, not a fresh check of the processor.
bool bestKernelUsesAvx2() noexcept
{
    return useAvx2;
}

TiledKernel portableTiledKernel() noexcept
{
    return portableTiled;
}
TiledKernel bestTiledKernel() noexcept
{
    return chosenTiled;
}

void multiplyAccumulateTiled (float* acc0, float* acc1, const float* x, const float* h0, const float* h1, int count,
                              int tiles, std::size_t xStep, std::size_t hStep) noexcept
{
    // Every call goes through the kernel picked at static initialisation, with no feature check
    // per call.
    chosenTiled (acc0, acc1, x, h0, h1, count, tiles, xStep, hStep);
}

PairKernel portablePairKernel() noexcept
{
    return portablePair;
}
PairKernel bestPairKernel() noexcept
{
    return chosenPair;
}

void multiplyAccumulatePair (float* near0, float* far0, float* near1, float* far1, const float* x, const float* xFar,
                             const float* h0, const float* h1, int count, int tiles, std::size_t xStep,
                             std::size_t hStep) noexcept
{
    chosenPair (near0, far0, near1, far1, x, xFar, h0, h1, count, tiles, xStep, hStep);
}

// Reads interleaved real, imaginary pairs and writes tiles with their real parts first. With
// tileBins T and bins = T + 3, tile 0 copies T bins, tile 1 copies 3 and zero-fills its other T -
// 3 slots, and any later tile is all zeros because valid clamps to 0. Only the first 2 * bins
// interleaved floats are read, and the zero padding adds nothing to later products.
void interleavedToTiles (const float* interleaved, float* tiled, int bins, int tiles) noexcept
{
    for (int t = 0; t < tiles; ++t)
    {
        float* cell = tiled + t * tileFloats;
        const float* src = interleaved + 2 * t * tileBins;
        const int valid = std::clamp (bins - t * tileBins, 0, tileBins);
        if (valid == tileBins)
            for (int k = 0; k < tileBins; ++k)
            {
                cell[k] = src[2 * k];
                cell[tileBins + k] = src[2 * k + 1];
            }
        else
            for (int k = 0; k < tileBins; ++k)
            {
                cell[k] = k < valid ? src[2 * k] : 0.0f;
                cell[tileBins + k] = k < valid ? src[2 * k + 1] : 0.0f;
            }
    }
}

void tilesToInterleaved (const float* tiled, float* interleaved, int bins) noexcept
{
    // Only bins pairs are written back, so the padding slots of a partial tile are dropped. With
    // bins = T + 3, tile 0 is copied whole and the tail loop takes bins T to T + 2 from slots 0 to
    // 2 of tile 1.
    const int fullTiles = bins / tileBins;
    for (int t = 0; t < fullTiles; ++t)
    {
        const float* cell = tiled + t * tileFloats;
        float* dst = interleaved + 2 * t * tileBins;
        for (int k = 0; k < tileBins; ++k)
        {
            dst[2 * k] = cell[k];
            dst[2 * k + 1] = cell[tileBins + k];
        }
    }
    for (int k = fullTiles * tileBins; k < bins; ++k)
    {
        const float* cell = tiled + (k / tileBins) * tileFloats;
        interleaved[2 * k] = cell[k % tileBins];
        interleaved[2 * k + 1] = cell[tileBins + k % tileBins];
    }
}

} // namespace lab::cmac
