/*
 * Turns the command line into render options, and the options into work. parseArguments reads
 * flags and positional paths. planJobs derives one job per input, with its output path, format,
 * bit depth and any per-job error. resolveSettings converts the chosen preset plus the --set
 * overrides into normalised parameter values with their indices. presetNames lists factory
 * presets, then user presets. parseArguments and resolveSettings stop at the first error and
 * return it as text in their result.
 */
#include "RenderOptions.h"

#include "plugin/FactoryPresets.h"
#include "plugin/Parameters.h"

namespace vesprel::render
{

namespace
{
// Accepts only text that strtod reads to its end and that gives a finite number. " 2.5 " gives
// 2.5, while "2.5x", "", "inf" and "nan" are refused.
std::optional<double> strictNumber (const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty())
        return std::nullopt;
    const auto* start = t.toRawUTF8();
    char* end = nullptr;
    const double v = std::strtod (start, &end);
    if (end == start || *end != '\0' || ! std::isfinite (v))
        return std::nullopt;
    return v;
}

/** A preset values object applied as the editor does: every preset parameter gets the
    preset's value, or its default when the preset does not name it. */
void addPreset (const juce::var& values, const std::vector<std::unique_ptr<juce::RangedAudioParameter>>& params,
                std::vector<ParameterSetting>& out)
{
    // The outer loop follows presetParameterIds, so settings come out in that order, each with its
    // parameter's index in params.
    for (const char* id : presetParameterIds)
    {
        for (size_t i = 0; i < params.size(); ++i)
        {
            auto& p = *params[i];
            if (p.getParameterID() != id)
                continue;
            const juce::Identifier key (id);
            // Preset values are in the parameter's own units; they are clamped to its range, then
            // normalised, so a value above the range's end becomes 1.
            const float normalised = values.hasProperty (key) ? p.convertTo0to1 ((float) juce::jlimit (
                                         (double) p.getNormalisableRange().start, (double) p.getNormalisableRange().end,
                                         (double) values[key]))
                                                              : p.getDefaultValue();
            out.push_back ({ (int) i, id, normalised });
        }
    }
}
}

std::optional<OutputFormat> outputFormatNamed (const juce::String& name)
{
    // The match ignores case, so "WAV" and "Flac" are accepted.
    if (name.equalsIgnoreCase ("wav"))
        return OutputFormat::wav;
    if (name.equalsIgnoreCase ("flac"))
        return OutputFormat::flac;
    return std::nullopt;
}

juce::String usageText (const juce::String& programName)
{
    const auto pad = juce::String::repeatedString (" ", programName.length());
    return "usage: " + programName
           + " INPUT OUTPUT [options]\n"
             "       "
           + programName
           + " INPUT... --out-dir DIR [options]\n"
             "       "
           + programName
           + " --list-presets | --version | --help\n"
             "  Renders audio files through Vesprel. Each output keeps its input's sample rate and channel\n"
             "  count (mono or stereo), lines up with the input (the latency removed) and lasts as long as\n"
             "  the input plus the tail. Reads WAV, AIFF, FLAC, Ogg Vorbis, Opus and MP3; writes WAV or FLAC.\n"
             "  --out-dir DIR        one output per INPUT in DIR, with the input's base name\n"
             "  --format wav|flac    output format (default: OUTPUT's extension; with --out-dir, wav)\n"
             "  --bits 16|24|32      WAV: 16, 24 or 32 (float, the default); FLAC: 16 or 24 (the default)\n"
             "  --preset NAME        a factory or user preset (default: Init; see --list-presets)\n"
             "  --set ID=VALUE       a parameter in its own units (Hz for the cut-offs, 0/1 for switches,\n"
             "                       the choice index for latence, fondu, depart); applied after the preset\n"
             "  --tail auto|SECONDS  output after the input ends; auto (the default) stops once the output\n"
             "                       has stayed below -90 dBFS for one second, at most 60 s\n"
             "  --jobs N             files rendered at once, each by its own instance (default: one per core)\n"
             "  --block SAMPLES      processing block size (default 512)\n"
             "  --quiet              no progress lines (they are shown only when standard error is a terminal)\n"
             "  --list-presets       the factory presets, then the user's, one name per line\n"
             "  --version            the version\n"
             "  Exit status: 0 when every file was rendered, 1 when any failed, 2 for a usage error,\n"
             "  128 + the signal's number when stopped (nothing is left half-written).\n";
}

