#pragma once

#include <juce_core/juce_core.h>

namespace vesprel
{

/** Where the user presets file lives, and where an earlier release kept it. */
struct UserPresetsLocation
{
    juce::File folder;     // holds "UserPresets.json", its backup and its lock file
    juce::File legacyFile; // an earlier release's file, copied into folder once; none when File()

    juce::File presetsFile() const;
    juce::File backupFile() const;
    juce::File lockFile() const;
};

/** This user's location: userDataFolder() (VESPREL_USER_DATA_DIR replaces it), and the earlier
    release's file where the platform had one (macOS; Linux has none). */
UserPresetsLocation defaultUserPresetsLocation();

/* The user presets store: one JSON object, preset name → preset values object, in list order,
   shared by every instance of the plug-in and every process of this user. No cache: every read
   goes to the disk. All functions run on the message thread and never throw.

   Writes go to a temporary file in the same folder that is flushed to the disk and then renamed
   over the presets file, so a reader (or a crash) never meets a half-written file. The
   read-modify-write of a save or a delete holds an exclusive lock on a file beside the presets,
   so saves from several instances or processes at the same moment all survive. */

/** Files above this size are not read. */
inline constexpr juce::int64 userPresetsMaxFileBytes = 4194304;

/** How long a save or a delete waits for another writer before giving up (nothing written). */
inline constexpr int userPresetsLockTimeoutMs = 3000;

/** The whole map; always an object (empty when there is no file, or it is above the size limit,
    or it is not a JSON object; a non-empty unreadable file is first copied to the backup, under
    the store's lock, so that waits like a save when another writer holds it). Copies
    an earlier release's file into the folder the first time. */
juce::var readUserPresets (const UserPresetsLocation& location = defaultUserPresetsLocation());

/** Replaces the whole file with map (an object, not an array) in the multi-line layout with
    CR LF line endings. False when nothing was written (not an object, folder not creatable, disk
    full, lock not obtained…); the file on disk is then the previous one. */
bool writeUserPresets (const juce::var& map, const UserPresetsLocation& location = defaultUserPresetsLocation());

/** Saves one preset: the name is cleaned (cleanPresetName); when it is not empty and values is
    an object (not an array), values is stored under it (a new name goes to the end, an existing
    one keeps its place). A file that could not be read as a map survives in the backup (one above
    the size limit is moved there first); a file that exists but cannot be read at all is not
    overwritten. Returns the map read afresh, whatever happened. */
juce::var saveUserPreset (const juce::String& name, const juce::var& values,
                          const UserPresetsLocation& location = defaultUserPresetsLocation());

/** Deletes the preset of exactly this name (not cleaned). Returns the map read afresh. */
juce::var deleteUserPreset (const juce::String& name,
                            const UserPresetsLocation& location = defaultUserPresetsLocation());

/** A preset name as stored and shown: characters below U+0020 and U+007F removed, surrounding
    white space trimmed, then cut to its first 40 characters. May be empty. */
juce::String cleanPresetName (const juce::String& name);

} // namespace vesprel
