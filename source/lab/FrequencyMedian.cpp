/*
 * Computes a running median along the bins of one frame in one of two ways: a fixed 17-input
 * network that reads from an edge-padded copy, or one sorted window that slides from bin to bin.
 * Each run records the source, width, mode and next bin that its state describes. A later run that
 * starts at that bin can then carry on instead of rebuilding.
 */
#include "FrequencyMedian.h"

#include "MedianNetworks.h"

#include <algorithm>

namespace lab
{

namespace
{
constexpr int networkHalf = FrequencyMedian::networkWidth / 2;
constexpr int paddingSlack = 8; // keeps the padded copy a little longer than the network reads

/** How many values lie below a and below b, in one pass. */
inline void countBelow (const float* values, int n, float a, float b, int& belowA, int& belowB) noexcept
{
    // With the window sorted, belowA is also the index of the first copy of a.
    int countA = 0, countB = 0;
    for (int i = 0; i < n; ++i)
    {
        countA += values[i] < a ? 1 : 0;
        countB += values[i] < b ? 1 : 0;
    }
    belowA = countA;
    belowB = countB;
}
}

void FrequencyMedian::prepare (int numBins)
{
    bins = std::max (1, numBins);
    padded.assign ((size_t) (bins + 2 * networkHalf + paddingSlack), 0.0f);
    source = nullptr;
    // A nextBin of -1 never matches a begin, so the first run after prepare builds its state
    // afresh.
    nextBin = -1;
}

bool FrequencyMedian::continues (const float* src, int width, int begin, bool network) const noexcept
{
    // Because of begin > 0, every run from bin 0 rebuilds. The same src pointer may by then hold a
    // new frame.
    return begin > 0 && begin == nextBin && src == source && width == stateWidth && network == stateIsNetwork;
}

void FrequencyMedian::run (const float* src, float* dst, int width, int begin, int end) noexcept
{
    if (width != networkWidth)
    {
        runSliding (src, dst, width, begin, end);
        return;
    }

    begin = std::max (0, begin);
    end = std::min (end, bins);
    if (begin >= end)
        return;

    if (! continues (src, width, begin, true))
        startNetwork (src);

    medians::medianOf17Window (padded.data(), dst, begin, end);

    source = src;
    nextBin = end;
    stateWidth = width;
    stateIsNetwork = true;
}

void FrequencyMedian::startNetwork (const float* src) noexcept
{
    float* p = padded.data();
    // padded[networkHalf + k] holds bin k, and the networkHalf copies on each side match the
    // clamped reads past either edge.
    std::fill (p, p + networkHalf, src[0]);
    std::copy (src, src + bins, p + networkHalf);
    std::fill (p + networkHalf + bins, p + 2 * networkHalf + bins, src[bins - 1]);
}

void FrequencyMedian::runSliding (const float* src, float* dst, int width, int begin, int end) noexcept
{
    // width | 1 turns an even width into the next odd one, so 16 becomes 17. The clamp then keeps
    // it within 1 to maxWidth.
    width = std::clamp (width | 1, 1, maxWidth);
    begin = std::max (0, begin);
    end = std::min (end, bins);
    if (begin >= end)
        return;

    const int half = width / 2;
    const int last = bins - 1;
    auto at = [src, last] (int k) { return src[std::clamp (k, 0, last)]; };

    int k = begin;
    if (! continues (src, width, begin, false))
    {
        startWindow (src, width, begin);
        dst[k] = window[half];
        ++k;
    }

    for (; k < end; ++k)
    {
        // Moving from bin k - 1 to k, the value at k - 1 - half leaves and the one at k + half
        // enters. With width 5 at k = 10, bin 7 leaves and bin 12 enters.
        replace (at (k - 1 - half), at (k + half));
        dst[k] = window[half];
    }

    source = src;
    nextBin = end;
    stateWidth = width;
    stateIsNetwork = false;
}

void FrequencyMedian::startWindow (const float* src, int width, int bin) noexcept
{
    const int half = width / 2;
    const int last = bins - 1;
    for (int i = 0; i < width; ++i)
        window[i] = src[std::clamp (bin - half + i, 0, last)];
    std::sort (window, window + width);
    windowWidth = width;
}

void FrequencyMedian::replace (float leaving, float entering) noexcept
{
    if (leaving == entering)
        return;

    const int n = windowWidth;
    int at = 0, below = 0;
    countBelow (window, n, leaving, entering, at, below);
    at = std::min (at, n - 1); // the first copy of the leaving value

    // The moves are short (a third of the window on average): plain loops beat a library call.
    if (leaving < entering)
    {
        // The values between move down one place; the entering one lands just below them.
        const int slot = std::clamp (below - 1, at, n - 1);
        // below also counts the leaving value, hence below - 1. In [1, 3, 5, 7, 9] with 3 leaving
        // and 8 entering: at = 1, below = 4, slot = 3, giving [1, 5, 7, 8, 9].
        for (int i = at; i < slot; ++i)
            window[i] = window[i + 1];
        window[slot] = entering;
    }
    else
    {
        // Here the entering value is smaller, so below does not count the leaving one and is
        // already the entering value's place. The values from below to at - 1 move up one.
        const int slot = std::min (below, at);
        for (int i = at; i > slot; --i)
            window[i] = window[i - 1];
        window[slot] = entering;
    }
}

} // namespace lab
