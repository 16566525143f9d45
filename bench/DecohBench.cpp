// Decoherence: one node, the two nodes in series as the engine runs them, and a peer convolver
// doing the same work (two stereo stages, each convolving with two 5.6 s noise responses).
#include "BenchSupport.h"

#include "lab/ComplexMac.h"
#include "lab/DecohNode.h"
#include "lab/RealFft.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <vector>

#if VESPREL_BENCH_WITH_ZITA
#include <sched.h>
#include <zita-convolver.h>
#endif

using namespace vesprel::bench;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int channels = 2;
// Worked example: at 48 kHz this is 288000 samples, which is 1125 blocks of 256 or 140 quanta of
// 2048.
constexpr double warmUpSeconds = 6.0; // past the 5.6 s fill-up, so every product is computed
// Every benchmark in this file crosses both partitions with all three host blocks, which gives six
// runs per configuration.
constexpr int partitions[] = { 2048, 1024 };
constexpr int hostBlocks[] = { 64, 256, 512 };

// Sums user and system CPU of the whole process, so it covers every thread, unlike threadCpuNow.
// The callers keep only the difference between two readings.
double cpuSeconds()
{
    rusage u {};
    getrusage (RUSAGE_SELF, &u);
    return (double) u.ru_utime.tv_sec + 1e-6 * (double) u.ru_utime.tv_usec + (double) u.ru_stime.tv_sec
           + 1e-6 * (double) u.ru_stime.tv_usec;
}

// Uses a fixed seed, so every run and configuration gets the same input. The channels draw from
// one generator in turn, so they differ from each other. Each channel is n samples uniform in
// [-0.5, 0.5).
std::vector<std::vector<float>> noise (int n)
{
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<std::vector<float>> x (channels, std::vector<float> ((size_t) n));
    for (auto& ch : x)
        for (auto& v : ch)
            v = dist (rng);
    return x;
}

using Setter = void (*) (lab::DecohNode&, int partition);

/** The engine's preparation of D1 and D2 at the top of the macro table (vesprel 1). */
void configureD1 (lab::DecohNode& d, int partition)
{
    // Each pair is applied in list order through setParam. Only the partition varies between
    // calls.
    for (auto [name, value] : std::initializer_list<std::pair<const char*, float>> { { "spread", 0 },
                                                                                     { "part2", 0 },
                                                                                     { "phase2", 0 },
                                                                                     { "part", (float) partition },
                                                                                     { "off", 128 },
                                                                                     { "seed", 1 },
                                                                                     { "depart", 0 },
                                                                                     { "xf", 1 },
                                                                                     { "t", 5.6f },
                                                                                     { "rise", 0.3f },
                                                                                     { "hop", 1 },
                                                                                     { "mix", 1 } })
        d.setParam (name, value);
}

// Uses the same list as configureD1, except that phase2, off and seed have other values and shift2
// is added.
void configureD2 (lab::DecohNode& d, int partition)
{
    for (auto [name, value] : std::initializer_list<std::pair<const char*, float>> { { "spread", 0 },
                                                                                     { "part2", 0 },
                                                                                     { "phase2", 2 },
                                                                                     { "shift2", 205 },
                                                                                     { "part", (float) partition },
                                                                                     { "off", 768 },
                                                                                     { "seed", 2 },
                                                                                     { "t", 5.6f },
                                                                                     { "rise", 0.3f },
                                                                                     { "hop", 1 },
                                                                                     { "depart", 0 },
                                                                                     { "xf", 1 },
                                                                                     { "mix", 1 } })
        d.setParam (name, value);
}

/** The same two stages with the second partition level at 4 P. */
void configureD1TwoLevels (lab::DecohNode& d, int partition)
{
    // Must come first: configureD1 sets part2 to 0, which would undo the line below if the order
    // were swapped.
    configureD1 (d, partition);
    // For example, P 2048 gives part2 8192.
    d.setParam ("part2", (float) (4 * partition));
}

void configureD2TwoLevels (lab::DecohNode& d, int partition)
{
    configureD2 (d, partition);
    d.setParam ("part2", (float) (4 * partition));
}

// Only four parameters are set; the others keep the node's defaults.
void configureSingle (lab::DecohNode& d, int partition)
{
    for (auto [name, value] : std::initializer_list<std::pair<const char*, float>> {
             { "part", (float) partition }, { "t", 5.6f }, { "xf", 1 }, { "mix", 1 } })
        d.setParam (name, value);
}

