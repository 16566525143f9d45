#include "TonalMaskNode.h"

#include "TonalityGain.h"

#include <algorithm>
#include <cmath>

namespace lab
{

namespace
{
    constexpr float defaultSize = 4096.0f;

    constexpr int smallestWidth = 5, largestWidth = 129;             // "kf"
    constexpr float smallestExponent = 0.25f, largestExponent = 4.0f; // "k"
    constexpr float lowestFloorDb = -36.0f, highestFloorDb = 0.0f;    // "floor"
    constexpr float lowestTopDb = 3.0f, highestTopDb = 40.0f;         // "top"
}

TonalMaskNode::TonalMaskNode()
{
    setCommonParam ("size", defaultSize);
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
    return {
        { "size", 512.0f, 16384.0f, 4096.0f, "ech", "Taille de la FFT (4096 = 11,7 Hz par bin) ; hop = size/4 en recouvrement 4. STRUCTURE" },
        { "kf", 5.0f, 129.0f, 33.0f, "bins", "Largeur de la médiane locale (33 bins = 390 Hz à 4096/48 kHz). VIVANTE" },
        { "k", 0.25f, 4.0f, 2.0f, "", "Exposant du masque ; 2 est la valeur réglée, 3 n'ajoute rien (saturation). VIVANTE" },
        { "floor", -36.0f, 0.0f, -12.0f, "dB", "Excès sous lequel un bin est éteint. VIVANTE" },
        { "top", 3.0f, 40.0f, 18.0f, "dB", "Excès à partir duquel un bin passe entier. VIVANTE" },
        { "mix", 0.0f, 1.0f, 1.0f, "", "0 = signal sec (retardé), 1 = masque seul. VIVANTE" },
        { "even", 0.0f, 1.0f, 0.0f, "", "Compensation lente (2 s) du niveau, bornée à ±6 dB ; 0 = brut. VIVANTE" },
        { "off", 0.0f, 4095.0f, 0.0f, "ech", "Décalage de phase interne (sous le hop) : place la trame lourde dans un autre bloc ; latence inchangée. STRUCTURE" },
        { "ovl", 2.0f, 4.0f, 4.0f, "", "Recouvrement : 4 (Hann², hop N/4) ou 2 (racine de Hann, hop N/2 : moitié du calcul). STRUCTURE" },
        { "eco", 0.0f, 1.0f, 1.0f, "", "1 = saute les FFT quand l'entrée est nulle depuis plus longtemps que la mémoire (sortie nulle, identique). VIVANTE" },
    };
}

void TonalMaskNode::setParam (const std::string& paramName, float value)
{
    // "kt" and "look" are not parameters of this node: its ring is one frame without look-ahead.
    if (setCommonParam (paramName, value) || std::isnan (value))
        return;

    if (paramName == "kf")
        current.width = std::min (std::max (truncateToInt (value) | 1, smallestWidth), largestWidth);
    else if (paramName == "k")
        current.exponent = std::clamp (value, smallestExponent, largestExponent);
    else if (paramName == "floor")
        current.floorDb = std::clamp (value, lowestFloorDb, highestFloorDb);
    else if (paramName == "top")
        current.topDb = std::clamp (value, lowestTopDb, highestTopDb);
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
    if (piece < medianPieces)
    {
        const int bins = binCount();
        const int begin = piece * bins / medianPieces;
        const int end = (piece + 1) * bins / medianPieces;
        medianAlongBins.run (magnitudeSlot (outputSlot()), median.data(), current.width, begin, end);
        return;
    }

    if (piece == medianPieces)
        applyGain (maskOut, mp);
}

void TonalMaskNode::applyGain (float* maskOut, const MaskParams& mp) noexcept
{
    const int bins = binCount();
    const float* frame = magnitudeSlot (outputSlot());
    const float range = tonality::rampRange (mp.floorDb, mp.topDb);

    for (int k = 0; k < bins; ++k)
        excess[(size_t) k] = tonality::excessDecades (frame[k], median[(size_t) k]);

    for (int k = 0; k < bins; ++k)
    {
        const float g = tonality::gain (tonality::decibelsPerDecade * excess[(size_t) k], mp.floorDb, range);
        maskOut[k] = tonality::shape (g, mp.exponent);
    }
}

} // namespace lab
