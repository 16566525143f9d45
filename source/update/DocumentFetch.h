#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace vesprel
{

/** Lets one thread abort a transfer that another thread is blocked in. */
class TransferCancel
{
public:
    /** Aborts the transfer in progress, and refuses any later one until rearm(). Any thread. */
    void cancel();

    /** Allows transfers again. Call only while no transfer is in progress. */
    void rearm();

    bool isCancelled() const;

    /** Used by the transferring thread around its blocking calls: attach() returns false when a
        cancellation already came, in which case the transfer must not start. */
    bool attach (juce::WebInputStream& stream);
    void detach();

private:
    mutable juce::CriticalSection lock;
    juce::WebInputStream* active = nullptr;
    bool cancelled = false;
};

struct FetchOptions
{
    int connectionTimeoutMs = 5000;
    int maxRedirects = 2;
    size_t maxBytes = 64 * 1024; ///< a longer body is refused, so a broken server cannot fill memory
    juce::String userAgent;      ///< sent in place of the transport's own ("curl/…") when not empty

    /** Decides which addresses may be contacted, the first one and every redirect target; the
        redirects are followed here, one by one, so that none can lead to a refused address (the
        framework's own following would also accept, say, a step down from https to http). */
    std::function<bool (const juce::String& address)> isAllowed = [] (const juce::String&) { return true; };
};

struct FetchAnswer
{
    enum class Status
    {
        received,     ///< body holds the whole body
        noConnection, ///< no answer: refused, time-out, too many redirects, a redirect to an
                      ///< address that is not allowed, transfer broken off
        tooLarge,     ///< the body went beyond maxBytes; reading stopped there
        cancelled     ///< aborted through TransferCancel
    };

    Status status = Status::noConnection;
    juce::MemoryBlock body; ///< the bytes as received: the caller checks their encoding
};

/** The address a redirect leads to: location as it is when it names a scheme, otherwise
    resolved against the address that answered with it. Pure: any thread. */
juce::String resolveRedirect (const juce::String& from, const juce::String& location);

/** One GET of a small document, parameters in the address, through the framework's URL streams
    (libcurl on Linux, which checks the server's TLS certificate), following at most
    options.maxRedirects redirects. Blocks: call it on a background thread. Any other HTTP status
    is read as a body: the caller judges its content. The first address must be allowed by
    options.isAllowed (the caller checks it, to report that case in its own words). */
FetchAnswer fetchDocument (const juce::URL& address, const FetchOptions& options, TransferCancel& cancel);

} // namespace vesprel
