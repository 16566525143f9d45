#pragma once

#include "lab/RealFft.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace vesprel
{

/** Turns the processor's ring of wet-signal samples into 120 band levels for the page's
    spectrum, at most once per editor tick. Message thread only; the ring is read without a lock
    and a copy that the audio thread may have overwritten meanwhile is dropped. */
class SpectrumAnalyser
{
public:
    static constexpr int ringSize = 32768;
    static constexpr int fftOrder = 14;
    static constexpr int fftSize = 1 << fftOrder; // 16384
    static constexpr int numBins = fftSize / 2;   // 8192
    static constexpr int numBands = 120;
    static constexpr float floorDb = -78.0f;
    static constexpr float silenceDb = -77.5f;
    static constexpr float riseCoefficient = 0.55f;
    static constexpr float fallCoefficient = 0.11f;
    static constexpr double lowestHz = 20.0, highestHz = 20000.0;
    static constexpr double defaultSampleRate = 48000.0;

    // A sine of amplitude A whose main lobe lies inside one band reads 20 log10 (A) dBFS: the
    // Hann window's power gain and the unnormalised transform's size, folded into one factor
    // (1.633 / 8192, close to sqrt (8/3) / 8192).
    static constexpr double levelScale = 0.00019934082;

    SpectrumAnalyser();

    SpectrumAnalyser (const SpectrumAnalyser&) = delete;
    SpectrumAnalyser& operator= (const SpectrumAnalyser&) = delete;

    /** One tick. ring: ringSize samples; readWriteIndex: reads the writer's published position
        (called once before and once after the copy); sampleRate: the processor's current rate
        (not positive means 48000). Returns true when the levels in output() are to be sent. */
    bool step (const float* ring, const std::function<int32_t()>& readWriteIndex, double sampleRate);

    /** The levels to send, lowest band first, each rounded to a multiple of 0.25 dB. */
    const std::array<float, numBands>& output() const noexcept { return outputRounded; }

    double getSampleRate() const noexcept { return sampleRate; }

    /** Frees the large buffers (the editor's destruction); the next step builds them again. */
    void release();

private:
    void rebuild (double newRate);
    double cumulativeAt (double bin) const noexcept;

    double sampleRate = defaultSampleRate;
    double lastSampleRate = 0.0;
    std::unique_ptr<lab::RealFft> fft;
    std::vector<float> frame, window;
    std::vector<double> cumulativePower; // double: a quiet band next to a loud one is a small
                                         // difference of two large prefix sums
    std::array<double, numBands + 1> bandEdges {};
    std::array<float, numBands> smoothed {}, outputLevels {}, outputRounded {};
    bool silentSent = true;
};

} // namespace vesprel
