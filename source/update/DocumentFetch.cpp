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
        ScopedAttachment (TransferCancel& c, juce::WebInputStream& s) : cancel (c), attached (c.attach (s)) {}
        ~ScopedAttachment() { if (attached) cancel.detach(); }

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

        return { FetchAnswer::Status::received,
                 juce::String::createStringFromData (body.getData(), static_cast<int> (body.getSize())) };
    }
} // namespace

FetchAnswer fetchDocument (const juce::URL& address, const FetchOptions& options, TransferCancel& cancel)
{
    juce::WebInputStream stream (address, false);
    stream.withConnectionTimeout (options.connectionTimeoutMs)
          .withNumRedirectsToFollow (options.maxRedirects);

    // The framework's progress callback is only called while uploading, so it cannot abort a GET:
    // the transfer is aborted by cancelling the stream from the thread that asks it to stop.
    const ScopedAttachment attachment (cancel, stream);

    if (! attachment.attached)
        return { FetchAnswer::Status::cancelled, {} };

    const auto connected = stream.connect (nullptr);

    if (cancel.isCancelled())
        return { FetchAnswer::Status::cancelled, {} };

    if (! connected || stream.isError())
        return { FetchAnswer::Status::noConnection, {} };

    return readBody (stream, options.maxBytes, cancel);
}

} // namespace vesprel
