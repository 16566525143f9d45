#pragma once

#include "Node.h"
#include "ShimmerParams.h"
#include "Xorshift32.h"

#include <cstdint>
#include <memory>

namespace lab
{

/** The transposing feedback loop ("shimmer").

    A long two-channel circular buffer is read every sample by eight speed-one heads whose
    integer delays jump at random at the end of each grain (a cloud that scatters time without
    touching pitch) and by two transposing voices, each two alternating ramped heads. The sum
    goes through a one-pole low-pass, a one-pole high-pass and six Schroeder all-passes; that is
    the node's output and, scaled by the loop gain and exchanged between channels, what is written
    back into the buffer together with a little of the input. An input regulator feeds the buffer
    at a constant mean level, an output regulator holds the loop level near `ceil` and bounds the
    loop gain, a peak limiter sits `crest` dB above the held level, and a soft clip bounds every
    written and output sample.

    Two renderings share all state and every random decision: the per-sample reference path and
    a segmented fast path for the octave configuration (gains evaluated every 32 samples and ramped,
    whole-segment reads and all-passes). They take the same events on the same samples; their
    audio differs only by the ramping.

    Threads: setParam and prepare on the preparation thread; reset, process and the live setParam
    calls on the audio thread, never concurrently. prepare may throw std::bad_alloc; nothing else
    allocates, locks or throws. */
class ShimmerNode final : public Node
{
public:
    static constexpr int speedOneHeads = 8;
    static constexpr int voiceCount = 2;
    static constexpr int voiceSlots = 2 * voiceCount; // voice 1 head A, 1B, 2A, 2B
    static constexpr int diffusionStages = 6;
    static constexpr int controlPeriod = 32;       // fast path: samples between gain evaluations
    static constexpr int idleClearPerSample = 128; // floats resetAhead clears per sample sat out

    ShimmerNode();
    ~ShimmerNode() override;

    /** [preparation thread] Sizes the loop buffer and the all-pass lines (reallocating only when
        their lengths change), then resets. A rate that is not a positive number leaves the node
        unprepared: process then leaves blocks untouched. Throws std::bad_alloc. */
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    /** [audio thread] Back to the starting state with the same random sequence, without allocating. */
    void reset() noexcept override;
    /** [audio thread] Clears part of the loop buffer and the lines that the next reset() would
        clear, at most idleClearPerSample floats per sample of the block sat out. */
    void resetAhead (int samples) noexcept override;
    /** [audio thread] In place on the first min(prepared, block) channels. */
    void process (const juce::dsp::AudioBlock<float>& block) noexcept override;
    int latencySamples() const override { return 0; }
    /** Clamped to each parameter's range; a NaN is ignored. Every call marks the parameters changed,
        which the fast path takes over as a jump at its next block. */
    void setParam (const std::string& name, float value) override;

    const char* name() const override { return "shimmer"; }
    const char* description() const override;
    std::vector<ParamSpec> params() const override;

    // Read-only views for tests and diagnostics (same thread as the owner).

    /** The stored (clamped) value of a parameter, or NaN for an unknown name. */
    float paramValue (const std::string& name) const noexcept;
    /** Loop buffer length L in samples; 0 before the first prepare. */
    int bufferLength() const noexcept { return length; }
    const float* loopChannel (int channel) const noexcept;
    int writeIndex() const noexcept { return writePos; }
    int headDelay (int channel, int head) const noexcept { return heads[channel][head]; }
    /** slot: 0 voice 1 head A, 1 voice 1 head B, 2 voice 2 head A, 3 voice 2 head B. */
    int voiceBaseDelay (int channel, int slot) const noexcept { return voiceBases[channel][slot]; }
    int diffusionDelay (int channel, int stage) const noexcept { return diffDelay[channel][stage]; }
    bool fastActive() const noexcept { return fastRunning; }
    /** Whether the next process call would take the fast path (from the raw parameters). */
    bool fastConditionsHold() const noexcept;
    double inputEnvelope() const noexcept { return inEnv; }
    double outputEnvelope() const noexcept { return outEnv; }
    double peakEnvelope() const noexcept { return peakEnv; }
    double loopLimit() const noexcept { return loopLimiter; }

private:
    enum Smoothed : int
    {
        sGrain,
        sScat,
        sSize,
        sWin,
        sFb,
        sKeep,
        sShim,
        sShim2,
        sRatio1,
        sRatio2,
        sXfade,
        sDiff,
        sWide,
        sMix,
        sGain,
        smoothedCount
    };

    struct Smoother
    {
        float coeff = 0.0f, value = 0.0f, target = 0.0f;
        void step() noexcept { value = target + (value - target) * coeff; }
        void jump (float v) noexcept { value = target = v; }
    };

    /** First-order section in transposed direct form II (b2 = a2 = 0 here). */
    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, z1 = 0.0, z2 = 0.0;
        double run (double x) noexcept
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    /** Grain clock and voice phases: the only state that decides when heads jump. */
    struct Clocks
    {
        double grain = 0.0;
        double voice[voiceCount] = { 0.25, 0.75 };
    };

