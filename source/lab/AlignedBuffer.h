#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace lab
{

/** Zero-initialised float storage aligned for 256-bit loads. Not copyable: it owns big buffers.
    allocate() may throw std::bad_alloc (preparation only); clear() allocates nothing. */
class AlignedBuffer
{
public:
    static constexpr std::size_t alignment = 64;

    AlignedBuffer() = default;
    AlignedBuffer (const AlignedBuffer&) = delete;
    AlignedBuffer& operator= (const AlignedBuffer&) = delete;
    AlignedBuffer (AlignedBuffer&&) noexcept = default;
    AlignedBuffer& operator= (AlignedBuffer&&) noexcept = default;

    /** Sizes to n floats, all zero; keeps the storage when the size is unchanged. */
    void allocate (std::size_t n)
    {
        if (n != count)
        {
            storage.reset();
            count = 0;
            if (n > 0)
                storage.reset (static_cast<float*> (::operator new (n * sizeof (float), std::align_val_t (alignment))));
            count = n;
        }
        clear();
    }

    void clear() noexcept
    {
        if (count > 0)
            std::memset (storage.get(), 0, count * sizeof (float));
    }

    float* data() noexcept { return storage.get(); }
    const float* data() const noexcept { return storage.get(); }
    std::size_t size() const noexcept { return count; }

private:
    struct Free
    {
        void operator() (float* p) const noexcept { ::operator delete (p, std::align_val_t (alignment)); }
    };

    std::unique_ptr<float, Free> storage;
    std::size_t count = 0;
};

} // namespace lab
