#pragma once

#include "lab/Node.h"

#include <utility>
#include <vector>

namespace vesprel
{

/** The loop as the insert uses it, in the order the engine sets it: one octave up, long and
    diffuse, well under its gain cap. */
inline constexpr std::pair<const char*, float> shimmerLoopSettings[] = {
    { "sizemax", 2000.0f }, { "fast", 1.0f },  { "size", 2000.0f }, { "mix", 1.0f },      { "fb", 0.995f },
    { "keep", 0.7f },       { "shim", 0.3f },  { "shim2", 0.0f },   { "semi", 12.0f },    { "semi2", 19.0f },
    { "tone", 6000.0f },    { "low", 220.0f }, { "diff", 0.5f },    { "win", 700.0f },    { "xfade", 900.0f },
    { "wide", 0.35f },      { "in", 0.08f },   { "scat", 1.0f },    { "grain", 1400.0f }, { "ceil", 0.006f },
    { "react", 4.0f },      { "crest", 8.0f }, { "hold", 0.7f },    { "feed", 1.0f },     { "feedt", 2.5f },
    { "gain", 12.0f },
};

/** Places the shimmer loop in the wet chain: a crossfade between the signal entering the insert
    and the loop output, with the loop scaled by the entering signal's loudness (a K-weighted
    mean square with a 6 s time constant, tracked whether or not the shimmer is active), so the
    transposed cloud sits at the level of the material that feeds it. */
class ShimmerInsert
{
public:
    static constexpr float activeAmount = 0.0001f;
    static constexpr double loudnessSeconds = 6.0;

    /** [preparation thread] Coefficients for fs and scratch storage for maxBlock samples. */
    void prepare (double sampleRate, int maxBlock);
    void reset() noexcept;

    /** [audio thread] In place on the block's first nch channels with amount a. */
    void process (const juce::dsp::AudioBlock<float>& block, int nch, float amount, lab::Node& loop) noexcept;

    /** Input and loop weights of the crossfade for amount a (t, u). */
    static void weights (float a, float& inputWeight, float& loopWeight) noexcept;

    double meanSquare() const noexcept { return m; }
    bool isActive() const noexcept { return active; }

private:
    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double z1 = 0.0, z2 = 0.0;
        float tick (float x) noexcept
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return (float) y;
        }
    };

    void track (const float* const* channels, int nch, int i) noexcept;

    Section shelf[2], highPass[2];
    float lambda = 0.0f;
    double m = 0.0;
    bool active = false;
    std::vector<float> scratch[2];
    std::vector<float> level;
    bool scratchClear = true;
};

} // namespace vesprel
