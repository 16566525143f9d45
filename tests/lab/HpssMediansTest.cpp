// The median building blocks of the spectral mask nodes against a plain sort.

#include "lab/FrequencyMedian.h"
#include "lab/MedianNetworks.h"
#include "lab/SortedWindows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

namespace
{
/** Random values on a coarse grid, so that ties are frequent. */
std::vector<float> gridValues (int n, std::mt19937& rng)
{
    // Thirteen levels from 0 to 3 in steps of 0.25, so a nine-value column or a 17-wide window
    // almost always holds equal values, and a median that mishandles ties fails here.
    std::uniform_int_distribution<int> level (0, 12);
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = 0.25f * (float) level (rng);
    return v;
}

// Takes the vector by value, so sorting never reorders the caller's data; for an even count such
// as 4 values the index 4 / 2 = 2 picks the upper of the two middle values.
float sortedMiddle (std::vector<float> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2]; // the upper middle for an even count
}

/** Median of src[k - h .. k + h] with the edge bins repeated. */
std::vector<float> referenceAlongBins (const std::vector<float>& src, int width)
{
    // half is width / 2, so width 17 gives half 8 and a 17-entry window; clamping repeats the edge
    // bins, so with bins 1 every entry is src[0], and width 1 gives the bin itself.
    const int bins = (int) src.size(), half = width / 2;
    std::vector<float> out ((size_t) bins);
    for (int k = 0; k < bins; ++k)
    {
        std::vector<float> window;
        for (int i = k - half; i <= k + half; ++i)
            window.push_back (src[(size_t) std::clamp (i, 0, bins - 1)]);
        out[(size_t) k] = sortedMiddle (window);
    }
    return out;
}
} // namespace

TEST (HpssMedians, NineRowNetworkEqualsSortOnRandomRows)
{
    std::mt19937 rng (9u);
    // Sizes from a single bin up to 1025, mostly not multiples of any vector width, so both short
    // and long runs are checked.
    for (int bins : { 1, 3, 8, 31, 257, 1025 })
    {
        std::vector<std::vector<float>> rows;
        std::vector<const float*> pointers;
        for (int r = 0; r < lab::medians::framesOf9; ++r)
            rows.push_back (gridValues (bins, rng));
        for (auto& r : rows)
            pointers.push_back (r.data());

        std::vector<float> out ((size_t) bins);
        // Computes every bin of the frame in one call, from bin 0 up to bins.
        lab::medians::medianOf9Rows (pointers.data(), out.data(), 0, bins);

        for (int k = 0; k < bins; ++k)
        {
            std::vector<float> column;
            for (auto& r : rows)
                column.push_back (r[(size_t) k]);
            // With nine rows the reference is the fifth smallest (index 9 / 2 = 4); exact equality
            // holds because a median picks one of its input values without arithmetic.
            ASSERT_EQ (out[(size_t) k], sortedMiddle (column)) << "bins " << bins << " bin " << k;
        }
    }
}

struct AlongBinsCase
{
    int bins, width;
};

std::string describe (const AlongBinsCase& c)
{
    // gtest accepts only letters, digits and underscores in parameter names, giving names such as
    // "1025bins_width17".
    return std::to_string (c.bins) + "bins_width" + std::to_string (c.width);
}

// Lets gtest print a failing case by its name rather than by its raw bytes.
void PrintTo (const AlongBinsCase& c, std::ostream* os)
{
    *os << describe (c);
}

class HpssMediansAlongBins : public testing::TestWithParam<AlongBinsCase>
{
};

