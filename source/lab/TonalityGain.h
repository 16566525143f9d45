#pragma once

#include <algorithm>
#include <cmath>

namespace lab
{

/** The tonality rule shared by the tonal mask node and the fused mask of the harmonic/percussive
    node: a bin's excess in dB over its local frequency median maps linearly to a gain, 0 at or
    below the floor, 1 at or above the top, then raised to an exponent. No absolute threshold:
    only a bin's standing against its neighbours counts. */
namespace tonality
{
/** Keeps the ratio finite for silent bins: two silent bins have an excess of 0 dB. */
constexpr float magnitudeFloor = 1.0e-9f;
constexpr float smallestRangeDb = 1.0f;
constexpr float decibelsPerDecade = 20.0f;

/** log10 of the ratio of a magnitude to its local median. */
inline float excessDecades (float magnitude, float localMedian) noexcept
{
    return std::log10 ((magnitude + magnitudeFloor) / (localMedian + magnitudeFloor));
}

/** Divisor of the gain ramp. */
inline float rampRange (float floorDb, float topDb) noexcept
{
    return std::max (topDb - floorDb, smallestRangeDb);
}

/** Gain of an excess in dB, limited to 0..1. */
inline float gain (float excessDb, float floorDb, float range) noexcept
{
    return std::clamp ((excessDb - floorDb) / range, 0.0f, 1.0f);
}

/** g^exponent, where the usual exponents 1 and 2 are exact products (pow(g, 1) is g). */
inline float shape (float g, float exponent) noexcept
{
    if (exponent == 2.0f)
        return g * g;
    if (exponent == 1.0f)
        return g;
    return std::pow (g, exponent);
}
}

} // namespace lab
