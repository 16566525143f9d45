#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <complex>
#include <memory>
#include <vector>

namespace lab
{

/** Power-of-two real FFT used by the spectral nodes and the spectrum display.

    forward: buf holds N real samples (room for N + 2 floats); on return it holds N/2 + 1
    complex bins interleaved (re, im), unnormalised (X[k] = sum x[n] e^(-2 pi i k n / N)),
    with the imaginary parts of bin 0 and bin N/2 zero, so the Nyquist value sits at buf[N].

    inverse: buf holds N/2 + 1 interleaved bins (imaginary parts of bins 0 and N/2 ignored)
    and has room for 2N floats; on return buf[0..N) is the inverse DFT scaled by 1/N and
    buf[N..2N) is zero. inverse(forward(x)) == x.

    Two paths with the same layout and scaling: FFTW in single precision (the fast path,
    chosen when the process-wide fast-FFT flag is on at construction) and juce::dsp::FFT.
    Construction and destruction allocate and plan: never on the audio thread. forward and
    inverse allocate nothing. */
class RealFft
{
public:
    explicit RealFft (int log2Size);
    RealFft (int log2Size, bool useFastPath);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    void forward (float* buf) noexcept;
    void inverse (float* buf) noexcept;

    int size() const noexcept { return n; }
    int order() const noexcept { return log2n; }
    bool usesFastPath() const noexcept { return fast != nullptr; }

    /** Process-wide switch read when an RealFft is constructed; the engine sets it on before
        preparing its nodes. Every writer writes the same value. */
    static void setUseFastFft (bool on) noexcept { useFastFftFlag.store (on, std::memory_order_relaxed); }
    static bool useFastFft() noexcept { return useFastFftFlag.load (std::memory_order_relaxed); }

private:
    struct FastPath;

    int log2n = 0, n = 0;
    juce::dsp::FFT juceFft;
    std::vector<std::complex<float>> scratchIn, scratchOut; // the juce::dsp::FFT path only
    std::unique_ptr<FastPath> fast;

    static std::atomic<bool> useFastFftFlag;
};

} // namespace lab
