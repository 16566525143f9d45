/*
 * Creates the twelve plug-in parameters in the host order of allParameterIds. There are four 0–1
 * macros with 0.001 steps, two skewed cut-offs that default to their centre, four switches that
 * start off, and three two-option choices that start at their first option. Each parameter is
 * built with the same version hint. createParameterLayout moves these same objects into the tree's
 * layout, so the two lists always match.
 */
#include "Parameters.h"

namespace vesprel
{

namespace
{
// This hint is part of every ParameterID below, so all twelve share one value.
constexpr int versionHint = 1;

std::unique_ptr<juce::AudioParameterFloat> macro (const char* id, const char* name, float defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, versionHint }, name, juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f), defaultValue);
}

std::unique_ptr<juce::AudioParameterFloat> cutoff (const char* id, const char* name, CutoffRange r)
{
    juce::NormalisableRange<float> range (r.low, r.high, 0.01f);
    // The skew puts the centre at normalised 0.5. For the low cut (20 to 400 Hz, centre 130), the
    // middle of the control is 130 Hz, which is also the default.
    range.setSkewForCentre (r.centre);
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, versionHint }, name, range, r.centre);
}

std::unique_ptr<juce::AudioParameterBool> toggle (const char* id, const char* name)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, versionHint }, name, false);
}

std::unique_ptr<juce::AudioParameterChoice> choice (const char* id, const char* name, juce::StringArray options)
{
    // Every choice starts at its first option, for example "Normal" for latency.
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, versionHint }, name, options, 0);
}
}

std::vector<std::unique_ptr<juce::RangedAudioParameter>> createParameters()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> all;
    all.push_back (macro (ids::vesprel, "Vesprel", 0.5f));
    all.push_back (macro (ids::mix, "Mix", 1.0f));
    all.push_back (macro (ids::pulsation, "Pulsation", 0.0f));
    all.push_back (macro (ids::shimmer, "Shimmer", 0.0f));
    all.push_back (cutoff (ids::lowCutHz, "Low cut", lowCutRange));
    all.push_back (cutoff (ids::highCutHz, "High cut", highCutRange));
    all.push_back (toggle (ids::lowCutOn, "Low cut on"));
    all.push_back (toggle (ids::highCutOn, "High cut on"));
    all.push_back (choice (ids::latence, "Latency", { "Normal", "Short" }));
    all.push_back (choice (ids::fondu, "Crossfade", { "Continuous", "Short" }));
    all.push_back (choice (ids::depart, "Start", { "Fade", "Full" }));
    all.push_back (toggle (ids::bypass, "Bypass"));
    return all;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    auto all = createParameters();
    // Move iterators hand each unique_ptr over to the layout, leaving the vector empty.
    return { std::make_move_iterator (all.begin()), std::make_move_iterator (all.end()) };
}

} // namespace vesprel
