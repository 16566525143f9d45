#include "DecohResponses.h"

#include <algorithm>
#include <cmath>

namespace lab::decoh
{

namespace
{
constexpr double shortRenewalSeconds = 0.5; // renewal after a change, and while growing
constexpr double halfPi = 1.57079632679489661923;

int nearestInt (double x) noexcept
{
    return (int) std::lround (x);
}
}

//==============================================================================
// Generator

void ResponseGenerator::prepare (int partitionSize, int channels)
{
    P = partitionSize;
    envelope.allocate ((size_t) P);
    noise.resize ((size_t) channels);
}

void ResponseGenerator::reseed (int seed) noexcept
{
    for (size_t c = 0; c < noise.size(); ++c)
        noise[c].seed (seed, (int) c);
}

void ResponseGenerator::saveStates (std::uint32_t* states) const noexcept
{
    for (size_t c = 0; c < noise.size(); ++c)
        states[c] = noise[c].state;
}

void ResponseGenerator::restoreAndSkip (const std::uint32_t* states, int count) noexcept
{
    for (size_t c = 0; c < noise.size(); ++c)
    {
        noise[c].state = states[c];
        for (int i = 0; i < count; ++i)
            noise[c].next();
    }
}

void ResponseGenerator::drawNoise (int channel, float* out, int count) noexcept
{
    auto& gen = noise[(size_t) channel];
    for (int i = 0; i < count; ++i)
        out[i] = gen.next();
}

int ResponseGenerator::beginPartition (const ResponseSlot& s, int j) noexcept
{
    const int count = std::min (P, s.length - j * P);
    fillBumpEnvelope (envelope.data(), j * P, count, s.length, s.rise);
    return count;
}

void ResponseGenerator::partitionSamples (const ResponseSlot& s, int channel, const float* raw, float* out,
                                          int count) noexcept
{
    const float* env = envelope.data();
    if (raw != nullptr)
        for (int i = 0; i < count; ++i)
            out[i] = raw[i] * env[i] * s.gain;
    else
    {
        auto& gen = noise[(size_t) channel];
        for (int i = 0; i < count; ++i)
            out[i] = gen.next() * env[i] * s.gain;
    }
}

//==============================================================================
// Renewal schedule

void RenewalSchedule::reset() noexcept
{
    slots = {};
    roleSlot = { 0, 1, 2 };
    period = 1;
    xfStart = 0;
    tickIndex = 0;
    crossfadePos = 0.0;
    holding = changed = growing = false;
}

int RenewalSchedule::shortPeriod() const noexcept
{
    return std::max (1, nearestInt (shortRenewalSeconds * fs / P));
}

int RenewalSchedule::periodFor (int length, float hop) const noexcept
{
    return std::max (1, nearestInt ((double) length * (double) hop / (double) P));
}

/** The incoming response is convolved from one tick before its crossfade starts, so that its
    overlap tail exists when it becomes audible; hence the crossfade starts at tick 1 at the
    earliest (the first tick of a period plays the current response alone, the next one being
    prepared). A one-tick period leaves no room and starts at 0. */
int RenewalSchedule::crossfadeStartFor (int forPeriod, float xf) const noexcept
{
    const int s = nearestInt ((1.0 - (double) xf) * forPeriod);
    return std::min (std::max (s, 1), forPeriod - 1);
}

/** Per-sample crossfade weights of the coming block: cos and sin of pi/2 x, x moving linearly
    across the block. x is kept as state and each block covers an equal share of what is left of
    the period, so a regular period gives steps of 1 / (period - start) from 0 to 1, and a period
    shortened mid-crossfade carries on from where x was instead of jumping. */
RenewalSchedule::BlockWeights RenewalSchedule::planWeights() noexcept
{
    if (holding)
        return { BlockWeights::Kind::next, 0.0, 0.0 };
    if (tickIndex < xfStart)
        return { BlockWeights::Kind::current, 0.0, 0.0 };

    const double x0 = crossfadePos;
    const double x1 = std::min (1.0, x0 + (1.0 - x0) / (double) std::max (1, period - tickIndex));
    crossfadePos = x1;
    return { BlockWeights::Kind::crossfade, x0, x1 };
}

void RenewalSchedule::fillWeights (const BlockWeights& plan, float* wc, float* wn) const noexcept
{
    if (plan.kind == BlockWeights::Kind::next)
    {
        std::fill (wc, wc + P, 0.0f);
        std::fill (wn, wn + P, 1.0f);
        return;
    }
    if (plan.kind == BlockWeights::Kind::current)
    {
        std::fill (wc, wc + P, 1.0f);
        std::fill (wn, wn + P, 0.0f);
        return;
    }

    const double step = halfPi * (plan.x1 - plan.x0) / (double) P;
    double c = std::cos (halfPi * plan.x0), s = std::sin (halfPi * plan.x0);
    const double dc = std::cos (step), ds = std::sin (step);
    for (int i = 0; i < P; ++i)
    {
        wc[i] = (float) std::max (0.0, c);
        wn[i] = (float) std::min (1.0, s);
        const double nc = c * dc - s * ds;
        s = s * dc + c * ds;
        c = nc;
    }
}

bool RenewalSchedule::advance (bool generatingReady) noexcept
{
    if (++tickIndex < period)
        return false;
    if (slot (Role::generating).complete() && generatingReady)
        return true;
    tickIndex = period - 1;
    holding = true;
    return false;
}

int RenewalSchedule::rotate (float hop, float xf) noexcept
{
    const int former = roleSlot[0];
    roleSlot = { roleSlot[1], roleSlot[2], former };
    tickIndex = 0;
    crossfadePos = 0.0;
    holding = false;
    period = periodFor (slot (Role::next).length, hop);
    xfStart = crossfadeStartFor (period, xf);
    return former;
}

/** The crossfade position x is state, so it carries on from where it was over the ticks left in
    the shorter period. */
void RenewalSchedule::shorten (float xf) noexcept
{
    const int shorter = shortPeriod();
    if (shorter >= period)
        return;

    tickIndex = std::min (nearestInt ((double) tickIndex * shorter / period), shorter - 1);
    period = shorter;
    xfStart = crossfadeStartFor (period, xf);
    if (tickIndex < xfStart)
        tickIndex = xfStart;
    holding = holding && tickIndex == period - 1;
}

} // namespace lab::decoh
