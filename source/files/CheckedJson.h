#pragma once

#include <juce_core/juce_core.h>

namespace vesprel
{

/** How deep arrays and objects may nest in a JSON text the plug-in reads. The framework's parser
    recurses once per level, so a file or an answer nested a few hundred thousand deep would
    overflow the reading thread's stack; the presets file nests two deep, the settings file and
    the update answer one or two. */
inline constexpr int maxJsonNesting = 64;

/** Parses JSON text from bytes that came from a file or a server, after the checks the
    framework's parser lacks: the bytes must be well-formed UTF-8 (a leading byte-order mark is
    skipped) without any NUL byte, and arrays and objects must nest at most maxJsonNesting deep.
    Returns the parsed value, or void when the bytes are refused or are not JSON. Any thread. */
juce::var parseCheckedJson (const void* data, size_t size);
juce::var parseCheckedJson (const juce::MemoryBlock& bytes);

/** Whether bytes are well-formed UTF-8: continuation bytes in place, no overlong forms, no
    surrogates, nothing above U+10FFFF, no sequence cut off by the end. The framework's own
    check accepts any byte where a continuation byte belongs, and its decoder then reads past the
    end of the text. */
bool isWellFormedUtf8 (const void* data, size_t size) noexcept;

/** Whether arrays and objects in a JSON text nest deeper than limit, brackets inside strings
    not counted. */
bool jsonNestsDeeperThan (const void* data, size_t size, int limit) noexcept;

} // namespace vesprel