    struct ClockEvents
    {
        unsigned headWraps = 0; // bit h: speed-one head h wrapped
        bool voiceWrapped[voiceCount] = {};
        bool voiceCrossed[voiceCount] = {};
        bool any() const noexcept
        {
            return headWraps != 0 || voiceWrapped[0] || voiceWrapped[1] || voiceCrossed[0] || voiceCrossed[1];
        }
    };

    /** Everything one sample derives from the smoothed values. */
    struct LoopShape
    {
        float keepShare = 0.0f, share[voiceCount] = {};
        double xfadeL = 1.0, ramp = 2.0, inc = 1.0 / 64.0;
        double dp[voiceCount] = {};
        float loopGain = 0.0f, wide = 0.0f, mix = 1.0f, gain = 0.0f, diff = 0.0f;
    };

    /** A gain that moves linearly over a control period: value at position p = start + slope * p. */
    struct Ramp
    {
        float start = 0.0f, slope = 0.0f;
        float at (int position) const noexcept { return start + slope * (float) position; }
        static Ramp between (float from, float to) noexcept { return { from, (to - from) / (float) controlPeriod }; }
        static Ramp flat (float v) noexcept { return { v, 0.0f }; }
    };

    struct SegmentGains
    {
        Ramp head[speedOneHeads];
        Ramp voice[voiceCount][2];  // head A, head B
        Ramp in, out, limit;        // used unless exactSlowGains
        bool exactSlowGains = true; // per-sample path: evaluate from the envelopes at each sample
        int position = 0;           // position of the segment's first sample in the control period
    };

    struct SlowGainState
    {
        float in = 1.0f, out = 1.0f, limit = 1.0f;
    };

    // Preparation.
    void allocateLoop (int newLength);
    void allocateLines (int newLineLength);
    void designFilters() noexcept;
    void refreshFilters() noexcept;
    void jumpSmoothersToParams() noexcept;
    void setSmootherTargets() noexcept;
    void computeRegulatorCoefficients() noexcept;

    // Decisions shared by both paths.
    LoopShape computeShape() const noexcept;
    static ClockEvents stepClocks (Clocks& clocks, double inc, const double* dp) noexcept;
    void applyDraws (const ClockEvents& events, int channelsToDraw) noexcept;
    int drawDelay (float sizeMs, float scat) noexcept;
    static void headGains (double grainPhase, float* gains) noexcept;
    static void voiceGains (double phaseA, double dp, double xfadeL, float share, float& gA, float& gB) noexcept;
    float inputGain() const noexcept;
    float outputGain() const noexcept;
    float limitFromEnvelope() const noexcept;

    // Rendering.
    void processPerSample (float* const* io, int n, int numSamples) noexcept;
    void processFast (float* const* io, int n, int numSamples) noexcept;
    void evaluateControlPoint (const LoopShape& shape, SegmentGains& gains) noexcept;
    int readSafeLength (const LoopShape& shape, int n) const noexcept;
    void renderSegment (float* const* io, int n, int t0, int len, const LoopShape& shape, const double* firstVoicePhase,
                        const SegmentGains& gains) noexcept;
    void readLoop (int channel, int len, const LoopShape& shape, const double* firstVoicePhase,
                   const SegmentGains& gains, float* acc) const noexcept;
    void filterAndDiffuse (int channel, int len, float diff, float* acc) noexcept;
    void writeBackAndOutput (float* const* io, int n, int t0, int len, const LoopShape& shape,
                             const SegmentGains& gains) noexcept;

    float* channelData (int channel) noexcept { return loop.get() + (size_t) channel * (size_t) length; }
    const float* channelData (int channel) const noexcept { return loop.get() + (size_t) channel * (size_t) length; }
    float* lineData (int channel, int stage) noexcept
    {
        return lines.get() + (size_t) (channel * diffusionStages + stage) * (size_t) lineLength;
    }

    shimmer::ShimmerParams p;

    double fs = 48000.0;
    int channels = 1;

    std::unique_ptr<float[]> loop; // two channels of `length` floats, channel after channel
    int length = 0;
    int writePos = 0;
    double filled = 0.0;

    int heads[2][speedOneHeads] = {};
    int voiceBases[2][voiceSlots] = {};
    Clocks clocks;
    Xorshift32 rng;

    std::unique_ptr<float[]> lines; // 2 x 6 lines of `lineLength` floats
    int lineLength = 0;
    int diffDelay[2][diffusionStages] = {};
    int diffWrite[2][diffusionStages] = {};

    Section lowPass[2], highPass[2];
    double toneHz = 0.0, lowHz = 0.0;
    int filterCountdown = 64;

    double d60 = 0.0;
    double outEnv = 0.0, inEnv = 0.0, peakEnv = 0.0, loopLimiter = 1.0;
    double outCoef = 0.0, inCoef = 0.0, peakAttack = 0.0, peakRelease = 0.0, crestLin = 1.0;

    Smoother smoothers[smoothedCount];

    bool dirty = false;
    bool fastRunning = false;
    bool bufferClean = false, linesClean = false;
    size_t loopClearedAhead = 0, linesClearedAhead = 0; // zeroed prefix of a buffer not yet clean
    int64_t controlCounter = 0;

    SlowGainState lastSlowGains; // fast path: values reached at the last control point
    SegmentGains controlGains;   // fast path: ramps of the current control period

    float acc[2][controlPeriod] = {}; // loop output of the current segment, per channel
};

} // namespace lab
