/*
 * Implements the tonal mask node around a flat table of eleven rows: the shared size row, the four
 * mask rows, then the other shared rows. Both setParam and params run on that table; setParam
 * sends shared values to the base and folds mask values into Settings. The mask reads the output
 * frame's channel-averaged magnitudes and takes a median along frequency over four quarter ranges
 * of bins. It then maps each bin's dB excess over that median to a gain through the tonality rule.
 * Without spread, all five pieces run at once with live parameters; with spread, the base calls
 * one piece at a time using the parameters copied by latchMaskParams.
 */
#include "TonalMaskNode.h"

#include "TonalityGain.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lab
{

namespace
{
using R = ParamRule;
constexpr auto live = ParamKind::live;

// The shared rows as this node documents them: its largest and default FFT size, then its texts
// for "size", "mix", "even" and "off".
constexpr auto shared = StftMaskBase::commonRows (
    { 16384.0f, 4096.0f, "Taille de la FFT (4096 = 11,7 Hz par bin) ; hop = size/4 en recouvrement 4.",
      "0 = signal sec (retardé), 1 = masque seul.", "Compensation lente (2 s) du niveau, bornée à ±6 dB ; 0 = brut.",
      "Décalage de phase interne (sous le hop) : place la trame lourde dans un autre bloc ; latence inchangée." });

constexpr std::array<ParamRow, 4> maskRows { {
    { "kf", 5.0f, 129.0f, 33.0f, R::oddWidth, live, true, "bins",
      "Largeur de la médiane locale (33 bins = 390 Hz à 4096/48 kHz)." },
    { "k", 0.25f, 4.0f, 2.0f, R::clamped, live, true, "",
      "Exposant du masque ; 2 est la valeur réglée, 3 n'ajoute rien (saturation)." },
    { "floor", -36.0f, 0.0f, -12.0f, R::clamped, live, true, "dB", "Excès sous lequel un bin est éteint." },
    { "top", 3.0f, 40.0f, 18.0f, R::clamped, live, true, "dB", "Excès à partir duquel un bin passe entier." },
} };

// In the order params() lists them.
constexpr std::array<ParamRow, 11> table = paramtable::joined (
    paramtable::rowsOf<StftMaskBase::commonSize, 1> (shared), maskRows,
    paramtable::rowsOf<StftMaskBase::commonMix, StftMaskBase::commonRowCount - StftMaskBase::commonMix> (shared));

// Rows the mask reads, by their place in the table.
enum Row : size_t
{
    // These indices hold only while size stays at row 0 with the four mask rows right after it, as
    // joined above; the assertion below stops the build if they move.
    rowKf = 1,
    rowK = 2,
    rowFloor = 3,
    rowTop = 4
};

static_assert (paramtable::namesAreUnique (table), "two parameters share a name");
static_assert (paramtable::holdsEvery (table, shared), "a shared parameter is missing");
static_assert (paramtable::defaultsWithinRange (table), "a default lies outside its range");
static_assert (paramtable::sameName (table[rowKf].name, "kf") && paramtable::sameName (table[rowK].name, "k")
                   && paramtable::sameName (table[rowFloor].name, "floor")
                   && paramtable::sameName (table[rowTop].name, "top"),
               "the rows the mask reads moved");

// Each field is read at its place in the table; the stored kf value is truncated to an int.
TonalMaskNode::Settings settingsFrom (const std::array<float, 11>& v) noexcept
{
    return { (int) v[rowKf], v[rowK], v[rowFloor], v[rowTop] };
}
}

const std::array<ParamRow, 11>& TonalMaskNode::paramTable() noexcept
{
    return table;
}

TonalMaskNode::TonalMaskNode()
    : values (paramtable::defaults (table))
{
    // Pushes each shared default into the base so common() agrees with values from the start; the
    // base's own defaults differ, e.g. size 2048 there against 4096 here.
    for (const auto& row : shared)
        setCommonParam (row.name, row.defaultValue);
    current = settingsFrom (values);
    setRingRequest (1);
    setLookRequest (0);
    latched = liveParams();
}

const char* TonalMaskNode::description() const
{
    return "Masque de tonalité par bin : excès en dB sur la médiane locale en fréquence (kf bins), 0 sous floor, "
           "1 à top, exposant k. Les raies passent, le plancher plat (le souffle d'une caisse claire) s'éteint ; "
           "aucun seuil absolu. À placer avant decoh. Latence = size.";
}

std::vector<ParamSpec> TonalMaskNode::params() const
{
    return paramtable::listed (table);
}

void TonalMaskNode::setParam (const std::string& paramName, float value)
{
    // "kt" and "look" are not parameters of this node: its ring is one frame without look-ahead.
    const int index = paramtable::indexOf (table, paramName);
    if (index < 0 || std::isnan (value))
        return; // a NaN never replaces a setting

    // The row's rule is applied first, so the base and Settings both see the ruled value, not the
    // raw one.
    values[(size_t) index] = paramtable::apply (table[(size_t) index], value);
    // Only the four mask rows make setCommonParam return false, so Settings is rebuilt just for
    // them; a shared name leaves it as it was.
    if (! setCommonParam (paramName, values[(size_t) index]))
        current = settingsFrom (values);
}

float TonalMaskNode::paramValue (const std::string& paramName) const noexcept
{
    const int index = paramtable::indexOf (table, paramName);
    return index < 0 ? std::numeric_limits<float>::quiet_NaN() : values[(size_t) index];
}

//==============================================================================================
void TonalMaskNode::prepareMask()
{
    const int bins = binCount();
    medianAlongBins.prepare (bins);
    median.assign ((size_t) bins, 0.0f);
    excess.assign ((size_t) bins, 0.0f);
}

TonalMaskNode::MaskParams TonalMaskNode::liveParams() const noexcept
{
    return { current.exponent, current.floorDb, current.topDb };
}

void TonalMaskNode::latchMaskParams()
{
    latched = liveParams();
}

void TonalMaskNode::computeMask (float* maskOut)
{
    const auto mp = liveParams();
    for (int piece = 0; piece < pieceCount; ++piece)
        runPiece (maskOut, piece, mp);
}

void TonalMaskNode::computeMaskSlice (float* maskOut, int piece)
{
    runPiece (maskOut, piece, latched);
}

void TonalMaskNode::runPiece (float* maskOut, int piece, const MaskParams& mp) noexcept
{
    // Each median piece covers a quarter of the bins by integer division: with 2049 bins, piece 0
    // spans 0 to 512 and piece 3 spans 1536 to 2049, so the last range takes the remainder.
    if (piece < medianPieces)
    {
        const int bins = binCount();
        const int begin = piece * bins / medianPieces;
        const int end = (piece + 1) * bins / medianPieces;
        medianAlongBins.run (magnitudeSlot (outputSlot()), median.data(), current.width, begin, end);
        return;
    }

    // Piece 4 reads the whole median, so it must follow pieces 0 to 3; any higher piece number
    // does nothing.
    if (piece == medianPieces)
        applyGain (maskOut, mp);
}

void TonalMaskNode::applyGain (float* maskOut, const MaskParams& mp) noexcept
{
    const int bins = binCount();
    const float* frame = magnitudeSlot (outputSlot());
    // The range never falls below 1 dB, so a floor at or above top cannot divide by zero.
    const float range = tonality::rampRange (mp.floorDb, mp.topDb);

    // A bin ten times its median gives 1 decade, i.e. 20 dB; with floor -12 and top 18 (range 30)
    // its gain is 32/30, clamped to 1. A bin equal to its median gives 12/30 = 0.4, or 0.16 once
    // squared with k = 2.
    for (int k = 0; k < bins; ++k)
        excess[(size_t) k] = tonality::excessDecades (frame[k], median[(size_t) k]);

    for (int k = 0; k < bins; ++k)
    {
        const float g = tonality::gain (tonality::decibelsPerDecade * excess[(size_t) k], mp.floorDb, range);
        maskOut[k] = tonality::shape (g, mp.exponent);
    }
}

} // namespace lab
