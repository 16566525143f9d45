#pragma once

#include <cstddef>

namespace vesprel::test
{

/** Counts heap allocations made by the current thread while an instance is alive.

    The test binaries replace the global operator new and the C allocation functions, so both
    C++ allocations and JUCE's malloc-based blocks are seen; a sanitizer build counts through the
    sanitizer allocator's hook instead. Other threads are not counted. */
class AllocationTrap
{
public:
    AllocationTrap() noexcept;
    ~AllocationTrap();

    AllocationTrap (const AllocationTrap&) = delete;
    AllocationTrap& operator= (const AllocationTrap&) = delete;

    /** Allocations on this thread since construction. */
    std::size_t count() const noexcept;

private:
    std::size_t startCount;
};

} // namespace vesprel::test
