/*
 * Returns the user's data folder: an absolute path in VESPREL_USER_DATA_DIR wins; an empty or
 * relative value falls back to a fixed subfolder of application data.
 */
#include "UserDataFolder.h"

namespace vesprel
{

juce::File userDataFolder()
{
    const auto overridden = juce::SystemStats::getEnvironmentVariable ("VESPREL_USER_DATA_DIR", {});
    if (overridden.isNotEmpty() && juce::File::isAbsolutePath (overridden))
        return juce::File (overridden);

    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quellmark")
        .getChildFile ("Vesprel");
}

} // namespace vesprel
