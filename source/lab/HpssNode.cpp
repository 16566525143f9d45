/*
 * Builds the parameter table of a harmonic/percussive separation from shared rows and the node's
 * own, and turns each magnitude frame into a soft mask. The harmonic side is a median over the
 * last kt frames and the percussive side a median over kf bins of the output frame. A soft mask of
 * exponent p weighs the two, and out picks or mixes them. An optional tonality mask then scales
 * each bin by how far it stands above its local median. The work is cut into pieces:
 * computeMaskSlice runs one at a time with latched parameters, while computeMask runs them all
 * with the live ones.
 */
#include "HpssNode.h"

#include "MedianNetworks.h"
#include "TonalityGain.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lab
{

namespace
{
using R = ParamRule;
constexpr auto structure = ParamKind::structure, live = ParamKind::live;

// The shared rows as this node documents them: its largest and default FFT size, then its texts
// for "size", "mix", "even" and "off".
constexpr auto shared = StftMaskBase::commonRows (
    { 8192.0f, 2048.0f, "Taille de la FFT ; hop = size/4 en recouvrement 4.",
      "0 = signal sec (retardé), 1 = signal masqué seul.",
      "Compensation lente (2 s), bornée à ±6 dB, de l'énergie retirée par le masque ; 0 = brut.",
      "Décalage de phase interne (sous le hop) : place la trame lourde dans un autre bloc que les autres étages ; "
      "latence inchangée." });

// The node's own rows, in the three runs the shared ones separate.
constexpr std::array<ParamRow, 5> separationRows { {
    { "kt", 3.0f, 65.0f, 17.0f, R::oddWidth, structure, true, "trames",
      "Largeur de la médiane temporelle (17 trames = 180 ms à 2048/48 kHz)." },
    { "look", 0.0f, 32.0f, 8.0f, R::wholeClamped, structure, true, "trames",
      "Trames d'anticipation de la médiane temporelle, payées en latence ; 8 avec kt 17 la centre, 0 la rend "
      "causale." },
    { "kf", 3.0f, 65.0f, 17.0f, R::oddWidth, live, true, "bins",
      "Largeur de la médiane fréquentielle (17 bins = 400 Hz)." },
    { "p", 0.5f, 4.0f, 2.0f, R::clamped, live, true, "", "Exposant du masque doux (2 = Wiener)." },
    { "out", 0.0f, 1.0f, 0.0f, R::clamped, live, true, "",
      "0 = harmonique, 1 = percussif, entre les deux = mélange des deux masques." },
} };

constexpr std::array<ParamRow, 4> tonalityRows { {
    { "tk", 0.0f, 4.0f, 0.0f, R::clamped, live, true, "", "Exposant du masque de tonalité fusionné ; 0 = éteint." },
    { "tkf", 5.0f, 129.0f, 17.0f, R::oddWidth, live, true, "bins",
      "Largeur de la médiane fréquentielle locale du masque de tonalité (17 bins = 400 Hz à 2048/48 kHz)." },
    { "tfloor", -36.0f, 0.0f, -12.0f, R::clamped, live, true, "dB",
      "Masque de tonalité : excès sous lequel un bin est éteint." },
    { "ttop", 3.0f, 40.0f, 18.0f, R::clamped, live, true, "dB",
      "Masque de tonalité : excès à partir duquel un bin passe entier." },
} };

constexpr std::array<ParamRow, 2> switchRows { {
    { "fast", 0.0f, 1.0f, 0.0f, R::toggleAboveHalf, live, false, "",
      "1 = réseau de médiane à neuf trames quand kt vaut 9." },
    { "vpow", 0.0f, 1.0f, 0.0f, R::toggleAboveHalf, live, false, "",
      "1 = puissances du masque de tonalité de tous les bins en une passe." },
} };

// In the order params() lists them.
constexpr std::array<ParamRow, 18> table = paramtable::joined (
    paramtable::rowsOf<StftMaskBase::commonSize, 1> (shared), separationRows,
    paramtable::rowsOf<StftMaskBase::commonMix, 1> (shared), tonalityRows,
    paramtable::rowsOf<StftMaskBase::commonEven, StftMaskBase::commonRowCount - StftMaskBase::commonEven> (shared),
    switchRows);

// Rows the mask reads, by their place in the table.
enum Row : size_t
{
    // The indices follow from the joined order: size 0, the separation rows 1 to 5, mix 6, the
    // tonality rows 7 to 10, the shared rows from even on 11 to 15, and the switches 16 and 17.
    rowKt = 1,
    rowLook = 2,
    rowKf = 3,
    rowP = 4,
    rowOut = 5,
    rowTk = 7,
    rowTkf = 8,
    rowTfloor = 9,
    rowTtop = 10,
    rowFast = 16,
    rowVpow = 17
};

// If a row is reordered or renamed, the build fails here instead of settingsFrom reading the wrong
// value.
static_assert (paramtable::namesAreUnique (table), "two parameters share a name");
static_assert (paramtable::holdsEvery (table, shared), "a shared parameter is missing");
static_assert (paramtable::defaultsWithinRange (table), "a default lies outside its range");
static_assert (paramtable::sameName (table[rowKt].name, "kt") && paramtable::sameName (table[rowLook].name, "look")
                   && paramtable::sameName (table[rowKf].name, "kf") && paramtable::sameName (table[rowP].name, "p")
                   && paramtable::sameName (table[rowOut].name, "out") && paramtable::sameName (table[rowTk].name, "tk")
                   && paramtable::sameName (table[rowTkf].name, "tkf")
                   && paramtable::sameName (table[rowTfloor].name, "tfloor")
                   && paramtable::sameName (table[rowTtop].name, "ttop")
                   && paramtable::sameName (table[rowFast].name, "fast")
                   && paramtable::sameName (table[rowVpow].name, "vpow"),
               "the rows the mask reads moved");

// The widths and look-ahead are cast to int, and each toggle is on only above 0.5.
HpssNode::Settings settingsFrom (const std::array<float, 18>& v) noexcept
{
    HpssNode::Settings s;
    s.temporalWidth = (int) v[rowKt];
    s.lookAhead = (int) v[rowLook];
    s.frequencyWidth = (int) v[rowKf];
    s.exponent = v[rowP];
    s.out = v[rowOut];
    s.tonalExponent = v[rowTk];
    s.tonalWidth = (int) v[rowTkf];
    s.tonalFloor = v[rowTfloor];
    s.tonalTop = v[rowTtop];
    s.fastFrames = v[rowFast] > 0.5f;
    s.vectorPower = v[rowVpow] > 0.5f;
    return s;
}

// When p equals this exactly, softMask takes a branch without std::pow that gives the same ratio.
constexpr float wienerExponent = 2.0f;
// Keeps the ratio finite when both medians are 0. Harmonic is then 0, so the mask equals out.
constexpr float ratioFloor = 1.0e-12f;
}

const std::array<ParamRow, 18>& HpssNode::paramTable() noexcept
{
    return table;
}

// The shared defaults also go through setCommonParam, so the shared settings start from this
// node's defaults. The latched parameters start equal to the live ones.
HpssNode::HpssNode()
    : values (paramtable::defaults (table))
{
    for (const auto& row : shared)
        setCommonParam (row.name, row.defaultValue);
    current = settingsFrom (values);
    setRingRequest (current.temporalWidth);
    setLookRequest (current.lookAhead);
    latched = liveParams();
}

const char* HpssNode::description() const
{
    return "Séparation harmonique/percussive par médianes (Fitzgerald 2010) : la médiane le long du temps "
           "(kt trames) est opposée à la médiane le long des fréquences (kf bins) dans un masque doux d'exposant p. "
           "out = 0 donne la partie harmonique (à envoyer vers le nœud de décohérence), out = 1 la partie percussive ; "
           "les deux se rajoutent exactement. Latence : n + look·hop.";
}

std::vector<ParamSpec> HpssNode::params() const
{
    return paramtable::listed (table);
}

void HpssNode::setParam (const std::string& paramName, float value)
{
    // An unknown name gives a negative index and leaves every setting unchanged.
    const int index = paramtable::indexOf (table, paramName);
    if (index < 0 || std::isnan (value))
        return; // a NaN never replaces a setting

    // The value is stored after its row's rule has been applied, so paramValue returns the applied
    // value.
    values[(size_t) index] = paramtable::apply (table[(size_t) index], value);
    // When setCommonParam takes the name, the node's own settings need no rebuild.
    if (setCommonParam (paramName, values[(size_t) index]))
        return;

    // Live rows reach computeMask at once, but reach computeMaskSlice only after latchMaskParams.
    current = settingsFrom (values);
    if (index == rowKt)
        setRingRequest (current.temporalWidth);
    else if (index == rowLook)
        setLookRequest (current.lookAhead);
}

float HpssNode::paramValue (const std::string& paramName) const noexcept
{
    const int index = paramtable::indexOf (table, paramName);
    return index < 0 ? std::numeric_limits<float>::quiet_NaN() : values[(size_t) index];
}

//==============================================================================================
void HpssNode::prepareMask()
{
    const int bins = binCount();
    windows.prepare (bins, ringLength());
    windowsStale = false;
    medianAlongBins.prepare (bins);
    temporal.assign ((size_t) bins, 0.0f);
    spectral.assign ((size_t) bins, 0.0f);
    tonal.assign ((size_t) bins, 0.0f);
    tonalMedian.assign ((size_t) bins, 0.0f);
    ringRows.assign ((size_t) ringLength(), nullptr);
}

HpssNode::MaskParams HpssNode::liveParams() const noexcept
{
    MaskParams mp;
    mp.exponent = current.exponent;
    mp.out = current.out;
    mp.tonalExponent = current.tonalExponent;
    mp.tonalFloor = current.tonalFloor;
    mp.tonalTop = current.tonalTop;
    mp.vectorPower = current.vectorPower;
    return mp;
}

void HpssNode::latchMaskParams()
{
    latched = liveParams();
}

// Runs every piece in one call with the live parameters.
void HpssNode::computeMask (float* maskOut)
{
    const auto mp = liveParams();
    for (int piece = 0; piece < pieceCount; ++piece)
        runPiece (maskOut, piece, mp);
}

// Uses the latched parameters, so the pieces of one frame share p, out and the tonality settings
// even if setParam runs between them.
void HpssNode::computeMaskSlice (float* maskOut, int piece)
{
    runPiece (maskOut, piece, latched);
}

// The pieces must run from 0 to 6 on one frame. Piece 3 needs both medians, piece 4 finishes the
// median that piece 3 began, and pieces 5 and 6 need the excess.
void HpssNode::runPiece (float* maskOut, int piece, const MaskParams& mp) noexcept
{
    const int bins = binCount();
    const int half = bins / 2;
    const float* frame = magnitudeSlot (outputSlot());
    const bool tonality = mp.tonalityOn();

    switch (piece)
    {
        case 0: updateTemporalMedian(); break;

        // Piece 2 starts at half, where piece 1 stopped, with the same frame and width, so
        // FrequencyMedian carries its state over. The widths are read from current, not from the
        // latched parameters.
        case 1: medianAlongBins.run (frame, spectral.data(), current.frequencyWidth, 0, half); break;

        case 2: medianAlongBins.run (frame, spectral.data(), current.frequencyWidth, half, bins); break;

        case 3:
            softMask (maskOut, mp);
            if (tonality)
            {
                tonalityInput (maskOut);
                medianAlongBins.run (tonal.data(), tonalMedian.data(), current.tonalWidth, 0, half);
            }
            break;

        case 4:
            if (tonality)
            {
                medianAlongBins.run (tonal.data(), tonalMedian.data(), current.tonalWidth, half, bins);
                // Once the median is complete, tonal is overwritten in place by each bin's excess.
                tonalityExcess();
            }
            break;

        case 5:
            // With one-pass powers, every bin is done here and piece 6 does nothing.
            if (tonality)
                applyTonality (maskOut, 0, mp.powerInOnePass() ? bins : half, mp);
            break;

        case 6:
            if (tonality && ! mp.powerInOnePass())
                applyTonality (maskOut, half, bins, mp);
            break;

        default: break;
    }
}

//==============================================================================================
void HpssNode::updateTemporalMedian() noexcept
{
    const int frames = ringLength();
    const auto pushed = frameCount();

    for (int slot = 0; slot < frames; ++slot)
        ringRows[(size_t) slot] = magnitudeSlot (slot);

    // The network leaves the incremental windows behind, so they are marked stale and rebuilt the
    // next time the windows are used.
    if (frames == medians::framesOf9 && current.fastFrames && pushed > medians::framesOf9)
    {
        medians::medianOf9Rows (ringRows.data(), temporal.data(), 0, binCount());
        windowsStale = true;
        return;
    }

    // The windows must hold the frames before this one; after a reset, or after the network ran,
    // they are rebuilt from the ring instead.
    const auto expected = (int) std::min<int64_t> (pushed - 1, frames);
    // With a ring of 17, expected is 4 after the 5th frame and 17 after the 30th. Any other size
    // means the windows must be rebuilt.
    if (windowsStale || windows.size() != expected)
        rebuildWindows();
    else
        windows.push (magnitudeSlot (newestSlot()), evictedMagnitudes());

    windows.median (temporal.data());
}

void HpssNode::rebuildWindows() noexcept
{
    // Slots fill from 0 upwards after a reset, so the valid ones are the first min(n, R).
    const auto valid = (int) std::min<int64_t> (frameCount(), ringLength());
    // With a ring of 17 and 5 frames pushed, the first 5 rows are used. These already include the
    // newest frame, so no push follows.
    windows.rebuild (ringRows.data(), valid);
    windowsStale = false;
}

// harmonic = H^p / (S^p + H^p + floor), where H is the temporal median and S the spectral median.
// mask = harmonic + out (1 - 2 harmonic). With H = 3, S = 4 and p = 2, harmonic = 9 / 25 = 0.36,
// so the mask is 0.36 at out 0, 0.64 at out 1, and linear in between.
void HpssNode::softMask (float* maskOut, const MaskParams& mp) noexcept
{
    const int bins = binCount();
    const float* h = temporal.data();
    const float* p = spectral.data();
    const float out = mp.out;

    if (mp.exponent == wienerExponent)
    {
        for (int k = 0; k < bins; ++k)
        {
            const float hh = h[k] * h[k];
            const float harmonic = hh / (p[k] * p[k] + hh + ratioFloor);
            maskOut[k] = harmonic + out * (1.0f - 2.0f * harmonic);
        }
        return;
    }

    for (int k = 0; k < bins; ++k)
    {
        const float hp = std::pow (h[k], mp.exponent);
        const float harmonic = hp / (std::pow (p[k], mp.exponent) + hp + ratioFloor);
        maskOut[k] = harmonic + out * (1.0f - 2.0f * harmonic);
    }
}

void HpssNode::tonalityInput (const float* maskIn) noexcept
{
    // T is the output frame's magnitude times the mask just made, that is, the part the separation
    // keeps.
    const float* frame = magnitudeSlot (outputSlot());
    for (int k = 0; k < binCount(); ++k)
        tonal[(size_t) k] = frame[k] * maskIn[k];
}

void HpssNode::tonalityExcess() noexcept
{
    // T is no longer needed once its median is known: the excess takes its place.
    for (int k = 0; k < binCount(); ++k)
        tonal[(size_t) k] =
            tonality::decibelsPerDecade * tonality::excessDecades (tonal[(size_t) k], tonalMedian[(size_t) k]);
}

void HpssNode::applyTonality (float* maskOut, int begin, int end, const MaskParams& mp) noexcept
{
    // Each bin's excess maps through tfloor and its range to a gain. That gain is shaped by the tk
    // exponent and multiplied into the mask.
    const float range = tonality::rampRange (mp.tonalFloor, mp.tonalTop);
    const float exponent = mp.tonalExponent;
    const float* excess = tonal.data();

    for (int k = begin; k < end; ++k)
        maskOut[k] *= tonality::shape (tonality::gain (excess[k], mp.tonalFloor, range), exponent);
}

} // namespace lab
