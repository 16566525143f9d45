#include "RenderOptions.h"

#include "plugin/FactoryPresets.h"
#include "plugin/Parameters.h"

namespace vesprel::render
{

namespace
{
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
        for (const char* id : presetParameterIds)
        {
            for (size_t i = 0; i < params.size(); ++i)
            {
                auto& p = *params[i];
                if (p.getParameterID() != id)
                    continue;
                const juce::Identifier key (id);
                const float normalised = values.hasProperty (key)
                                             ? p.convertTo0to1 ((float) juce::jlimit ((double) p.getNormalisableRange().start,
                                                                                      (double) p.getNormalisableRange().end,
                                                                                      (double) values[key]))
                                             : p.getDefaultValue();
                out.push_back ({ (int) i, id, normalised });
            }
        }
    }
}

juce::String usageText (const juce::String& programName)
{
    return "usage: " + programName
           + " INPUT OUTPUT [--preset NAME] [--set ID=VALUE]... [--tail SECONDS] [--block SAMPLES] [--bits 16|24|32]\n"
             "  Renders INPUT through Vesprel into OUTPUT (a WAV file at the input's rate and channel count,\n"
             "  aligned with the input, as long as the input plus the tail).\n"
             "  --preset NAME   a factory or user preset (default: Init)\n"
             "  --set ID=VALUE  a parameter in its own units (Hz for the cut-offs, 0/1 for switches,\n"
             "                  the choice index for latence, fondu, depart); applied after the preset\n"
             "  --tail SECONDS  extra output after the input ends (default: the plug-in's tail, 20 s)\n"
             "  --block SAMPLES processing block size (default 512)\n"
             "  --bits 16|24|32 output sample format (default 32-bit float)\n";
}

ParsedArguments parseArguments (const juce::StringArray& args)
{
    ParsedArguments result;
    auto& o = result.options;
    juce::StringArray positional;

    auto fail = [&result] (const juce::String& message) { result.error = message; return result; };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        auto value = [&] () -> std::optional<juce::String>
        {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };

        if (a == "--help" || a == "-h")
        {
            result.helpRequested = true;
            return result;
        }
        if (a == "--preset" || a == "--set" || a == "--tail" || a == "--block" || a == "--bits")
        {
            const auto v = value();
            if (! v)
                return fail ("missing value after " + a);

            if (a == "--preset")
                o.preset = *v;
            else if (a == "--set")
            {
                if (! v->contains ("=") || v->upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
                    return fail ("--set expects ID=VALUE, got: " + *v);
                o.sets.emplace_back (v->upToFirstOccurrenceOf ("=", false, false).trim(),
                                     v->fromFirstOccurrenceOf ("=", false, false).trim());
            }
            else if (a == "--tail")
            {
                const auto t = strictNumber (*v);
                if (! t || *t < 0.0 || *t > 3600.0)
                    return fail ("--tail expects seconds between 0 and 3600, got: " + *v);
                o.tailSeconds = *t;
            }
            else if (a == "--block")
            {
                const auto b = strictNumber (*v);
                if (! b || *b < 1.0 || *b > 65536.0 || *b != std::floor (*b))
                    return fail ("--block expects a whole number of samples from 1 to 65536, got: " + *v);
                o.blockSize = (int) *b;
            }
            else
            {
                if (*v != "16" && *v != "24" && *v != "32")
                    return fail ("--bits expects 16, 24 or 32, got: " + *v);
                o.bits = v->getIntValue();
            }
            continue;
        }
        if (a.startsWith ("--"))
            return fail ("unknown option: " + a);
        positional.add (a);
    }

    if (positional.size() != 2)
        return fail ("expected an input and an output file");

    o.input = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
    o.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional[1]);
    return result;
}

ResolvedSettings resolveSettings (const RenderOptions& options, const juce::var& userPresets)
{
    ResolvedSettings result;
    const auto params = createParameters();

    const auto factory = buildFactoryPresets();
    const juce::Identifier presetKey (options.preset.isEmpty() ? juce::String ("Init") : options.preset);
    if (factory.hasProperty (presetKey))
        addPreset (factory[presetKey], params, result.settings);
    else if (userPresets.getDynamicObject() != nullptr && userPresets[presetKey].getDynamicObject() != nullptr) // isObject() is also true for arrays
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
        const bool discrete = dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr
                              || dynamic_cast<juce::AudioParameterChoice*> (&p) != nullptr;
        if (*v < range.start || *v > range.end || (discrete && *v != std::floor (*v)))
        {
            result.error = "value for " + id + " is out of range (" + juce::String (range.start) + " to "
                           + juce::String (range.end) + (discrete ? ", whole numbers" : "") + "): " + text;
            return result;
        }

        result.settings.push_back ({ (int) std::distance (params.begin(), found), id, p.convertTo0to1 ((float) *v) });
    }

    return result;
}

} // namespace vesprel::render
