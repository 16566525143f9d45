#include "UpdateChecker.h"

#include "DocumentFetch.h"
#include "UpdateSettings.h"
#include "VersionDocument.h"

#include <functional>
#include <optional>
#include <string_view>

namespace vesprel
{

namespace
{
// The product only ever talks to the maker's site over https, and a download address is only
// kept when it lies under that root: refuse a build whose root could weaken either rule.
constexpr std::string_view buildSiteRoot { VESPREL_SITE_ROOT };
static_assert (buildSiteRoot.substr (0, 8) == "https://", "VESPREL_SITE_ROOT must be an https:// address");
static_assert (buildSiteRoot.size() > 8 && buildSiteRoot.back() == '/',
               "VESPREL_SITE_ROOT must end with '/', or another host could share its prefix");

constexpr const char* documentPath = "updates/vesprel/latest-linux.json";
constexpr int maxRedirects = 2;
constexpr size_t maxDocumentBytes = 64 * 1024;
constexpr const char* userAgent = "Vesprel/" VESPREL_VERSION_STRING;

bool isHttps (const juce::String& address)
{
    return address.startsWithIgnoreCase ("https://");
}

/** Plain http to this machine's loopback address (the tests' local server). The address is
    checked up to the end of its authority, so "http://127.0.0.1.host/" or
    "http://127.0.0.1:1@host/" cannot reach another machine. */
bool isLoopbackHttp (const juce::String& address)
{
    const juce::String loopback ("http://127.0.0.1");

    if (! address.startsWithIgnoreCase (loopback))
        return false;

    auto rest = address.substring (loopback.length());

    if (rest.startsWithChar (':'))
    {
        rest = rest.substring (1);
        const auto digits = rest.initialSectionContainingOnly ("0123456789");

        if (digits.isEmpty())
            return false;

        rest = rest.substring (digits.length());
    }

    return rest.isEmpty() || rest.startsWithChar ('/');
}

/** The addresses a check may contact: https only, except that an endpoint on the loopback
    address (tests) may also be redirected within the loopback address. */
std::function<bool (const juce::String&)> allowedAddresses (const juce::String& documentAddress)
{
    const auto loopbackAllowed = isLoopbackHttp (documentAddress);

    return [loopbackAllowed] (const juce::String& address)
    { return isHttps (address) || (loopbackAllowed && isLoopbackHttp (address)); };
}

juce::String withTrailingSlash (const juce::String& root)
{
    return root.isEmpty() || root.endsWithChar ('/') ? root : root + "/";
}
} // namespace

//==============================================================================
/** The thread "Vesprel update check": one run is one check. */
class UpdateChecker::CheckThread final : public juce::Thread, private juce::Thread::Listener
{
public:
    CheckThread (const Endpoint& endpointToUse, juce::WeakReference<UpdateChecker> ownerToNotify,
                 std::atomic<bool>& checkInFlightFlag)
        : juce::Thread ("Vesprel update check"),
          endpoint (endpointToUse),
          owner (std::move (ownerToNotify)),
          checkInFlight (checkInFlightFlag)
    {
        addListener (this);
    }

    ~CheckThread() override { removeListener (this); }

    /** Message thread, while the thread is not running. */
    bool startCheck()
    {
        transfer.rearm();
        return startThread();
    }

private:
    void run() override
    {
        const auto result = check();

        if (! result || threadShouldExit())
        {
            checkInFlight = false; // interrupted: nothing is published
            return;
        }

        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

        const auto posted = messageManager != nullptr && ! messageManager->hasStopMessageBeenSent()
                            && juce::MessageManager::callAsync (
                                [owner = owner, result = *result]
                                {
            if (auto* checker = owner.get())
                checker->completeCheck (result);
                               });

        if (! posted)
            checkInFlight = false;
    }

    /** Asks a transfer in progress to stop now rather than at its time-out. Called on the thread
        that signals the exit. */
    void exitSignalSent() override { transfer.cancel(); }

    /** One check; nothing when it was interrupted. This thread only. */
    std::optional<UpdateResult> check()
    {
        UpdateResult result;
        result.done = true;
        result.checkedAt = juce::Time::getCurrentTime().toISO8601 (true);

        const auto isAllowed = allowedAddresses (endpoint.documentAddress);

        if (! isAllowed (endpoint.documentAddress))
        {
            result.error = updateErrors::endpointNotSecure;
            return result;
        }

        const FetchOptions options { endpoint.connectionTimeoutMs, maxRedirects, maxDocumentBytes, userAgent,
                                     isAllowed };
        const auto answer = fetchDocument (juce::URL (endpoint.documentAddress), options, transfer);

        if (threadShouldExit())
            return std::nullopt;

        switch (answer.status)
        {
            case FetchAnswer::Status::cancelled: return std::nullopt;
            case FetchAnswer::Status::noConnection: result.error = updateErrors::noConnection; return result;
            case FetchAnswer::Status::tooLarge: result.error = updateErrors::answerTooLarge; return result;
            case FetchAnswer::Status::received: break;
        }

        auto read = readVersionDocument (answer.body, VESPREL_VERSION_STRING, endpoint.siteRoot);
        read.done = true;
        read.checkedAt = result.checkedAt;
        return read;
    }

    const Endpoint endpoint;
    const juce::WeakReference<UpdateChecker> owner;
    std::atomic<bool>& checkInFlight;
    TransferCancel transfer;
};

//==============================================================================
namespace
{
/** Deleted by the framework when it shuts down (the last plug-in instance of the library is
    gone), while its message manager still exists: a check in flight is stopped then, since
    its result could no longer be delivered. Made again with the next instance. */
struct ShutdownHook final : public juce::DeletedAtShutdown
{
    juce::WeakReference<UpdateChecker> service;

