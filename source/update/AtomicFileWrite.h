#pragma once

#include <juce_core/juce_core.h>

namespace vesprel
{

/** Replaces a file's whole content with text written as UTF-8 bytes, as it is (no line-ending
    conversion, no byte-order mark).

    The bytes go to a hidden temporary file beside the target, are flushed to the disk and checked,
    and only then is the temporary file renamed over the target in one step. A failed write (disk
    full, no permission) therefore leaves the previous file untouched instead of half-written,
    which juce::File::replaceWithText does not promise: it moves the temporary file into place
    even when writing it failed. Returns true when the target holds the new text. Any thread. */
bool replaceFileAtomically (const juce::File& target, const juce::String& text);

} // namespace vesprel
