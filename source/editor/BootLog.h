#pragma once

#include <juce_core/juce_core.h>

namespace vesprel
{

/** The editor's diagnostic log: "boot.log" in the user data folder, one line per step of the
    page's life, so that a user's report can say how far the page got. */
juce::File bootLogFile();

/** A log file larger than this is deleted before the next line, so the log never grows without
    bound across sessions. */
inline constexpr juce::int64 bootLogMaxBytes = 65536;

/** Appends "<local date and time to the second>  <text>\n". Control characters in text are
    replaced by spaces first, so text that comes from the page (user agent, error messages,
    addresses) can never forge a line of its own. A file that cannot be opened drops the line.
    Any thread; one process-wide lock serialises the lines of every editor. */
void bootLog (const juce::String& text);

/** text with every character below U+0020 and U+007F replaced by a space. */
juce::String oneLine (const juce::String& text);

} // namespace vesprel
