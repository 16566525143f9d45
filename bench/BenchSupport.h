#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace vesprel::bench
{

/** Options every benchmark sees. */
struct Context
{
    bool quick = false; // shorter runs (used by the test command to check the benchmark still runs)
    double secondsOfAudio() const { return quick ? 2.0 : 20.0; }
};

using BenchFunction = std::function<void (const Context&)>;

/** Benchmarks register themselves at static initialisation; main runs them by name order. */
struct Registration
{
    Registration (const char* name, BenchFunction fn);
};

struct RegisteredBench
{
    std::string name;
    BenchFunction fn;
};

std::vector<RegisteredBench>& registry();

inline double now()
{
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double> (clock::now().time_since_epoch()).count();
}

/** CPU time of the calling thread, in seconds. Block times are measured with it, so that other
    processes taking the core do not inflate them on a busy machine. */
inline double threadCpuNow()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

/** Per-block processing times and the figures printed for them. */
class BlockTimes
{
public:
    void reserve (size_t n) { seconds.reserve (n); }
    void add (double s)
    {
        seconds.push_back (s);
        total += s;
    }
    double sum() const { return total; }
    size_t count() const { return seconds.size(); }

    double quantile (double q) const
    {
        if (seconds.empty())
            return 0.0;
        auto sorted = seconds;
        const auto k = (size_t) std::min ((double) (sorted.size() - 1), q * (double) (sorted.size() - 1) + 0.5);
        std::nth_element (sorted.begin(), sorted.begin() + (long) k, sorted.end());
        return sorted[k];
    }

    double median() const { return quantile (0.5); }
    double p99() const { return quantile (0.99); }
    double max() const { return seconds.empty() ? 0.0 : *std::max_element (seconds.begin(), seconds.end()); }
    double at (size_t i) const { return seconds[i]; }

private:
    std::vector<double> seconds;
    double total = 0.0;
};

/** Block times sorted by what each block holds (a spectral frame, a tick, a transform...): the
    figures of each kind, and what the blocks above the run's p99 hold, which names the work that
    makes the worst blocks. */
class BlocksByContent
{
public:
    explicit BlocksByContent (std::vector<const char*> kindNames)
        : names (std::move (kindNames)),
          byKind (names.size())
    {
    }

    void reserve (size_t n)
    {
        all.reserve (n);
        kinds.reserve (n);
    }

    void add (double s, int kind)
    {
        all.add (s);
        byKind[(size_t) kind].add (s);
        kinds.push_back (kind);
    }

    const BlockTimes& times() const { return all; }

    /** Two lines under a printLoad() line; kinds without blocks are left out. */
    void print() const
    {
        std::printf ("%-58s p99 / median %5.2f; blocks (count, median, p99, max us):", "",
                     all.p99() / std::max (1e-12, all.median()));
        for (size_t k = 0; k < names.size(); ++k)
            if (byKind[k].count() > 0)
                std::printf ("  %s %zu, %.0f, %.0f, %.0f", names[k], byKind[k].count(), byKind[k].median() * 1e6,
                             byKind[k].p99() * 1e6, byKind[k].max() * 1e6);

        const double p99 = all.p99();
        std::vector<int> above (names.size(), 0);
        for (size_t i = 0; i < kinds.size(); ++i)
            if (all.at (i) > p99)
                ++above[(size_t) kinds[i]];
        std::printf ("\n%-58s blocks above the p99:", "");
        for (size_t k = 0; k < names.size(); ++k)
            if (above[k] > 0)
                std::printf ("  %s %d", names[k], above[k]);
        std::printf ("\n");
    }

private:
    std::vector<const char*> names;
    std::vector<BlockTimes> byKind;
    BlockTimes all;
    std::vector<int> kinds;
};

/** One result line: CPU % of one core at real time, the real-time factor and the block times. */
inline void printLoad (const std::string& label, double audioSeconds, const BlockTimes& times, double blockSeconds)
{
    const double cpu = 100.0 * times.sum() / audioSeconds;
    std::printf ("%-58s cpu %7.3f %%  rt x%8.1f  block median %8.2f us  p99 %8.2f us  max %9.2f us  (block %.2f ms)\n",
                 label.c_str(), cpu, audioSeconds / std::max (1e-12, times.sum()), times.median() * 1e6,
                 times.p99() * 1e6, times.max() * 1e6, blockSeconds * 1e3);
    std::fflush (stdout);
}

} // namespace vesprel::bench

#define VESPREL_BENCH_CONCAT2(a, b) a##b
#define VESPREL_BENCH_CONCAT(a, b) VESPREL_BENCH_CONCAT2 (a, b)
/** VESPREL_BENCH ("name") { ... body using ctx ... } */
#define VESPREL_BENCH(benchName)                                                                                       \
    static void VESPREL_BENCH_CONCAT (benchBody_, __LINE__) (const ::vesprel::bench::Context& ctx);                    \
    static ::vesprel::bench::Registration VESPREL_BENCH_CONCAT (benchReg_, __LINE__) (                                 \
        benchName, VESPREL_BENCH_CONCAT (benchBody_, __LINE__));                                                       \
    static void VESPREL_BENCH_CONCAT (benchBody_, __LINE__) (const ::vesprel::bench::Context& ctx)
