/*
 * Checks Pulsation's random modulation against a generator written out independently. It covers
 * the sequence after reset, the control period, the bounds and mean square of the gain for a
 * depth, bypass at depth zero, and interpolation within a period. Tests call prepare with a rate,
 * then reset, then either step the generator directly or run process with a depth over float
 * channel arrays. The gain is read back from blocks of ones.
 */
#include "engine/Pulsation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using vesprel::Pulsation;

namespace
{
/** The generator written out from its definition, independently of the engine's code. */
struct ReferenceGenerator
{
    // Xorshift32 state; each step makes twelve draws, each cut to 24 bits and scaled into [-0.5,
    // 0.5), which sum to noise with mean 0 and variance 1.
    uint32_t s = 625341585u;
    // Two state values for each of four cascaded second-order sections.
    double z[4][2] {};
    float previous = 0, current = 0;

    void step()
    {
        double x = 0;
        for (int j = 0; j < 12; ++j)
        {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            x += (double) (s >> 8) * std::ldexp (1.0, -24) - 0.5;
        }
        const double k = 0.000346041338, A1 = 1.958584247792, A2 = 0.960501583796, B1 = 1.986866735947,
                     B2 = 0.987069383436;
        double v = x;
        // Transposed direct-form sections: the even ones have numerator k, 2k, k and feedback A1,
        // A2; the odd ones numerator 1, -2, 1 and feedback B1, B2.
        for (int sec = 0; sec < 4; ++sec)
        {
            double y;
            if (sec % 2 == 0)
            {
                y = k * v + z[sec][0];
                z[sec][0] = 2 * k * v + A1 * y + z[sec][1];
                z[sec][1] = k * v - A2 * y;
            }
            else
            {
                y = v + z[sec][0];
                z[sec][0] = B1 * y - 2 * v + z[sec][1];
                z[sec][1] = v - B2 * y;
            }
            v = y;
        }
        previous = current;
        // The filtered value is scaled and squashed by tanh into (-1, 1); the last two values are
        // the ends the gain interpolates between.
        current = (float) std::tanh (v / 0.1005917 / 1.6);
    }
};
} // namespace

TEST (Pulsation, GeneratorAfterResetFollowsItsDefinition)
{
    Pulsation p;
    p.prepare (48000.0);
    p.reset();
    ReferenceGenerator ref;
    // reset must leave the generator exactly where 600 steps of the definition leave it.
    for (int i = 0; i < 600; ++i)
        ref.step();
    EXPECT_EQ (p.currentValue(), ref.current);
    EXPECT_EQ (p.previousValue(), ref.previous);
    for (int i = 0; i < 50; ++i)
    {
        p.step();
        ref.step();
        ASSERT_EQ (p.currentValue(), ref.current) << "step " << i;
    }
}

TEST (Pulsation, ControlPeriodIsATenthOfASecond)
{
    struct Row
    {
        double rate;
        int period;
    };
    for (auto r :
         { Row { 44100.0, 4410 }, Row { 48000.0, 4800 }, Row { 96000.0, 9600 }, Row { 22050.0, 2205 }, Row { 5.0, 1 } })
    {
        Pulsation p;
        p.prepare (r.rate);
        EXPECT_EQ (p.controlPeriod(), r.period) << r.rate;
    }
}

TEST (Pulsation, DepthSevenTenthsBoundsTheGain)
{
    // The gain is (1 - d (0.5 - 0.5 x)) n for a generator value x in (-1, 1), so it spans n (1 -
    // d) to n.
    const float n = Pulsation::normalisation (0.7f);
    EXPECT_NEAR (n, 1.48852f, 1.0e-5f);
    EXPECT_NEAR (n * (1.0f - 0.7f), 0.44656f, 1.0e-5f);

    // Over a long run of ones the gain stays inside [n (1 - d), n].
    Pulsation p;
    // 1000 Hz gives a 100-sample period, so 200 blocks of 1000 run 2000 generator steps.
    p.prepare (1000.0); // a short control period keeps the run short
    p.reset();
    std::vector<float> block (1000);
    float lo = 10, hi = 0;
    for (int b = 0; b < 200; ++b)
    {
        std::fill (block.begin(), block.end(), 1.0f);
        float* ch[] = { block.data() };
        p.process (ch, 1, (int) block.size(), 0.7f);
        for (float g : block)
        {
            lo = std::min (lo, g);
            hi = std::max (hi, g);
        }
    }
    EXPECT_GE (lo, n * 0.3f - 1.0e-5f);
    EXPECT_LE (hi, n + 1.0e-5f);
    EXPECT_LT (lo, 0.8f); // the troughs do happen
}

TEST (Pulsation, MeanSquaresOfGeneratorAndGain)
{
    Pulsation p;
    p.prepare (10.0); // one generator step per sample
    p.reset();
    double sumX2 = 0, sumG2 = 0;
    const int steps = 400000;
    const float d = 0.7f, n = Pulsation::normalisation (d);
    for (int i = 0; i < steps; ++i)
    {
        p.step();
        const double x = p.currentValue();
        sumX2 += x * x;
        const double g = (1.0 - d * (0.5 - 0.5 * x)) * n;
        sumG2 += g * g;
    }
    EXPECT_NEAR (sumX2 / steps, 0.2353, 0.03);
    // For d 0.7, g = n (0.65 + 0.35 x). If x averages zero, mean g² is n² × (0.4225 + 0.1225 ×
    // 0.2353) ≈ n² × 0.4513, and n = 1.48852 brings that to 1.
    EXPECT_NEAR (sumG2 / steps, 1.0, 0.05);
}

TEST (Pulsation, ZeroDepthLeavesTheSignalAloneButKeepsTime)
{
    Pulsation idle, reference;
    idle.prepare (48000.0);
    reference.prepare (48000.0);
    idle.reset();
    reference.reset();

    // At a 4800-sample period, 14417 samples start periods at 0, 4800, 9600 and 14400, hence four
    // steps.
    std::vector<float> block (4800 * 3 + 17, 0.25f);
    float* ch[] = { block.data() };
    idle.process (ch, 1, (int) block.size(), 0.0f);
    for (float v : block)
        ASSERT_EQ (v, 0.25f);

    for (int i = 0; i < 4; ++i) // four periods started: four steps
        reference.step();
    EXPECT_EQ (idle.currentValue(), reference.currentValue());
}

TEST (Pulsation, GainInterpolatesBetweenGeneratorValuesAcrossThePeriod)
{
    Pulsation p;
    p.prepare (48000.0);
    p.reset();
    std::vector<float> a (4800, 1.0f), b (4800, 1.0f);
    float* ch[] = { a.data(), b.data() };
    const float d = 0.5f;
    // One full period in one call: the step at sample 0 sets the previous and current values used
    // across the whole period.
    p.process (ch, 2, 4800, d);
    const float n = Pulsation::normalisation (d);
    for (int j : { 0, 1, 2400, 4799 })
    {
        const float x = p.previousValue() + ((float) j / 4800.0f) * (p.currentValue() - p.previousValue());
        EXPECT_FLOAT_EQ (a[(size_t) j], (1.0f - d * (0.5f - 0.5f * x)) * n) << j;
        // Both channels get the same gain, sample for sample.
        EXPECT_EQ (a[(size_t) j], b[(size_t) j]);
    }
}