TEST_P (HpssMediansAlongBins, NetworkAndSlidingWindowEqualSortInAnyPieces)
{
    const auto [bins, width] = GetParam();
    // Seeded from the case, for example 1025 * 131 + 17 = 134292, so each case draws its own
    // reproducible values.
    std::mt19937 rng ((unsigned) (bins * 131 + width));
    lab::FrequencyMedian median;
    median.prepare (bins);

    // One prepared FrequencyMedian serves all three trials, so anything left over from an earlier
    // frame would change a later result.
    for (int trial = 0; trial < 3; ++trial)
    {
        const auto src = gridValues (bins, rng);
        const auto expected = referenceAlongBins (src, width);

        // Whole frame, then the same frame cut into random consecutive pieces.
        std::vector<float> whole ((size_t) bins), pieces ((size_t) bins), sliding ((size_t) bins);
        median.run (src.data(), whole.data(), width, 0, bins);
        median.runSliding (src.data(), sliding.data(), width, 0, bins);

        // cut may return 0 or bins and may repeat, so after sorting some pieces can be empty;
        // every piece still needs src bins outside its own range for the windows at its edges.
        std::uniform_int_distribution<int> cut (0, bins);
        std::vector<int> edges { 0, cut (rng), cut (rng), bins };
        std::sort (edges.begin(), edges.end());
        for (size_t i = 0; i + 1 < edges.size(); ++i)
            median.run (src.data(), pieces.data(), width, edges[i], edges[i + 1]);

        EXPECT_EQ (whole, expected);
        EXPECT_EQ (pieces, expected);
        EXPECT_EQ (sliding, expected);
    }
}

// Widths 17, 65 and 129 exceed the 5, 1 and 40 bin frames, so whole windows are made of repeated
// edge bins; width 1 must return the input unchanged.
INSTANTIATE_TEST_SUITE_P (Widths, HpssMediansAlongBins,
                          testing::Values (AlongBinsCase { 1025, 17 }, AlongBinsCase { 257, 17 },
                                           AlongBinsCase { 5, 17 }, AlongBinsCase { 1, 17 }, AlongBinsCase { 1025, 3 },
                                           AlongBinsCase { 2049, 33 }, AlongBinsCase { 300, 65 },
                                           AlongBinsCase { 257, 129 }, AlongBinsCase { 40, 129 },
                                           AlongBinsCase { 7, 1 }),
                          [] (const auto& info) { return describe (info.param); });

TEST (HpssMedians, SortedWindowsFollowTheLastFramesFromTheFirstOne)
{
    for (int length : { 1, 3, 9, 17 })
    {
        const int bins = 37;
        std::mt19937 rng ((unsigned) length);
        lab::SortedWindows windows;
        windows.prepare (bins, length);

        std::deque<std::vector<float>> recent;
        // leaving stays all zeros until the windows are full; the size check below shows those
        // zero rows do not enter the windows while filling.
        std::vector<float> leaving ((size_t) bins, 0.0f), median ((size_t) bins);

        // 3 * length + 5 frames fill the windows and then slide them through more than two full
        // turns.
        for (int frame = 1; frame <= 3 * length + 5; ++frame)
        {
            const auto entering = gridValues (bins, rng);
            // Once length frames are held, the oldest leaves and is passed to push as the row to
            // remove.
            if ((int) recent.size() == length)
            {
                leaving = recent.front();
                recent.pop_front();
            }
            recent.push_back (entering);
            windows.push (entering.data(), leaving.data());
            windows.median (median.data());

            ASSERT_EQ (windows.size(), (int) recent.size());
            for (int k = 0; k < bins; ++k)
            {
                std::vector<float> column;
                for (auto& f : recent)
                    column.push_back (f[(size_t) k]);
                std::sort (column.begin(), column.end());
                // at (r, k) must be the r-th smallest value of bin k among the held frames, so the
                // whole sorted column is checked, not just its middle.
                for (int r = 0; r < (int) column.size(); ++r)
                    ASSERT_EQ (windows.at (r, k), column[(size_t) r]) << "length " << length << " frame " << frame;
                // While filling, only the frames seen count, and the upper middle is taken.
                ASSERT_EQ (median[(size_t) k], column[column.size() / 2]);
            }
        }

        // Rebuilding from the frames themselves gives the same windows.
        std::vector<const float*> frames;
        for (auto& f : recent)
            frames.push_back (f.data());
        std::vector<float> rebuilt ((size_t) bins);
        // After the loop recent holds exactly length frames, oldest first, and rebuilding from
        // them must give the same median as the pushes did.
        windows.rebuild (frames.data(), (int) frames.size());
        windows.median (rebuilt.data());
        EXPECT_EQ (rebuilt, median);
    }
}
