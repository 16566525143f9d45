#pragma once

#include <cstdint>

namespace vesprel
{

/** A slow, irregular swell for the wet level: pseudo-random noise summed to a near-Gaussian
    value, band-passed far below 1 Hz and soft-limited, evaluated ten times a second and
    interpolated in between. The gain is normalised so that a deeper pulsation deepens the
    troughs without changing the average loudness. Audio thread, except prepare/reset. */
class Pulsation
{
public:
    static constexpr uint32_t seed = 625341585u;
    static constexpr int warmUpSteps = 600;       // a minute of modulation, so it starts in steady state
    static constexpr float activeDepth = 0.0001f; // below this no gain is applied
    static constexpr float generatorMeanSquare = 0.2353f;

    /** Control period: fs / 10 samples, at least 1. */
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    /** One generator step (ten per second of audio). */
    void step() noexcept;

    /** In place on nch channels of n samples with depth d. The generator keeps time whether or
        not the depth is above the threshold. */
    void process (float* const* channels, int nch, int n, float depth) noexcept;

    /** Gain normalisation for depth d: the mean square of the gain stays about 1. */
    static float normalisation (float depth) noexcept;

    float previousValue() const noexcept { return previous; }
    float currentValue() const noexcept { return current; }
    int controlPeriod() const noexcept { return period; }

private:
    uint32_t state = seed;
    double z[4][2] {};
    float previous = 0.0f, current = 0.0f;
    int counter = 0;
    int period = 4800;
};

} // namespace vesprel
