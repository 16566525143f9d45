#pragma once

#include "UpdateResult.h"

namespace vesprel
{

/** Error texts of a check, shown to the user in the About tab. */
namespace updateErrors
{
inline constexpr const char* noConnection = "no connection";
inline constexpr const char* emptyAnswer = "empty answer";
inline constexpr const char* notAnObject = "not a JSON object";
inline constexpr const char* answerTooLarge = "answer too large";
inline constexpr const char* versionUnreadable = "version unreadable: ";
inline constexpr const char* ownVersionUnreadable = "own version unreadable";
inline constexpr const char* endpointNotSecure = "update address is not https";
}

/** The fallback download page: the site root followed by "products/vesprel/download". */
juce::String fallbackDownloadAddress (const juce::String& siteRoot);

/** Reads the body of the version document and fills ok, available, latest, date, notes,
    download and error of a result (done and checkedAt are left to the caller).

    ownVersion is this build's version; siteRoot ("https://host/") is the only prefix a download
    address may have, any other address is replaced by the fallback page, so the plug-in never
    sends the user to a host that the document alone chose. Pure: any thread. */
UpdateResult readVersionDocument (const juce::MemoryBlock& body, const juce::String& ownVersion,
                                  const juce::String& siteRoot);

/** The same, for a body already held as text (written out as UTF-8). */
UpdateResult readVersionDocument (const juce::String& body, const juce::String& ownVersion,
                                  const juce::String& siteRoot);

} // namespace vesprel
