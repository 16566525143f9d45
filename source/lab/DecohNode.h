#pragma once

#include "AlignedBuffer.h"
#include "ComplexMac.h"
#include "DecohNoise.h"
#include "Node.h"
#include "RealFft.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace lab
{

/** Decoherence: the input convolved, causally, with a burst of white noise t seconds long under
    a smooth bump envelope, the noise renewed continuously. Two responses are crossfaded at
    constant power while a third is generated, so partials keep their pitch but lose their phase
    coherence (the sound of an extreme time-stretch at factor 1). The convolution is uniformly
    partitioned (partition P, overlap-add on FFTs of 2P), so the latency is P, not t.

    Work is levelled across the partition: the products for the next output block are spread
    over the samples of the current one (half of them paired with the same response partitions'
    products for the block after, which halves the memory traffic of the multiply-adds), and response generation runs as background steps at
    evenly spaced positions. Memory is sized for 5.6 s responses at prepare, so live changes of
    t, rise and hop only cost regeneration.

    The data layout keeps room for a second, coarser partition level and for spreading the
    inverse transforms: the input-spectrum ring size (K) is separate from the response depth
    (D), responses carry their own level-1 partition count, and "part2", "spread", "phase2" and
    "shift2" are stored. This version computes one level, with those at 0.

    Threads: prepare and reset off the audio thread while no block runs; process and setParam
    on the audio thread between blocks; the read-only views from the thread that owns the node. */
class DecohNode final : public Node
{
public:
    enum class Role { current = 0, next = 1, generating = 2 };

    /** Parameter values as stored by setParam (after its clamps). */
    struct Settings
    {
        float t = 5.6f;      // response length, seconds
        int part = 512;      // requested partition size (rounded at prepare)
        float rise = 0.3f;   // share of the response spent rising
        float hop = 0.5f;    // renewal period as a share of the response length
        int seed = 1;
        float mix = 1.0f;
        int off = 0;         // phase of the first tick, read at reset
        float xf = 1.0f;     // share of the renewal period spent crossfading
        int part2 = 0;       // second partition level (stored; one level is computed)
        bool depart = false; // growing response after reset or silence
        bool eco = true;     // exact idle in silence and at mix 0
        int spread = 0;      // distribution of the inverse transforms (stored)
        int phase2 = 0;      // second-level tick phase (stored)
        int shift2 = 0;      // second-level work offset (stored)
    };

    struct ResponseInfo
    {
        int length = 0;     // samples
        int partitions = 0; // ceil(length / P)
        float rise = 0.0f;
        float gain = 0.0f;
        int ready = 0;      // partitions whose spectra are made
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

    // Read-only views, for tests and diagnostics.
    const Settings& settings() const noexcept { return set; }
    int partitionSize() const noexcept { return P; }
    int maxPartitions() const noexcept { return D; }
    int ringSlots() const noexcept { return K; }
    int channelCount() const noexcept { return (int) channels.size(); }
    ResponseInfo response (Role role) const noexcept;
    int renewalPeriod() const noexcept { return period; }
    int crossfadeStart() const noexcept { return xfStart; }
    int tickInPeriod() const noexcept { return tickIndex; }
    bool isIdle() const noexcept { return idle; }
    std::uint64_t tickCount() const noexcept { return ticks; }
    std::uint64_t inverseTransformCount() const noexcept { return inverseTransforms; }
    std::uint64_t productCount() const noexcept { return products; }

private:
    static constexpr int numSlots = 3;
    static constexpr int numSounding = 2; // current and next have accumulators

    struct Slot
    {
        int length = 0;
        int partitions = 0;
        float rise = 0.3f;
        float gain = 0.0f;
        int ready = 0;         // partitions converted to spectra, in order
        bool rawNoise = false; // the whole noise is already stored (the responses made at reset)
        bool complete() const noexcept { return ready >= partitions; }
    };

    /** Spectra are tiled (see cmac::multiplyAccumulateTiled), spectrumFloats apart. The ring is
        written backwards, so that X_(t+1-j) for rising j is a run of rising addresses, like H_j. */
    struct ChannelState
    {
        AlignedBuffer ring;                              // K input spectra
        std::array<AlignedBuffer, numSlots> responses;   // D partition spectra per slot
        std::array<AlignedBuffer, numSounding> acc;      // one tiled spectrum per role: current, next
        std::array<AlignedBuffer, numSlots> far;         // per slot: products for the tick after next
        std::array<AlignedBuffer, numSlots> tails;       // P per slot
        AlignedBuffer inputBlock, dryBlock, outputBlock; // P each
        std::vector<std::uint8_t> activity;              // D entries, 1 = the partition held a non-zero sample
        std::vector<std::uint8_t> ringZero;              // K entries, 1 = the ring spectrum is exactly zero
        decoh::NoiseGenerator noise;
    };

    // configuration
    int slotIndex (Role r) const noexcept { return roleSlot[(size_t) r]; }
    float* spectrum (AlignedBuffer& b, int index) const noexcept { return b.data() + (size_t) index * spectrumFloats; }
    void runProducts (int first, int end) noexcept;
    int nearAction (int role, int j) const noexcept;
    bool farPlanned (int role, int j) const noexcept;
    void inheritFarProducts (bool keep) noexcept;
    void dropFarProducts (int slot) noexcept;
    int targetLength() const noexcept;
    int shortPeriod() const noexcept;
    int computeCrossfadeStart (int forPeriod) const noexcept;
    int periodFor (int length) const noexcept;

    // responses
    void beginResponse (Role role, bool ignoreCurrentLength) noexcept;
    void writeRawNoise (int slot) noexcept;
    void completePartition (int slot) noexcept;
    void ensureReady (int slot, int partitions) noexcept;
    void reseed() noexcept;

    // block path
    void processSamples (const juce::dsp::AudioBlock<float>& block, int from, int to, int blockChannels) noexcept;
    void tick() noexcept;
    void storeInputSpectra (bool silent) noexcept;
    void restartAfterSilence (int silentBefore) noexcept;
    void convolveAtTick (bool skipBacklog) noexcept;
    void clearConvolution() noexcept;
    void writeOutputBlock (bool withNext) noexcept;
    void computeWeights() noexcept;
    void advanceSchedule() noexcept;
    void rotate() noexcept;
    void checkLiveChanges() noexcept;
    void shortenRenewal() noexcept;
    void scheduleSteps() noexcept;
    void planProducts() noexcept;
    void runDueSteps() noexcept;
    void runProductsUpTo (int target) noexcept;
    bool accumulating() const noexcept;
    int stepTrigger (int step) const noexcept;
    bool newestActive() const noexcept;
    int activeHistory (int entries) const noexcept;

    Settings set;

    // prepared structure
    double fs = 48000.0;
    int P = 512;              // partition size
    int binStride = 520;      // P + 1 bins padded to whole register tiles
    int tiles = 65;           // binStride / tileBins
    int spectrumFloats = 1040;
    int D = 1;                // partitions for 5.6 s
    int K = 1;                // input-spectrum ring slots
    int latency = 512;
    bool prepared = false;
    std::unique_ptr<RealFft> fft;
    AlignedBuffer fftBuffer, envelope, weightCurrent, weightNext;
    std::vector<ChannelState> channels;
    std::vector<std::uint8_t> steps; // slot of each background step of the partition

    // running state
    std::array<Slot, numSlots> slots {};
    std::array<int, numSlots> roleSlot { 0, 1, 2 };
    int position = 0;            // in the partition
    std::uint64_t ticks = 0;
    int ringPos = 0, ringFilled = 0, activityPos = 0;
    int period = 1, xfStart = 0, tickIndex = 0;
    double crossfadePos = 0.0;   // x at the start of the coming block, 0 to 1
    bool holding = false;        // renewal waits for the generating response
    bool nextActive = false;     // the next response is convolved for the coming tick
    bool nextConvolvedLastTick = true;
    int partsPerTick = 1;
    int silentTicks = 0;
    bool idle = false;
    bool idleLastTick = false;
    bool changed = false;
    bool growing = false;
    float latchedRise = 0.3f, latchedHop = 0.5f;
    float dryGain = 0.0f, wetGain = 1.0f;
    int productsMax = 1;          // partitions of the longer convolved response
    std::int64_t macCounter = 0;  // advances by workTotal per sample
    int nextProduct = 1;          // next partition index j >= 1 to accumulate

    // Products paired across two blocks: while a partition accumulates the next block, half of
    // the response partitions (alternately the lower and the upper half) also accumulate the
    // block after, against the input one partition older, so that each response partition is
    // read once per two products. The work units spread over the partition are weighted.
    bool pairMode = false;        // every sounding response complete: pairing on this partition
    bool upperPhase = false;      // the half of the partitions paired on this partition
    int halfSplit = 2;
    int workTotal = 0;
    std::vector<int> workBefore;  // work of the products below j, for j in [1, productsMax]
    std::array<std::vector<std::uint8_t>, numSlots> farDone;     // j held in the slot's far products
    std::array<bool, numSlots> farAny {};
    std::array<std::vector<std::uint8_t>, numSounding> inherited; // j the role's accumulator already holds
    int stepCount = 0, stepsDone = 0;

    std::uint64_t inverseTransforms = 0, products = 0;
};

} // namespace lab
