#include "AtomicFileWrite.h"

#include <cstdio>

namespace vesprel
{

namespace
{
    /** Moves the finished temporary file over the target in one step. On POSIX systems rename()
        does exactly that. JUCE's own replacement is not used there: when a rename fails it
        deletes the target and copies the bytes, which can leave no file or half of one. */
    bool moveOver (const juce::File& temporary, const juce::File& target)
    {
       #if JUCE_WINDOWS
        return temporary.replaceFileIn (target);
       #else
        return std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
       #endif
    }
} // namespace

bool replaceFileAtomically (const juce::File& target, const juce::String& text)
{
    const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (out.failedToOpen())
            return false;

        const auto utf8 = text.toUTF8();
        const auto numBytes = utf8.sizeInBytes() - 1;   // without the terminating zero

        if (! out.write (utf8.getAddress(), numBytes))
            return false;

        out.flush();   // also forces the bytes to the disk before the rename makes them visible

        if (out.getStatus().failed())
            return false;
    }

    // When the move did not happen, the temporary file is deleted by its destructor.
    return moveOver (temporary.getFile(), target);
}

} // namespace vesprel
