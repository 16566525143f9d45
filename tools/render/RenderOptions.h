#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

namespace vesprel::render
{

enum class OutputFormat
{
    wav,
    flac
};

/** "wav" or "flac", any case; nothing for anything else. */
std::optional<OutputFormat> outputFormatNamed (const juce::String& name);

/** The command line shared by vesprel-render and the test host's --render:
    INPUT OUTPUT [options] or INPUT... --out-dir DIR [options] (see usageText). */
struct RenderOptions
{
    juce::File input, output;                                // the one-input form
    juce::Array<juce::File> inputs;                          // every input, in order (also the one-input form's)
    juce::File outDir;                                       // the batch form: one output per input in here
    juce::String preset = "Init";                            // what a fresh instance in a host starts with
    std::vector<std::pair<juce::String, juce::String>> sets; // id, value text; applied after the preset
    std::optional<double> tailSeconds;                       // none: automatic (until the output has gone quiet)
    int blockSize = 512;
    int bits = 32; // 24 for FLAC unless given
    bool bitsGiven = false;
    std::optional<OutputFormat> format; // none: from the output's extension (batch: WAV)
    int jobs = 0;                       // 0: one per core
    bool quiet = false;
};

struct ParsedArguments
{
    RenderOptions options;
    juce::String error; // empty when the arguments are usable
    bool helpRequested = false;
    bool versionRequested = false;
    bool listPresetsRequested = false;
};

/** One file to render: where from, where to, and how it is written. */
struct RenderJob
{
    juce::File input, output;
    OutputFormat format = OutputFormat::wav;
    int bits = 32;
    juce::String error; // set when the job cannot be run (its output name is taken, unknown extension…)
};

/** The jobs of a parsed command line, one per input, in order. In the batch form an output is the
    input's base name with the format's extension in the output folder; two inputs that would
    write the same output are both refused rather than one overwriting the other. */
std::vector<RenderJob> planJobs (const RenderOptions& options);

juce::String usageText (const juce::String& programName);

/** Syntax only: files, numbers and flags. Parameter ids and values are checked by resolveSettings. */
ParsedArguments parseArguments (const juce::StringArray& args);

/** One parameter to set, by its index in host order, as a normalised value. */
struct ParameterSetting
{
    int index = 0;
    juce::String id;
    float normalised = 0.0f;
};

struct ResolvedSettings
{
    std::vector<ParameterSetting> settings; // the preset's eight values first, then each --set in order
    juce::String error;
};

/** Factory preset names in list order, then the user's (those a factory name hides left out). */
juce::StringArray presetNames (const juce::var& userPresets);

/** Turns the preset name and the --set values into normalised parameter values, checking every
    id, number and range. userPresets is an object of user presets (may be void). */
ResolvedSettings resolveSettings (const RenderOptions& options, const juce::var& userPresets);

} // namespace vesprel::render
