/*
 * Counts the heap allocations a thread makes while at least one AllocationTrap is alive on it. In
 * sanitizer builds the counting goes through the sanitizer's malloc hook. Otherwise it goes
 * through replacements of malloc, calloc, realloc and every global operator new and delete form,
 * which forward to glibc's internal entry points. A trap records the running total when it is
 * built and reports the difference, and armedDepth lets traps nest.
 */
#include "AllocationTrap.h"

#include <cstdlib>
#include <new>

// Under AddressSanitizer or ThreadSanitizer every allocation belongs to the sanitizer's allocator,
// which must see them all to find faults: the trap counts through the allocator's hook instead of
// replacing the allocation functions.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESPREL_TRAP_USES_SANITIZER_HOOK 1
// Exported by the sanitizer runtimes; GCC ships no header declaring it.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                          void (*) (const volatile void*));
#else
#define VESPREL_TRAP_USES_SANITIZER_HOOK 0
#endif

#if ! VESPREL_TRAP_USES_SANITIZER_HOOK
// glibc's own allocator entry points: the replacements below count, then forward to them.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}
#endif

namespace
{
// Thread-local, so allocations on other threads never reach a trap. The depth counts live traps,
// so an inner trap ending leaves the thread armed until the outermost one ends.
thread_local int armedDepth = 0;
// Grows only while armed, so allocations made between traps never show up. For example, an outer
// trap starting at 0 sees 3 allocations; an inner trap then starts at 3 and sees 2 more. The outer
// trap reports 5 and the inner one 2.
thread_local std::size_t allocationsWhileArmed = 0;

inline void noteAllocation() noexcept
{
    if (armedDepth > 0)
        ++allocationsWhileArmed;
}

#if VESPREL_TRAP_USES_SANITIZER_HOOK
void onSanitizerMalloc (const volatile void*, std::size_t)
{
    noteAllocation();
}
// Frees are not counted; this does nothing and is passed only because the installer takes both
// hooks.
void onSanitizerFree (const volatile void*) {}

// Installed while the program starts, before any test can arm a trap.
[[maybe_unused]] const int sanitizerHookInstalled =
    __sanitizer_install_malloc_and_free_hooks (onSanitizerMalloc, onSanitizerFree);
#else
// Calls __libc_malloc rather than the replaced malloc, so one operator new counts once, not twice.
// A zero size asks for one byte, so each new still returns a distinct non-null pointer.
void* allocateOrThrow (std::size_t size)
{
    noteAllocation();
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::size_t alignment)
{
    noteAllocation();
    if (void* p = __libc_memalign (alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
#endif
}

namespace vesprel::test
{
AllocationTrap::AllocationTrap() noexcept
    : startCount (allocationsWhileArmed)
{
    ++armedDepth;
}
AllocationTrap::~AllocationTrap()
{
    --armedDepth;
}
std::size_t AllocationTrap::count() const noexcept
{
    return allocationsWhileArmed - startCount;
}
}

#if ! VESPREL_TRAP_USES_SANITIZER_HOOK
extern "C"
{
    // Each call counts as one allocation; realloc counts on every call, whether it grows, shrinks
    // or moves the block.
    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }
    void* calloc (std::size_t n, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (n, size);
    }
    void* realloc (void* p, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }
    void free (void* p)
    {
        __libc_free (p);
    }
}

void* operator new (std::size_t size)
{
    return allocateOrThrow (size);
}
void* operator new[] (std::size_t size)
{
    return allocateOrThrow (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new (std::size_t size, std::align_val_t a)
{
    return allocateAlignedOrThrow (size, (std::size_t) a);
}
void* operator new[] (std::size_t size, std::align_val_t a)
{
    return allocateAlignedOrThrow (size, (std::size_t) a);
}
// Every block here came from glibc's allocator, so each delete form ignores any size or alignment
// argument and hands the pointer to __libc_free.
void operator delete (void* p) noexcept
{
    __libc_free (p);
}
void operator delete[] (void* p) noexcept
{
    __libc_free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    __libc_free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    __libc_free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    __libc_free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    __libc_free (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    __libc_free (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    __libc_free (p);
}
#endif
