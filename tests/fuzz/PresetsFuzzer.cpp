// libFuzzer harness for the user presets file: any bytes in the file must read as an object,
// and a file that is not read as a map must be kept byte for byte in the backup with the empty map
// as the answer. Built only with VESPREL_STATE_FUZZER (see tests/CMakeLists.txt).
#include "files/CheckedJson.h"
#include "plugin/UserPresets.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "presets fuzzer: %s\n", what);
    std::abort();
}

/** One folder for the whole run, left behind for the reader to look at when a run stops. */
const vesprel::UserPresetsLocation& location()
{
    static const auto where = []
    {
        vesprel::UserPresetsLocation l;
        l.folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getNonexistentChildFile ("vesprel-presets-fuzz", {}, false);
        l.folder.createDirectory();
        return l;
    }();
    return where;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto& l = location();
    l.backupFile().deleteFile();
    if (! l.presetsFile().replaceWithData (data, size))
        fail ("cannot write the presets file");

    const auto map = vesprel::readUserPresets (l);
    auto* object = map.getDynamicObject();
    if (object == nullptr || map.isArray())
        fail ("the answer is not an object");

    const bool readable = vesprel::parseCheckedJson (data, size).getDynamicObject() != nullptr;
    if (l.backupFile().existsAsFile())
    {
        juce::MemoryBlock kept;
        if (readable || ! l.backupFile().loadFileAsData (kept) || ! kept.matches (data, size))
            fail ("the backup is not the unreadable file as read");
        if (! object->getProperties().isEmpty())
            fail ("an unreadable file gave presets");
    }
    else if (! readable && size > 0 && size <= (size_t) vesprel::userPresetsMaxFileBytes)
    {
        fail ("an unreadable file was not backed up");
    }
    return 0;
}
