/*
 * Keeps the update service's settings as a JSON file in the user data folder, at the path from
 * settingsFile. loadSettings starts from the struct's defaults and overwrites only the members the
 * file supplies, silently keeping defaults for a missing, oversized or unparsable file.
 * saveSettings writes all three members back with CR LF line endings through an atomic replace.
 */
#include "UpdateSettings.h"

#include "files/AtomicFileWrite.h"
#include "files/CheckedJson.h"
#include "files/UserDataFolder.h"

namespace vesprel
{

namespace
{
juce::String textMember (const juce::DynamicObject& object, const juce::Identifier& name)
{
    const auto& value = object.getProperty (name);
    return value.isString() ? value.toString() : juce::String();
}

// Normalising to LF first keeps existing CR LF pairs from being doubled: "a\r\nb\nc" becomes
// "a\nb\nc" and then "a\r\nb\r\nc".
juce::String withCrLf (const juce::String& text)
{
    return text.replace ("\r\n", "\n").replace ("\n", "\r\n");
}
} // namespace

juce::File settingsFile()
{
    return userDataFolder().getChildFile ("Settings.json");
}

UpdateSettings loadSettings()
{
    UpdateSettings settings;
    const auto file = settingsFile();

    if (! file.existsAsFile())
        return settings;

    // The size is checked on the bytes actually read, so a file growing meanwhile is refused too.
    juce::FileInputStream in (file);
    juce::MemoryBlock bytes;

    if (! in.openedOk() || in.getTotalLength() > maxSettingsFileBytes)
        return settings;

    // Asking for one byte past the limit lets a file of 16385 bytes or more show as over the limit
    // below, instead of being cut to 16384 bytes and parsed.
    in.readIntoMemoryBlock (bytes, maxSettingsFileBytes + 1);

    if (static_cast<juce::int64> (bytes.getSize()) > maxSettingsFileBytes)
        return settings;

    const auto parsed = parseCheckedJson (bytes);

    if (auto* object = parsed.getDynamicObject())
    {
        // checkForUpdates is overwritten only when present, so a file without it keeps the default
        // true.
        if (object->hasProperty ("checkForUpdates"))
            settings.checkForUpdates = static_cast<bool> (object->getProperty ("checkForUpdates"));

        settings.lastUpdateCheck = textMember (*object, "lastUpdateCheck");
        settings.latestSeen = textMember (*object, "latestSeen");
    }

    return settings;
}

void saveSettings (const UpdateSettings& settings)
{
    const auto file = settingsFile();

    if (! file.getParentDirectory().createDirectory())
        return;

    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("checkForUpdates", settings.checkForUpdates);
    object->setProperty ("lastUpdateCheck", settings.lastUpdateCheck);
    object->setProperty ("latestSeen", settings.latestSeen);

    const auto text = juce::JSON::toString (juce::var (object.release()), false);
    replaceFileAtomically (file, withCrLf (text));
}

} // namespace vesprel
