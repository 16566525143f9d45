#include "SortedWindows.h"

#include <algorithm>
#include <limits>

namespace lab
{

namespace
{
constexpr float infinity = std::numeric_limits<float>::infinity();

inline float upper (float a, float b) noexcept
{
    return a < b ? b : a;
}
}

void SortedWindows::prepare (int numBins, int windowLength)
{
    bins = std::max (1, numBins);
    length = std::clamp (windowLength, 1, maxLength);
    ranks.assign ((size_t) bins * (size_t) length, infinity);
    removed.assign ((size_t) bins, 0.0f);
    unbounded.assign ((size_t) bins, infinity);
    filled = 0;
}

void SortedWindows::push (const float* entering, const float* leaving) noexcept
{
    if (filled == 0)
        std::fill (ranks.begin(), ranks.end(), infinity);

    // A window that is not full holds +inf above its values, so filling is "remove one +inf".
    const float* out = filled == length ? leaving : unbounded.data();
    float* below = removed.data();

    // One pass up the ranks. After removing `out`, rank r holds t[r] = s[r] if s[r] < out, else
    // s[r + 1]. Inserting `in` then gives t[r] where t[r] < in, else max(in, t[r - 1]).
    // Every value is loaded before the selects, so that they compile to vector blends.
    constexpr float negativeInfinity = -infinity;
    std::fill (below, below + bins, negativeInfinity);

    for (int r = 0; r < length - 1; ++r)
    {
        float* s = row (r);
        const float* next = row (r + 1);

        for (int k = 0; k < bins; ++k)
        {
            const float in = entering[k], current = s[k], above = next[k], leaving = out[k], previous = below[k];
            const float t = current < leaving ? current : above;
            s[k] = t < in ? t : upper (previous, in);
            below[k] = t;
        }
    }

    float* last = row (length - 1);
    for (int k = 0; k < bins; ++k)
        last[k] = upper (below[k], entering[k]);

    filled = std::min (filled + 1, length);
}

void SortedWindows::rebuild (const float* const* frames, int count) noexcept
{
    count = std::clamp (count, 0, length);
    float column[maxLength];

    for (int k = 0; k < bins; ++k)
    {
        for (int i = 0; i < count; ++i)
            column[i] = frames[i][k];
        std::sort (column, column + count);

        for (int r = 0; r < length; ++r)
            row (r)[k] = r < count ? column[r] : infinity;
    }

    filled = count;
}

void SortedWindows::median (float* out) const noexcept
{
    if (filled == 0)
    {
        std::fill (out, out + bins, 0.0f);
        return;
    }

    const float* middle = ranks.data() + (size_t) (filled / 2) * (size_t) bins;
    std::copy (middle, middle + bins, out);
}

} // namespace lab
