#pragma once

#include "AlignedBuffer.h"
#include "DecohConvolver.h"
#include "DecohLevel2.h"
#include "DecohResponses.h"
#include "DecohScheduler.h"
#include "Node.h"
#include "ParamTable.h"

#include <array>
#include <cstdint>
#include <vector>

namespace lab
{

/** Decoherence: the input convolved, causally, with a burst of white noise t seconds long under
    a smooth bump envelope, the noise renewed continuously. Two responses are crossfaded at
    constant power while a third is generated, so partials keep their pitch but lose their phase
    coherence (the sound of an extreme time-stretch at factor 1). The convolution is uniformly
    partitioned (partition P, overlap-add on FFTs of 2P), so the latency is P, not t.

    The node ties together the response generator and its renewal schedule
    (decoh::ResponseGenerator, decoh::RenewalSchedule), the partitioned convolution
    (decoh::PartitionedConvolver: the products for the next output block spread over the samples
    of the current one) and the background steps that make response partitions at evenly spaced
    positions (decoh::StepScheduler). Memory is sized for 5.6 s responses at prepare, so live
    changes of t, rise and hop only cost regeneration.

    With "spread" the tick's inverse transforms become slices run over the first S samples of
    the next partition, and the wet and dry paths are S samples later (latency P + S).

    With "part2" at least 2 P, responses longer than T1 = max(40, 4 r) partitions keep their
    first 2 P2 samples on the first level and convolve the rest on a second level of P2 = r P
    (decoh::SecondLevel), whose work runs spread over its periods, never at the tick; the sum
    equals the one-level convolution to float rounding, with the one-level renewal schedule: a
    generated response starts its level-2 accumulation two periods before it sounds, and one
    that sounds sooner (a live change, the growing response) catches up within a partition.
    At mix 0 nothing of the second level is convolved; leaving it, the wet path waits for the
    level-2 state and fades in over 4 P samples (the wake ramp).

    Threads: prepare and reset off the audio thread while no block runs; process and setParam
    on the audio thread between blocks; the read-only views from the thread that owns the node. */
class DecohNode final : public Node, private decoh::ResponseSource, private decoh::Level2Source
{
public:
    using Role = decoh::Role;

    /** Parameter values as stored by setParam (after its table's rules), typed. */
    struct Settings
    {
        float t = 5.6f;    // response length, seconds
        int part = 512;    // requested partition size (rounded at prepare)
        float rise = 0.3f; // share of the response spent rising
        float hop = 0.5f;  // renewal period as a share of the response length
        int seed = 1;
        float mix = 1.0f;
        int off = 0;         // phase of the first tick, read at reset
        float xf = 1.0f;     // share of the renewal period spent crossfading
        int part2 = 0;       // requested second partition level (rounded at prepare; off below 2 P)
        bool depart = false; // growing response after reset or silence
        bool eco = true;     // exact idle in silence and at mix 0
        int spread = 0;      // distribution of the inverse transforms, read at prepare
        int phase2 = 0;      // second-level tick phase, read at reset
        int shift2 = 0;      // second-level work offset, read at reset
    };

    struct ResponseInfo
    {
        int length = 0;     // samples
        int partitions = 0; // ceil(length / P)
        float rise = 0.0f;
        float gain = 0.0f;
        int ready = 0;  // partitions whose spectra are made
        int level1 = 0; // partitions convolved on the first level
        int level2 = 0; // partitions of the second level (0: none)
    };

    DecohNode();
    ~DecohNode() override;

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (const juce::dsp::AudioBlock<float>& block) override;
    int latencySamples() const override { return latency; }
    void setParam (const std::string& name, float value) override;

    const char* name() const override { return "decoh"; }
    const char* description() const override;
    std::vector<ParamSpec> params() const override;

    /** The value setParam stored under a name, or NaN for a name this node does not have. */
    float paramValue (const std::string& paramName) const noexcept;

    /** Every row of the parameter table, listed or not, in order. */
    static const std::array<ParamRow, 14>& paramTable() noexcept;