/** Runs the nodes in series over noise; per-block times after the warm-up. Returns CPU seconds. */
double runNodes (const std::vector<Setter>& setters, int partition, int block, double seconds, const std::string& label)
{
    // Set before any node is created or prepared, so every node is prepared with this setting
    // already in force.
    lab::RealFft::setUseFastFft (true);
    std::vector<std::unique_ptr<lab::DecohNode>> nodes;
    for (auto set : setters)
    {
        nodes.push_back (std::make_unique<lab::DecohNode>());
        set (*nodes.back(), partition);
        // Each node is configured and then prepared, in the order the setters are given. The
        // maximum block size is declared as 4 samples more than the block actually passed.
        nodes.back()->prepare ({ sampleRate, (juce::uint32) block + 4, (juce::uint32) channels });
    }

    // Integer division drops the remainder. At block 256: warm is 288000 / 256 = 1125 blocks, and
    // measured is 960000 / 256 = 3750 blocks for 20 s of audio.
    const int warm = (int) (warmUpSeconds * sampleRate) / block;
    const int measured = (int) (seconds * sampleRate) / block;
    // Only 64 blocks of input exist. Block b reads slice b % 64, so the nodes cycle through one
    // stretch of noise, for example 16384 samples at block 256.
    auto input = noise (block * 64);
    // One-block scratch per channel. The slice is copied in and the nodes process it in place, so
    // the source noise is never changed.
    std::vector<float> work[channels];
    for (auto& w : work)
        w.resize ((size_t) block);

    // Blocks by what they hold: a decoherence tick (bit 0) and how many second-level transforms
    // (bits 1-2: none, one, two or more), the work the spacing rules cannot cut finer.
    BlocksByContent blocks (
        { "neither", "tick", "L2 transform", "tick+L2 transform", "L2 transforms>=2", "tick+L2 transforms>=2" });
    blocks.reserve ((size_t) measured);
    // Takes a pointer to a DecohNode member that returns a count, and adds that count over every
    // node in the chain. Reading it before and after a block gives what the whole chain did in
    // that block.
    auto sumOver = [&nodes] (auto count)
    {
        std::uint64_t n = 0;
        for (auto& node : nodes)
            n += (node.get()->*count)();
        return n;
    };
    double cpuStart = 0.0;
    for (int b = 0; b < warm + measured; ++b)
    {
        // Process CPU starts at the first measured block. The returned figure leaves out the
        // warm-up but includes the copies and counter reads of the measured blocks.
        if (b == warm)
            cpuStart = cpuSeconds();
        const size_t offset = (size_t) (b % 64) * (size_t) block;
        for (int c = 0; c < channels; ++c)
            std::copy (input[(size_t) c].begin() + (long) offset, input[(size_t) c].begin() + (long) offset + block,
                       work[c].begin());
        float* ptrs[channels] = { work[0].data(), work[1].data() };
        juce::dsp::AudioBlock<float> audio (ptrs, channels, (size_t) block);

        // Both counters are read before t0 and after dt, so their cost stays out of the block
        // time.
        const auto ticksBefore = sumOver (&lab::DecohNode::tickCount);
        const auto transformsBefore = sumOver (&lab::DecohNode::secondLevelTransformCount);
        // Only the calling thread's CPU is timed, unlike cpuStart, which covers the whole process.
        const double t0 = threadCpuNow();
        for (auto& n : nodes)
            n->process (audio);
        const double dt = threadCpuNow() - t0;
        // Warm-up blocks are processed in full but never recorded.
        if (b >= warm)
        {
            const auto transforms = sumOver (&lab::DecohNode::secondLevelTransformCount) - transformsBefore;
            // Bit 0 is set if any node ticked. The transform count is capped at 2 and doubled, so
            // the index matches the names list. For example, a tick plus three transforms gives 1
            // + 2 × 2 = 5, "tick+L2 transforms>=2", and one transform with no tick gives 2.
            const int content = (sumOver (&lab::DecohNode::tickCount) != ticksBefore ? 1 : 0)
                                + 2 * (int) std::min<std::uint64_t> (transforms, 2);
            blocks.add (dt, content);
        }
    }
    const double cpu = cpuSeconds() - cpuStart;
    // Audio length is measured × block / rate, for example 3750 × 256 / 48000 = 20 s. The block
    // length shown is 256 / 48000, about 5.33 ms.
    printLoad (label, (double) measured * block / sampleRate, blocks.times(), block / sampleRate);
    // Without spread the tick's own transforms stay in its block, and a second-level transform is
    // one step: the worst blocks are those holding one or both.
    blocks.print();
    // Process CPU is returned so that the chain benchmark can divide it by the convolver's figure.
    return cpu;
}

#if VESPREL_BENCH_WITH_ZITA
/** Two stereo stages in series, each convolving each channel with two different 5.6 s noise
    responses (the two crossfaded responses of a decoherence node): eight convolutions. Minimum
    partition P, maximum 8192, vector mode. CPU over all of the convolver's threads. */
