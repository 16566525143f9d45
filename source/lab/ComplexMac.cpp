#include "ComplexMac.h"

namespace lab::cmac
{

namespace
{
    typedef float Tile __attribute__ ((vector_size (32)));

    // Loads and stores are written as casts in place: helper functions passing 256-bit vectors
    // by value would change their calling convention between the baseline and AVX2 builds.
#define VESPREL_TILE(p) (*reinterpret_cast<const Tile*> (p))

    /** The accumulator tile stays in registers across all terms: the products stream their
        operands once and touch the accumulator once per tile instead of once per product.
        Four partial sums break the dependency chain of the multiply-adds. */
    __attribute__ ((always_inline)) inline void macBody (float* acc, const Term* terms, int count, int bins,
                                                         int stride) noexcept
    {
        for (int b = 0; b < bins; b += tileBins)
        {
            Tile re = VESPREL_TILE (acc + b), im = VESPREL_TILE (acc + stride + b);
            Tile reNeg = {}, imCross = {};

            for (int t = 0; t < count; ++t)
            {
                const float* x = terms[t].x + b;
                const float* h = terms[t].h + b;
                const Tile xr = VESPREL_TILE (x), xi = VESPREL_TILE (x + stride);
                const Tile hr = VESPREL_TILE (h), hi = VESPREL_TILE (h + stride);
                re += xr * hr;
                reNeg += xi * hi;
                im += xr * hi;
                imCross += xi * hr;
            }

            *reinterpret_cast<Tile*> (acc + b) = re - reNeg;
            *reinterpret_cast<Tile*> (acc + stride + b) = im + imCross;
        }
    }

#undef VESPREL_TILE

    void portable (float* acc, const Term* terms, int count, int bins, int stride) noexcept
    {
        macBody (acc, terms, count, bins, stride);
    }

#if defined(__x86_64__) || defined(__i386__)
    __attribute__ ((target ("avx2,fma"))) void avx2 (float* acc, const Term* terms, int count, int bins,
                                                    int stride) noexcept
    {
        macBody (acc, terms, count, bins, stride);
    }

    bool cpuHasAvx2() noexcept
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    }

    const bool useAvx2 = cpuHasAvx2();
    const Kernel chosen = useAvx2 ? avx2 : portable;
#else
    const bool useAvx2 = false;
    const Kernel chosen = portable;
#endif
}

Kernel portableKernel() noexcept { return portable; }
Kernel bestKernel() noexcept { return chosen; }
bool bestKernelUsesAvx2() noexcept { return useAvx2; }

void multiplyAccumulate (float* acc, const Term* terms, int count, int bins, int stride) noexcept
{
    chosen (acc, terms, count, bins, stride);
}

} // namespace lab::cmac
