/*
 * Tests UpdateChecker end to end against a LocalHttpServer, with each check a real request through
 * the framework's URL stream. The document cases cover the version rules, the size and nesting
 * limits, UTF-8 handling and the choice of download address. The transport tests cover a missing
 * server, a silent one, redirects, oversized bodies and refused addresses. The service tests cover
 * repeated starts, interruption, destruction and the User-Agent header.
 */
#include "LocalHttpServer.h"
#include "UpdateTestSupport.h"

#include <atomic>
#include <map>

namespace vesprel::test
{
namespace
{

//==============================================================================
// The version document, read end to end: local server, the framework's URL stream, the rules.

struct DocumentCase
{
    // Shown through SCOPED_TRACE when a case fails.
    const char* name;
    std::string body;
    // ok is whether the document was read; available is whether its version counts as newer.
    bool ok;
    bool available;
    // The version text as the checker reports it: trimmed but otherwise unchanged, and reported
    // even when unreadable.
    const char* latest;
    const char* error;
    // Compared only for readable documents.
    const char* download; // expected when ok
};

// Expected as the download address whenever the document gives none, or gives one on another host
// or not over https.
const char* const fallback = "https://vendor.test/products/vesprel/download";

// "1.1.1" and "1.1" are expected not available while "1.1000000.0" is. A part above 1000000, a
// fourth number, a suffix or letters make the version unreadable. Inside the top-level object, 63
// brackets are accepted and 64 refused. A byte-order mark is accepted, a lone 0xE9 byte refused.
// In a download object a non-empty "linux" member wins, and an empty one falls through to
// "linux_x86_64".
const DocumentCase documentCases[] = {
    { "newer with a leading v",
      R"({"version": "v1.1.2", "date": "2025-03-01", "notes": "Smoother swell.", "download": "https://vendor.test/get/vesprel-1.1.2.tar.gz"})",
      true, true, "v1.1.2", "", "https://vendor.test/get/vesprel-1.1.2.tar.gz" },
    { "same version", R"({"version": "1.1.1"})", true, false, "1.1.1", "", fallback },
    { "two numbers count as x.y.0", R"({"version": "1.1"})", true, false, "1.1", "", fallback },
    { "largest part allowed", R"({"version": "1.1000000.0"})", true, true, "1.1000000.0", "", fallback },
    { "trimmed as received", R"({"version": "  V1.2.0 \n"})", true, true, "V1.2.0", "", fallback },
    { "suffix", R"({"version": "2.0.0-beta"})", false, false, "2.0.0-beta", "version unreadable: 2.0.0-beta", "" },
    { "fourth number", R"({"version": "1.1.1.1"})", false, false, "1.1.1.1", "version unreadable: 1.1.1.1", "" },
    { "trailing dot", R"({"version": "1.2."})", false, false, "1.2.", "version unreadable: 1.2.", "" },
    { "letters", R"({"version": "1.x.2"})", false, false, "1.x.2", "version unreadable: 1.x.2", "" },
    { "part above the limit", R"({"version": "1.1000001.0"})", false, false, "1.1000001.0",
      "version unreadable: 1.1000001.0", "" },
    { "version missing", R"({"date": "2025-03-01"})", false, false, "", "version unreadable: ", "" },
    { "empty array", "[]", false, false, "", "not a JSON object", "" },
    { "empty body", "", false, false, "", "empty answer", "" },
    { "not JSON", "<html>Moved</html>", false, false, "", "not a JSON object", "" },
    { "nested to the size limit", std::string (R"({"version": "9.0.0", "x": )") + std::string (65000, '['), false,
      false, "", "not a JSON object", "" },
    { "nested one level too deep",
      std::string (R"({"version": "9.0.0", "x": )") + std::string (64, '[') + std::string (64, ']') + "}", false, false,
      "", "not a JSON object", "" },
    { "nested at the limit",
      std::string (R"({"version": "9.0.0", "x": )") + std::string (63, '[') + std::string (63, ']') + "}", true, true,
      "9.0.0", "", fallback },
    { "malformed UTF-8", "{\"version\": \"9.0.0\", \"notes\": \"caf\xE9\"}", false, false, "", "not a JSON object",
      "" },
    { "UTF-8 with a byte-order mark", "\xEF\xBB\xBF{\"version\": \"9.0.0\", \"notes\": \"caf\xC3\xA9\"}", true, true,
      "9.0.0", "", fallback },
    { "foreign download host", R"({"version": "1.2.0", "download": "https://elsewhere.test/vesprel.tar.gz"})", true,
      true, "1.2.0", "", fallback },
    { "host that only shares the root's prefix",
      R"({"version": "1.2.0", "download": "https://vendor.test.elsewhere.test/vesprel.tar.gz"})", true, true, "1.2.0",
      "", fallback },
    { "plain http on the maker's host", R"({"version": "1.2.0", "download": "http://vendor.test/vesprel.tar.gz"})",
      true, true, "1.2.0", "", fallback },
    { "download object with an empty linux member",
      R"({"version": "1.2.0", "download": {"linux": "", "linux_x86_64": "https://vendor.test/x86_64.tar.gz"}})", true,
      true, "1.2.0", "", "https://vendor.test/x86_64.tar.gz" },
    { "download object: linux first",
      R"({"version": "1.2.0", "download": {"linux": "https://vendor.test/linux.tar.gz", "linux_x86_64": "https://vendor.test/x86_64.tar.gz"}})",
      true, true, "1.2.0", "", "https://vendor.test/linux.tar.gz" },
};

TEST_F (UpdateTest, DocumentsGiveTheirResults)
{
    // One server serves every case, each under its own path "/doc/<index>".
    std::map<std::string, std::string> bodies;

    for (size_t i = 0; i < std::size (documentCases); ++i)
        bodies["/doc/" + std::to_string (i)] = documentCases[i].body;

    LocalHttpServer server ([&bodies] (const std::string& path)
                            { return LocalHttpServer::Reply::document (bodies.at (path)); });

    for (size_t i = 0; i < std::size (documentCases); ++i)
    {
        const auto& c = documentCases[i];
        SCOPED_TRACE (c.name);

        // A new checker per case, so no earlier result carries over.
        UpdateChecker checker (localEndpoint (server.address ("/doc/" + std::to_string (i))));
        const auto result = checkOnce (checker);

        EXPECT_TRUE (result.done);
        EXPECT_EQ (result.ok, c.ok);
        EXPECT_EQ (result.available, c.available);
        EXPECT_EQ (result.latest, juce::String (c.latest));
        EXPECT_EQ (result.error, juce::String (c.error));
        // checkedAt must parse as an ISO 8601 time after the epoch, for failed checks too.
        EXPECT_TRUE (juce::Time::fromISO8601 (result.checkedAt).toMilliseconds() > 0) << result.checkedAt;

        if (c.ok)
        {
            EXPECT_EQ (result.download, juce::String (c.download));
        }
    }
}

TEST_F (UpdateTest, DateAndNotesAreKeptAndCut)
{
    const std::string longNotes (500, 'n');
    const std::string longDate (60, 'd');
    LocalHttpServer server (
        [&] (const std::string&)
        {
        // 500 characters of notes and 60 of date; the checker is expected to keep the first 400
        // and 40.
        return LocalHttpServer::Reply::document (R"({"version": "1.2.0", "date": ")" + longDate + R"(", "notes": ")"
                                                 + longNotes + R"("})");
    });

