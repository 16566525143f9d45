#include "lab/AlignedBuffer.h"
#include "lab/ComplexMac.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <vector>

namespace
{
using lab::cmac::Kernel;

// Split spectra with random contents; the accumulation is checked against complex<double> sums.
TEST (DecohComplexMac, KernelsMatchComplexSums)
{
    constexpr int bins = 40, stride = 48, terms = 21;
    std::mt19937 rng (42);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);

    lab::AlignedBuffer x, h;
    x.allocate ((size_t) terms * 2 * stride);
    h.allocate ((size_t) terms * 2 * stride);
    for (size_t i = 0; i < x.size(); ++i)
    {
        x.data()[i] = dist (rng);
        h.data()[i] = dist (rng);
    }
    std::vector<lab::cmac::Term> list;
    for (int t = 0; t < terms; ++t)
        list.push_back ({ x.data() + (size_t) t * 2 * stride, h.data() + (size_t) t * 2 * stride });

    for (Kernel kernel : { lab::cmac::portableKernel(), lab::cmac::bestKernel() })
    {
        lab::AlignedBuffer acc;
        acc.allocate ((size_t) 2 * stride);
        for (int k = 0; k < bins; ++k)
        {
            acc.data()[k] = 0.5f;
            acc.data()[stride + k] = -0.25f;
        }
        kernel (acc.data(), list.data(), terms, bins, stride);

        for (int k = 0; k < bins; ++k)
        {
            std::complex<double> expected (0.5, -0.25);
            for (auto& term : list)
                expected += std::complex<double> (term.x[k], term.x[stride + k])
                            * std::complex<double> (term.h[k], term.h[stride + k]);
            EXPECT_NEAR (acc.data()[k], expected.real(), 1e-5) << "bin " << k;
            EXPECT_NEAR (acc.data()[stride + k], expected.imag(), 1e-5) << "bin " << k;
        }
    }
}
} // namespace
