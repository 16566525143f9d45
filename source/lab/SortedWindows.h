#pragma once

#include <cstddef>
#include <vector>

namespace lab
{

/** For every frequency bin, the values of the last `length` frames in ascending order: a
    running median along time that costs a removal and an insertion per frame instead of a sort.

    Stored rank-major (rank r of every bin is one contiguous row), so that removing the value a
    bin loses and inserting the value it gains is a branch-free compare-and-select per rank that
    runs across bins in vector lanes. The result is the same window that a bisection search and
    two block moves per bin would give: the leaving value is removed at its lower-bound position
    and the entering value inserted at its lower-bound position.

    prepare allocates; everything else is allocation-free. Values must not be NaN. */
class SortedWindows
{
public:
    static constexpr int maxLength = 128;

    SortedWindows() = default;
    SortedWindows (const SortedWindows&) = delete;
    SortedWindows& operator= (const SortedWindows&) = delete;

    /** Allocates for numBins bins and windows of windowLength values (at most maxLength). */
    void prepare (int numBins, int windowLength);

    /** Forgets every value: the next push starts a new window. */
    void clear() noexcept { filled = 0; }

    /** Adds one frame. While the windows are filling `leaving` is ignored; once they hold
        `length` values, `leaving` (one value per bin, present in its window) is removed first. */
    void push (const float* entering, const float* leaving) noexcept;

    /** Replaces every window by the values of `count` frames (count <= length), for when the
        frames changed without push. */
    void rebuild (const float* const* frames, int count) noexcept;

    /** out[k] = the middle value of bin k's window; the upper middle for an even count. */
    void median (float* out) const noexcept;

    /** Value of rank r (0 = smallest) in bin k's window. */
    float at (int rank, int bin) const noexcept
    {
        return ranks[(std::size_t) rank * (std::size_t) bins + (std::size_t) bin];
    }

    int size() const noexcept { return filled; }
    int capacity() const noexcept { return length; }

private:
    float* row (int rank) noexcept { return ranks.data() + (std::size_t) rank * (std::size_t) bins; }

    int bins = 0, length = 0, filled = 0;
    std::vector<float> ranks;     // length rows of bins values
    std::vector<float> removed;   // the rank below the current one after the removal
    std::vector<float> unbounded; // +inf per bin: what a filling window gives up
};

} // namespace lab