double runZita (int partition, double seconds)
{
    // 5.6 × 48000 = 268800 samples per response.
    const int length = (int) (5.6 * sampleRate);
    // Uses its own seed, separate from the input noise. The response is redrawn before each of the
    // eight loads, so no two responses are equal.
    std::mt19937 rng (99);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> response ((size_t) length);

    std::unique_ptr<Convproc> stages[2];
    for (auto& stage : stages)
    {
        stage = std::make_unique<Convproc>();
        stage->set_options (Convproc::OPT_VECTOR_MODE);
        // A failed configure returns 0, which the caller reads as no result and prints no ratio
        // for.
        if (stage->configure (channels, 2 * channels, (uint32_t) length, (uint32_t) partition, (uint32_t) partition,
                              8192, 0.5f)
            != 0)
        {
            std::printf ("zita-convolver: configure failed at P = %d\n", partition);
            return 0.0;
        }
        // Input channel c feeds outputs 2c and 2c + 1, each with its own response scaled to within
        // ±0.001.
        for (int c = 0; c < channels; ++c)
            for (int r = 0; r < 2; ++r)
            {
                for (auto& v : response)
                    v = dist (rng) * 0.001f;
                stage->impdata_create ((uint32_t) c, (uint32_t) (2 * c + r), 1, response.data(), 0, length);
            }
        // Starts the stage's processing. It is ended by stop_process and cleanup after the loop.
        stage->start_process (0, SCHED_OTHER);
    }

    auto input = noise (partition * 64);
    // One iteration is one quantum of P samples. At P 2048: warm = 288000 / 2048 = 140, and
    // measured = 960000 / 2048 = 468 for 20 s.
    const int warm = (int) (warmUpSeconds * sampleRate) / partition;
    const int measured = (int) (seconds * sampleRate) / partition;
    std::vector<float> buf[channels];
    for (auto& b : buf)
        b.resize ((size_t) partition);

    double cpuStart = 0.0;
    BlockTimes times;
    for (int b = 0; b < warm + measured; ++b)
    {
        if (b == warm)
            cpuStart = cpuSeconds();
        const size_t offset = (size_t) (b % 64) * (size_t) partition;
        for (int c = 0; c < channels; ++c)
            std::copy (input[(size_t) c].begin() + (long) offset, input[(size_t) c].begin() + (long) offset + partition,
                       buf[c].begin());
        // Wall-clock time, not thread CPU, because part of the work runs on the convolver's own
        // threads.
        const double t0 = now();
        // buf is overwritten with stage one's output before stage two reads it, so the two stages
        // run in series like D1 + D2.
        for (auto& stage : stages)
        {
            for (int c = 0; c < channels; ++c)
                std::copy (buf[c].begin(), buf[c].end(), stage->inpdata ((uint32_t) c));
            stage->process (true); // offline: wait for the background partitions, so all work is counted
            for (int c = 0; c < channels; ++c)
            {
                // The channel's two convolved outputs are summed and scaled by 0.7071, and the
                // result replaces the channel's input for the next stage.
                const float* a = stage->outdata ((uint32_t) (2 * c));
                const float* r = stage->outdata ((uint32_t) (2 * c + 1));
                for (int i = 0; i < partition; ++i)
                    buf[c][(size_t) i] = 0.7071f * (a[i] + r[i]);
            }
        }
        if (b >= warm)
            times.add (now() - t0);
    }
    // rusage counts every thread of the process, including the convolver's background threads.
    const double cpu = cpuSeconds() - cpuStart;
    for (auto& stage : stages)
    {
        stage->stop_process();
        stage->cleanup();
    }
    const double audio = (double) measured * partition / sampleRate;
    std::printf ("%-58s cpu %7.3f %% (all threads, rusage)  wall per quantum median %8.2f us  p99 %8.2f us\n",
                 ("zita-convolver 2 stages x 4 convolutions, P = " + std::to_string (partition)).c_str(),
                 100.0 * cpu / audio, times.median() * 1e6, times.p99() * 1e6);
    return cpu;
}
#endif
} // namespace

VESPREL_BENCH ("node/decoh")
{
    // Reports which multiply-add kernel was selected, since the figures below depend on it.
    std::printf ("multiply-add kernel: %s\n", lab::cmac::bestKernelUsesAvx2() ? "AVX2/FMA clone" : "baseline");
    // One node per run over every partition and host block: six runs in all.
    const double seconds = ctx.secondsOfAudio();
    for (int p : partitions)
        for (int block : hostBlocks)
            runNodes ({ configureSingle }, p, block, seconds,
                      "one node, stereo, t 5.6, xf 1, P " + std::to_string (p) + ", block " + std::to_string (block));
}

