#pragma once

// Helpers shared by the decoherence node tests: running a node over whole signals, and an
// independent model of the responses the node should make.

#include "lab/DecohNode.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace decohtest
{

using Signal = std::vector<std::vector<float>>; // [channel][sample]
using Params = std::vector<std::pair<std::string, float>>;

inline std::unique_ptr<lab::DecohNode> makeNode (double fs, int channels, const Params& params, int blockSize = 256)
{
    auto node = std::make_unique<lab::DecohNode>();
    for (auto& [name, value] : params)
        node->setParam (name, value);
    node->prepare ({ fs, (juce::uint32) blockSize, (juce::uint32) channels });
    return node;
}

/** Processes `input` (modified copy returned) in blocks of `block` samples. */
inline Signal run (lab::DecohNode& node, Signal signal, int block)
{
    const int n = (int) signal[0].size();
    std::vector<float*> ptrs;
    for (auto& ch : signal)
        ptrs.push_back (ch.data());
    for (int start = 0; start < n; start += block)
    {
        const int len = std::min (block, n - start);
        juce::dsp::AudioBlock<float> b (ptrs.data(), ptrs.size(), (size_t) start, (size_t) len);
        node.process (b);
    }
    return signal;
}

inline Signal silence (int channels, int n)
{
    return Signal ((size_t) channels, std::vector<float> ((size_t) n, 0.0f));
}

inline Signal whiteNoise (int channels, int n, unsigned seed, float amplitude = 0.5f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    Signal s = silence (channels, n);
    for (auto& ch : s)
        for (auto& v : ch)
            v = dist (rng);
    return s;
}

/** The response the node makes first in a channel after reset, modelled from its definition:
    xorshift32 (13, 17, 5) noise seeded per channel, under the raised-cosine bump, unit energy. */
inline std::vector<double> modelFirstResponse (int seed, int channel, int length, float rise)
{
    std::uint32_t state = (std::uint32_t) seed * 7919u + 12345u + (std::uint32_t) (channel + 1) * 2654435769u;
    const double r = (double) rise * length;
    const double f = std::max ((double) length - r, 1.0);
    const double gain = 1.0 / std::sqrt (0.375 * length / 3.0);
    std::vector<double> h ((size_t) length);
    for (int n = 0; n < length; ++n)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const double noise = (double) (state >> 8) / 8388608.0 - 1.0;
        const double env = n < r ? 0.5 - 0.5 * std::cos (M_PI * n / r) : 0.5 + 0.5 * std::cos (M_PI * (n - r) / f);
        h[(size_t) n] = noise * env * gain;
    }
    return h;
}

inline double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += (double) x[i] * x[i];
    return std::sqrt (s / (double) std::max<size_t> (1, to - from));
}

} // namespace decohtest
