#include "SystemOpen.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vesprel
{

namespace
{
bool isSchemeStart (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSchemeCharacter (juce::juce_wchar c)
{
    return isSchemeStart (c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool isHexDigit (juce::juce_wchar c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/** RFC 3986's unreserved, general and sub-delimiter characters, less the two sub-delimiters
    that shells quote with or expand ("'" and "$"). */
bool isInertUrlCharacter (juce::juce_wchar c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;

    return juce::CharPointer_ASCII ("-._~:/?#[]@!&()*+,;=").indexOf (c) >= 0;
}

#if JUCE_LINUX || JUCE_BSD
/** Starts argv[0] from PATH with these arguments in a grandchild that nobody waits for, so no
    zombie is left behind whatever the opener does. Everything the children use is prepared
    before fork(): between fork() and exec only async-signal-safe calls are made, as a host may
    have other threads running. A pipe closed on exec tells whether the opener started. */
bool spawnDetached (const juce::StringArray& arguments)
{
    std::vector<std::string> storage;
    for (const auto& a : arguments)
        storage.emplace_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    int status[2];
    if (::pipe2 (status, O_CLOEXEC) != 0)
        return false;

    const auto child = ::fork();
    if (child < 0)
    {
        ::close (status[0]);
        ::close (status[1]);
        return false;
    }

    if (child == 0)
    {
        ::close (status[0]);
        const auto grandchild = ::fork();
        if (grandchild != 0)
            ::_exit (grandchild < 0 ? 1 : 0);

        // The host's descriptors (audio devices, sockets, its own files) stay with the host.
        const auto keep = (unsigned int) status[1];
        if (keep > 3)
            ::syscall (SYS_close_range, 3u, keep - 1, 0u);
        ::syscall (SYS_close_range, juce::jmax (3u, keep + 1), UINT_MAX, 0u);
        ::setsid();

        // Nor the signals the host blocks for its own threads.
        sigset_t none;
        ::sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);

        ::execvp (argv[0], argv.data());

        const int error = errno;
        [[maybe_unused]] const auto written = ::write (status[1], &error, sizeof (error));
        ::_exit (127);
    }

    ::close (status[1]);

    int childStatus = 0;
    while (::waitpid (child, &childStatus, 0) < 0 && errno == EINTR)
    {
    }

    int error = 0;
    ssize_t got;
    do
        got = ::read (status[0], &error, sizeof (error));
    while (got < 0 && errno == EINTR);
    ::close (status[0]);

    const bool forked = WIFEXITED (childStatus) && WEXITSTATUS (childStatus) == 0;
    return forked && got == 0; // end of file without a word: the opener is running
}
#endif

bool openWithSystem (const juce::String& target)
{
#if JUCE_LINUX || JUCE_BSD
    return spawnDetached ({ "xdg-open", target });
#else
    return juce::URL (target).launchInDefaultBrowser();
#endif
}
}

bool isSafeLinkAddress (const juce::String& address)
{
    auto p = address.getCharPointer();
    if (! isSchemeStart (*p))
        return false;

    while (isSchemeCharacter (*p))
        ++p;
    if (*p != ':')
        return false;

    while (! p.isEmpty())
    {
        const auto c = p.getAndAdvance();
        if (c == '%')
        {
            // The terminator is no hex digit, so this never reads past the end.
            for (int digit = 0; digit < 2; ++digit, ++p)
                if (! isHexDigit (*p))
                    return false;
        }
        else if (! isInertUrlCharacter (c))
        {
            return false;
        }
    }
    return true;
}

bool openAddressWithSystem (const juce::String& address)
{
    return isSafeLinkAddress (address) && openWithSystem (address);
}

bool openFileWithSystem (const juce::File& file)
{
    // An absolute path cannot be taken for an option of the opener; a missing file has nothing to show.
    const auto path = file.getFullPathName();
    return path.startsWithChar ('/') && file.existsAsFile() && openWithSystem (path);
}

} // namespace vesprel
