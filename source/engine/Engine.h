#pragma once

#include "EngineStructure.h"
#include "MacroMapping.h"
#include "Pulsation.h"
#include "ServiceFilters.h"
#include "ShimmerInsert.h"
#include "lab/DecohNode.h"
#include "lab/HpssNode.h"
#include "lab/ShimmerNode.h"
#include "lab/TonalMaskNode.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace vesprel
{

/** Values the processor captures from its parameters before every block. */
struct EngineTargets
{
    float vesprel = 0.5f, mix = 1.0f, pulsation = 0.0f, shimmer = 0.0f; // 0 to 1
    float crossfadeTime = 1.0f;                                         // 1.0 "Continuous" or 0.15 "Short"
    bool startFull = false;                                             // start mode "Full"
    bool lowCutOn = false, highCutOn = false;
    float lowCutHz = 130.0f, highCutHz = 6500.0f;
};

/** The processor's ring of the mono wet signal, read by the editor without a lock. */
struct SpectrumRing
{
    static constexpr int size = 32768;
    static constexpr int publishEvery = 1024;

    float* samples = nullptr; // size floats
    std::atomic<int32_t>* writeIndex = nullptr;
    std::atomic<bool>* feedEnabled = nullptr;
};

/** The signal chain: a wet path through the nodes and a dry path delayed by exactly the
    declared latency, met in one crossfade. Four macros are smoothed at a 64-sample control
    rate inside the engine.

    prepare and reset run while no block is processed; process runs on the audio thread and
    allocates nothing, locks nothing. */
class Engine
{
public:
    static constexpr int controlInterval = 64;

    Engine();

    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;

    /** [preparation thread] Sizes everything, computes the declared latency, ends with reset().
        Throws std::bad_alloc when memory runs out. */
    void prepare (int blockSize, int channels, const EngineOptions& options, double sampleRate);

    /** [preparation thread] Clears all signal state without allocating. */
    void reset();

    /** [audio thread] In place. Before the first prepare the buffer is left as it is. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    /** Written by the processor before each block (audio thread) and before preparations. */
    EngineTargets targets;

    void setStandalone (bool isStandalone) noexcept { standalone = isStandalone; }
    void setSpectrumRing (const SpectrumRing& ring) noexcept { spectrum = ring; }

    bool isPrepared() const noexcept { return prepared; }
    int declaredLatency() const noexcept { return latency; }
    int channels() const noexcept { return engineChannels; }
    int maxBlock() const noexcept { return maxBlockSize; }
    double sampleRate() const noexcept { return fs; }
    int instanceIndex() const noexcept { return instance; }
    const EngineStructure& structure() const noexcept { return currentStructure; }

    // Read-only views of the block state, for tests and diagnostics.
    float inputGate() const noexcept { return gate; }
    int64_t silentSampleCount() const noexcept { return silentSamples; }
    float smoothedVesprel() const noexcept { return smoothed.vesprel; }
    float smoothedMix() const noexcept { return smoothed.mix; }
    float smoothedPulsation() const noexcept { return smoothed.pulsation; }
    float smoothedShimmer() const noexcept { return smoothed.shimmer; }
    const Pulsation& pulsationStage() const noexcept { return pulsation; }
    const ServiceFilters& filterStage() const noexcept { return serviceFilters; }
    const ShimmerInsert& shimmerStage() const noexcept { return shimmerInsert; }
    const lab::HpssNode& hpssNode() const noexcept { return hpss; }
    const lab::TonalMaskNode& tonalNode() const noexcept { return tonal; }
    const lab::DecohNode& decoherence1() const noexcept { return d1; }
    const lab::DecohNode& decoherence2() const noexcept { return d2; }
    const lab::ShimmerNode& shimmerNode() const noexcept { return shimmer; }

private:
    struct Macros
    {
        float vesprel = 0.0f, mix = 0.0f, pulsation = 0.0f, shimmer = 0.0f;
    };

    void processSubBlock (juce::AudioBuffer<float>& buffer, int start, int n, int nch) noexcept;
    void detectSilence (const juce::AudioBuffer<float>& buffer, int start, int n, int nch) noexcept;
    void runControlTicks (int n) noexcept;
    void controlTick() noexcept;
    void delayDry (juce::AudioBuffer<float>& buffer, int start, int n, int nch) noexcept;
    void feedSpectrum (const juce::AudioBuffer<float>& buffer, int start, int n, int nch) noexcept;
    void mixDryAndWet (juce::AudioBuffer<float>& buffer, int start, int n, int nch, float engagement) noexcept;
    void clearDryBuffer() noexcept;
    void configureNodes();
    void configureShimmer();
    void forwardDiscreteControls() noexcept;
    void applyVesprel (float x) noexcept;
    ServiceFilters::Targets filterTargets() const noexcept;

    const int instance;

    bool prepared = false;
    double fs = 48000.0;
    int engineChannels = 2;
    int maxBlockSize = 1;
    int latency = 0;
    EngineStructure currentStructure;
    bool standalone = false;
    SpectrumRing spectrum;

    // controls forwarded to the nodes
    float lastAppliedVesprel = -1.0f;
    float crossfadeTimeSent = 1.0f;
    int startModeSent = 0;

    // block state
    Macros smoothed;
    float smoothingCoefficient = 0.0f; // c = 1 - exp(-1 / (0.02 fs))
    int tickCounter = 0;
    int64_t silentSamples = 0;
    int64_t silenceThreshold = 0; // four seconds
    float gateStep = 0.0f;        // the gate falls from 1 to 0 in two seconds of ticks
    float gate = 1.0f;

    // dry path: two rings sharing one write position, and the delayed sub-block
    std::vector<float> dryRing[2];
    int dryWrite = 0;
    std::vector<float> dryBuffer[2];
    bool dryBufferClear = false;

    // the wet path, in signal order
    lab::HpssNode hpss;
    lab::TonalMaskNode tonal;
    ShimmerInsert shimmerInsert;
    lab::ShimmerNode shimmer;
    lab::DecohNode d1, d2;
    Pulsation pulsation;
    ServiceFilters serviceFilters;
};

} // namespace vesprel
