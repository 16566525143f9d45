/*
 * Turns the newest samples of a ring buffer into smoothed band levels in dB. step copies the
 * latest fftSize samples and drops the copy if the writer moved too far meanwhile. Otherwise it
 * applies a Hann window, runs the real FFT and keeps a running sum of bin powers. Each band's
 * power is then the difference of two interpolated sums at its logarithmically spaced edges.
 * rebuild resets everything that depends on the rate, and release frees the buffers and zeroes
 * lastSampleRate so the next step rebuilds.
 */
#include "SpectrumAnalyser.h"

#include <algorithm>
#include <cmath>

namespace vesprel
{

SpectrumAnalyser::SpectrumAnalyser()
{
    // Every level starts at the floor, so the first frames rise from there through the smoothing.
    smoothed.fill (floorDb);
    outputLevels.fill (floorDb);
    outputRounded.fill (floorDb);
}

void SpectrumAnalyser::release()
{
    fft.reset();
    frame = {};
    window = {};
    cumulativePower = {};
    // With the rate zeroed and frame empty, the next step always calls rebuild.
    lastSampleRate = 0.0;
}

void SpectrumAnalyser::rebuild (double newRate)
{
    sampleRate = lastSampleRate = newRate;

    // The FFT is made once and kept across rate changes, because its order does not depend on the
    // rate.
    if (fft == nullptr)
        fft = std::make_unique<lab::RealFft> (fftOrder);

    // frame holds ringSize floats, more than the fftSize samples analysed; everything past fftSize
    // is zeroed before each transform.
    frame.assign ((size_t) ringSize, 0.0f);

    window.resize ((size_t) fftSize);
    // A periodic Hann window: dividing by fftSize rather than fftSize - 1 leaves the last sample
    // just short of zero.
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / fftSize));

    for (int j = 0; j < numBands; ++j)
        bandEdges[(size_t) j] = lowestHz * std::pow (1000.0, (double) j / numBands) * fftSize / newRate;
    bandEdges[numBands] = highestHz * fftSize / newRate;

    // Entry k + 1 holds the power of bins 0..k. The extra last entry repeats the total, so
    // cumulativeAt(numBins) can still read whole + 1.
    cumulativePower.assign ((size_t) numBins + 2, 0.0);
    smoothed.fill (floorDb);
    outputLevels.fill (floorDb);
    outputRounded.fill (floorDb);
}

double SpectrumAnalyser::cumulativeAt (double bin) const noexcept
{
    // Linear interpolation between whole bins; bin 2.25 gives c[2] + 0.25 * (c[3] - c[2]). The bin
    // must lie within 0..numBins.
    const auto whole = (int) std::floor (bin);
    const auto c0 = cumulativePower[(size_t) whole];
    const auto c1 = cumulativePower[(size_t) whole + 1];
    return c0 + (c1 - c0) * (bin - whole);
}

bool SpectrumAnalyser::step (const float* ring, const std::function<int32_t()>& readWriteIndex, double rate)
{
    // A rate that is zero, negative or NaN uses the default, so the band edges stay finite.
    if (! (rate > 0.0))
        rate = defaultSampleRate;

    if (rate != lastSampleRate || frame.empty())
        rebuild (rate);

    // Copy the fftSize samples that precede the published write position, oldest first.
    constexpr int32_t mask = ringSize - 1;
    // The write index is read both before and after the copy, so the code can tell how far the
    // writer moved during it.
    const auto before = readWriteIndex() & mask;
    for (int i = 0; i < fftSize; ++i)
        frame[(size_t) i] = ring[(before - fftSize + i) & mask];

    // The ring holds twice what is analysed: a writer that moved further than that may have
    // overwritten part of the copy, so the frame is not used.
    const auto after = readWriteIndex() & mask;
    if (((after - before) & mask) > fftSize)
        return false;

    for (int i = 0; i < fftSize; ++i)
        frame[(size_t) i] *= window[(size_t) i];
    std::fill (frame.begin() + fftSize, frame.end(), 0.0f);

    fft->forward (frame.data());

    cumulativePower[0] = 0.0;
    for (int k = 0; k < numBins; ++k)
    {
        const double re = frame[(size_t) (2 * k)], im = frame[(size_t) (2 * k + 1)];
        cumulativePower[(size_t) k + 1] = cumulativePower[(size_t) k] + re * re + im * im;
    }
    cumulativePower[(size_t) numBins + 1] = cumulativePower[(size_t) numBins];

    auto loudest = floorDb;

    for (int j = 0; j < numBands; ++j)
    {
        // Clamping the edges to at least 1 leaves bin 0, the DC term, out of every band.
        const auto a = std::clamp (bandEdges[(size_t) j], 1.0, (double) numBins);
        const auto b = std::clamp (bandEdges[(size_t) j + 1], 1.0, (double) numBins);
        const auto power = std::max (0.0, cumulativeAt (b) - cumulativeAt (a));
        // The 1e-9 keeps log10 finite for zero power, which then reads as -180 dB before the floor
        // is applied.
        const auto level = (float) (20.0 * std::log10 (std::sqrt (power) * levelScale + 1e-9));

        auto& s = smoothed[(size_t) j];
        // A one-pole follower with separate rise and fall rates: the step toward the new level
        // uses riseCoefficient when the level is higher and fallCoefficient otherwise.
        s += (level - s) * (level > s ? riseCoefficient : fallCoefficient);

        outputLevels[(size_t) j] = std::max (s, floorDb);
        loudest = std::max (loudest, outputLevels[(size_t) j]);
    }

    // Only the first frame at or below silenceDb is reported; later silent frames return false
    // until a band rises above it again.
    if (loudest <= silenceDb)
    {
        if (silentSent)
            return false; // the one silent frame has gone out already

        silentSent = true;
    }
    else
    {
        silentSent = false;
    }

    for (int j = 0; j < numBands; ++j)
        outputRounded[(size_t) j] = std::nearbyint (outputLevels[(size_t) j] * 4.0f) / 4.0f; // ties to even

    return true;
}

} // namespace vesprel
