#pragma once

#include <cstdint>

namespace vesprel
{

/** The two utility filters of the wet path: a low cut (second-order high-pass, 20–400 Hz) and
    a high cut (second-order low-pass, 1500–20000 Hz). Switching one fades it over 20 ms; moving
    its frequency glides at most three octaves per second; a filter that is off and faded out is
    not computed at all, so the signal passes bit-identical. Audio thread, except prepare/reset. */
class ServiceFilters
{
public:
    static constexpr float fadeSeconds = 0.02f;
    static constexpr float glideOctavesPerSecond = 3.0f;
    static constexpr int recomputeInterval = 32;

    struct Targets
    {
        bool lowOn = false, highOn = false;
        float lowHz = 130.0f, highHz = 6500.0f;
    };

    void prepare (double sampleRate, const Targets& targets) noexcept;
    void reset (const Targets& targets) noexcept;

    /** In place on nch (1 or 2) channels of n samples; engagement e scales both amounts. */
    void process (float* const* channels, int nch, int n, const Targets& targets, float engagement) noexcept;

    // for tests and diagnostics
    float lowAmount() const noexcept { return low.amount; }
    float highAmount() const noexcept { return high.amount; }
    float lowFrequency() const noexcept { return low.current; }
    float highFrequency() const noexcept { return high.current; }
    bool tookWholeBlockPath() const noexcept { return lastWasWholeBlock; }

private:
    struct Filter
    {
        bool highPass = true;
        float target = 0.0f, current = 0.0f, lastComputed = -1.0f, amount = 0.0f;
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double z[2][2] {}; // per channel: z1, z2

        float tick (float x, int ch) noexcept
        {
            const double xd = x;
            const double y = b0 * xd + z[ch][0];
            z[ch][0] = b1 * xd - a1 * y + z[ch][1];
            z[ch][1] = b2 * xd - a2 * y;
            return (float) y;
        }
    };

    void computeCoefficients (Filter& f) const noexcept;
    void refresh (Filter& f) const noexcept;
    static void glide (float& current, float target, float up, float down) noexcept;
    static void approach (float& amount, float target, float step) noexcept;

    double fs = 48000.0;
    float amountStep = 0.0f;
    float glideUp = 1.0f, glideDown = 1.0f;
    int recomputeCounter = 0;
    Filter low, high;
    bool lastWasWholeBlock = false;
};

} // namespace vesprel
