#include "HpssNode.h"

#include "MedianNetworks.h"
#include "TonalityGain.h"

#include <algorithm>
#include <cmath>

namespace lab
{

namespace
{
    constexpr float defaultSize = 2048.0f;

    // Odd median widths: (int) v with the lowest bit set, then limited.
    constexpr int smallestWidth = 3, largestWidth = 65;           // "kt", "kf"
    constexpr int smallestTonalWidth = 5, largestTonalWidth = 129; // "tkf"
    constexpr int largestLook = 32;

    constexpr float smallestExponent = 0.5f, largestExponent = 4.0f;     // "p"
    constexpr float largestTonalExponent = 4.0f;                         // "tk"
    constexpr float lowestFloorDb = -36.0f, highestFloorDb = 0.0f;       // "tfloor"
    constexpr float lowestTopDb = 3.0f, highestTopDb = 40.0f;            // "ttop"

    constexpr float wienerExponent = 2.0f;
    constexpr float ratioFloor = 1.0e-12f;

    int oddWidth (int truncated, int smallest, int largest) noexcept
    {
        return std::min (std::max (truncated | 1, smallest), largest);
    }
}

HpssNode::HpssNode()
{
    setCommonParam ("size", defaultSize);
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
    return {
        { "size", 512.0f, 8192.0f, 2048.0f, "ech", "Taille de la FFT ; hop = size/4 en recouvrement 4. STRUCTURE" },
        { "kt", 3.0f, 65.0f, 17.0f, "trames", "Largeur de la médiane temporelle (17 trames = 180 ms à 2048/48 kHz). STRUCTURE" },
        { "look", 0.0f, 32.0f, 8.0f, "trames", "Trames d'anticipation de la médiane temporelle, payées en latence ; 8 avec kt 17 la centre, 0 la rend causale. STRUCTURE" },
        { "kf", 3.0f, 65.0f, 17.0f, "bins", "Largeur de la médiane fréquentielle (17 bins = 400 Hz). VIVANTE" },
        { "p", 0.5f, 4.0f, 2.0f, "", "Exposant du masque doux (2 = Wiener). VIVANTE" },
        { "out", 0.0f, 1.0f, 0.0f, "", "0 = harmonique, 1 = percussif, entre les deux = mélange des deux masques. VIVANTE" },
        { "mix", 0.0f, 1.0f, 1.0f, "", "0 = signal sec (retardé), 1 = signal masqué seul. VIVANTE" },
        { "tk", 0.0f, 4.0f, 0.0f, "", "Exposant du masque de tonalité fusionné ; 0 = éteint. VIVANTE" },
        { "tkf", 5.0f, 129.0f, 17.0f, "bins", "Largeur de la médiane fréquentielle locale du masque de tonalité (17 bins = 400 Hz à 2048/48 kHz). VIVANTE" },
        { "tfloor", -36.0f, 0.0f, -12.0f, "dB", "Masque de tonalité : excès sous lequel un bin est éteint. VIVANTE" },
        { "ttop", 3.0f, 40.0f, 18.0f, "dB", "Masque de tonalité : excès à partir duquel un bin passe entier. VIVANTE" },
        { "even", 0.0f, 1.0f, 0.0f, "", "Compensation lente (2 s), bornée à ±6 dB, de l'énergie retirée par le masque ; 0 = brut. VIVANTE" },
        { "off", 0.0f, 4095.0f, 0.0f, "ech", "Décalage de phase interne (sous le hop) : place la trame lourde dans un autre bloc que les autres étages ; latence inchangée. STRUCTURE" },
        { "ovl", 2.0f, 4.0f, 4.0f, "", "Recouvrement : 4 (Hann², hop N/4) ou 2 (racine de Hann, hop N/2 : moitié du calcul). STRUCTURE" },
        { "eco", 0.0f, 1.0f, 1.0f, "", "1 = saute les FFT quand l'entrée est nulle depuis plus longtemps que la mémoire (sortie nulle, identique). VIVANTE" },
    };
}

void HpssNode::setParam (const std::string& paramName, float value)
{
    if (setCommonParam (paramName, value) || std::isnan (value))
        return;

    const int truncated = truncateToInt (value);

    if (paramName == "kt")
    {
        current.temporalWidth = oddWidth (truncated, smallestWidth, largestWidth);
        setRingRequest (current.temporalWidth);
    }
    else if (paramName == "look")
    {
        current.lookAhead = truncated < 1 ? 0 : std::min (truncated, largestLook);
        setLookRequest (current.lookAhead);
    }
    else if (paramName == "kf")     current.frequencyWidth = oddWidth (truncated, smallestWidth, largestWidth);
    else if (paramName == "p")      current.exponent = std::clamp (value, smallestExponent, largestExponent);
    else if (paramName == "out")    current.out = std::clamp (value, 0.0f, 1.0f);
    else if (paramName == "tk")     current.tonalExponent = std::clamp (value, 0.0f, largestTonalExponent);
    else if (paramName == "tkf")    current.tonalWidth = oddWidth (truncated, smallestTonalWidth, largestTonalWidth);
    else if (paramName == "tfloor") current.tonalFloor = std::clamp (value, lowestFloorDb, highestFloorDb);
    else if (paramName == "ttop")   current.tonalTop = std::clamp (value, lowestTopDb, highestTopDb);
    else if (paramName == "fast")   current.fastFrames = value > 0.5f;
    else if (paramName == "vpow")   current.vectorPower = value > 0.5f;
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

void HpssNode::computeMask (float* maskOut)
{
    const auto mp = liveParams();
    for (int piece = 0; piece < pieceCount; ++piece)
        runPiece (maskOut, piece, mp);
}

void HpssNode::computeMaskSlice (float* maskOut, int piece)
{
    runPiece (maskOut, piece, latched);
}

void HpssNode::runPiece (float* maskOut, int piece, const MaskParams& mp) noexcept
{
    const int bins = binCount();
    const int half = bins / 2;
    const float* frame = magnitudeSlot (outputSlot());
    const bool tonality = mp.tonalityOn();

    switch (piece)
    {
        case 0:
            updateTemporalMedian();
            break;

        case 1:
            medianAlongBins.run (frame, spectral.data(), current.frequencyWidth, 0, half);
            break;

        case 2:
            medianAlongBins.run (frame, spectral.data(), current.frequencyWidth, half, bins);
            break;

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
                tonalityExcess();
            }
            break;

        case 5:
            if (tonality)
                applyTonality (maskOut, 0, mp.powerInOnePass() ? bins : half, mp);
            break;

        case 6:
            if (tonality && ! mp.powerInOnePass())
                applyTonality (maskOut, half, bins, mp);
            break;

        default:
            break;
    }
}

//==============================================================================================
void HpssNode::updateTemporalMedian() noexcept
{
    const int frames = ringLength();
    const auto pushed = frameCount();

    for (int slot = 0; slot < frames; ++slot)
        ringRows[(size_t) slot] = magnitudeSlot (slot);

    if (frames == medians::framesOf9 && current.fastFrames && pushed > medians::framesOf9)
    {
        medians::medianOf9Rows (ringRows.data(), temporal.data(), 0, binCount());
        windowsStale = true;
        return;
    }

    // The windows must hold the frames before this one; after a reset, or after the network ran,
    // they are rebuilt from the ring instead.
    const auto expected = (int) std::min<int64_t> (pushed - 1, frames);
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
    windows.rebuild (ringRows.data(), valid);
    windowsStale = false;
}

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
    const float* frame = magnitudeSlot (outputSlot());
    for (int k = 0; k < binCount(); ++k)
        tonal[(size_t) k] = frame[k] * maskIn[k];
}

void HpssNode::tonalityExcess() noexcept
{
    // T is no longer needed once its median is known: the excess takes its place.
    for (int k = 0; k < binCount(); ++k)
        tonal[(size_t) k] = tonality::decibelsPerDecade * tonality::excessDecades (tonal[(size_t) k], tonalMedian[(size_t) k]);
}

void HpssNode::applyTonality (float* maskOut, int begin, int end, const MaskParams& mp) noexcept
{
    const float range = tonality::rampRange (mp.tonalFloor, mp.tonalTop);
    const float exponent = mp.tonalExponent;
    const float* excess = tonal.data();

    for (int k = begin; k < end; ++k)
        maskOut[k] *= tonality::shape (tonality::gain (excess[k], mp.tonalFloor, range), exponent);
}

} // namespace lab
