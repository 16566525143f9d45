#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lab::decoh
{

/** White noise of the decoherence responses: xorshift32 (13, 17, 5), uniform in [-1, 1).
    One generator per channel; different seeds per channel make the channels' responses
    independent, which is what decorrelates them. */
struct NoiseGenerator
{
    std::uint32_t state = 1;

    /** Channel c's state for a seed: seed * 7919 + 12345 + (c + 1) * golden ratio, modulo 2^32.
        A zero state would lock xorshift at zero, so it is replaced by the golden-ratio constant. */
    static std::uint32_t stateFor (int seed, int channel) noexcept
    {
        constexpr std::uint32_t goldenRatio = 2654435769u;
        const std::uint32_t s = (std::uint32_t) seed * 7919u + 12345u + (std::uint32_t) (channel + 1) * goldenRatio;
        return s != 0 ? s : goldenRatio;
    }

    void seed (int seedValue, int channel) noexcept { state = stateFor (seedValue, channel); }

    float next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (float) (state >> 8) * (1.0f / 8388608.0f) - 1.0f;
    }
};

/** Gain that gives a response of `length` samples unit energy: uniform noise has variance 1/3
    and the squared bump envelope averages 3/8. */
inline float responseGain (int length) noexcept
{
    return (float) (1.0 / std::sqrt (0.375 * (double) length / 3.0));
}

/** The bump envelope of a response of length L with rise fraction r: a raised-cosine rise over
    R = r L samples, then a raised-cosine fall over F = max(L - R, 1) samples.

    fill() writes samples [start, start + count) and 0 from L on. Cosines come from a rotation
    recurrence in double precision (exact to about 1e-13 over a partition), since a library cosine
    per sample would dominate the cost of generating a response. */
inline void fillBumpEnvelope (float* out, int start, int count, int length, float rise) noexcept
{
    const double r = (double) rise * (double) length;
    const double f = std::max ((double) length - r, 1.0);
    constexpr double pi = 3.14159265358979323846;

    auto run = [out, start] (int from, int to, double angleStep, double angleAt0, double sign)
    {
        // angle(n) = angleAt0 + angleStep * n; value = 0.5 + sign * 0.5 * cos(angle)
        if (from >= to)
            return;
        const double a0 = angleAt0 + angleStep * (double) from;
        double c = std::cos (a0), s = std::sin (a0);
        const double dc = std::cos (angleStep), ds = std::sin (angleStep);
        for (int n = from; n < to; ++n)
        {
            out[n - start] = (float) (0.5 + sign * 0.5 * c);
            const double nc = c * dc - s * ds;
            s = s * dc + c * ds;
            c = nc;
        }
    };

    const int end = start + count;
    const int audibleEnd = std::min (end, length);
    // first sample index that is not below R
    const int fallFrom = std::clamp ((int) std::ceil (r), start, std::max (start, audibleEnd));

    run (start, fallFrom, pi / r, 0.0, -1.0);
    run (std::max (fallFrom, start), audibleEnd, pi / f, -pi * r / f, 1.0);
    for (int n = std::max (audibleEnd, start); n < end; ++n)
        out[n - start] = 0.0f;
}

} // namespace lab::decoh
