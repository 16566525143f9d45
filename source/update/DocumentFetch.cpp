#include "DocumentFetch.h"

namespace vesprel
{

void TransferCancel::cancel()
{
    const juce::ScopedLock sl (lock);
    cancelled = true;

    if (active != nullptr)
        active->cancel();
}

void TransferCancel::rearm()
{
    const juce::ScopedLock sl (lock);
    jassert (active == nullptr);
    cancelled = false;
}

bool TransferCancel::isCancelled() const
{
    const juce::ScopedLock sl (lock);
    return cancelled;
}

bool TransferCancel::attach (juce::WebInputStream& stream)
{
    const juce::ScopedLock sl (lock);

    if (cancelled)
        return false;

    active = &stream;
    return true;
}

void TransferCancel::detach()
{
    const juce::ScopedLock sl (lock);
    active = nullptr;
}

namespace
{
/** Detaches the stream from the canceller on every way out, before the stream is destroyed. */
struct ScopedAttachment
{
    ScopedAttachment (TransferCancel& c, juce::WebInputStream& s)
        : cancel (c),
          attached (c.attach (s))
    {
    }
    ~ScopedAttachment()
    {
        if (attached)
            cancel.detach();
    }

    TransferCancel& cancel;
    const bool attached;
};

/** Reads the body up to the limit; stops as soon as the limit is passed or a cancel comes. */
FetchAnswer readBody (juce::WebInputStream& stream, size_t maxBytes, const TransferCancel& cancel)
{
    juce::MemoryBlock body;
    char chunk[4096];

    while (! stream.isExhausted())
    {
        const auto n = stream.read (chunk, static_cast<int> (sizeof (chunk)));

        if (cancel.isCancelled())
            return { FetchAnswer::Status::cancelled, {} };

        if (n <= 0)
            break;

        if (body.getSize() + static_cast<size_t> (n) > maxBytes)
            return { FetchAnswer::Status::tooLarge, {} };

        body.append (chunk, static_cast<size_t> (n));
    }

    // A body cut short by a time-out or a broken connection is no answer, not a document.
    if (stream.isError())
        return { FetchAnswer::Status::noConnection, {} };

    return { FetchAnswer::Status::received, std::move (body) };
}
} // namespace

juce::String resolveRedirect (const juce::String& from, const juce::String& location)
{
    const auto target = location.trim();
    const auto schemeEnd = target.indexOfChar (':');
    const auto schemePart = target.substring (0, juce::jmax (0, schemeEnd));
    const auto hasScheme =
        schemeEnd > 0 && juce::CharacterFunctions::isLetter (schemePart[0])
        && schemePart.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-");

    if (hasScheme)
        return target;

    const auto authorityStart = from.indexOf ("://") + 3;
    const auto pathStart = from.indexOfChar (authorityStart, '/');
    const auto origin = pathStart < 0 ? from : from.substring (0, pathStart);

    if (target.startsWith ("//"))
        return from.substring (0, authorityStart - 2) + target;

    if (target.startsWithChar ('/'))
        return origin + target;

    // A relative path replaces the last segment of the current path (the query is dropped first).
    const auto path =
        pathStart < 0 ? juce::String ("/") : from.substring (pathStart).upToFirstOccurrenceOf ("?", false, false);
    return origin + path.upToLastOccurrenceOf ("/", true, false) + target;
}

FetchAnswer fetchDocument (const juce::URL& address, const FetchOptions& options, TransferCancel& cancel)
{
    auto current = address.toString (true);

    for (int redirects = 0;; ++redirects)
    {
        juce::WebInputStream stream (juce::URL (current), false);
        stream.withConnectionTimeout (options.connectionTimeoutMs).withNumRedirectsToFollow (0);

        // A header of the caller's replaces the one libcurl would make itself.
        if (options.userAgent.isNotEmpty())
            stream.withExtraHeaders ("User-Agent: " + options.userAgent);

        // The framework's progress callback is only called while uploading, so it cannot abort a
        // GET: the transfer is aborted by cancelling the stream from the thread that stops this one.
        const ScopedAttachment attachment (cancel, stream);

        if (! attachment.attached)
            return { FetchAnswer::Status::cancelled, {} };

        const auto connected = stream.connect (nullptr);

        if (cancel.isCancelled())
            return { FetchAnswer::Status::cancelled, {} };

        if (! connected || stream.isError())
            return { FetchAnswer::Status::noConnection, {} };

        const auto status = stream.getStatusCode();
        const auto location = stream.getResponseHeaders()["Location"].trim();
        const auto isRedirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
                                && location.isNotEmpty();

        if (! isRedirect)
            return readBody (stream, options.maxBytes, cancel);

        if (redirects == options.maxRedirects)
            return { FetchAnswer::Status::noConnection, {} };

        current = resolveRedirect (current, location);

        if (! options.isAllowed (current))
            return { FetchAnswer::Status::noConnection, {} };
    }
}

} // namespace vesprel
