#include "BootLog.h"

#include "files/UserDataFolder.h"

#include <mutex>

namespace vesprel
{

namespace
{
// Shared by every editor in the process (a host may show several instances at once); created
// on first use so that its construction order does not matter.
std::mutex& bootLogLock()
{
    static std::mutex lock;
    return lock;
}
}

juce::File bootLogFile()
{
    return userDataFolder().getChildFile ("boot.log");
}

juce::String oneLine (const juce::String& text)
{
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8());

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        out << ((c < 0x20 || c == 0x7f) ? juce::juce_wchar (' ') : c);
    }

    return out;
}

void bootLog (const juce::String& text)
{
    const std::lock_guard<std::mutex> guard (bootLogLock());

    const auto file = bootLogFile();
    const auto folder = file.getParentDirectory();

    if (! folder.isDirectory() && ! folder.createDirectory())
        return;

    if (file.existsAsFile() && file.getSize() > bootLogMaxBytes)
        file.deleteFile();

    const auto stamp = juce::Time::getCurrentTime().toISO8601 (true).substring (0, 19);
    const auto line = stamp + "  " + oneLine (text) + "\n";

    juce::FileOutputStream out (file); // appends to an existing file

    if (out.openedOk())
    {
        out.writeText (line, false, false, nullptr);
        out.flush();
    }
}

} // namespace vesprel
