/*
 * Produces the slow random gain curve. step draws twelve xorshift uniforms into a near-Gaussian
 * sum, filters it through four second-order sections and soft-limits it with tanh. process
 * advances a counter through each control period, calls step whenever the counter wraps to 0, and
 * ramps the gain linearly from the previous value to the current one. The counter, filter states
 * and generator state carry across calls, so the modulation keeps the same timing whatever the
 * block size.
 */
#include "Pulsation.h"

#include <algorithm>
#include <cmath>

namespace vesprel
{

namespace
{
// Two low-pass and two high-pass second-order sections: a band far below 1 Hz.
constexpr double lowK = 0.000346041338;
constexpr double lowA1 = 1.958584247792;
constexpr double lowA2 = 0.960501583796;
constexpr double highB1 = 1.986866735947;
constexpr double highB2 = 0.987069383436;
constexpr double outputScale = 0.1005917;
constexpr double shapingDivisor = 1.6;
constexpr int uniformsPerStep = 12;

double lowPass (double v, double* z) noexcept
{
    // Transposed direct form II with numerator K, 2K, K; the feedback coefficients enter with
    // flipped signs.
    const double y = lowK * v + z[0];
    z[0] = 2.0 * lowK * v + lowA1 * y + z[1];
    z[1] = lowK * v - lowA2 * y;
    return y;
}

double highPass (double v, double* z) noexcept
{
    const double y = v + z[0];
    z[0] = highB1 * y - 2.0 * v + z[1];
    z[1] = v - highB2 * y;
    return y;
}
}

void Pulsation::prepare (double sampleRate) noexcept
{
    period = std::max (1, (int) std::lround (sampleRate / 10.0));
}

void Pulsation::reset() noexcept
{
    counter = 0;
    state = seed;
    for (auto& section : z)
        section[0] = section[1] = 0.0;
    previous = current = 0.0f;
    for (int i = 0; i < warmUpSteps; ++i)
        step();
}

void Pulsation::step() noexcept
{
    double x = 0.0;
    for (int j = 0; j < uniformsPerStep; ++j)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The top 24 bits scaled to [0, 1), minus 0.5; twelve such values sum to a variance of 1.
        x += (double) (state >> 8) * (1.0 / 16777216.0) - 0.5;
    }

    double y = lowPass (x, z[0]);
    y = highPass (y, z[1]);
    y = lowPass (y, z[2]);
    y = highPass (y, z[3]);

    previous = current;
    current = (float) std::tanh (y / outputScale / shapingDivisor);
}

float Pulsation::normalisation (float d) noexcept
{
    // This is the gain at a generator value of 0; the second term adds the generator's spread. At
    // d = 1 the norm is 1 / sqrt(0.25 + 0.25 * 0.2353) ≈ 1.80.
    const float trough = 1.0f - 0.5f * d;
    return 1.0f / std::sqrt (trough * trough + 0.25f * d * d * generatorMeanSquare);
}

void Pulsation::process (float* const* channels, int nch, int n, float depth) noexcept
{
    const bool active = depth > activeDepth;
    const float norm = active ? normalisation (depth) : 1.0f;
    const float periodF = (float) period;

    for (int start = 0; start < n;)
    {
        if (counter == 0)
            step();

        // Stops at the period boundary: with period 4800, counter 4000 and n = 1024, the chunks
        // are 800 and 224, with a step between them.
        const int length = std::min (n - start, period - counter);

        if (active)
        {
            const float from = previous, span = current - previous;
            for (int j = 0; j < length; ++j)
            {
                const float x = from + ((float) (counter + j) / periodF) * span;
                // x = 1 gives a gain of norm, and x = -1 gives (1 - d) * norm.
                const float gain = (1.0f - depth * (0.5f - 0.5f * x)) * norm;
                for (int k = 0; k < nch; ++k)
                    channels[k][start + j] *= gain;
            }
        }

        counter += length;
        if (counter >= period)
            counter = 0;
        start += length;
    }
}

} // namespace vesprel
