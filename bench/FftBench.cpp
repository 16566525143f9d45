/*
 * Times lab::RealFft forward plus inverse pairs on one buffer at three sizes, built once with its
 * second argument true (printed as the fast path) and once false, and prints the time per pair and
 * their ratio.
 */
#include "BenchSupport.h"

#include "lab/RealFft.h"

#include <vector>

using vesprel::bench::now;

// The fast FFT path against juce::dsp::FFT, forward + inverse pairs.
VESPREL_BENCH ("fft")
{
    // Orders 11, 12 and 14 give N = 2048, 4096 and 16384.
    for (int order : { 11, 12, 14 })
    {
        const int n = 1 << order;
        double perPair[2] = {};
        for (int path = 0; path < 2; ++path)
        {
            lab::RealFft fft (order, path == 0);
            std::vector<float> buf ((size_t) 2 * n, 0.0f);
            for (int i = 0; i < n; ++i)
                buf[(size_t) i] = (float) ((i * 7919) % 1000) / 1000.0f - 0.5f;

            // Scales inversely with N: the full run does 2000 × 4096 / 2048 + 10 = 4010 pairs at N
            // 2048, and 510 at N 16384.
            const int pairs = (ctx.quick ? 200 : 2000) * 4096 / n + 10;
            const double t0 = now();
            for (int r = 0; r < pairs; ++r)
            {
                fft.forward (buf.data());
                fft.inverse (buf.data());
            }
            perPair[path] = (now() - t0) / pairs;
        }
        std::printf ("N = %5d   fast path %8.2f us/pair   juce::dsp::FFT %8.2f us/pair   ratio x%.1f\n", n,
                     perPair[0] * 1e6, perPair[1] * 1e6, perPair[1] / perPair[0]);
    }
}