    ~ShutdownHook() override
    {
        if (auto* s = service.get())
            s->interruptCheck();

        clearSingletonInstance();
    }

    JUCE_DECLARE_SINGLETON_INLINE (ShutdownHook, false)
};
} // namespace

UpdateChecker::Endpoint UpdateChecker::productEndpoint()
{
    const juce::String root (VESPREL_SITE_ROOT);
    return { root + documentPath, root };
}

UpdateChecker& UpdateChecker::instance()
{
    // The service belongs to the loaded library, not to the framework's lifetime: a host that
    // closes its last instance and opens another one keeps the result, the dismissed banner and
    // its one request. Destroyed when the library is unloaded.
    static UpdateChecker service;

    if (auto* hook = ShutdownHook::getInstance(); hook->service == nullptr)
        hook->service = &service;

    return service;
}

UpdateChecker::UpdateChecker (Endpoint endpointToUse)
    : endpoint (
        [&]
        {
    endpointToUse.siteRoot = withTrailingSlash (endpointToUse.siteRoot);
    return endpointToUse;
      }()),
enabled (loadSettings().checkForUpdates)
{
    // The weak reference is made here, on the creating thread; the check thread only copies it.
    thread = std::make_unique<CheckThread> (endpoint, juce::WeakReference<UpdateChecker> (this), checkInFlight);
}

UpdateChecker::~UpdateChecker()
{
    thread->stopThread (endpoint.stopWaitMs);
}

void UpdateChecker::startCheck()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (checkInFlight)
        return;

    // The previous check's result is stored; its thread may still be in its last instructions.
    if (thread->isThreadRunning() && ! thread->waitForThreadToExit (1000))
        return;

    checkInFlight = true;

    if (! thread->startCheck())
        checkInFlight = false;
}

void UpdateChecker::interruptCheck()
{
    JUCE_ASSERT_MESSAGE_THREAD

    thread->stopThread (endpoint.stopWaitMs);

    // A result already posted is lost with the message queue; the next check must be able to start.
    checkInFlight = false;
}

bool UpdateChecker::isChecking() const
{
    return checkInFlight;
}

void UpdateChecker::addListener (Listener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    listeners.add (listener);
}

void UpdateChecker::removeListener (Listener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    listeners.remove (listener);
}

void UpdateChecker::completeCheck (const UpdateResult& checkResult)
{
    checkInFlight = false;
    publish (checkResult, true);
}

void UpdateChecker::publish (const UpdateResult& newResult, bool persist)
{
    JUCE_ASSERT_MESSAGE_THREAD

    {
        const juce::ScopedLock sl (lock);
        result = newResult;
    }

    if (persist)
    {
        auto settings = loadSettings();
        settings.lastUpdateCheck = newResult.checkedAt;

        if (newResult.ok)
            settings.latestSeen = newResult.latest;

        saveSettings (settings);
    }

    listeners.call ([] (Listener& l) { l.updateCheckerChanged(); });
}

void UpdateChecker::republish()
{
    JUCE_ASSERT_MESSAGE_THREAD
    listeners.call ([] (Listener& l) { l.updateCheckerChanged(); });
}

UpdateResult UpdateChecker::lastResult() const
{
    const juce::ScopedLock sl (lock);
    return result;
}

juce::String UpdateChecker::downloadToOpen() const
{
    const juce::ScopedLock sl (lock);
    const auto underSite = endpoint.siteRoot.isNotEmpty() && result.download.startsWith (endpoint.siteRoot);
    return result.ok && underSite ? result.download : juce::String();
}

bool UpdateChecker::isEnabled() const
{
    const juce::ScopedLock sl (lock);
    return enabled;
}

void UpdateChecker::setEnabled (bool shouldBeEnabled)
{
    JUCE_ASSERT_MESSAGE_THREAD

    {
        const juce::ScopedLock sl (lock);
        enabled = shouldBeEnabled;
    }

    auto settings = loadSettings();
    settings.checkForUpdates = shouldBeEnabled;
    saveSettings (settings);
}

void UpdateChecker::setDismissed (const juce::String& version)
{
    const juce::ScopedLock sl (lock);
    dismissedVersion = version;
}

juce::String UpdateChecker::dismissed() const
{
    const juce::ScopedLock sl (lock);
    return dismissedVersion;
}

juce::var UpdateChecker::updateState() const
{
    UpdateResult stored;
    bool isEnabledNow = false;
    juce::String dismissedNow;

    {
        const juce::ScopedLock sl (lock);
        stored = result;
        isEnabledNow = enabled;
        dismissedNow = dismissedVersion;
    }

    // Before any check in this process, the time of the last one comes from the settings file.
    const auto checkedAt = stored.done ? stored.checkedAt : loadSettings().lastUpdateCheck;

    auto state = std::make_unique<juce::DynamicObject>();
    state->setProperty ("enabled", isEnabledNow);
    state->setProperty ("checking", isChecking());
    state->setProperty ("done", stored.done);
    state->setProperty ("ok", stored.ok);
    state->setProperty ("available", stored.available);
    state->setProperty ("latest", stored.latest);
    state->setProperty ("date", stored.date);
    state->setProperty ("notes", stored.notes);
    state->setProperty ("error", stored.error);
    state->setProperty ("checkedAt", checkedAt);
    state->setProperty ("dismissed", dismissedNow);
    return juce::var (state.release());
}

juce::var updateState()
{
    return UpdateChecker::instance().updateState();
}

} // namespace vesprel
