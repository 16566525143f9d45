// Spectral mask nodes: the harmonic/percussive node and the tonal mask with the engine's
// configuration in both latency modes, the two in series, and the median networks against the
// general medians they replace.
#include "BenchSupport.h"

#include "lab/FrequencyMedian.h"
#include "lab/HpssNode.h"
#include "lab/MedianNetworks.h"
#include "lab/RealFft.h"
#include "lab/SortedWindows.h"
#include "lab/TonalMaskNode.h"

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <time.h>
#include <vector>

using namespace vesprel::bench;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int channels = 2;
constexpr int hostBlocks[] = { 512, 128 };

/** Noise with a few partials: every frame does its FFTs and the masks have lines to keep. */
std::vector<std::vector<float>> programme (int n)
{
    // Fixed-seed noise plus a 220 Hz sine, whose phase is offset by the channel index in radians,
    // and a 1330 Hz sine on both channels.
    std::mt19937 rng (77);
    std::uniform_real_distribution<float> dist (-0.2f, 0.2f);
    std::vector<std::vector<float>> x (channels, std::vector<float> ((size_t) n));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
        {
            const double t = i / sampleRate;
            x[(size_t) c][(size_t) i] = dist (rng) + 0.2f * (float) std::sin (2.0 * M_PI * 220.0 * t + c)
                                        + 0.1f * (float) std::sin (2.0 * M_PI * 1330.0 * t);
        }
    return x;
}

struct Mode
{
    const char* label;
    int hpssSize, hpssLook, tonalSize;
};

// Each mode gives the harmonic/percussive size and look values and the tonal size used by
// engineHpss and engineTonal.
constexpr Mode modes[] = { { "normal", 2048, 4, 4096 }, { "short", 2048, 2, 2048 } };
constexpr int tonalOffset = 384;

using Settings = std::initializer_list<std::pair<const char*, float>>;

void setAll (lab::Node& node, Settings settings)
{
    for (auto [name, value] : settings)
        node.setParam (name, value);
}

/** The settings the engine gives the nodes before preparing them, and the macro table around vesprel 0.5. */
std::unique_ptr<lab::HpssNode> engineHpss (const Mode& m, bool fastFrames)
{
    // fastFrames changes only the "fast" parameter. The label calls the two settings "fast" and
    // "windows".
    auto node = std::make_unique<lab::HpssNode>();
    setAll (*node, { { "size", (float) m.hpssSize },
                     { "ovl", 2 },
                     { "look", (float) m.hpssLook },
                     { "kt", 9 },
                     { "tkf", 17 },
                     { "tfloor", -12 },
                     { "tk", 0 },
                     { "even", 1 },
                     { "spread", 0 },
                     { "fast", fastFrames ? 1.0f : 0.0f },
                     { "vpow", 1 },
                     { "mix", 1 } });
    return node;
}

std::unique_ptr<lab::TonalMaskNode> engineTonal (const Mode& m, float exponent)
{
    auto node = std::make_unique<lab::TonalMaskNode>();
    setAll (*node, { { "size", (float) m.tonalSize },
                     { "ovl", 2 },
                     { "even", 1 },
                     { "off", (float) tonalOffset },
                     { "spread", 0 },
                     { "k", exponent },
                     { "top", 18 },
                     { "mix", 1 } });
    return node;
}

/** Runs the nodes in series over the programme and prints the load and block times. */
void runChain (const Context& ctx, const std::string& label, const std::vector<lab::Node*>& chain, int block)
{
    // The whole programme is generated up front, so generating it is never timed.
    const auto seconds = ctx.secondsOfAudio();
    const int total = (int) (seconds * sampleRate);
    auto signal = programme (total);
    std::vector<float*> pointers;
    for (auto& ch : signal)
        pointers.push_back (ch.data());

    // Nodes made by the caller are prepared here, with the host block as the maximum size, before
    // any processing.
    for (auto* node : chain)
        node->prepare ({ sampleRate, (juce::uint32) block, (juce::uint32) channels });

    BlockTimes times;
    times.reserve ((size_t) (total / block + 1));
    // A trailing partial block is dropped. With --quick, 96000 / 512 = 187 whole blocks, so the
    // last 256 samples are skipped.
    for (int start = 0; start + block <= total; start += block)
    {
        // A view onto the programme at start, so the nodes process the signal in place and each
        // block holds fresh samples.
        juce::dsp::AudioBlock<float> audio (pointers.data(), (size_t) channels, (size_t) start, (size_t) block);
        const double t0 = threadCpuNow();
        for (auto* node : chain)
            node->process (audio);
        times.add (threadCpuNow() - t0);
    }
    // Audio length counts only the whole blocks processed, for example 187 × 512 / 48000 ≈ 1.995
    // s.
    printLoad (label, (double) (total / block * block) / sampleRate, times, block / sampleRate);
}

