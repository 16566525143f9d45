#pragma once

#include "Node.h"
#include "ParamTable.h"
#include "RealFft.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lab
{

/** Multichannel STFT with overlap-add that applies one real gain per bin (the mask) to every
    channel and mixes the result with a delayed dry copy of the input.

    A ring of the last R frames (one channel-averaged magnitude frame and every channel's
    spectrum per slot) lets a subclass compute the mask of the frame being output from frames
    around it: the output frame trails the newest by L frames of look-ahead. Around that core:
    a slow level compensation of what the mask removes, a skip of all FFT work during long
    silence ("eco"), a phase offset of the frame grid ("off") and an optional distribution of
    one frame's work over S samples ("spread").

    Subclasses supply the mask through the hooks, join the shared parameter rows (commonRows) to
    their own in their tables and store those parameters through setCommonParam; they never
    touch the framing.

    Threads: prepare runs while no audio runs; process, reset and setParam come from one thread
    at a time and never allocate, lock or block. Copies are forbidden (Node). */
class StftMaskBase : public Node
{
public:
    StftMaskBase();
    ~StftMaskBase() override;

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const juce::dsp::AudioBlock<float>& block) override;
    int latencySamples() const override { return latency; }
    const char* description() const override { return ""; }
    std::vector<ParamSpec> params() const override { return {}; }

    /** Parameters every mask node shares, as setParam stored them. */
    struct CommonParams
    {
        float size = 2048.0f;  // requested FFT size, rounded in the log domain by prepare
        int overlapSelect = 4; // 3 or more: overlap 4, else 2
        float mix = 1.0f;      // 0 dry (delayed) .. 1 masked only
        float even = 0.0f;     // amount of level compensation
        bool eco = true;       // skip FFT work during long silence
        int offset = 0;        // phase of the frame grid, applied by reset
        int spread = 0;        // samples over which one frame's work is spread
        int ring = 1;          // frames in the ring (subclass-clamped)
        int look = 0;          // frames of look-ahead (subclass-clamped)
    };

    /** The shared parameters as stored (STRUCTURE ones act at the next prepare). */
    const CommonParams& common() const noexcept { return settings; }

    /** The shared parameters, by their place in commonRows. */
    enum CommonRow : size_t
    {
        commonSize,
        commonMix,
        commonEven,
        commonOff,
        commonOvl,
        commonEco,
        commonSpread,
        commonRowCount
    };

    /** What the nodes document their own way among the shared rows: the FFT sizes they are
        meant for, and some texts. */
    struct CommonWording
    {
        float largestSize, defaultSize;
        const char* sizeText;
        const char* mixText;
        const char* evenText;
        const char* offText;
    };

    /** The rows of the shared parameters, in CommonRow order, for a node's table. Their names,
        rules and kinds are those setCommonParam applies. */
    static constexpr std::array<ParamRow, commonRowCount> commonRows (const CommonWording& wording) noexcept
    {
        using R = ParamRule;
        constexpr auto structure = ParamKind::structure, live = ParamKind::live;
        return { {
            { "size", 512.0f, wording.largestSize, wording.defaultSize, R::kept, structure, true, "ech",
              wording.sizeText },
            { "mix", 0.0f, 1.0f, 1.0f, R::clamped, live, true, "", wording.mixText },
            { "even", 0.0f, 1.0f, 0.0f, R::clamped, live, true, "", wording.evenText },
            { "off", 0.0f, 4095.0f, 0.0f, R::whole, structure, true, "ech", wording.offText },
            { "ovl", 2.0f, 4.0f, 4.0f, R::whole, structure, true, "",
              "Recouvrement : 4 (Hann², hop N/4) ou 2 (racine de Hann, hop N/2 : moitié du calcul)." },
            { "eco", 0.0f, 1.0f, 1.0f, R::toggle, live, true, "",
              "1 = saute les FFT quand l'entrée est nulle depuis plus longtemps que la mémoire (sortie nulle, "
              "identique)." },
            { "spread", 0.0f, 65536.0f, 0.0f, R::whole, structure, false, "ech",
              "Répartit le calcul d'une trame sur autant d'échantillons." },
        } };
    }

    // Read-only views of the prepared configuration and state, for tests and diagnostics.
    int fftSize() const noexcept { return fftN; }
    int hopSize() const noexcept { return hop; }
    int overlapFactor() const noexcept { return overlap; }
    int binCount() const noexcept { return numBins; }
    int ringLength() const noexcept { return ringFrames; }
    int lookAheadFrames() const noexcept { return lookAhead; }
    int spreadSamples() const noexcept { return spread; }
    int phaseOffset() const noexcept { return phase; }
    int channelCount() const noexcept { return numChannels; }
    float synthesisGain() const noexcept { return outputGain; }
    const float* analysisWindow() const noexcept { return window.data(); }
    const float* currentMask() const noexcept { return mask.data(); }
    float levelGain (int channel) const noexcept;
    /** Frames whose FFTs ran since the last reset (idle frames are not counted). */
    int64_t transformedFrames() const noexcept { return framesTransformed; }

protected:
    /** Stores a shared parameter (a name of commonRows) by its row's rule; false when the name
        is not one of them. */
    bool setCommonParam (const std::string& paramName, float value) noexcept;
    void setRingRequest (int frames) noexcept { settings.ring = frames; }
    void setLookRequest (int frames) noexcept { settings.look = frames; }

    // ---- hooks --------------------------------------------------------------------------------
    /** The whole mask of the output frame with the live parameters (used when spread is 0). */
    virtual void computeMask (float* maskOut) = 0;
    /** Sizes the subclass's own buffers from binCount(), ringLength() and channelCount(). */
    virtual void prepareMask() {}
    /** Copies the live mask parameters for the pieces of one distributed frame. */
    virtual void latchMaskParams() {}
    /** Number of pieces of the mask computation when spread is on. */
    virtual int maskSliceCount() const { return 1; }
    /** One piece (0-based) of the mask computation with the latched parameters. */
    virtual void computeMaskSlice (float* maskOut, int piece) { computeMask (maskOut); }

    // ---- what the hooks may read ---------------------------------------------------------------
    const float* magnitudeSlot (int slot) const noexcept
    {
        return magnitudeRing.data() + (size_t) slot * (size_t) numBins;
    }
    int newestSlot() const noexcept { return newest; }
    int outputSlot() const noexcept { return outputSlotIndex; }
    const float* evictedMagnitudes() const noexcept { return evicted.data(); }
    int64_t frameCount() const noexcept { return framesPushed; }

private:
    struct ChannelState
    {
        std::vector<float> inputFrame;  // the last N input samples in frame order
        std::vector<float> accumulator; // overlap-add of the synthesised frames
        std::vector<float> outputFifo;  // H finished wet samples
        std::vector<float> dryDelay;    // `latency` samples of input
        std::vector<float> snapshot;    // input frame at the boundary (spread only)
        std::vector<float> backFifo;    // output FIFO being filled by a spread frame
        float dryPower = 0.0f, wetPower = 0.0f;
        float gain = 1.0f, gainStep = 0.0f;
    };

    void configure (const juce::dsp::ProcessSpec& spec);
    int nextRunLength (int remaining) const noexcept;
    /** One run of n samples (at most one level tick) for `count` channels in lockstep; returns the
        index of the last non-zero input sample, or -1. */
    template <int count>
    int runChannels (ChannelState* const* states, float* const* io, int n, bool refreshGain) noexcept;
    float nextGainStep (float& dryPower, float& wetPower, float gain) const noexcept;
    void advance (int n, int lastNonZero) noexcept;

    void frameStep() noexcept;
    void frameBoundary() noexcept;
    void runSlice (int slice) noexcept;
    void swapFifos() noexcept;

    void advanceRing() noexcept;
    bool frameIsIdle() const noexcept;
    void analyse (bool fromSnapshot) noexcept;
    void setOutputSlot() noexcept;
    void synthesise (bool intoBackFifo) noexcept;
    void clearNewestSpectra() noexcept;
    void shiftInputFrames() noexcept;
    float* spectrumSlot (int slot, int channel) noexcept;

    CommonParams settings;

    // prepared configuration
    bool prepared = false;
    int numChannels = 1;
    int order = 9, fftN = 512, overlap = 4, hop = 128, numBins = 257;
    int ringFrames = 1, lookAhead = 0, spread = 0, latency = 512, phase = 0;
    float outputGain = 1.0f;       // reciprocal of the overlap-added window product
    float levelCoefficient = 0.0f; // one-pole of 2 s

    std::unique_ptr<RealFft> fft;
    std::vector<float> window, scratch, mask, evicted, magnitudeRing, spectrumRing;
    std::vector<ChannelState> channelStates;

    // positions and counters
    int framePos = 0; // frame write position, N - H .. N
    int dryPos = 0;
    int newest = -1, outputSlotIndex = 0;
    int64_t framesPushed = 0;
    int64_t framesTransformed = 0;
    int levelCounter = 0; // 0 .. 63
    int silentFrames = 0;
    int64_t zeroRun = 0; // trailing input samples that were exactly zero
    bool idle = false;
    int sliceIndex = 0, sliceCount = 0;
};

} // namespace lab
