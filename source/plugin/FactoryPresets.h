#pragma once

#include <juce_core/juce_core.h>

namespace vesprel
{

/** The eight factory presets as an object: names in list order, each a preset values object
    ("vesprel", "pulsation", "shimmer", "mix", "lowcuthz", "lowcuton", "highcuthz", "highcuton",
    all doubles). A new object on every call. Depends on nothing but the core module, so tools
    and hosts can use it too. */
juce::var buildFactoryPresets();

} // namespace vesprel
