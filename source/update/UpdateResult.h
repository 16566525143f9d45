#pragma once

#include <juce_core/juce_core.h>

namespace vesprel
{

/** The outcome of one update check. A default record means "no check finished yet". */
struct UpdateResult
{
    bool done = false;      ///< a check finished (true in every result a check produces)
    bool ok = false;        ///< a version document was read and both versions parsed
    bool available = false; ///< the announced version is newer than this build's
    juce::String latest;    ///< announced version as received (trimmed, at most 40 characters)
    juce::String download;  ///< download address on the maker's site, or the fallback page
    juce::String notes;     ///< at most 400 characters
    juce::String date;      ///< at most 40 characters
    juce::String error;     ///< empty when ok
    juce::String checkedAt; ///< ISO 8601 time at which the check started
};

} // namespace vesprel
