/*
 * Shared helpers for the shimmer tests. They configure and prepare a node the same way the engine
 * does, run buffers through it in fixed blocks, and build deterministic test signals (seeded
 * noise, sines, note-like material). They also provide measurements: single-frequency power and
 * total energy. Every generator takes its seed or parameters explicitly, so repeated runs produce
 * identical buffers.
 */
#pragma once

#include "engine/ShimmerInsert.h"
#include "lab/ShimmerNode.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace shimmertest
{

/** The configuration the engine gives the node, in the engine's order. */
inline const std::vector<std::pair<const char*, float>>& engineConfiguration()
{
    // Copied once from vesprel::shimmerLoopSettings into a function-local static, so every caller
    // gets the same pairs in the same order.
    static const std::vector<std::pair<const char*, float>> config (std::begin (vesprel::shimmerLoopSettings),
                                                                    std::end (vesprel::shimmerLoopSettings));
    return config;
}

using Overrides = std::vector<std::pair<const char*, float>>;

/** Engine configuration, then the overrides, then prepare. */
inline void configureAndPrepare (lab::ShimmerNode& node, const Overrides& overrides = {}, double fs = 48000.0,
                                 int channels = 2, int blockSize = 512)
{
    // Engine settings come first and overrides second, so an override of the same name wins.
    // Prepare runs last, because settings such as "sizemax" take effect only at prepare.
    for (const auto& [name, value] : engineConfiguration())
        node.setParam (name, value);
    for (const auto& [name, value] : overrides)
        node.setParam (name, value);
    node.prepare ({ fs, (juce::uint32) blockSize, (juce::uint32) channels });
}

/** Runs the whole buffer through the node in place, in blocks of blockSize samples. */
inline void processInBlocks (lab::ShimmerNode& node, juce::AudioBuffer<float>& buffer, int blockSize)
{
    juce::dsp::AudioBlock<float> whole (buffer);
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        // The final block is shorter when the length is not a multiple of blockSize. For 4800
        // samples in blocks of 512 there are nine full blocks and a last block of 192.
        const int len = std::min (blockSize, buffer.getNumSamples() - start);
        node.process (whole.getSubBlock ((size_t) start, (size_t) len));
    }
}

// Uniform noise in [-amplitude, amplitude] from a seeded generator. The same seed always gives the
// same buffer, and each channel continues the sequence, so channels differ.
inline juce::AudioBuffer<float> noise (int channels, int samples, float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, dist (rng));
    return b;
}

// The same sine in every channel, starting at phase zero.
inline juce::AudioBuffer<float> sine (int channels, int samples, double hz, float amplitude, double fs)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / fs));
    return b;
}

/** Notes with attacks and decays over a few partials, a little noise, different in each channel:
    close enough to music to exercise the regulators, the heads and the voices. */
inline juce::AudioBuffer<float> musicLike (int samples, double fs, unsigned seed)
{
    // The seed fixes the pitches, levels and noise, so the buffer is reproducible.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    juce::AudioBuffer<float> b (2, samples);
    // Needed because samples are added rather than set, and consecutive notes overlap.
    b.clear();
    // A new note starts every 0.35 s and lasts two note lengths, so each note overlaps the next.
    // At 48 kHz the spacing is 16800 samples.
    const int noteLength = (int) (0.35 * fs);
    for (int start = 0; start < samples; start += noteLength)
    {
        // Pitch is 110 Hz raised by a whole number of semitones from 0 to 23.
        const double f0 = 110.0 * std::pow (2.0, std::floor (unit (rng) * 24.0) / 12.0);
        const double amp = 0.05 + 0.25 * unit (rng);
        for (int c = 0; c < 2; ++c)
            for (int i = start; i < std::min (samples, start + 2 * noteLength); ++i)
            {
                const double t = (i - start) / fs;
                // A 10 ms linear attack, then an exponential decay with a 0.3 s time constant.
                const double env = std::min (1.0, t / 0.01) * std::exp (-t / 0.3);
                double v = 0.0;
                for (int h = 1; h <= 4; ++h)
                    v += std::sin (2.0 * juce::MathConstants<double>::pi * f0 * h * (1.0 + 0.001 * c) * t) / h;
                // Adds noise of at most ±0.005 to each sample.
                b.addSample (c, i, (float) (amp * env * v + 0.01 * (unit (rng) - 0.5)));
            }
    }
    return b;
}

/** Power of one frequency over a stretch of a channel (Goertzel, normalised by length). */
inline double tonePower (const float* x, int count, double hz, double fs)
{
    // Goertzel recurrence for the frequency hz. The value returned is the squared magnitude
    // divided by count squared. For a sine of amplitude A that fits whole cycles at hz, this is
    // about A²/4.
    const double coeff = 2.0 * std::cos (2.0 * juce::MathConstants<double>::pi * hz / fs);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double s0 = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / ((double) count * count);
}

// Sum of squared samples over all channels in the half-open range [from, to), not normalised by
// length.
inline double energy (const juce::AudioBuffer<float>& b, int from, int to)
{
    double e = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
            e += (double) b.getSample (c, i) * b.getSample (c, i);
    return e;
}

} // namespace shimmertest
