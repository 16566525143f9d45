#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// The plug-in build keeps the framework's modal loops off, so MessageManager::runDispatchLoopUntil
// does not exist there. This is the function the framework's own dispatch loop calls on Linux to
// deliver one message (timers, posted calls, X events, the web view's pipe); the tests call it
// the same way to run posted messages while they wait.
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace vesprel::test
{

/** Delivers posted messages until done() holds or timeoutMs passed; returns done(). */
inline bool runMessagesUntil (const std::function<bool()>& done, int timeoutMs = 15000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }

    return true;
}

/** Delivers posted messages for a while (to see that nothing more arrives). */
inline void runMessagesFor (int milliseconds)
{
    runMessagesUntil ([] { return false; }, milliseconds);
}

} // namespace vesprel::test
