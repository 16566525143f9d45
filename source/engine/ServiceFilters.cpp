/*
 * Runs an optional low cut (high-pass) and high cut (low-pass), each a second-order Butterworth
 * section. Each cutoff glides exponentially towards its target, and each amount fades linearly
 * towards its on/off value times the engagement. Coefficients follow the gliding cutoff every
 * recomputeInterval samples, but only when it has moved enough or has just arrived. process takes
 * one of three paths: nothing while both filters are off and stay off, a whole-block stereo path
 * once both are settled, and otherwise a per-sample path that glides, fades and blends filtered
 * with unfiltered signal.
 */
#include "ServiceFilters.h"

#include <cmath>
#include <initializer_list>

namespace vesprel
{

void ServiceFilters::prepare (double sampleRate, const Targets& targets) noexcept
{
    fs = sampleRate;
    amountStep = (float) (1.0 / (fadeSeconds * fs));
    // Per-sample cutoff multiplier, so the glide covers glideOctavesPerSecond octaves each second
    // in either direction.
    glideUp = (float) std::pow (2.0, glideOctavesPerSecond / fs);
    glideDown = 1.0f / glideUp;
    low.highPass = true;
    high.highPass = false;
    reset (targets);
}

void ServiceFilters::reset (const Targets& targets) noexcept
{
    for (auto* f : { &low, &high })
    {
        for (auto& ch : f->z)
            ch[0] = ch[1] = 0.0;
        // -1 forces the first refresh to compute coefficients.
        f->lastComputed = -1.0f;
        f->amount = 0.0f;
    }
    low.target = low.current = targets.lowHz;
    high.target = high.current = targets.highHz;
    recomputeCounter = 0;
}

void ServiceFilters::computeCoefficients (Filter& f) const noexcept
{
    // Keeps the cutoff between 1 Hz and 0.49 of the rate (23520 Hz at 48 kHz), below Nyquist.
    const double fc = f.current < 1.0f ? 1.0 : std::min ((double) f.current, 0.49 * fs);
    const double w = 2.0 * M_PI * fc / fs;
    const double cosw = std::cos (w);
    // Bilinear-transform biquad with Q = 1/sqrt(2), the Butterworth response: alpha = sin(w) /
    // (2Q).
    const double alpha = std::sin (w) / std::sqrt (2.0);
    const double a0 = 1.0 + alpha;
    f.a1 = -2.0 * cosw / a0;
    f.a2 = (1.0 - alpha) / a0;
    if (f.highPass)
    {
        f.b0 = f.b2 = (1.0 + cosw) / 2.0 / a0;
        f.b1 = -(1.0 + cosw) / a0;
    }
    else
    {
        f.b0 = f.b2 = (1.0 - cosw) / 2.0 / a0;
        f.b1 = (1.0 - cosw) / a0;
    }
}

void ServiceFilters::refresh (Filter& f) const noexcept
{
    // Relative threshold of 0.05%: at 1000 Hz the cutoff must move more than 0.5 Hz.
    const bool movedEnough = std::abs (f.current - f.lastComputed) > 0.0005f * f.current;
    // Catches the last small glide step, so the final coefficients match the target exactly.
    const bool arrived = f.lastComputed != f.current && f.current == f.target;
    if (movedEnough || arrived)
    {
        computeCoefficients (f);
        f.lastComputed = f.current;
    }
}

void ServiceFilters::glide (float& current, float target, float up, float down) noexcept
{
    if (current < target)
    {
        current *= up;
        // Clamping the overshoot lets the cutoff land exactly on the target, which the settled and
        // refresh tests compare against.
        if (current > target)
            current = target;
    }
    else if (current > target)
    {
        current *= down;
        if (current < target)
            current = target;
    }
}

void ServiceFilters::approach (float& amount, float target, float step) noexcept
{
    if (amount < target)
        amount = std::min (amount + step, target);
    else if (amount > target)
        amount = std::max (amount - step, target);
}

void ServiceFilters::process (float* const* channels, int nch, int n, const Targets& t, float e) noexcept
{
    lastWasWholeBlock = false;
    low.target = t.lowHz;
    high.target = t.highHz;
    const float lowTarget = t.lowOn ? e : 0.0f;
    const float highTarget = t.highOn ? e : 0.0f;

    if (lowTarget <= 0.0f && low.amount <= 0.0f && highTarget <= 0.0f && high.amount <= 0.0f)
    {
        // While both filters are off the cutoffs snap to their targets, so turning a filter on
        // does not start with a glide.
        low.current = low.target;
        high.current = high.target;
        return;
    }

    refresh (low);
    refresh (high);

    auto settled = [] (const Filter& f, float target)
    {
        // Settled means fully on or fully off, at the target cutoff, with coefficients computed
        // for it; a partial amount keeps the per-sample blend.
        return f.amount == target && (f.amount <= 0.0f || f.amount >= 1.0f) && f.current == f.target
               && f.lastComputed == f.current;
    };

    if (nch == 2 && settled (low, lowTarget) && settled (high, highTarget))
    {
        lastWasWholeBlock = true;
        // Keeps the recompute phase moving as if the per-sample path had run.
        recomputeCounter = (recomputeCounter + n) % recomputeInterval;
        for (auto* f : { &low, &high })
        {
            // A fully off filter is skipped; a fully on one replaces the signal.
            if (f->amount <= 0.0f)
                continue;
            for (int k = 0; k < 2; ++k)
            {
                float* x = channels[k];
                for (int i = 0; i < n; ++i)
                    x[i] = f->tick (x[i], k);
            }
        }
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        approach (low.amount, lowTarget, amountStep);
        approach (high.amount, highTarget, amountStep);
        glide (low.current, low.target, glideUp, glideDown);
        glide (high.current, high.target, glideUp, glideDown);

        // Refreshes the coefficients once every recomputeInterval samples rather than every
        // sample.
        if (recomputeCounter < recomputeInterval - 1)
            ++recomputeCounter;
        else
        {
            refresh (low);
            refresh (high);
            recomputeCounter = 0;
        }

        for (int k = 0; k < nch; ++k)
        {
            float x = channels[k][i];
            if (low.amount > 0.0f)
            {
                const float y = low.tick (x, k);
                // Partial amounts blend: amount 0.25 gives 0.75 input plus 0.25 filtered, and the
                // high cut then takes the low cut's output.
                x = low.amount >= 1.0f ? y : x + low.amount * (y - x);
            }
            if (high.amount > 0.0f)
            {
                const float y = high.tick (x, k);
                x = high.amount >= 1.0f ? y : x + high.amount * (y - x);
            }
            channels[k][i] = x;
        }
    }
}

} // namespace vesprel
