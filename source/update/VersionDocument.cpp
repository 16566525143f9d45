/*
 * Turns the body of a version document into an UpdateResult. The body is parsed as checked JSON,
 * and the announced version is trimmed and cut to 40 characters. It is then compared with this
 * build's version through VersionNumber, and date, notes and download are copied with length
 * limits. A download address is kept only when it starts with the site root; otherwise the
 * fallback page under that root is used. Each failure returns early with ok false and an error
 * text.
 */
#include "VersionDocument.h"

#include "VersionNumber.h"
#include "files/CheckedJson.h"

namespace vesprel
{

namespace
{
constexpr int maxVersionLength = 40;
constexpr int maxDateLength = 40;
constexpr int maxNotesLength = 400;

/** A member as text: strings, numbers and booleans as written, anything else empty. */
juce::String textOf (const juce::var& v)
{
    if (v.isString() || v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
        return v.toString();

    return {};
}

/** "download" is an address, or an object naming one address per platform. */
juce::String announcedDownload (const juce::var& download)
{
    if (download.isString())
        return download.toString();

    if (auto* perPlatform = download.getDynamicObject())
    {
        // The "linux" entry wins; "linux_x86_64" is read only when "linux" is missing, empty or
        // not a scalar.
        const auto primary = textOf (perPlatform->getProperty ("linux"));

        if (primary.isNotEmpty())
            return primary;

        return textOf (perPlatform->getProperty ("linux_x86_64"));
    }

    return {};
}
} // namespace

juce::String fallbackDownloadAddress (const juce::String& siteRoot)
{
    return siteRoot + "products/vesprel/download";
}

UpdateResult readVersionDocument (const juce::String& body, const juce::String& ownVersion,
                                  const juce::String& siteRoot)
{
    const auto utf8 = body.toUTF8();
    // sizeInBytes counts the terminating null, so one byte is dropped and only the text reaches
    // the parser.
    return readVersionDocument (juce::MemoryBlock (utf8.getAddress(), utf8.sizeInBytes() - 1), ownVersion, siteRoot);
}

UpdateResult readVersionDocument (const juce::MemoryBlock& body, const juce::String& ownVersion,
                                  const juce::String& siteRoot)
{
    UpdateResult result;

    // Malformed UTF-8 and nesting deep enough to overflow the parser's stack are refused unparsed.
    const auto parsed = parseCheckedJson (body);
    auto* document = parsed.getDynamicObject();

    if (document == nullptr)
    {
        // Only a zero-length body counts as empty; an array, a bare number or malformed text is
        // reported as not an object.
        result.error = body.isEmpty() ? updateErrors::emptyAnswer : updateErrors::notAnObject;
        return result;
    }

    result.latest = textOf (document->getProperty ("version")).trim().substring (0, maxVersionLength);

    const auto announced = VersionNumber::parse (result.latest);
    const auto own = VersionNumber::parse (ownVersion);

    if (! announced)
    {
        result.error = updateErrors::versionUnreadable + result.latest;
        return result;
    }

    if (! own)
    {
        result.error = updateErrors::ownVersionUnreadable;
        return result;
    }

    result.ok = true;
    result.date = textOf (document->getProperty ("date")).substring (0, maxDateLength);
    result.notes = textOf (document->getProperty ("notes")).substring (0, maxNotesLength);
    result.download = announcedDownload (document->getProperty ("download"));

    // startsWith with an empty root is true for every address, so an empty root must force the
    // fallback.
    if (siteRoot.isEmpty() || ! result.download.startsWith (siteRoot))
        result.download = fallbackDownloadAddress (siteRoot);

    // Only a strictly newer version counts: own 1.2 against announced 1.2.0 compares equal, so
    // available stays false.
    result.available = *own < *announced;
    return result;
}

} // namespace vesprel