    UpdateChecker checker (localEndpoint (server.address ("/latest.json")));
    const auto result = checkOnce (checker);

    ASSERT_TRUE (result.ok);
    EXPECT_EQ (result.notes, juce::String (longNotes.substr (0, 400)));
    EXPECT_EQ (result.date, juce::String (longDate.substr (0, 40)));
}

//==============================================================================
// The transport.

TEST_F (UpdateTest, NoServerMeansNoConnection)
{
    // Nothing listens on unusedPort's port, so the connection is refused at once.
    UpdateChecker checker (
        localEndpoint ("http://127.0.0.1:" + std::to_string (LocalHttpServer::unusedPort()) + "/latest.json"));
    const auto result = checkOnce (checker);

    EXPECT_TRUE (result.done);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "no connection");
}

TEST_F (UpdateTest, AServerThatNeverAnswersMeansNoConnectionAfterTheTimeOut)
{
    LocalHttpServer server ([] (const std::string&) { return LocalHttpServer::Reply::never(); });

    // The product waits 5000 ms; one second shows the same behaviour faster.
    UpdateChecker checker (localEndpoint (server.address ("/latest.json"), 1000));
    // The silent server receives exactly one request, and the one-second time-out ends the check
    // as "no connection".
    const auto result = checkOnce (checker);

    EXPECT_EQ (server.requestCount(), 1);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "no connection");
}

