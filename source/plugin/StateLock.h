#pragma once

#include <pthread.h>

namespace vesprel
{

/** A recursive mutex with priority inheritance: the host's real-time threads may wait on it
    while a message-thread holder runs, so the holder inherits their priority. */
class StateLock
{
public:
    StateLock();
    ~StateLock();

    StateLock (const StateLock&) = delete;
    StateLock& operator= (const StateLock&) = delete;

    void lock() noexcept;
    bool try_lock() noexcept;
    void unlock() noexcept;

private:
    pthread_mutex_t mutex;
};

} // namespace vesprel