ParsedArguments parseArguments (const juce::StringArray& args)
{
    ParsedArguments result;
    auto& o = result.options;
    juce::StringArray positional;
    bool outDirGiven = false;

    // fail stores the message and returns a copy of result, so each return fail(...) ends parsing
    // with that error.
    auto fail = [&result] (const juce::String& message)
    {
        result.error = message;
        return result;
    };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // value() takes the next argument by advancing i, so the loop skips that argument. At the
        // end of args it returns nothing, and the flag is reported as missing its value.
        auto value = [&]() -> std::optional<juce::String>
        {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };

        // --help and --version end parsing at once, so arguments after them are not checked;
        // --list-presets only sets a mark and goes on.
        if (a == "--help" || a == "-h")
        {
            result.helpRequested = true;
            return result;
        }
        if (a == "--version")
        {
            result.versionRequested = true;
            return result;
        }
        if (a == "--list-presets")
        {
            result.listPresetsRequested = true;
            continue;
        }
        if (a == "--quiet" || a == "-q")
        {
            o.quiet = true;
            continue;
        }
        if (a == "--preset" || a == "--set" || a == "--tail" || a == "--block" || a == "--bits" || a == "--out-dir"
            || a == "--format" || a == "--jobs")
        {
            const auto v = value();
            if (! v)
                return fail ("missing value after " + a);

            if (a == "--preset")
                o.preset = *v;
            else if (a == "--set")
            {
                // The text before the first = is the id and must not be empty; the value may be
                // empty and is checked later by resolveSettings. "a = 3" gives id a and text 3.
                if (! v->contains ("=") || v->upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
                    return fail ("--set expects ID=VALUE, got: " + *v);
                o.sets.emplace_back (v->upToFirstOccurrenceOf ("=", false, false).trim(),
                                     v->fromFirstOccurrenceOf ("=", false, false).trim());
            }
            else if (a == "--tail")
            {
                // auto resets tailSeconds, so the last --tail given wins.
                if (v->trim() == "auto")
                {
                    o.tailSeconds.reset();
                    continue;
                }
                const auto t = strictNumber (*v);
                if (! t || *t < 0.0 || *t > 3600.0)
                    return fail ("--tail expects auto or seconds between 0 and 3600, got: " + *v);
                o.tailSeconds = *t;
            }
            else if (a == "--block")
            {
                const auto b = strictNumber (*v);
                // The whole-number test works on the double: "512.0" passes as 512, and "512.5"
                // fails.
                if (! b || *b < 1.0 || *b > 65536.0 || *b != std::floor (*b))
                    return fail ("--block expects a whole number of samples from 1 to 65536, got: " + *v);
                o.blockSize = (int) *b;
            }
            else if (a == "--jobs")
            {
                const auto j = strictNumber (*v);
                if (! j || *j < 1.0 || *j > 1024.0 || *j != std::floor (*j))
                    return fail ("--jobs expects a whole number from 1 to 1024, got: " + *v);
                o.jobs = (int) *j;
            }
            else if (a == "--format")
            {
                o.format = outputFormatNamed (v->trim());
                if (! o.format)
                    return fail ("--format expects wav or flac, got: " + *v);
            }
            else if (a == "--out-dir")
            {
                if (v->isEmpty())
                    return fail ("--out-dir expects a folder");
                o.outDir = juce::File::getCurrentWorkingDirectory().getChildFile (*v);
                outDirGiven = true;
            }
            else
            {
                // The raw text is compared, so " 24" or "024" are refused even though they would
                // read as 24.
                if (*v != "16" && *v != "24" && *v != "32")
                    return fail ("--bits expects 16, 24 or 32, got: " + *v);
                o.bits = v->getIntValue();
                o.bitsGiven = true;
            }
            continue;
        }
        if (a.startsWith ("--"))
            return fail ("unknown option: " + a);
        positional.add (a);
    }

    // Only a clash with an explicit --format is caught here; FLAC chosen by the output's extension
    // is checked in planJobs.
    if (o.format == OutputFormat::flac && o.bitsGiven && o.bits == 32)
        return fail ("--bits 32 is floating point, which FLAC cannot hold: use 16 or 24");
    if (! o.bitsGiven && o.format == OutputFormat::flac)
        o.bits = 24;

    // With --list-presets and no paths, the missing inputs are not an error; if paths are given,
    // they are still checked.
    if (result.listPresetsRequested && positional.isEmpty())
        return result;

    // Relative paths are resolved against the current directory.
    auto here = [] (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); };
    if (outDirGiven)
    {
        if (positional.isEmpty())
            return fail ("expected at least one input with --out-dir");
        for (const auto& p : positional)
            o.inputs.add (here (p));
        return result;
    }

    if (positional.size() != 2)
        return fail (positional.size() > 2 ? "expected an input and an output file (several inputs need --out-dir DIR)"
                                           : "expected an input and an output file");

    o.input = here (positional[0]);
    o.output = here (positional[1]);
    // The single input also goes into inputs, so planJobs can walk both modes the same way.
    o.inputs.add (o.input);
    return result;
}

