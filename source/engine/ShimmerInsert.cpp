/*
 * Crossfades the signal entering the insert with a loop node's output, and scales the loop by that
 * signal's running loudness. prepare must run first: it sets the smoothing rate, the K-weighting
 * sections and the storage for the largest block. process updates the loudness mean square m on
 * every sample, whether the shimmer is active or not. Below activeAmount it leaves the block as it
 * is; otherwise it resets the loop when it engages, runs the loop in place and mixes.
 */
#include "ShimmerInsert.h"

#include <cmath>
#include <cstring>

namespace vesprel
{

namespace
{
// K-weighting (the loudness weighting of broadcast meters): a high shelf and a high-pass.
constexpr double shelfOmega = 5284.078578647628; // pi * 1681.974450955533 Hz
constexpr double shelfQ = 0.7071752369554196;
constexpr double shelfVh = 1.5848647011308556;
constexpr double shelfVb = 1.2587209302325617;
constexpr double highPassOmega = 119.8061151453059; // pi * 38.13547087602444 Hz
constexpr double highPassQ = 0.5003270373238773;

// The crossfade curve: the loop enters faster than the input leaves.
constexpr float inputShare = 0.36f;
constexpr float loopScale = 0.153f;
}

void ShimmerInsert::prepare (double fs, int maxBlock)
{
    // Per-sample smoothing for the 6 s time constant: at 48000 Hz this is 1 - exp(-1/288000),
    // about 3.5e-6.
    lambda = (float) (1.0 - std::exp (-1.0 / (loudnessSeconds * fs)));

    Section s;
    {
        const double k = std::tan (shelfOmega / fs);
        const double a0 = 1.0 + k / shelfQ + k * k;
        s.b0 = (shelfVh + shelfVb * k / shelfQ + k * k) / a0;
        s.b1 = 2.0 * (k * k - shelfVh) / a0;
        s.b2 = (shelfVh - shelfVb * k / shelfQ + k * k) / a0;
        s.a1 = 2.0 * (k * k - 1.0) / a0;
        s.a2 = (1.0 - k / shelfQ + k * k) / a0;
    }
    Section h;
    {
        const double k = std::tan (highPassOmega / fs);
        const double d = 1.0 + k / highPassQ + k * k;
        h.b0 = 1.0;
        h.b1 = -2.0;
        h.b2 = 1.0;
        h.a1 = 2.0 * (k * k - 1.0) / d;
        h.a2 = (1.0 - k / highPassQ + k * k) / d;
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        shelf[ch] = s;
        highPass[ch] = h;
    }

    // The scratch length is rounded up to a multiple of four floats: maxBlock 101 gives 104, and a
    // maxBlock of 0 or less still gives 4.
    const auto size = (size_t) ((std::max (1, maxBlock) + 3) & ~3);
    for (auto& c : scratch)
        if (c.size() != size)
            c.assign (size, 0.0f);
    if (level.size() != (size_t) std::max (1, maxBlock))
        level.assign ((size_t) std::max (1, maxBlock), 0.0f);
    // This is forced false so that reset clears the scratch copies even when their size did not
    // change.
    scratchClear = false;
    reset();
}

void ShimmerInsert::reset() noexcept
{
    active = false;
    m = 0.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        shelf[ch].z1 = shelf[ch].z2 = 0.0;
        highPass[ch].z1 = highPass[ch].z2 = 0.0;
    }
    if (! scratchClear)
    {
        for (auto& c : scratch)
            std::fill (c.begin(), c.end(), 0.0f);
        scratchClear = true;
    }
}

void ShimmerInsert::weights (float a, float& t, float& u) noexcept
{
    const float rest = 1.0f - a;
    // Examples: a = 0 gives t = 1 and u = 0; a = 0.5 gives r ≈ 0.531, t ≈ 0.941 and u ≈ 6.15; a =
    // 1 gives t = 0 and u ≈ 18.2.
    const float r = std::sqrt (rest * rest + (inputShare * a) * (inputShare * a));
    t = rest / r;
    u = a / (loopScale * r);
}

void ShimmerInsert::track (const float* const* channels, int nch, int i) noexcept
{
    float q = 0.0f;
    for (int k = 0; k < nch; ++k)
    {
        const float y = highPass[k].tick (shelf[k].tick (channels[k][i]));
        q += y * y;
    }
    // Averaging over nch keeps mono and stereo on one scale; nch must be at least 1.
    q /= (float) nch;
    m += ((double) q - m) * (double) lambda;
}

void ShimmerInsert::process (const juce::dsp::AudioBlock<float>& block, int nch, float a, lab::Node& loop) noexcept
{
    const int n = (int) block.getNumSamples();
    float* io[2] = { block.getChannelPointer (0), nch > 1 ? block.getChannelPointer (1) : nullptr };

    if (a < activeAmount)
    {
        active = false;
        for (int i = 0; i < n; ++i)
            track (io, nch, i);
        // The loop is reset when it engages again; its buffers are cleared meanwhile, a little
        // per block, so that block does not clear megabytes at once.
        loop.resetAhead (n);
        return;
    }

    if (! active)
    {
        loop.reset();
        active = true;
    }

    // The loop overwrites the block, so the entering signal is kept here for both the mix and the
    // loudness.
    float* copy[2] = { scratch[0].data(), scratch[1].data() };
    for (int k = 0; k < nch; ++k)
        std::memcpy (copy[k], io[k], sizeof (float) * (size_t) n);
    scratchClear = false;

    loop.process (block.getSubsetChannelBlock (0, (size_t) nch));

    float t = 0.0f, u = 0.0f;
    weights (a, t, u);
    for (int i = 0; i < n; ++i)
    {
        track (copy, nch, i);
        // The loop gain follows the RMS loudness sqrt(m), which is updated each sample from the
        // copy, not from the loop output.
        level[(size_t) i] = (float) std::sqrt (m);
        const float loopGain = level[(size_t) i] * u;
        for (int k = 0; k < nch; ++k)
            io[k][i] = copy[k][i] * t + io[k][i] * loopGain;
    }
}

} // namespace vesprel