TEST_F (UpdateTest, TwoRedirectsAreFollowedAndAThirdIsRefused)
{
    // "/hop/N" sends the client through N redirects before the document; "/to/<address>"
    // redirects to that address.
    LocalHttpServer server (
        [] (const std::string& path)
        {
        // rfind from position 0 tests for the prefix only.
        if (path.rfind ("/to/", 0) == 0)
            return LocalHttpServer::Reply::redirect (path.substr (4));

        // Reads the number after "/hop/"; "/hop/2" gives 2.
        const auto hopsLeft = std::atoi (path.c_str() + std::string ("/hop/").size());

        if (hopsLeft == 0)
            return LocalHttpServer::Reply::document (R"({"version": "1.2.0"})");

        return LocalHttpServer::Reply::redirect ("/hop/" + std::to_string (hopsLeft - 1));
    });

    const auto port = std::to_string (server.port());

    // requests is how many requests the case makes. "/hop/2" takes 3: two redirects, then the
    // document. "/hop/3" also stops after 3, because the third redirect is not followed. A refused
    // redirect target leaves only the first request.
    const struct
    {
        std::string path;
        bool ok;
        int requests;
    } cases[] = {
        { "/hop/2", true, 3 },
        { "/hop/3", false, 3 },
        { "/to/http://127.0.0.1:" + port + "/hop/0", true, 2 },
        // Leaving https (here: leaving the loopback address) is refused before any request.
        { "/to/http://localhost:" + port + "/hop/0", false, 1 },
        { "/to/ftp://127.0.0.1:" + port + "/hop/0", false, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto before = server.requestCount();
        UpdateChecker checker (localEndpoint (server.address (c.path)));
        const auto result = checkOnce (checker);

        EXPECT_EQ (result.ok, c.ok);
        EXPECT_EQ (result.error, juce::String (c.ok ? "" : "no connection"));
        EXPECT_EQ (server.requestCount() - before, c.requests);
    }
}

TEST_F (UpdateTest, ABodyAbove64KiBIsRefused)
{
    // A valid document padded with spaces: only the size limit can refuse it.
    const auto paddedTo = [] (size_t size)
    {
        // The document is 20 bytes, so size must be at least 20; for 65536 the body is that
        // document followed by 65516 spaces.
        std::string body = R"({"version": "1.2.0"})";
        return body + std::string (size - body.size(), ' ');
    };

    const struct
    {
        size_t size;
        bool ok;
        const char* error;
    } cases[] = {
        { 65536, true, "" },
        { 65537, false, "answer too large" },
        { 1 << 20, false, "answer too large" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size);
        const auto body = paddedTo (c.size);
        // A new server per case, since the handler holds this case's body by reference.
        LocalHttpServer server ([&body] (const std::string&) { return LocalHttpServer::Reply::document (body); });
        UpdateChecker checker (localEndpoint (server.address ("/latest.json")));
        const auto result = checkOnce (checker);

        EXPECT_EQ (result.ok, c.ok);
        EXPECT_EQ (result.error, juce::String (c.error));
    }
}

TEST_F (UpdateTest, OnlyHttpsOrTheLoopbackAddressIsContacted)
{
    LocalHttpServer server ([] (const std::string&)
                            { return LocalHttpServer::Reply::document (R"({"version": "1.2.0"})"); });
    const auto port = std::to_string (server.port());

    const std::string refused[] = {
        "http://localhost:" + port + "/latest.json",
        "http://127.0.0.1.vendor.test:" + port + "/latest.json",
        "http://127.0.0.1:" + port + "@vendor.test/latest.json",
        "ftp://127.0.0.1:" + port + "/latest.json",
    };

    for (const auto& address : refused)
    {
        SCOPED_TRACE (address);
        UpdateChecker checker (localEndpoint (address));
        const auto result = checkOnce (checker);

        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.error, "update address is not https");
    }

    // Each address is refused before connecting, so the server saw no request at all.
    EXPECT_EQ (server.requestCount(), 0);

    // The real endpoint: https, the document under its site root, and the product's time-outs.
    const auto product = UpdateChecker::productEndpoint();
    EXPECT_TRUE (product.documentAddress.startsWith ("https://"));
    EXPECT_TRUE (product.documentAddress.endsWith ("/updates/vesprel/latest-linux.json"));
    EXPECT_TRUE (product.documentAddress.startsWith (product.siteRoot));
    EXPECT_EQ (product.connectionTimeoutMs, 5000);
    EXPECT_EQ (product.stopWaitMs, 7000);
}

//==============================================================================
// The service around the check.

