#pragma once

#include "FrequencyMedian.h"
#include "ParamTable.h"
#include "StftMaskBase.h"

#include <vector>

namespace lab
{

/** Tonality mask ("tonal"): keeps, bin by bin, what stands out of its spectral neighbourhood.

    For each bin the excess in dB of the magnitude over its local median along frequency (kf
    bins) maps to a gain, 0 at or below "floor" and 1 at or above "top", raised to the exponent
    "k". Spectral lines pass; a flat floor (the hiss of a snare) fades out. There is no absolute
    threshold. A ring of one frame without look-ahead: the latency is the FFT size.

    With spread on, the mask work is cut into five pieces: pieces 0 to 3 compute the local median
    over the four quarters of the bins, piece 4 the excess, the gain and the exponent. */
class TonalMaskNode final : public StftMaskBase
{
public:
    /** What setParam stored for the mask (the shared parameters are in common()). */
    struct Settings
    {
        int width = 33;         // "kf": bins of the local median
        float exponent = 2.0f;  // "k"
        float floorDb = -12.0f; // "floor": excess at and below which a bin is off
        float topDb = 18.0f;    // "top": excess from which a bin passes whole
    };

    TonalMaskNode();

    const char* name() const override { return "tonal"; }
    const char* description() const override;
    std::vector<ParamSpec> params() const override;
    void setParam (const std::string& paramName, float value) override;

    /** The value setParam stored under a name (the shared parameters too), or NaN for a name
        this node does not have. */
    float paramValue (const std::string& paramName) const noexcept;

    /** Every row of the parameter table, listed or not, in order. */
    static const std::array<ParamRow, 11>& paramTable() noexcept;

    const Settings& settings() const noexcept { return current; }

    /** The local median of the last frame (B values), for tests and diagnostics. */
    const float* localMedian() const noexcept { return median.data(); }

protected:
    void computeMask (float* maskOut) override;
    void prepareMask() override;
    void latchMaskParams() override;
    int maskSliceCount() const override { return pieceCount; }
    void computeMaskSlice (float* maskOut, int piece) override;

private:
    static constexpr int medianPieces = 4;
    static constexpr int pieceCount = medianPieces + 1;

    struct MaskParams
    {
        float exponent = 2.0f, floorDb = -12.0f, topDb = 18.0f;
    };

    MaskParams liveParams() const noexcept;

    std::array<float, 11> values {};
    void runPiece (float* maskOut, int piece, const MaskParams& mp) noexcept;
    void applyGain (float* maskOut, const MaskParams& mp) noexcept;

    Settings current;
    MaskParams latched;
    FrequencyMedian medianAlongBins;
    std::vector<float> median, excess; // Tm and E
};

} // namespace lab