std::vector<RenderJob> planJobs (const RenderOptions& options)
{
    std::vector<RenderJob> jobs;
    // Batch mode is recognised by outDir differing from a default-constructed File, which only
    // --out-dir changes.
    const bool batch = options.outDir != juce::File();

    for (const auto& input : options.inputs)
    {
        RenderJob job;
        job.input = input;

        if (batch)
        {
            job.format = options.format.value_or (OutputFormat::wav);
            // Batch outputs take the input's base name with the format's extension, so
            // in/song.aiff with --format flac gives DIR/song.flac.
            job.output = options.outDir.getChildFile (input.getFileNameWithoutExtension()
                                                      + (job.format == OutputFormat::flac ? ".flac" : ".wav"));
        }
        else
        {
            job.output = options.output;
            const auto ext = options.output.getFileExtension().trimCharactersAtStart (".");
            // ".wave" counts as WAV; other extensions go through outputFormatNamed, ignoring case.
            const auto byName = ext.equalsIgnoreCase ("wave") ? std::optional<OutputFormat> (OutputFormat::wav)
                                                              : outputFormatNamed (ext);
            // An extension that disagrees with --format, or an unusable extension without
            // --format, becomes a per-job error. job.format is still filled in, so the job always
            // has a defined value.
            if (options.format && byName && *byName != *options.format)
                job.error = "the output's extension does not match --format: " + options.output.getFullPathName();
            else if (! options.format && ! byName)
                job.error = "cannot tell the output format from the output's name (use .wav or .flac, or --format): "
                            + options.output.getFullPathName();
            job.format = options.format ? *options.format : byName.value_or (OutputFormat::wav);
        }

        // The default bits are 24 for FLAC and 32 (float) for WAV. With --bits 32 and a .flac
        // output, the next check marks the job.
        job.bits = options.bitsGiven ? options.bits : (job.format == OutputFormat::flac ? 24 : 32);
        if (job.error.isEmpty() && job.format == OutputFormat::flac && job.bits == 32)
            job.error = "FLAC output takes 16 or 24 bits, not 32: " + job.output.getFullPathName();
        jobs.push_back (job);
    }

    if (batch)
    {
        for (auto& job : jobs)
        {
            if (job.error.isNotEmpty())
                continue;
            // The count includes the job itself, so more than 1 means a clash. Inputs a.wav and
            // a.flac both map to DIR/a.wav under the default WAV format, so both are marked.
            const auto sameOutput =
                std::count_if (jobs.begin(), jobs.end(), [&] (const RenderJob& j) { return j.output == job.output; });
            // An input that already sits in DIR with the output's name and extension would be
            // overwritten, so the job is refused.
            const bool replacesAnInput = options.inputs.contains (job.output);
            if (replacesAnInput)
                job.error = "the output would replace an input: " + job.output.getFullPathName();
            else if (sameOutput > 1)
                job.error = "another input of this batch has the same output: " + job.output.getFullPathName();
        }
    }
    return jobs;
}

juce::StringArray presetNames (const juce::var& userPresets)
{
    juce::StringArray names;
    // Factory names come first. User entries that are not objects, or that share a factory name,
    // are left out.
    const auto factory = buildFactoryPresets();
    if (auto* f = factory.getDynamicObject())
        for (const auto& p : f->getProperties())
            names.add (p.name.toString());

    if (auto* u = userPresets.getDynamicObject())
        for (const auto& p : u->getProperties())
            if (p.value.getDynamicObject() != nullptr && ! factory.hasProperty (p.name))
                names.add (p.name.toString());
    return names;
}

ResolvedSettings resolveSettings (const RenderOptions& options, const juce::var& userPresets)
{
    ResolvedSettings result;
    const auto params = createParameters();

    const auto factory = buildFactoryPresets();
    // An empty preset option means Init. A factory preset wins over a user preset with the same
    // name.
    const juce::Identifier presetKey (options.preset.isEmpty() ? juce::String ("Init") : options.preset);
    if (factory.hasProperty (presetKey))
        addPreset (factory[presetKey], params, result.settings);
    else if (userPresets.getDynamicObject() != nullptr
             && userPresets[presetKey].getDynamicObject() != nullptr) // isObject() is also true for arrays
        addPreset (userPresets[presetKey], params, result.settings);
    else
    {
        result.error = "unknown preset: " + options.preset;
        return result;
    }

    for (const auto& [id, text] : options.sets)
    {
        auto found = std::find_if (params.begin(), params.end(), [&] (auto& p) { return p->getParameterID() == id; });
        if (found == params.end())
        {
            result.error = "unknown parameter: " + id;
            return result;
        }

        auto& p = **found;
        const auto v = strictNumber (text);
        if (! v)
        {
            result.error = "value for " + id + " is not a number: " + text;
            return result;
        }

        const auto& range = p.getNormalisableRange();
        // Bool and choice parameters take only whole numbers within their range, so a switch
        // accepts 0 or 1 but not 0.5.
        const bool discrete = dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr
                              || dynamic_cast<juce::AudioParameterChoice*> (&p) != nullptr;
        if (*v < range.start || *v > range.end || (discrete && *v != std::floor (*v)))
        {
            result.error = "value for " + id + " is out of range (" + juce::String (range.start) + " to "
                           + juce::String (range.end) + (discrete ? ", whole numbers" : "") + "): " + text;
            return result;
        }

        // Overrides are appended after the preset's entries, so a parameter that is also in the
        // preset, or set twice, appears more than once, with the later --set last.
        result.settings.push_back ({ (int) std::distance (params.begin(), found), id, p.convertTo0to1 ((float) *v) });
    }

    return result;
}

} // namespace vesprel::render
