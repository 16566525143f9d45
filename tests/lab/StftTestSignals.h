#pragma once

// Signals and a block runner shared by the STFT mask node tests.

#include "lab/Node.h"
#include "lab/RealFft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace stfttest
{

using Channels = std::vector<std::vector<float>>;

constexpr double sampleRate = 48000.0;

inline std::vector<float> whiteNoise (int length, unsigned seed, float amplitude = 0.5f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> x ((size_t) length);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

inline std::vector<float> sine (int length, double frequency, float amplitude)
{
    std::vector<float> x ((size_t) length);
    for (int i = 0; i < length; ++i)
        x[(size_t) i] =
            amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate);
    return x;
}

inline std::vector<float> added (std::vector<float> a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];
    return a;
}

/** Two channels of independent noise: a signal with content in every bin and every frame. */
inline Channels stereoNoise (int length, unsigned seed)
{
    return { whiteNoise (length, seed), whiteNoise (length, seed + 1) };
}

/** Prepares on the framework's FFT whatever an earlier test left the process-wide switch at: the
    FFTW path is covered by the transform's own tests, and its planning would dominate these runs. */
inline void prepareNode (lab::Node& node, int channels, int maxBlock = 512)
{
    lab::RealFft::setUseFastFft (false);
    node.prepare ({ sampleRate, (juce::uint32) maxBlock, (juce::uint32) channels });
}

/** Runs the signal through the node in blocks of blockSize (the last one shorter). */
inline Channels runNode (lab::Node& node, Channels signal, int blockSize)
{
    const int length = (int) signal[0].size();
    std::vector<float*> pointers;
    for (auto& ch : signal)
        pointers.push_back (ch.data());

    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min (blockSize, length - start);
        juce::dsp::AudioBlock<float> block (pointers.data(), pointers.size(), (size_t) start, (size_t) n);
        node.process (block);
    }
    return signal;
}

/** Largest |out[i] - in[i - delay]| (input before 0 reads as 0). */
inline float largestDelayError (const std::vector<float>& out, const std::vector<float>& in, int delay)
{
    float worst = 0.0f;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const float expected = (int) i >= delay ? in[i - (size_t) delay] : 0.0f;
        worst = std::max (worst, std::abs (out[i] - expected));
    }
    return worst;
}

inline double energy (const std::vector<float>& x, size_t begin, size_t end)
{
    double sum = 0.0;
    for (size_t i = begin; i < std::min (end, x.size()); ++i)
        sum += (double) x[i] * x[i];
    return sum;
}

inline float medianOf (std::vector<float> v)
{
    std::nth_element (v.begin(), v.begin() + (long) (v.size() / 2), v.end());
    return v[v.size() / 2];
}

} // namespace stfttest
