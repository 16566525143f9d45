// vesprel-bench: prints figures (CPU per second of audio, block-time distribution, memory);
// it never passes or fails. Run all benchmarks, or those whose names contain an argument.
//   vesprel-bench [--quick] [name-filter...]
#include "BenchSupport.h"

#include <cstring>
#include <sys/resource.h>

namespace vesprel::bench
{
std::vector<RegisteredBench>& registry()
{
    static std::vector<RegisteredBench> all;
    return all;
}

Registration::Registration (const char* name, BenchFunction fn)
{
    registry().push_back ({ name, std::move (fn) });
}
}

int main (int argc, char** argv)
{
    using namespace vesprel::bench;
    Context ctx;
    std::vector<std::string> filters;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--quick") == 0)
            ctx.quick = true;
        else
            filters.emplace_back (argv[i]);
    }

    auto benches = registry();
    std::sort (benches.begin(), benches.end(), [] (auto& a, auto& b) { return a.name < b.name; });

    for (auto& b : benches)
    {
        const bool wanted = filters.empty()
                            || std::any_of (filters.begin(), filters.end(),
                                            [&] (auto& f) { return b.name.find (f) != std::string::npos; });
        if (! wanted)
            continue;
        std::printf ("\n== %s\n", b.name.c_str());
        std::fflush (stdout);
        b.fn (ctx);
    }

    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    std::printf ("\npeak memory (resident): %.1f MiB\n", (double) usage.ru_maxrss / 1024.0);
    return 0;
}
