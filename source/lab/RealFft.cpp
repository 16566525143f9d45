#include "RealFft.h"

#include <fftw3.h>

#include <complex>
#include <cstring>
#include <mutex>
#include <vector>

namespace lab
{

std::atomic<bool> RealFft::useFastFftFlag { false };

namespace
{
/** FFTW's planner is not thread-safe and hosts prepare several instances at once, so every
    plan creation and destruction in the process goes through this lock. */
std::mutex& plannerLock()
{
    static std::mutex m;
    return m;
}
}

/** FFTW plans on private aligned arrays: the caller's buffer is copied in and out, so any
    alignment works and the plans' SIMD choices stay valid. */
struct RealFft::FastPath
{
    explicit FastPath (int size)
        : n (size)
    {
        real = fftwf_alloc_real ((size_t) n);
        spectrum = fftwf_alloc_complex ((size_t) n / 2 + 1);

        if (real == nullptr || spectrum == nullptr)
        {
            release();
            return;
        }

        const std::lock_guard<std::mutex> lock (plannerLock());
        forwardPlan = fftwf_plan_dft_r2c_1d (n, real, spectrum, FFTW_MEASURE);
        inversePlan = fftwf_plan_dft_c2r_1d (n, spectrum, real, FFTW_MEASURE);
    }

    ~FastPath() { release(); }

    bool valid() const noexcept { return forwardPlan != nullptr && inversePlan != nullptr; }

    void release()
    {
        {
            const std::lock_guard<std::mutex> lock (plannerLock());
            if (forwardPlan != nullptr)
                fftwf_destroy_plan (forwardPlan);
            if (inversePlan != nullptr)
                fftwf_destroy_plan (inversePlan);
        }
        forwardPlan = inversePlan = nullptr;
        fftwf_free (real);
        fftwf_free (spectrum);
        real = nullptr;
        spectrum = nullptr;
    }

    void forward (float* buf) noexcept
    {
        std::memcpy (real, buf, sizeof (float) * (size_t) n);
        fftwf_execute_dft_r2c (forwardPlan, real, spectrum);
        std::memcpy (buf, spectrum, sizeof (float) * (size_t) (n + 2));
        buf[1] = 0.0f;
        buf[n + 1] = 0.0f;
    }

    void inverse (float* buf) noexcept
    {
        std::memcpy (spectrum, buf, sizeof (float) * (size_t) (n + 2));
        spectrum[0][1] = 0.0f;
        spectrum[n / 2][1] = 0.0f;
        fftwf_execute_dft_c2r (inversePlan, spectrum, real);

        const float scale = 1.0f / (float) n;
        for (int i = 0; i < n; ++i)
            buf[i] = real[i] * scale;
        std::memset (buf + n, 0, sizeof (float) * (size_t) n);
    }

    int n;
    float* real = nullptr;
    fftwf_complex* spectrum = nullptr;
    fftwf_plan forwardPlan = nullptr, inversePlan = nullptr;
};

RealFft::RealFft (int log2Size)
    : RealFft (log2Size, useFastFft())
{
}

RealFft::RealFft (int log2Size, bool useFastPath)
    : log2n (log2Size),
      n (1 << log2Size),
      juceFft (log2Size)
{
    if (useFastPath && log2Size > 1)
    {
        fast = std::make_unique<FastPath> (n);
        if (! fast->valid())
            fast.reset();
    }

    if (fast == nullptr)
    {
        scratchIn.resize ((size_t) n);
        scratchOut.resize ((size_t) n);
    }
}

RealFft::~RealFft() = default;

void RealFft::forward (float* buf) noexcept
{
    if (fast != nullptr)
    {
        fast->forward (buf);
        return;
    }

    // The complex transform with our own scratch: JUCE's real-only call would need 2N floats
    // of the caller and may allocate its scratch on the heap for large sizes.
    for (int i = 0; i < n; ++i)
        scratchIn[(size_t) i] = { buf[i], 0.0f };

    juceFft.perform (scratchIn.data(), scratchOut.data(), false);

    for (int k = 0; k <= n / 2; ++k)
    {
        buf[2 * k] = scratchOut[(size_t) k].real();
        buf[2 * k + 1] = scratchOut[(size_t) k].imag();
    }
    buf[1] = 0.0f;
    buf[n + 1] = 0.0f;
}

void RealFft::inverse (float* buf) noexcept
{
    if (fast != nullptr)
    {
        fast->inverse (buf);
        return;
    }

    const int half = n / 2;
    scratchIn[0] = { buf[0], 0.0f };
    for (int k = 1; k < half; ++k)
    {
        scratchIn[(size_t) k] = { buf[2 * k], buf[2 * k + 1] };
        scratchIn[(size_t) (n - k)] = { buf[2 * k], -buf[2 * k + 1] };
    }
    scratchIn[(size_t) half] = { buf[n], 0.0f };

    juceFft.perform (scratchIn.data(), scratchOut.data(), true); // already scaled by 1/N

    for (int i = 0; i < n; ++i)
        buf[i] = scratchOut[(size_t) i].real();
    std::memset (buf + n, 0, sizeof (float) * (size_t) n);
}

} // namespace lab
