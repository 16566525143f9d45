#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <vector>

namespace vesprel
{

/** Parameter ids. They are stored in hosts' projects and presets: never rename or reorder. */
namespace ids
{
inline constexpr const char* vesprel = "vesprel";
inline constexpr const char* mix = "mix";
inline constexpr const char* pulsation = "pulsation";
inline constexpr const char* shimmer = "shimmer";
inline constexpr const char* lowCutHz = "lowcuthz";
inline constexpr const char* highCutHz = "highcuthz";
inline constexpr const char* lowCutOn = "lowcuton";
inline constexpr const char* highCutOn = "highcuton";
inline constexpr const char* latence = "latence";
inline constexpr const char* fondu = "fondu";
inline constexpr const char* depart = "depart";
inline constexpr const char* bypass = "bypass";
}

/** Every parameter id in host order. */
inline constexpr std::array<const char*, 12> allParameterIds { ids::vesprel,  ids::mix,       ids::pulsation,
                                                               ids::shimmer,  ids::lowCutHz,  ids::highCutHz,
                                                               ids::lowCutOn, ids::highCutOn, ids::latence,
                                                               ids::fondu,    ids::depart,    ids::bypass };

/** The parameters that presets and MIDI learn address; the index is the learn slot. */
inline constexpr std::array<const char*, 8> presetParameterIds { ids::vesprel,   ids::mix,      ids::pulsation,
                                                                 ids::shimmer,   ids::lowCutHz, ids::lowCutOn,
                                                                 ids::highCutHz, ids::highCutOn };

/** Cut-off ranges; each is skewed so that its usual setting lies at the middle of the control. */
struct CutoffRange
{
    float low, high, centre;
};
inline constexpr CutoffRange lowCutRange { 20.0f, 400.0f, 130.0f };
inline constexpr CutoffRange highCutRange { 1500.0f, 20000.0f, 6500.0f };

/** The twelve parameters in host order, as new objects (the tools use them to read ranges). */
std::vector<std::unique_ptr<juce::RangedAudioParameter>> createParameters();

/** The processor's parameter tree layout: createParameters(), in the same order. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

} // namespace vesprel
