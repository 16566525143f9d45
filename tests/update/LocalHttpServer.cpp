/*
 * Serves canned HTTP replies on the loopback address for tests. The constructor opens a listening
 * socket and a wake pipe, then starts a thread that polls both. Each accepted connection is
 * answered in turn: the server reads its request head, asks the handler for a Reply, and either
 * writes a response or, for a silent reply, keeps the socket open. The destructor signals through
 * the pipe, joins the thread and only then closes every descriptor. The last head is shared with
 * the test thread under a mutex, and the request count through an atomic.
 */
#include "LocalHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vesprel::test
{

namespace
{
constexpr int requestReadTimeoutMs = 2000;

// Statuses other than these three still get a status line, with the generic phrase "Status".
const char* reasonPhrase (int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 302: return "Found";
        case 404: return "Not Found";
        default: return "Status";
    }
}

int openListeningSocket (int& port)
{
    const int s = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (s < 0)
        throw std::runtime_error ("socket() failed");

    const int yes = 1;
    ::setsockopt (s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    addr.sin_port = 0; // the system picks a free port

    if (::bind (s, reinterpret_cast<sockaddr*> (&addr), sizeof (addr)) != 0 || ::listen (s, 16) != 0)
    {
        ::close (s);
        throw std::runtime_error ("bind() or listen() failed");
    }

    socklen_t len = sizeof (addr);
    ::getsockname (s, reinterpret_cast<sockaddr*> (&addr), &len);
    port = ntohs (addr.sin_port);
    return s;
}

/** Reads up to the blank line that ends the request head, which is kept in head; returns
    the request line's path. */
std::string readRequestPath (int connection, std::string& head)
{
    head.clear();
    char buffer[1024];

    // Stops at the blank line or once 64 KiB have arrived. Each wait is bounded by
    // requestReadTimeoutMs, and a time-out or a closed connection gives an empty path.
    while (head.find ("\r\n\r\n") == std::string::npos && head.size() < 65536)
    {
        pollfd p { connection, POLLIN, 0 };

        if (::poll (&p, 1, requestReadTimeoutMs) <= 0)
            return {};

        const auto n = ::recv (connection, buffer, sizeof (buffer), 0);

        if (n <= 0)
            return {};

        head.append (buffer, static_cast<size_t> (n));
    }

    // "GET /path HTTP/1.1"
    const auto firstSpace = head.find (' ');
    const auto secondSpace = head.find (' ', firstSpace + 1);

    if (firstSpace == std::string::npos || secondSpace == std::string::npos)
        return {};

    // For "GET /doc/3 HTTP/1.1" the spaces are at 3 and 10, which gives "/doc/3".
    return head.substr (firstSpace + 1, secondSpace - firstSpace - 1);
}

void sendAll (int connection, const std::string& bytes)
{
    size_t sent = 0;

    // send may write only part of the bytes, so it loops; on an error or a send time-out it gives
    // up without reporting.
    while (sent < bytes.size())
    {
        // MSG_NOSIGNAL: a client that stops reading early must not kill the test with SIGPIPE.
        const auto n = ::send (connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);

        if (n <= 0)
            return;

        sent += static_cast<size_t> (n);
    }
}
} // namespace

LocalHttpServer::LocalHttpServer (Handler h)
    : handler (std::move (h))
{
    listeningSocket = openListeningSocket (listeningPort);

    if (::pipe2 (wakePipe, O_CLOEXEC) != 0)
    {
        ::close (listeningSocket);
        throw std::runtime_error ("pipe2() failed");
    }

    // Started last, once the socket and the pipe exist, because serve polls both at once.
    thread = std::thread ([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer()
{
    const char stop = 's';
    // Any byte on the pipe wakes serve's poll and makes it return. The join must come before the
    // closes, since until then the thread still uses these descriptors and heldConnections.
    [[maybe_unused]] const auto written = ::write (wakePipe[1], &stop, 1);
    thread.join();

    for (const auto c : heldConnections)
        ::close (c);

    ::close (listeningSocket);
    ::close (wakePipe[0]);
    ::close (wakePipe[1]);
}

std::string LocalHttpServer::address (const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string (listeningPort) + path;
}

int LocalHttpServer::unusedPort()
{
    int port = 0;
    ::close (openListeningSocket (port));
    return port;
}

void LocalHttpServer::serve()
{
    for (;;)
    {
        pollfd fds[2] = { { listeningSocket, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };

        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll (fds, 2, -1) < 0)
            continue;

        // Checked before the listening socket, so a stop wins over a pending connection.
        if (fds[1].revents != 0)
            return;

        if ((fds[0].revents & POLLIN) != 0)
        {
            const int connection = ::accept4 (listeningSocket, nullptr, nullptr, SOCK_CLOEXEC);

            // Answered on this thread before the next accept, so a slow client delays every later
            // one.
            if (connection >= 0)
                answer (connection);
        }
    }
}

void LocalHttpServer::answer (int connection)
{
    std::string head;
    const auto path = readRequestPath (connection, head);
    {
        const std::lock_guard<std::mutex> guard (headLock);
        // Stored even when no path could be read, so a test can see what arrived.
        lastHead = head;
    }

    // An unreadable or timed-out request is closed without being counted or passed to the handler.
    if (path.empty())
    {
        ::close (connection);
        return;
    }

    ++requests;

    // A client that stops reading without closing must not stall the server for ever.
    const timeval sendTimeout { 5, 0 };
    ::setsockopt (connection, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof (sendTimeout));

    const auto reply = handler (path);

    // The socket stays open and unanswered until the destructor closes it.
    if (reply.silent)
    {
        heldConnections.push_back (connection);
        return;
    }

    std::string response = "HTTP/1.1 " + std::to_string (reply.status) + " " + reasonPhrase (reply.status) + "\r\n"
                           + "Content-Type: application/json\r\n"
                           + "Content-Length: " + std::to_string (reply.body.size()) + "\r\n" + "Connection: close\r\n";

    if (! reply.location.empty())
        response += "Location: " + reply.location + "\r\n";

    response += "\r\n" + reply.body;
    // Shutting down the write side after the body lets the client see the end of the response.
    sendAll (connection, response);
    ::shutdown (connection, SHUT_WR);
    ::close (connection);
}

std::string LocalHttpServer::lastRequestHead() const
{
    const std::lock_guard<std::mutex> guard (headLock);
    return lastHead;
}

} // namespace vesprel::test
