#include "AtomicFileWrite.h"

#include <cstdio>

#if ! JUCE_WINDOWS
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vesprel
{

bool moveFileOver (const juce::File& finished, const juce::File& target)
{
#if JUCE_WINDOWS
    return finished.replaceFileIn (target);
#else
    if (std::rename (finished.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return false;

    // The rename is done and visible; syncing the folder only makes it survive a power cut, so a
    // folder that cannot be opened for that does not turn the save into a failure.
    const int folder =
        ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        ::fsync (folder);
        ::close (folder);
    }
    return true;
#endif
}

bool writeThenMoveOver (const juce::File& temporary, const juce::File& target, const void* data, size_t size)
{
    bool written = false;
    {
        juce::FileOutputStream out (temporary);
        if (! out.failedToOpen())
        {
            written = out.write (data, size);
            out.flush(); // also forces the bytes to the disk before the rename makes them visible
            written = written && ! out.getStatus().failed();
        }
    }

    if (written && moveFileOver (temporary, target))
        return true;

    temporary.deleteFile();
    return false;
}

bool replaceFileAtomically (const juce::File& target, const juce::String& text)
{
    const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    const auto utf8 = text.toUTF8();
    return writeThenMoveOver (temporary.getFile(), target, utf8.getAddress(),
                              utf8.sizeInBytes() - 1); // without the terminating zero
}

} // namespace vesprel
