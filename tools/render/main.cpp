// vesprel-render: renders audio files through Vesprel without a host.
#include "Batch.h"
#include "plugin/UserPresets.h"
#include "plugin/VesprelProcessor.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
using namespace vesprel::render;

// Holds the number of the signal received, or 0 if none. It is a volatile sig_atomic_t because
// that is the type a signal handler may write, and the main loop polls it.
volatile std::sig_atomic_t interruptedBy = 0;

/** Ctrl-C or a kill: the renders stop at their next block and remove their temporary files,
    which dying at once would leave beside the outputs. A second signal ends at once. */
void onInterrupt (int signal)
{
    // _Exit skips destructors and atexit handlers. 128 + signal is the shell's usual status for a
    // death by signal.
    if (interruptedBy != 0)
        std::_Exit (128 + signal);
    interruptedBy = signal;
}

juce::String clock (double seconds)
{
    // Rounds up to whole seconds and treats negative values as 0, so 125.2 s becomes 126 and shows
    // as "2:06".
    const auto s = (int) std::ceil (std::max (seconds, 0.0));
    return juce::String (s / 60) + ":" + juce::String (s % 60).paddedLeft ('0', 2);
}

/** One line per running job on standard error, redrawn in place; only on a terminal. The
    lines are taken away before anything else is printed, so they never mix with the summary. */
class ProgressLines
{
public:
    // Escape sequences are only useful on a terminal; when standard error goes to a file, nothing
    // is drawn.
    explicit ProgressLines (bool wanted)
        : enabled (wanted && isatty (STDERR_FILENO) == 1)
    {
    }

    void clear()
    {
        if (shown > 0)
            std::fprintf (stderr, "\x1b[%dA\x1b[J", shown);
        shown = 0;
        std::fflush (stderr);
    }

    void draw (const Batch& batch)
    {
        if (! enabled)
            return;
        clear();
        // The name gives way first on a narrow terminal: the figures need 37 columns.
        const int nameWidth = juce::jlimit (8, 36, columns() - 38);
        for (const auto& r : batch.running())
        {
            auto name = batch.job (r.index).input.getFileName();
            if (name.length() > nameWidth)
                name = name.substring (0, nameWidth - 1) + "~";
            name = name.paddedRight (' ', nameWidth);
            // With no wall time or audio yet there is no speed to divide by.
            if (r.wallSeconds <= 0.0 || r.audioSeconds <= 0.0)
            {
                show (name + " preparing");
                continue;
            }
            const double speed = r.audioSeconds / r.wallSeconds;
            // The remaining time assumes the current pace holds. A fraction of 0.25 after 10 s of
            // wall time gives 10 × 3 = 30 s, shown as "0:30".
            const double left = r.fraction > 0.0 ? r.wallSeconds * (1.0 / r.fraction - 1.0) : 0.0;
            show (juce::String::formatted ("%s %3d%%  %6.1fx real time  %s left", name.toRawUTF8(),
                                           (int) (r.fraction * 100.0), speed, clock (left).toRawUTF8()));
        }
        std::fflush (stderr);
    }

private:
    /** One line, cut to the terminal's width: a wrapped line would throw out the count of
        lines that clear() moves back over. */
    static int columns()
    {
        winsize size {};
        // The ioctl fails when standard error is not a terminal, which gives 80 columns. ws_col
        // must be above 1 so that the width passed to substring stays positive.
        return ioctl (STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? (int) size.ws_col : 80;
    }

    void show (juce::String line)
    {
        // One column is left free so that the cursor does not wrap at the terminal's edge.
        line = line.substring (0, columns() - 1);
        std::fprintf (stderr, "%s\n", line.toRawUTF8());
        ++shown;
    }

    bool enabled;
    int shown = 0;
};

void printSummary (const Batch& batch, size_t i, const juce::String& program)
{
    const auto& r = batch.result (i);
    if (! r.ok)
    {
        std::fprintf (stderr, "%s: %s\n", program.toRawUTF8(), r.error.toRawUTF8());
        return;
    }
    // With 96000 frames written from a 48000-frame input at 48000 Hz, the tail is 1.00 s.
    const double tail = (double) (r.framesWritten - r.inputFrames) / r.sampleRate;
    std::printf ("rendered %lld frames at %.0f Hz, %d channel(s), tail %.2f s, latency %d samples removed, "
                 "%.1fx real time -> %s\n",
                 (long long) r.framesWritten, r.sampleRate, r.channels, tail, r.latencySamples,
                 batch.wallSeconds (i) > 0.0 ? (double) r.framesWritten / r.sampleRate / batch.wallSeconds (i) : 0.0,
                 batch.job (i).output.getFullPathName().toRawUTF8());
    std::fflush (stdout);
}
}

