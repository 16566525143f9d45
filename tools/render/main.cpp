// vesprel-render: renders audio files through Vesprel without a host.
#include "Renderer.h"
#include "plugin/UserPresets.h"

#include <cstdio>
#include <unistd.h>

namespace
{
    /** A progress bar on standard error, only when it is a terminal. */
    class ProgressBar
    {
    public:
        ProgressBar() : enabled (isatty (STDERR_FILENO) == 1) {}

        void operator() (double fraction)
        {
            if (! enabled)
                return;
            const int percent = (int) (fraction * 100.0);
            if (percent == lastPercent)
                return;
            lastPercent = percent;
            constexpr int width = 40;
            const int filled = percent * width / 100;
            std::fprintf (stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                          width - filled, "", percent);
            if (percent >= 100)
                std::fprintf (stderr, "\n");
            std::fflush (stderr);
        }

    private:
        bool enabled;
        int lastPercent = -1;
    };
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto program = juce::File (juce::String::fromUTF8 (argv[0])).getFileName();
    const auto parsed = vesprel::render::parseArguments (args);
    if (parsed.helpRequested)
    {
        std::printf ("%s", vesprel::render::usageText (program).toRawUTF8());
        return 0;
    }
    if (parsed.error.isNotEmpty())
    {
        std::fprintf (stderr, "%s: %s\n%s", program.toRawUTF8(), parsed.error.toRawUTF8(),
                      vesprel::render::usageText (program).toRawUTF8());
        return 2;
    }

    ProgressBar bar;
    const auto result = vesprel::render::renderFile (parsed.options, vesprel::readUserPresets(), [&bar] (double f) { bar (f); });
    if (! result.ok)
    {
        std::fprintf (stderr, "%s: %s\n", program.toRawUTF8(), result.error.toRawUTF8());
        return 1;
    }

    std::printf ("rendered %lld frames at %.0f Hz, %d channel(s), latency %d samples removed -> %s\n",
                 (long long) result.framesWritten, result.sampleRate, result.channels, result.latencySamples,
                 parsed.options.output.getFullPathName().toRawUTF8());
    return 0;
}
