#pragma once

#include <juce_core/juce_core.h>

namespace vesprel
{

/** Moves a finished file over `target` in one step, so that `target` holds either its old or its
    new content whatever happens, then makes the new name durable (the folder is synced, so a
    power cut after a reported success cannot bring the old file back). Both files must be in the
    same folder. Unlike juce::File::replaceFileIn, a failed move never falls back to deleting the
    target and copying the bytes, which can leave no file or half of one. Any thread. */
bool moveFileOver (const juce::File& finished, const juce::File& target);

/** Writes the bytes to `temporary` (beside `target`), flushes them to the disk, checks the
    write, and only then moves the finished file over `target` (moveFileOver). On any failure the
    temporary file is deleted and `target` keeps its old content. Any thread. */
bool writeThenMoveOver (const juce::File& temporary, const juce::File& target, const void* data, size_t size);

/** Replaces a file's whole content with text written as UTF-8 bytes, as it is (no line-ending
    conversion, no byte-order mark).

    The bytes go to a hidden temporary file beside the target (writeThenMoveOver). A failed write (disk
    full, no permission) therefore leaves the previous file untouched instead of half-written,
    which juce::File::replaceWithText does not promise: it moves the temporary file into place
    even when writing it failed. Returns true when the target holds the new text. Any thread. */
bool replaceFileAtomically (const juce::File& target, const juce::String& text);

} // namespace vesprel