// For each partition, the one-level chain and the two-level chain both run at every host block.
// Only the block-256 figures feed the ratios against the convolver.
VESPREL_BENCH ("node/decoh-chain")
{
    const double seconds = ctx.secondsOfAudio();
    for (int p : partitions)
    {
        double chainCpu = 0.0, twoLevelCpu = 0.0;
        for (int block : hostBlocks)
        {
            // one level and two levels alternate, so that a busy machine weighs on both alike
            const double cpu = runNodes ({ configureD1, configureD2 }, p, block, seconds,
                                         "D1 + D2, P " + std::to_string (p) + ", block " + std::to_string (block));
            const double cpu2 = runNodes ({ configureD1TwoLevels, configureD2TwoLevels }, p, block, seconds,
                                          "D1 + D2, part2 " + std::to_string (4 * p) + ", P " + std::to_string (p)
                                              + ", block " + std::to_string (block));
            if (block == 256)
            {
                chainCpu = cpu;
                twoLevelCpu = cpu2;
            }
        }
#if VESPREL_BENCH_WITH_ZITA
        const double zitaCpu = runZita (p, seconds);
        // Zero means configure failed, so no ratio is printed and nothing is divided by it.
        if (zitaCpu > 0.0)
        {
            std::printf ("ratio D1 + D2 (block 256) / zita-convolver at P = %d: %.2f\n", p, chainCpu / zitaCpu);
            std::printf ("ratio D1 + D2 two levels (block 256) / zita-convolver at P = %d: %.2f\n", p,
                         twoLevelCpu / zitaCpu);
        }
#endif
    }
}

// A live change of "t" that brings the renewal of a long response forward: the second level
// catches its state up within a partition. The worst blocks in the 3 s after the change against
// the worst of the steady seconds before it (one node, stereo, two levels of 4 P, xf 1).
VESPREL_BENCH ("node/decoh-live")
{
    lab::RealFft::setUseFastFft (true);
    struct Case
    {
        double rate;
        int partition, block;
    };
    // The 96 kHz case doubles the partition, which keeps it the same length in time: 4096 / 96000
    // = 2048 / 48000, about 42.7 ms.
    for (const auto& c : { Case { 48000.0, 2048, 512 }, Case { 48000.0, 2048, 64 }, Case { 96000.0, 4096, 64 } })
    {
        BlockTimes before, after;
        std::uint64_t catchUps = 0;
        // Three takes, or one with --quick, each on a fresh node. The before and after figures
        // pool the blocks of all takes.
        for (int take = 0; take < (ctx.quick ? 1 : 3); ++take)
        {
            lab::DecohNode node;
            for (auto [name, value] :
                 std::initializer_list<std::pair<const char*, float>> { { "part", (float) c.partition },
                                                                        { "part2", (float) (4 * c.partition) },
                                                                        { "t", 2.8f },
                                                                        { "xf", 1 },
                                                                        { "hop", 0.9f },
                                                                        { "mix", 1 } })
                node.setParam (name, value);
            node.prepare ({ c.rate, (juce::uint32) c.block + 4, (juce::uint32) channels });
            auto input = noise (c.block * 64);
            std::vector<float> work[channels];
            for (auto& w : work)
                w.resize ((size_t) c.block);
            // the change comes at a different place of the partition in each take
            const int changeAt = (int) ((8.0 + 0.37 * take) * c.rate) / c.block;
            // Runs 3 s past the change. For example, 144000 / 512 = 281 more blocks, so end = 1031
            // in take 0.
            const int end = changeAt + (int) (3.0 * c.rate) / c.block;
            for (int b = 0; b < end; ++b)
            {
                if (b == changeAt)
                    node.setParam ("t", 5.6f);
                for (int ch = 0; ch < channels; ++ch)
                    std::copy_n (input[(size_t) ch].begin() + (long) (b % 64) * c.block, c.block, work[ch].begin());
                float* ptrs[channels] = { work[0].data(), work[1].data() };
                juce::dsp::AudioBlock<float> audio (ptrs, channels, (size_t) c.block);
                const double t0 = threadCpuNow();
                node.process (audio);
                const double dt = threadCpuNow() - t0;
                // The change block and all later ones go to after. Before keeps only blocks
                // starting beyond 2 s of audio. At 48 kHz, block 512, that is b ≥ 188, since 188 ×
                // 512 = 96256 > 96000.
                if (b >= changeAt)
                    after.add (dt);
                else if (b * c.block > 2 * c.rate)
                    before.add (dt);
            }
            // Catch-up counts are summed over the takes, like the block times.
            catchUps += node.secondLevelCatchUpCount();
        }
        std::printf ("live t 2.8 -> 5.6 s, %.0f Hz, P %d, block %4d: worst block before %7.1f us, after %7.1f us "
                     "(p99 %6.1f / %6.1f us), %llu catch-ups\n",
                     c.rate, c.partition, c.block, before.max() * 1e6, after.max() * 1e6, before.p99() * 1e6,
                     after.p99() * 1e6, (unsigned long long) catchUps);
    }
}
