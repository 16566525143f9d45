#pragma once

#include "UpdateResult.h"

#include <juce_events/juce_events.h>

#include <atomic>

namespace vesprel
{

/** The process-wide update service: checks in the background whether the maker announces a newer
    version, keeps the last result, writes it into the settings file and tells its listeners.

    A check runs only when asked (startCheck); it is one run of the thread "Vesprel update check",
    which reads one small JSON document and ends. Nothing downloaded is ever run or stored: the
    result only carries an address on the maker's site for the user's browser.

    Unless noted, methods belong to the message thread. */
class UpdateChecker
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** A result was stored or published again: read the update state. Message thread. */
        virtual void updateCheckerChanged() = 0;
    };

    /** Where the service looks, and how long it waits. */
    struct Endpoint
    {
        juce::String documentAddress; ///< the version document (https in the product)
        juce::String siteRoot;        ///< a download address must begin with this
        int connectionTimeoutMs = 5000;
        int stopWaitMs = 7000; ///< how long destruction waits for a running check
    };

    /** The maker's endpoint, built from the site root set at build time. */
    static Endpoint productEndpoint();

    /** The service of this process, created on first call (its creation loads the settings) and
        kept while the plug-in library is loaded: when the framework shuts down after the last
        plug-in instance, only a running check is stopped (interruptCheck). */
    static UpdateChecker& instance();

    /** The product only uses instance(). Another endpoint is for tests: besides https, it may be
        plain http to 127.0.0.1, and any other address is refused when a check runs. */
    explicit UpdateChecker (Endpoint endpoint = productEndpoint());

    /** Asks a running check to stop (its transfer is aborted, its result dropped) and waits up to
        the endpoint's stopWaitMs for the thread to end. */
    ~UpdateChecker();

    /** Starts a check unless one is running. */
    void startCheck();

    /** Stops a running check, which then publishes nothing, waiting up to the endpoint's
        stopWaitMs; the stored result stays and later checks can start. */
    void interruptCheck();

    /** A check was started and its result is not stored yet. Any thread. */
    bool isChecking() const;

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** Stores a result and notifies the listeners; with persist, also writes the check's start
        time and, when it succeeded, the announced version into the settings file. Each check's
        result comes here through a message posted by the check thread. */
    void publish (const UpdateResult& result, bool persist);

    /** Notifies the listeners again with the stored result: no request, no file written. */
    void republish();

    /** The stored result (done is false until a check finished in this process). Any thread. */
    UpdateResult lastResult() const;

    /** The address the "update" link may open: the stored download address when the stored check
        succeeded and the address lies under the maker's site root; otherwise empty. Any thread. */
    juce::String downloadToOpen() const;

    /** Automatic checks allowed: read from the settings when the service was created. Any thread. */
    bool isEnabled() const;

    /** Allows or forbids automatic checks, here and in the settings file. Starts no check. */
    void setEnabled (bool shouldBeEnabled);

    /** The version whose banner the user closed; kept for this process only. */
    void setDismissed (const juce::String& version);
    juce::String dismissed() const;

    /** The update state object the editor sends to its page, keys in this order: "enabled",
        "checking", "done", "ok", "available", "latest", "date", "notes", "error", "checkedAt"
        (the stored check's start time, or the settings file's lastUpdateCheck before any check
        in this process), "dismissed". */
    juce::var updateState() const;

private:
    class CheckThread;

    void completeCheck (const UpdateResult& result);

    const Endpoint endpoint;
    juce::ListenerList<Listener> listeners;

    mutable juce::CriticalSection lock; // recursive, with priority inheritance on POSIX
    UpdateResult result;
    bool enabled = true;
    juce::String dismissedVersion;

    std::atomic<bool> checkInFlight { false };
    std::unique_ptr<CheckThread> thread;

    JUCE_DECLARE_WEAK_REFERENCEABLE (UpdateChecker)
    JUCE_DECLARE_NON_COPYABLE (UpdateChecker)
};

/** The update state object of the process-wide service (creating it if needed). Message thread. */
juce::var updateState();

} // namespace vesprel