    // Read-only views, for tests and diagnostics.
    const Settings& settings() const noexcept { return set; }
    int partitionSize() const noexcept { return P; }
    int maxPartitions() const noexcept { return D; }
    int ringSlots() const noexcept { return K; }
    int channelCount() const noexcept { return (int) channels.size(); }
    ResponseInfo response (Role role) const noexcept;
    int renewalPeriod() const noexcept { return schedule.period; }
    int crossfadeStart() const noexcept { return schedule.xfStart; }
    int tickInPeriod() const noexcept { return schedule.tickIndex; }
    bool isIdle() const noexcept { return idle; }
    std::uint64_t tickCount() const noexcept { return ticks; }
    std::uint64_t inverseTransformCount() const noexcept { return level1.inverseTransformCount(); }
    std::uint64_t productCount() const noexcept { return level1.productCount(); }
    /** Second level: its partition size (0 when off), r, the threshold T1 in level-1
        partitions, the tick phase taken at reset, and its products and transforms. */
    int secondLevelSize() const noexcept { return twoLevels ? P2 : 0; }
    int secondLevelRatio() const noexcept { return twoLevels ? r2 : 0; }
    int levelOneThreshold() const noexcept { return T1; }
    int secondLevelPhase() const noexcept { return phase2; }
    std::uint64_t secondLevelProductCount() const noexcept { return level2.productCount(); }
    std::uint64_t secondLevelTransformCount() const noexcept { return level2.transformCount(); }
    std::uint64_t secondLevelLateWorkCount() const noexcept { return level2.lateWorkCount(); }
    std::uint64_t secondLevelCatchUpCount() const noexcept { return level2.catchUpsStarted(); }
    /** Response partitions made because level-2 work needed them before their steps came. */
    std::uint64_t secondLevelOnDemandCount() const noexcept { return level2OnDemand; }
    int secondLevelTick() const noexcept { return twoLevels ? level2.tickWithinPeriod() : 0; }

private:
    /** The node's own audio state per channel. */
    struct ChannelState
    {
        AlignedBuffer inputBlock;                  // P: the partition being filled
        AlignedBuffer dryBlock;                    // P + S: the dry delay line
        AlignedBuffer outputBlock;                 // P: the wet block being played
        AlignedBuffer pendingOutput;               // P: with spread, the block the slices write, played from position S
        std::array<AlignedBuffer, 2> handedLevel2; // with spread and the second level: its samples per role
        std::array<bool, 2> handedLevel2Valid {};
        std::vector<std::uint8_t> activity; // D entries, 1 = the partition held a non-zero sample
    };

    // decoh::ResponseSource: the level-1 convolution asks for response partitions
    int partitionsOf (int slot) const noexcept override { return schedule.slots[(size_t) slot].level1; }
    bool completeOn (int slot) const noexcept override
    {
        const auto& s = schedule.slots[(size_t) slot];
        return s.ready >= s.level1;
    }
    // decoh::Level2Source: a level-2 product asks for its response partition
    void makeLevel2Ready (int slot, int d) noexcept override;
    void makeReady (int slot, int partitions) noexcept override { ensureReady (slot, partitions); }

    // configuration rules
    int targetLength() const noexcept;
    int computeCrossfadeStart (int forPeriod) const noexcept { return schedule.crossfadeStartFor (forPeriod, set.xf); }
    int periodFor (int length) const noexcept { return schedule.periodFor (length, set.hop); }

    // responses
    void beginResponse (Role role, bool ignoreCurrentLength) noexcept;
    void writeRawNoise (int slot) noexcept;
    void completePartition (int slot) noexcept;
    void convertChannel (int slot, int channel, bool closeNow) noexcept;
    int stepsPerChannel (const decoh::ResponseSlot& s, int j) const noexcept;
    bool closesLevel2Partition (const decoh::ResponseSlot& s, int j) const noexcept;
    void closeLevel2Partition (int slot, int channel) noexcept;
    void runStep (std::uint8_t slot) noexcept;
    void ensureReady (int slot, int partitions) noexcept;
    void partitionDone (int slot) noexcept;
    void reseed() noexcept;

