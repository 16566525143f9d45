#pragma once

#include "AlignedBuffer.h"
#include "RealFft.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace lab::decoh
{

/** What a partitioned convolution needs to know of the responses it convolves: how many
    partitions each response slot has on this level, whether all of them are made, and a way to
    have them made before a product reads them. */
class ResponseSource
{
public:
    virtual ~ResponseSource() = default;
    virtual int partitionsOf (int slot) const noexcept = 0;
    virtual bool completeOn (int slot) const noexcept = 0;
    virtual void makeReady (int slot, int partitions) noexcept = 0;
};

/** One level of a uniformly partitioned convolution (overlap-add on FFTs of 2 P) of every
    channel with up to two of three response slots, the current and the next response.

    Input spectra go into a ring of K slots; response spectra live in D partitions per slot. The
    products for the coming output block are spread over the samples of the partition by a work
    counter; once every sounding response is complete, half of the response partitions
    (alternately the lower and the upper half) also accumulate the block after, against the
    input one partition older, so that each response partition is read once per two products
    ("far" products, kept per slot and inherited by the accumulator at the tick).

    Spectra are tiled (cmac::multiplyAccumulateTiled), spectrumFloats apart. The ring is written
    backwards, so that X_(t+1-j) for rising j is a run of rising addresses, like H_j.

    Allocation in prepare only. Everything else runs on the audio thread. */
class PartitionedConvolver
{
public:
    static constexpr int numSlots = 3;
    static constexpr int numSounding = 2; // current and next have accumulators

    /** `source` must outlive the convolver's use. */
    void prepare (int partitionSize, int depth, int ringSlots, int channels, ResponseSource& source);
    void reset() noexcept;

    int partitionSize() const noexcept { return P; }
    int ringSlots() const noexcept { return K; }
    int spectrumSize() const noexcept { return spectrumFloats; }

    /** The transform buffer (4 P floats): responses and inputs are written here, then stored. */
    float* transformBuffer() noexcept { return fftBuffer.data(); }

    /** Where partition j of a slot's spectra lives for a channel; its first P floats may hold
        raw noise until the partition is converted. */
    float* responsePartition (int channel, int slot, int j) noexcept
    {
        return spectrum (channels[(size_t) channel].responses[(size_t) slot], j);
    }

    /** Transforms the first `count` samples of the transform buffer (zero-padded to 2 P) into
        partition j of a slot's spectra. */
    void storeResponsePartition (int channel, int slot, int j, int count) noexcept;

    /** Moves the input ring on by one partition (the newest entry is the one written next). */
    void advanceRing() noexcept;

    /** The newest ring entry for a channel: the transform of the P samples given, or exactly zero. */
    void storeInput (int channel, const float* samples, bool silent) noexcept;

    /** The responses sounding on the coming partition and how fast the work is spread over it. */
    void planProducts (int currentSlot, int nextSlot, bool withNext) noexcept;

    /** Whether the next response is convolved for the coming tick (may be set again at the tick). */
    void setNextActive (bool on) noexcept { nextActive = on; }
    bool nextIsActive() const noexcept { return nextActive; }

    /** The work counter from a position in the partition, as if that many samples had passed. */
    void startAtPosition (int position) noexcept;

    /** After `samples` more samples of the partition, the products that are due (only counted
        when not `accumulate`: nothing is convolved while the node is idle or muted). */
    void advance (int samples, bool accumulate) noexcept;

    /** At the tick: the products not yet done, then the newest input's product. */
    void completeProducts (bool skipBacklog) noexcept;

    /** Inverse transform of a role's accumulator (cleared afterwards), plus the slot's tail (and
        `extra`, the second level's samples, when not null), weighted per sample, into out (written, or added to when
       `add`). The new tail is kept. */
    void inverseInto (int channel, int role, int slot, const float* weight, float* out, bool add,
                      const float* extra = nullptr) noexcept;

    /** Spread inverse transforms: at the tick the completed accumulators are handed to a second
        set, so that accumulation of the next block goes on while they are transformed later. */
    void handOver() noexcept;

    /** inverseInto for a handed accumulator; with `dropTail` the slot's new tail is cleared
        (its response has stopped sounding since the hand-over). */
    void inverseHandedInto (int channel, int role, int slot, const float* weight, float* out, bool add, bool dropTail,
                            const float* extra = nullptr) noexcept;

    /** Clears every accumulator, tail and far product: nothing is convolved this tick. */
    void clearAll() noexcept;

    /** A response restarts in the slot: its far products and its tail are dropped. */
    void dropFarProducts (int slot) noexcept;
    void clearTail (int slot) noexcept;
    void clearAccumulator (int role) noexcept;

    bool newestIsZero (int channel) const noexcept
    {
        return channels[(size_t) channel].ringZero[(size_t) ringPos] != 0;
    }

    std::uint64_t productCount() const noexcept { return products; }
    std::uint64_t inverseTransformCount() const noexcept { return inverseTransforms; }

private:
    struct ChannelState
    {
        AlignedBuffer ring;                            // K input spectra
        std::array<AlignedBuffer, numSlots> responses; // D partition spectra per slot
        std::array<AlignedBuffer, numSounding> acc;    // one tiled spectrum per role: current, next
        std::array<AlignedBuffer, numSounding> handed; // completed accumulators awaiting their transform
        std::array<AlignedBuffer, numSlots> far;       // per slot: products for the tick after next
        std::array<AlignedBuffer, numSlots> tails;     // P per slot
        std::vector<std::uint8_t> ringZero;            // K entries, 1 = the ring spectrum is exactly zero
    };

    float* spectrum (AlignedBuffer& b, int index) const noexcept { return b.data() + (size_t) index * spectrumFloats; }
    void runProducts (int first, int end) noexcept;
    void runProductsUpTo (int targetWork) noexcept;
    int nearAction (int role, int partitions, int j) const noexcept;
    bool farPlanned (int partitions, int j) const noexcept;
    void inheritFarProducts (bool keep) noexcept;
    void inverse (ChannelState& ch, AlignedBuffer& accumulator, int slot, const float* weight, float* out, bool add,
                  bool dropTail, const float* extra) noexcept;

    int P = 512;
    int binStride = 520; // P + 1 bins padded to whole register tiles
    int tiles = 65;      // binStride / tileBins
    int spectrumFloats = 1040;
    int D = 1; // response partitions per slot
    int K = 1; // input-spectrum ring slots
    ResponseSource* source = nullptr;
    std::unique_ptr<RealFft> fft;
    AlignedBuffer fftBuffer;
    std::vector<ChannelState> channels;

    int ringPos = 0, ringFilled = 0;
    std::array<int, numSounding> sounding { 0, 1 }; // slots of the current and next roles
    bool nextActive = false;
    int productsMax = 1;         // partitions of the longer convolved response
    std::int64_t macCounter = 0; // advances by workTotal per sample
    int nextProduct = 1;         // next partition index j >= 1 to accumulate

    // Products paired across two blocks (see the class comment). The work units spread over
    // the partition are weighted by what each partition index does.
    bool pairMode = false;   // every sounding response complete: pairing on this partition
    bool upperPhase = false; // the half of the partitions paired on this partition
    int halfSplit = 2;
    int workTotal = 0;
    std::vector<int> workBefore;                             // work of the products below j, for j in [1, productsMax]
    std::array<std::vector<std::uint8_t>, numSlots> farDone; // j held in the slot's far products
    std::array<bool, numSlots> farAny {};
    std::array<std::vector<std::uint8_t>, numSounding> inherited; // j the role's accumulator already holds

    std::uint64_t inverseTransforms = 0, products = 0;
};

} // namespace lab::decoh