TEST_F (UpdateTest, TwoStartsInQuickSuccessionRunOneCheck)
{
    LocalHttpServer server ([] (const std::string&)
                            { return LocalHttpServer::Reply::document (R"({"version": "1.2.0"})"); });
    UpdateChecker checker (localEndpoint (server.address ("/latest.json")));
    CountingListener listener;
    checker.addListener (&listener);

    EXPECT_FALSE (checker.isChecking());
    checker.startCheck();
    // isChecking turns true at once, before any answer, so the second start finds a check running
    // and is ignored.
    EXPECT_TRUE (checker.isChecking());
    checker.startCheck();

    ASSERT_TRUE (runMessagesUntil ([&] { return listener.calls > 0; }));
    runMessagesFor (300); // a second check, if one had started, would have answered by now

    EXPECT_EQ (server.requestCount(), 1);
    EXPECT_EQ (listener.calls, 1);
    EXPECT_FALSE (checker.isChecking());

    // Once the check is over, the next start runs a new one.
    checker.startCheck();
    ASSERT_TRUE (runMessagesUntil ([&] { return listener.calls == 2; }));
    EXPECT_EQ (server.requestCount(), 2);
    checker.removeListener (&listener);
}

TEST_F (UpdateTest, DestroyingTheServiceInterruptsTheCheckAndPublishesNothing)
{
    LocalHttpServer server ([] (const std::string&) { return LocalHttpServer::Reply::never(); });
    CountingListener listener;

    // A connection time-out far above the destruction wait: only aborting the transfer can end
    // the thread in time (otherwise the framework kills it after the wait, at 7000 ms).
    auto endpoint = localEndpoint (server.address ("/latest.json"), 60000);
    auto checker = std::make_unique<UpdateChecker> (endpoint);
    checker->addListener (&listener);
    checker->startCheck();
    // Waits until the server holds the request, so destruction interrupts a transfer already under
    // way.
    ASSERT_TRUE (runMessagesUntil ([&] { return server.requestCount() == 1; }));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    // Destruction must abort the held transfer; it is timed here and must stay under the 7000 ms
    // stop wait.
    checker.reset();
    const auto destructionMs = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_LT (destructionMs, 7000.0);
    runMessagesFor (300);
    EXPECT_EQ (listener.calls, 0);
    EXPECT_FALSE (settingsFile().exists()) << "an interrupted check wrote the settings";
}

TEST_F (UpdateTest, AnInterruptedCheckPublishesNothingAndTheNextOneRuns)
{
    std::atomic<int> served { 0 };
    LocalHttpServer server (
        [&served] (const std::string&)
        {
        // The first request is held unanswered; every later one gets the document.
        return served++ == 0 ? LocalHttpServer::Reply::never()
                             : LocalHttpServer::Reply::document (R"({"version": "1.2.0"})");
    });
    // A 60-second time-out, so only interruptCheck can end the first check quickly.
    UpdateChecker checker (localEndpoint (server.address ("/latest.json"), 60000));
    CountingListener listener;
    checker.addListener (&listener);

    checker.startCheck();
    ASSERT_TRUE (runMessagesUntil ([&] { return server.requestCount() == 1; }));
    // When interruptCheck returns, isChecking is already false, and nothing reaches the listener
    // or the settings file afterwards.
    checker.interruptCheck();

    EXPECT_FALSE (checker.isChecking());
    runMessagesFor (300);
    EXPECT_EQ (listener.calls, 0);
    EXPECT_FALSE (settingsFile().exists()) << "an interrupted check wrote the settings";

    // A new start runs a fresh check, which this time is answered.
    checker.startCheck();
    ASSERT_TRUE (runMessagesUntil ([&] { return listener.calls == 1; }));
    EXPECT_TRUE (checker.lastResult().ok);
    checker.removeListener (&listener);
}

TEST_F (UpdateTest, TheRequestNamesThePlugInAsItsUserAgent)
{
    LocalHttpServer server ([] (const std::string&)
                            { return LocalHttpServer::Reply::document (R"({"version": "1.2.0"})"); });
    UpdateChecker checker (localEndpoint (server.address ("/latest.json")));
    ASSERT_TRUE (checkOnce (checker).ok);

    juce::StringArray agents;
    // Collects the value of each User-Agent line in the last request head.
    for (const auto& line : juce::StringArray::fromLines (juce::String (server.lastRequestHead())))
        if (line.startsWithIgnoreCase ("User-Agent:"))
            agents.add (line.fromFirstOccurrenceOf (":", false, false).trim());

    // Joining with " | " makes a second User-Agent line show up in the mismatch.
    EXPECT_EQ (agents.joinIntoString (" | "), "Vesprel/" VESPREL_TEST_PROJECT_VERSION)
        << "one User-Agent line, the plug-in's";
}

} // namespace
} // namespace vesprel::test
