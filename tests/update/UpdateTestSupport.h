#pragma once

#include <unistd.h>

#include "update/UpdateChecker.h"
#include "update/UpdateSettings.h"

#include "../support/MessageLoop.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <functional>

namespace vesprel::test
{

/** The framework keeps its list of objects to delete at shutdown in a function-local static, made
    on first use. Made here, before main, it outlives the static message-manager keepers that
    tests create later; otherwise the process-wide update service, deleted when the last keeper
    shuts the framework down at exit, would be looked up in a list already destroyed. */
inline const bool shutdownListMadeBeforeMain = []
{
    struct Probe final : public juce::DeletedAtShutdown
    {
    };
    const Probe probe;
    return true;
}();

/** The message manager, created on the test thread, which is then the message thread. */
inline void ensureMessageManager()
{
    static juce::ScopedJuceInitialiser_GUI juce;
}

/** Counts the service's notifications. */
struct CountingListener final : public UpdateChecker::Listener
{
    void updateCheckerChanged() override { ++calls; }
    int calls = 0;
};

/** Every test runs with its own empty user data folder: nothing touches the real home. */
class UpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureMessageManager();

        if (const char* previous = std::getenv ("VESPREL_USER_DATA_DIR"))
            previousFolder = previous;

        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("vesprel-update-test-" + juce::String ((int) ::getpid()), {},
                                               false); // tests run in parallel processes
        ASSERT_TRUE (folder.createDirectory());
        ::setenv ("VESPREL_USER_DATA_DIR", folder.getFullPathName().toRawUTF8(), 1);

        // The local server must be reached directly even where a proxy is configured.
        ::setenv ("no_proxy", "127.0.0.1", 1);
    }

    void TearDown() override
    {
        folder.deleteRecursively();

        if (previousFolder.isNotEmpty())
            ::setenv ("VESPREL_USER_DATA_DIR", previousFolder.toRawUTF8(), 1);
        else
            ::unsetenv ("VESPREL_USER_DATA_DIR");
    }

    /** An endpoint at the local server; download addresses must lie under the test site. */
    static UpdateChecker::Endpoint localEndpoint (const std::string& address, int connectionTimeoutMs = 5000)
    {
        return { juce::String (address), testSiteRoot, connectionTimeoutMs, 7000 };
    }

    /** Runs one check and waits for its result. */
    static UpdateResult checkOnce (UpdateChecker& checker)
    {
        CountingListener listener;
        checker.addListener (&listener);
        checker.startCheck();
        const auto published = runMessagesUntil ([&] { return listener.calls > 0; });
        checker.removeListener (&listener);
        EXPECT_TRUE (published) << "no result was published";
        return checker.lastResult();
    }

    static inline const juce::String testSiteRoot { "https://vendor.test/" };

    juce::File folder;
    juce::String previousFolder;
};

} // namespace vesprel::test
