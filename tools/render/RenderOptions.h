#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

namespace vesprel::render
{

/** The command line shared by vesprel-render and the test host's --render:
    INPUT OUTPUT [--preset NAME] [--set ID=VALUE]... [--tail SECONDS] [--block SAMPLES] [--bits 16|24|32] */
struct RenderOptions
{
    juce::File input, output;
    juce::String preset = "Init";                          // what a fresh instance in a host starts with
    std::vector<std::pair<juce::String, juce::String>> sets; // id, value text; applied after the preset
    std::optional<double> tailSeconds;                     // default: the plug-in's tail
    int blockSize = 512;
    int bits = 32;
};

struct ParsedArguments
{
    RenderOptions options;
    juce::String error; // empty when the arguments are usable
    bool helpRequested = false;
};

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

/** Turns the preset name and the --set values into normalised parameter values, checking every
    id, number and range. userPresets is an object of user presets (may be void). */
ResolvedSettings resolveSettings (const RenderOptions& options, const juce::var& userPresets);

} // namespace vesprel::render
