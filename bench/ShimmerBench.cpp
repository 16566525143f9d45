#include "BenchSupport.h"

#include "engine/ShimmerInsert.h"
#include "lab/ShimmerNode.h"

#include <cmath>
#include <random>
#include <utility>
#include <vector>

using vesprel::bench::now;

namespace
{
struct Load
{
    double total;  // seconds of CPU per second of audio, all blocks
    double median; // the same from the median block: robust against preemption on a shared machine
};

/** CPU per second of stereo audio at 48 kHz for one path and one block size. */
Load measure (const vesprel::bench::Context& ctx, bool fast, int blockSize)
{
    constexpr double fs = 48000.0;
    lab::ShimmerNode node;
    for (const auto& [name, value] : vesprel::shimmerLoopSettings)
        node.setParam (name, value);
    node.setParam ("fast", fast ? 1.0f : 0.0f);
    node.prepare ({ fs, (juce::uint32) blockSize, 2 });

    // Decaying harmonic notes with a little noise: keeps every head and regulator busy.
    juce::AudioBuffer<float> input (2, (int) fs);
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-0.01f, 0.01f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const double t = std::fmod (i / fs, 0.25);
            const double f0 = 220.0 * (1 + (i / 12000) % 3);
            input.setSample (
                c, i,
                (float) (0.3 * std::exp (-t / 0.1) * std::sin (2 * juce::MathConstants<double>::pi * f0 * t))
                    + noise (rng));
        }

    juce::AudioBuffer<float> work (2, blockSize);
    const double audioSeconds = ctx.secondsOfAudio();
    const long blocks = (long) (audioSeconds * fs / blockSize);
    vesprel::bench::BlockTimes times;
    times.reserve ((size_t) blocks);
    int readPos = 0;
    for (long b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < 2; ++c)
            work.copyFrom (c, 0, input, c, readPos, blockSize);
        readPos = (readPos + blockSize) % (input.getNumSamples() - blockSize);

        juce::dsp::AudioBlock<float> block (work);
        const double t0 = now();
        node.process (block);
        times.add (now() - t0);
    }
    const double seconds = (double) blocks * blockSize / fs;
    vesprel::bench::printLoad (std::string ("shimmer ") + (fast ? "fast path     " : "per-sample path") + " block "
                                   + std::to_string (blockSize),
                               seconds, times, blockSize / fs);
    return { times.sum() / seconds, times.median() * fs / blockSize };
}
} // namespace

// The node alone with the engine's configuration (octave voice, 2 s loop), stereo at 48 kHz.
VESPREL_BENCH ("node/shimmer")
{
    for (int blockSize : { 64, 512 })
    {
        const Load perSample = measure (ctx, false, blockSize);
        const Load fast = measure (ctx, true, blockSize);
        std::printf ("block %4d: CPU per second of stereo audio: per-sample %.2f ms, fast %.2f ms (x%.2f); "
                     "from median blocks %.2f ms, %.2f ms (x%.2f)\n",
                     blockSize, perSample.total * 1e3, fast.total * 1e3, perSample.total / fast.total,
                     perSample.median * 1e3, fast.median * 1e3, perSample.median / fast.median);
    }
}