/** Seconds per call of fn, over enough calls to last about `budget` seconds. */
double secondsPerCall (const std::function<void()>& fn, double budget)
{
    // Runs until the budget of thread CPU has passed and at least 10 calls have been made, then
    // averages. The clock reads are part of each iteration. For example, a 2 us call over 0.5 s
    // gives about 250000 calls.
    int calls = 0;
    const double t0 = threadCpuNow();
    double elapsed = 0.0;
    while (elapsed < budget || calls < 10)
    {
        fn();
        ++calls;
        elapsed = threadCpuNow() - t0;
    }
    return elapsed / calls;
}

// The square root of an Exp(1) draw is Rayleigh-distributed with σ² = 1/2.
std::vector<float> rayleighLike (int n, std::mt19937& rng)
{
    std::exponential_distribution<float> dist (1.0f);
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = std::sqrt (dist (rng));
    return v;
}
} // namespace

VESPREL_BENCH ("node/hpss")
{
    lab::RealFft::setUseFastFft (true);
    for (const auto& m : modes)
        for (int block : hostBlocks)
            for (bool fastFrames : { false, true })
            {
                // A fresh node for every combination: 2 modes × 2 blocks × 2 frame settings = 8
                // runs.
                auto node = engineHpss (m, fastFrames);
                runChain (ctx,
                          std::string ("hpss ") + m.label + " N " + std::to_string (m.hpssSize) + " look "
                              + std::to_string (m.hpssLook) + (fastFrames ? " fast" : " windows") + " block "
                              + std::to_string (block),
                          { node.get() }, block);
            }
}

VESPREL_BENCH ("node/tonal")
{
    lab::RealFft::setUseFastFft (true);
    for (const auto& m : modes)
        for (int block : hostBlocks)
            for (float exponent : { 2.0f, 1.5f })
            {
                auto node = engineTonal (m, exponent);
                char label[128];
                std::snprintf (label, sizeof (label), "tonal %s N %d k %.1f block %d", m.label, m.tonalSize, exponent,
                               block);
                runChain (ctx, label, { node.get() }, block);
            }
}

VESPREL_BENCH ("node/hpss+tonal")
{
    lab::RealFft::setUseFastFft (true);
    for (const auto& m : modes)
        for (int block : hostBlocks)
        {
            // The series run uses the windowed frames and exponent 2 only.
            auto hpss = engineHpss (m, false);
            auto tonal = engineTonal (m, 2.0f);
            runChain (ctx, std::string ("hpss + tonal ") + m.label + " block " + std::to_string (block),
                      { hpss.get(), tonal.get() }, block);
        }
}

// The networks against the general medians they replace, on one frame of Rayleigh-like magnitudes.
VESPREL_BENCH ("node/medians")
{
    const double budget = ctx.quick ? 0.05 : 0.5;
    std::mt19937 rng (5);

    {
        const int bins = 1025, frames = lab::medians::framesOf9;
        std::vector<std::vector<float>> ring;
        std::vector<const float*> rows;
        for (int r = 0; r < frames; ++r)
            ring.push_back (rayleighLike (bins, rng));
        for (auto& r : ring)
            rows.push_back (r.data());
        std::vector<float> out ((size_t) bins);

        lab::SortedWindows windows;
        windows.prepare (bins, frames);
        // The windows are built from all the rows before timing, so each timed push starts from a
        // full window.
        windows.rebuild (rows.data(), frames);
        int slot = 0;
        const double general = secondsPerCall (
            [&]
            {
            // One frame: the oldest values leave, the same values enter again (the window stays full).
            windows.push (ring[(size_t) slot].data(), ring[(size_t) slot].data());
            windows.median (out.data());
            slot = (slot + 1) % frames;
            },
            budget);
        // Times the network over the same rows and bins as the sorted windows.
        const double network =
            secondsPerCall ([&] { lab::medians::medianOf9Rows (rows.data(), out.data(), 0, bins); }, budget);
        std::printf (
            "temporal median, 9 frames x %d bins: sorted windows %7.2f us/frame  network %7.2f us/frame  gain x%.2f\n",
            bins, general * 1e6, network * 1e6, general / network);
    }

    for (int bins : { 1025, 2049 })
    {
        const auto frame = rayleighLike (bins, rng);
        std::vector<float> out ((size_t) bins);
        lab::FrequencyMedian median;
        median.prepare (bins);
        // Width 17 is timed with runSliding and with run. The width-33 figure comes from run.
        const double sliding =
            secondsPerCall ([&] { median.runSliding (frame.data(), out.data(), 17, 0, bins); }, budget);
        const double network = secondsPerCall ([&] { median.run (frame.data(), out.data(), 17, 0, bins); }, budget);
        const double wide = secondsPerCall ([&] { median.run (frame.data(), out.data(), 33, 0, bins); }, budget);
        std::printf ("frequency median, %d bins: width 17 sliding %7.2f us  network %7.2f us  gain x%.2f;  width 33 "
                     "sliding %7.2f us\n",
                     bins, sliding * 1e6, network * 1e6, sliding / network, wide * 1e6);
    }
    // Flushed so that the medians' lines appear before main's next header.
    std::fflush (stdout);
}
