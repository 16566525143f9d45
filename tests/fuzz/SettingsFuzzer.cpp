// libFuzzer harness for the settings file: any bytes in the file must load without a crash, and a
// file that is not a JSON object must give the defaults. Built only with VESPREL_STATE_FUZZER.
#include "files/CheckedJson.h"
#include "update/UpdateSettings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "settings fuzzer: %s\n", what);
    std::abort();
}

/** The user data folder of the run: a temporary one, never the user's own. */
const juce::File& settings()
{
    static const auto file = []
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("vesprel-settings-fuzz", {}, false);
        folder.createDirectory();
        ::setenv ("VESPREL_USER_DATA_DIR", folder.getFullPathName().toRawUTF8(), 1);
        return vesprel::settingsFile();
    }();
    return file;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (! settings().replaceWithData (data, size))
        fail ("cannot write the settings file");

    const auto loaded = vesprel::loadSettings();

    const bool isObject = vesprel::parseCheckedJson (data, size).getDynamicObject() != nullptr;
    if ((! isObject || size > (size_t) vesprel::maxSettingsFileBytes)
        && ! (loaded.checkForUpdates && loaded.lastUpdateCheck.isEmpty() && loaded.latestSeen.isEmpty()))
        fail ("a file that is not read gave other settings than the defaults");
    return 0;
}
