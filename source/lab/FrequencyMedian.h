#pragma once

#include <vector>

namespace lab
{

/** Running median along frequency: dst[k] = median of src[k - h .. k + h] with h = width / 2,
    where indices below 0 read bin 0 and indices above the last bin read the last bin.

    Width 17 runs a fixed selection network over a copy of the frame padded with 8 repeated
    edge values on each side; other odd widths slide one sorted window along the bins, replacing
    the value that leaves by the value that enters. Both give the exact median.

    A frame may be computed in consecutive pieces (the end of one is the begin of the next); the
    sliding window or the padded copy carries over. prepare allocates; run does not. */
class FrequencyMedian
{
public:
    static constexpr int maxWidth = 129;
    static constexpr int networkWidth = 17;

    FrequencyMedian() = default;
    FrequencyMedian (const FrequencyMedian&) = delete;
    FrequencyMedian& operator= (const FrequencyMedian&) = delete;

    void prepare (int numBins);

    /** Bins [begin, end) of the median of src (numBins values) with an odd width of 1 to maxWidth.
        Values must not be NaN. */
    void run (const float* src, float* dst, int width, int begin, int end) noexcept;

    /** Same result through the sliding window whatever the width: the reference for the network. */
    void runSliding (const float* src, float* dst, int width, int begin, int end) noexcept;

private:
    void startNetwork (const float* src) noexcept;
    void startWindow (const float* src, int width, int bin) noexcept;
    void replace (float leaving, float entering) noexcept;
    bool continues (const float* src, int width, int begin, bool network) const noexcept;

    int bins = 0;
    std::vector<float> padded; // 8 + bins + 8 values, plus room for the network's last reads
    float window[maxWidth] = {};
    int windowWidth = 0;

    // What the current state describes, so that a piece can tell whether it continues a frame.
    const float* source = nullptr;
    int nextBin = -1;
    int stateWidth = 0;
    bool stateIsNetwork = false;
};

} // namespace lab
