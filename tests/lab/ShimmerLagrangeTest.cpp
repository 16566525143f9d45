/*
 * Checks lab::Lagrange6, which computes six weights from a fraction tau and applies them to six
 * samples. Here the samples sit at x = -2..3, so tau in (0, 1] lies between the middle pair. The
 * weights must sum to 1, a degree-five polynomial must come back within float rounding, and tau =
 * 1 must select node 3 (x = 1) exactly.
 */
#include "lab/Lagrange6.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
double quintic (double x)
{
    return 0.3 - 1.2 * x + 0.5 * x * x + 0.25 * x * x * x - 0.1 * std::pow (x, 4) + 0.02 * std::pow (x, 5);
}
} // namespace

TEST (ShimmerLagrange, ReproducesQuinticsBetweenTheMiddleNodes)
{
    float nodes[6];
    for (int n = 0; n < 6; ++n)
        nodes[n] = (float) quintic (n - 2);

    for (double tau : { 1.0, 0.999, 0.75, 0.5, 0.25, 0.01, 1e-6 })
    {
        SCOPED_TRACE (tau);
        float w[6];
        lab::Lagrange6::weights (tau, w);
        double sum = 0.0;
        for (float x : w)
            sum += x;
        EXPECT_NEAR (sum, 1.0, 1e-6);
        EXPECT_NEAR (lab::Lagrange6::apply (nodes, w), quintic (tau), 2e-5);
    }
}

TEST (ShimmerLagrange, LandsExactlyOnTheNodeAtTauOne)
{
    float w[6];
    lab::Lagrange6::weights (1.0, w);
    const float expected[6] = { 0, 0, 0, 1, 0, 0 };
    for (int n = 0; n < 6; ++n)
        EXPECT_EQ (w[n], expected[n]) << n;
}
