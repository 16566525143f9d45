#pragma once

#include <juce_core/juce_core.h>

namespace vesprel
{

/** The update service's settings, kept in "Settings.json" in the user data folder. */
struct UpdateSettings
{
    bool checkForUpdates = true;  ///< automatic checks allowed
    juce::String lastUpdateCheck; ///< ISO 8601 start time of the last stored check
    juce::String latestSeen;      ///< version announced by the last successful check
};

/** A settings file above this size is not read (defaults instead). */
inline constexpr juce::int64 maxSettingsFileBytes = 16384;

/** userDataFolder() / "Settings.json". Any thread. */
juce::File settingsFile();

/** Reads the settings file; never fails: defaults for a missing, oversized or unreadable file and
    for each missing member. Message thread (the service's only writer lives there). */
UpdateSettings loadSettings();

/** Writes the three members, in the framework's multi-line JSON layout with CR LF line endings,
    creating the folder if needed. The file is replaced atomically, so a failed write keeps the
    previous file. Failures are not reported: the in-memory state still applies to this process.
    Message thread. */
void saveSettings (const UpdateSettings& settings);

} // namespace vesprel
