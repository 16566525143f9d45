#pragma once

namespace lab
{

/** Six-point Lagrange interpolation on the nodes -2, -1, 0, 1, 2, 3.

    The fractional position tau lies in (0, 1]: tau = 1 lands exactly on node 1 (weights 0 except
    a 1), tau -> 0 approaches node 0. Centring the interval between nodes 0 and 1 keeps the
    interpolator symmetric, so its phase error stays small across the whole band. */
struct Lagrange6
{
    static constexpr int taps = 6;

    /** weights[n] multiplies node n - 2. */
    static void weights (double tau, float* weights) noexcept
    {
        const double p2 = tau + 2.0, p1 = tau + 1.0, z = tau, m1 = tau - 1.0, m2 = tau - 2.0, m3 = tau - 3.0;
        weights[0] = (float) (-(p1 * z * m1 * m2 * m3) / 120.0);
        weights[1] = (float) ((p2 * z * m1 * m2 * m3) / 24.0);
        weights[2] = (float) (-(p2 * p1 * m1 * m2 * m3) / 12.0);
        weights[3] = (float) ((p2 * p1 * z * m2 * m3) / 12.0);
        weights[4] = (float) (-(p2 * p1 * z * m1 * m3) / 24.0);
        weights[5] = (float) ((p2 * p1 * z * m1 * m2) / 120.0);
    }

    /** Weighted sum of six consecutive samples starting at node -2. */
    static float apply (const float* nodes, const float* weights) noexcept
    {
        return nodes[0] * weights[0] + nodes[1] * weights[1] + nodes[2] * weights[2] + nodes[3] * weights[3]
               + nodes[4] * weights[4] + nodes[5] * weights[5];
    }
};

} // namespace lab
