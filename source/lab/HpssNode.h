#pragma once

#include "FrequencyMedian.h"
#include "ParamTable.h"
#include "SortedWindows.h"
#include "StftMaskBase.h"

#include <vector>

namespace lab
{

/** Harmonic/percussive separation by median filtering ("hpss").

    For every bin of the output frame, a median of the magnitude along time (the kt frames of the
    ring, look-ahead frames included) is set against a median along frequency (kf neighbouring
    bins of the same frame); the two give a soft mask of exponent p. out = 0 keeps the harmonic
    (sustained) part, out = 1 the percussive (transient) part, and the two add back to the
    delayed input. A tonality mask can be fused in (tk > 0, only with p = 2): it keeps the bins
    that stand out of the harmonic magnitude's local median and dims the flat floor.

    With spread on, the mask work is cut into seven pieces:
    0 temporal median; 1, 2 frequency median (two halves of the bins); 3 soft mask, and with the
    tonality mask its input and the first half of its median; 4 the second half and the excess
    in dB; 5, 6 gain and exponent (all bins in piece 5 when the power runs vectorised). */
class HpssNode final : public StftMaskBase
{
public:
    /** What setParam stored for the mask (the shared parameters are in common()). */
    struct Settings
    {
        int temporalWidth = 17;     // "kt": frames in the ring (STRUCTURE)
        int lookAhead = 8;          // "look": frames after the output frame (STRUCTURE)
        int frequencyWidth = 17;    // "kf": bins of the frequency median
        float exponent = 2.0f;      // "p": soft-mask exponent (2 = Wiener)
        float out = 0.0f;           // "out": 0 harmonic .. 1 percussive
        float tonalExponent = 0.0f; // "tk": exponent of the fused tonality mask, 0 = off
        int tonalWidth = 17;        // "tkf": bins of the tonality median
        float tonalFloor = -12.0f;  // "tfloor": excess (dB) at and below which a bin is off
        float tonalTop = 18.0f;     // "ttop": excess (dB) from which a bin passes whole
        bool fastFrames = false;    // "fast": nine-frame network when kt is 9
        bool vectorPower = false;   // "vpow": tonality powers of all bins in one pass
    };

    HpssNode();

    const char* name() const override { return "hpss"; }
    const char* description() const override;
    std::vector<ParamSpec> params() const override;
    void setParam (const std::string& paramName, float value) override;

    /** The value setParam stored under a name (the shared parameters too), or NaN for a name
        this node does not have. */
    float paramValue (const std::string& paramName) const noexcept;

    /** Every row of the parameter table, listed or not, in order. */
    static const std::array<ParamRow, 18>& paramTable() noexcept;

    const Settings& settings() const noexcept { return current; }

    /** The last temporal and frequency medians (B values each), for tests and diagnostics. */
    const float* temporalMedian() const noexcept { return temporal.data(); }
    const float* frequencyMedian() const noexcept { return spectral.data(); }

protected:
    void computeMask (float* maskOut) override;
    void prepareMask() override;
    void latchMaskParams() override;
    int maskSliceCount() const override { return pieceCount; }
    void computeMaskSlice (float* maskOut, int piece) override;

private:
    static constexpr int pieceCount = 7;

    struct MaskParams
    {
        float exponent = 2.0f, out = 0.0f, tonalExponent = 0.0f, tonalFloor = -12.0f, tonalTop = 18.0f;
        bool vectorPower = false;

        bool tonalityOn() const noexcept { return exponent == 2.0f && tonalExponent > 0.0f; }
        bool powerInOnePass() const noexcept { return vectorPower && tonalExponent != 2.0f; }
    };

    MaskParams liveParams() const noexcept;

    std::array<float, 18> values {};
    void runPiece (float* maskOut, int piece, const MaskParams& mp) noexcept;

    void updateTemporalMedian() noexcept;
    void rebuildWindows() noexcept;
    void softMask (float* maskOut, const MaskParams& mp) noexcept;
    void tonalityInput (const float* maskIn) noexcept;
    void tonalityExcess() noexcept;
    void applyTonality (float* maskOut, int begin, int end, const MaskParams& mp) noexcept;

    Settings current;
    MaskParams latched;

    SortedWindows windows;
    bool windowsStale = false; // the nine-frame network ran: the windows missed frames
    FrequencyMedian medianAlongBins;
    std::vector<float> temporal, spectral; // H and P
    std::vector<float> tonal, tonalMedian; // T (then its excess in dB) and Tm
    std::vector<const float*> ringRows;    // every slot of the magnitude ring
};

} // namespace lab