int main (int argc, char** argv)
{
    // JUCE is set up for the whole run, before any JUCE object that needs it is made.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto program = juce::File (juce::String::fromUTF8 (argv[0])).getFileName();
    const auto parsed = parseArguments (args);
    // Help and version are answered before the parse error is looked at.
    if (parsed.helpRequested)
    {
        std::printf ("%s", usageText (program).toRawUTF8());
        return 0;
    }
    if (parsed.versionRequested)
    {
        std::printf ("%s %s\n", program.toRawUTF8(), vesprel::VesprelProcessor::pluginVersion);
        return 0;
    }
    if (parsed.error.isNotEmpty())
    {
        std::fprintf (stderr, "%s: %s\n%s", program.toRawUTF8(), parsed.error.toRawUTF8(),
                      usageText (program).toRawUTF8());
        // The exit status is 2 for bad arguments, 1 for failed renders or folders, and 128 +
        // signal when interrupted.
        return 2;
    }

    // User presets are read before listing, so --list-presets shows them as well.
    const auto userPresets = vesprel::readUserPresets();
    if (parsed.listPresetsRequested)
    {
        for (const auto& name : presetNames (userPresets))
            std::printf ("%s\n", name.toRawUTF8());
        return 0;
    }

    const auto& options = parsed.options;
    const auto resolved = resolveSettings (options, userPresets);
    if (resolved.error.isNotEmpty())
    {
        std::fprintf (stderr, "%s: %s\n", program.toRawUTF8(), resolved.error.toRawUTF8());
        return 2;
    }

    // An output folder is given only in the batch form; it is created here if it does not exist.
    if (options.outDir != juce::File() && ! options.outDir.isDirectory() && ! options.outDir.createDirectory())
    {
        std::fprintf (stderr, "%s: cannot make the output folder: %s\n", program.toRawUTF8(),
                      options.outDir.getFullPathName().toRawUTF8());
        return 1;
    }

    // Handlers are installed only now, just before rendering starts; until then a signal ends the
    // program at once.
    std::signal (SIGINT, onInterrupt);
    std::signal (SIGTERM, onInterrupt);
    std::signal (SIGHUP, onInterrupt);

    const int threads = options.jobs > 0 ? options.jobs : juce::SystemStats::getNumCpus();
    Batch batch (planJobs (options), resolved.settings, options.tailSeconds, options.blockSize, threads);
    ProgressLines lines (! options.quiet);

    size_t failed = 0;
    while (! batch.allFinished())
    {
        if (interruptedBy != 0)
            batch.stopAll();
        // Results are printed as jobs finish, not in input order, and the progress lines are
        // removed before any of them.
        const auto finished = batch.takeFinished (250);
        if (! finished.empty())
            lines.clear();
        for (auto i : finished)
        {
            printSummary (batch, i, program);
            failed += batch.result (i).ok ? 0 : 1;
        }
        lines.draw (batch);
    }
    // Collects the jobs that finished after the last takeFinished but before allFinished turned
    // true.
    for (auto i : batch.takeFinished (0))
    {
        lines.clear();
        printSummary (batch, i, program);
        failed += batch.result (i).ok ? 0 : 1;
    }
    lines.clear();

    // An interrupted run returns here without printing the totals line.
    if (interruptedBy != 0)
        return 128 + interruptedBy;
    if (batch.size() > 1)
        std::printf ("%zu of %zu files rendered%s\n", batch.size() - failed, batch.size(),
                     failed > 0 ? (", " + juce::String ((int) failed) + " failed").toRawUTF8() : "");
    return failed == 0 ? 0 : 1;
}
