#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesprel::test
{

/** A minimal HTTP/1.1 server on 127.0.0.1 and an ephemeral port, for tests of the update check.

    One thread accepts connections one after the other, reads the request head and answers what
    the handler returns for the request's path: a document, a redirect, or nothing at all (the
    connection is then held open, unanswered, until the server stops). Every request is counted. */
class LocalHttpServer
{
public:
    struct Reply
    {
        int status = 200;
        std::string body;
        std::string location; ///< sent as "Location" when not empty (redirects)
        bool silent = false;  ///< accept and read the request, never answer

        static Reply document (std::string text) { return { 200, std::move (text), {}, false }; }
        static Reply redirect (std::string to) { return { 302, {}, std::move (to), false }; }
        static Reply never() { return { 0, {}, {}, true }; }
    };

    using Handler = std::function<Reply (const std::string& path)>;

    /** Starts listening at once; throws std::runtime_error when no socket can be opened. */
    explicit LocalHttpServer (Handler handler);

    /** Stops the thread and closes every connection, held ones included. */
    ~LocalHttpServer();

    int port() const noexcept { return listeningPort; }

    /** "http://127.0.0.1:<port>" followed by path (which starts with "/"). */
    std::string address (const std::string& path) const;

    int requestCount() const noexcept { return requests.load(); }

    /** The head (request line and header lines) of the last request read. */
    std::string lastRequestHead() const;

    /** A port on 127.0.0.1 where nothing listens (bound, then released). */
    static int unusedPort();

private:
    void serve();
    void answer (int connection);

    Handler handler;
    int listeningSocket = -1;
    int wakePipe[2] = { -1, -1 };
    int listeningPort = 0;
    std::atomic<int> requests { 0 };
    mutable std::mutex headLock;
    std::string lastHead;
    std::vector<int> heldConnections; // serving thread only, then the destructor
    std::thread thread;
};

} // namespace vesprel::test