    // block path
    void processSamples (const juce::dsp::AudioBlock<float>& block, int from, int to, int blockChannels) noexcept;
    void tick() noexcept;
    void storeInputSpectra (bool silent) noexcept;
    void restartAfterSilence (int silentBefore) noexcept;
    void convolveAtTick (bool skipBacklog) noexcept;
    void clearConvolution() noexcept;
    void writeOutputBlock (bool withNext) noexcept;
    void scheduleSlices (bool withNext) noexcept;
    void runSlice (std::uint8_t code) noexcept;
    void completeSlices() noexcept;
    void swapOutputBlocks() noexcept;
    void clearTailOf (int slot) noexcept;
    void advanceSchedule() noexcept;
    void checkLiveChanges() noexcept;
    void scheduleSteps() noexcept;
    void planProducts() noexcept;
    void startLevel2WhenDue() noexcept;
    int oneLevelProgress() const noexcept;
    void drawnNoiseAsOnOneLevel() noexcept;
    bool generatedAsOnOneLevel() const noexcept;
    void setMuted (bool on) noexcept;
    void updateWake() noexcept;
    void fillWakeGains (int count) noexcept;
    bool accumulating() const noexcept;
    bool newestActive() const noexcept;
    int activeHistory (int entries) const noexcept;

    std::array<float, 14> values {}; // by table row
    Settings set;                    // the same, typed

    // prepared structure
    double fs = 48000.0;
    int P = 512;            // partition size
    int D = 1;              // partitions for 5.6 s
    int K = 1;              // input-spectrum ring slots
    int S = 0;              // spread of the inverse transforms over the partition's first S samples
    bool twoLevels = false; // "part2" at least 2 P
    int P2 = 0, r2 = 0, D2 = 0;
    int T1 = 0;     // responses longer than this many partitions use the second level
    int depth1 = 1; // level-1 partitions stored per response
    int phase2 = 0;
    int latency = 512;
    bool prepared = false;
    AlignedBuffer weightCurrent, weightNext;
    AlignedBuffer wakeDry, wakeWet; // per-sample gains while the wake ramp rises
    std::vector<ChannelState> channels;

    decoh::ResponseGenerator generator;
    decoh::RenewalSchedule schedule;
    decoh::PartitionedConvolver level1;
    decoh::SecondLevel level2;
    std::vector<const float*> level2Inputs;
    // complete generated responses whose level-2 accumulation starts only when it is due
    std::array<bool, decoh::PartitionedConvolver::numSlots> level2Deferred {};
    decoh::StepScheduler steps;
    decoh::StepScheduler slices; // with spread: one inverse transform per channel and sounding response

    // with spread: what the slices of the last hand-over need
    decoh::RenewalSchedule::BlockWeights handedWeights;
    bool handedWeightsFilled = true;
    std::array<int, decoh::PartitionedConvolver::numSounding> handedSlots { 0, 1 };
    std::array<bool, decoh::PartitionedConvolver::numSlots> dropTailAfterSlices {};

    // running state
    int position = 0; // in the partition
    int dryPos = 0;   // in the dry delay line
    std::uint64_t ticks = 0;
    std::uint64_t level2OnDemand = 0;
    int activityPos = 0;
    bool nextConvolvedLastTick = true;
    int oneLevelRate = 1, oneLevelReady = 0, oneLevelPlanned = 0; // the generation as on one level
    std::vector<std::uint32_t> noiseAtGenerationStart;            // per channel
    bool noiseReplayable = false;
    int silentTicks = 0;
    bool idle = false;
    bool idleLastTick = false;
    float dryGain = 0.0f, wetGain = 1.0f;

    // The wake after mix 0 with the second level: the wet path stays muted until the level-2
    // state of the sounding responses is complete again (and two ticks more), then fades in.
    bool muted = false;
    bool wakeWaiting = false;
    int wakeCountdown = -1; // ticks left before the ramp rises (-1: the level-2 state is incomplete)
    float wakeRamp = 1.0f;
};

} // namespace lab
