#pragma once

#include <juce_core/juce_core.h>

namespace vesprel
{

/** The folder of the user's own Vesprel files (presets, settings, the editor's log):
    the user application-data folder + "Quellmark/Vesprel" (on Linux $XDG_CONFIG_HOME or
    ~/.config). The environment variable VESPREL_USER_DATA_DIR replaces it; tests always set it.
    The folder is not created here. Any thread. */
juce::File userDataFolder();

} // namespace vesprel
