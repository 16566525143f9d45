/*
 * Wraps one pthread mutex set up as recursive with priority inheritance. Its lock, try_lock and
 * unlock have the names std::lock_guard expects. The attribute object is needed only while the
 * mutex is initialised and is destroyed right after.
 */
#include "StateLock.h"

namespace vesprel
{

StateLock::StateLock()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init (&attributes);
    pthread_mutexattr_settype (&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setprotocol (&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init (&mutex, &attributes);
    pthread_mutexattr_destroy (&attributes);
}

StateLock::~StateLock()
{
    pthread_mutex_destroy (&mutex);
}
void StateLock::lock() noexcept
{
    pthread_mutex_lock (&mutex);
}
bool StateLock::try_lock() noexcept
{
    // Returns true only on success; a busy mutex or any error gives false.
    return pthread_mutex_trylock (&mutex) == 0;
}
void StateLock::unlock() noexcept
{
    pthread_mutex_unlock (&mutex);
}

} // namespace vesprel
