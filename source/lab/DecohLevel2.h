#pragma once

#include "AlignedBuffer.h"
#include "RealFft.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace lab::decoh
{

/** The second, coarser partition level of the decoherence convolution: the tail of long
    responses (their samples from 2 P2 on) in partitions of P2 = r P samples, convolved on FFTs
    of 2 P2, per response slot.

    Time runs in level-1 partitions (ticks); r ticks make a level-2 period. The input of a
    period is transformed after it ends; during a period the products for the output block of
    the period after are accumulated, spread over the period, oldest input first, silent input
    blocks skipped; at the end of the period each slot's accumulator is handed over and its
    inverse transform runs within the first tick of the next period. Because level-2 partitions
    start at d = 2, every product uses input that is complete one period before its output is
    due, and the output has the latency of the first level (P). A slot's output is complete
    after two periods of accumulation (the second brings the tail), or after a catch-up that
    computes those from the stored input within one partition.

    Products are paired as on the first level: a slot that keeps its response computes, for
    half of its partitions, the product for the period after next together with the one due,
    while the response partition is in registers; the next period starts from those and
    computes the pairs of the other half. Each product is still computed once, with half the
    reads of the response spectra, the bulk of this level's memory traffic.

    No work runs inside a tick: the node calls runDue() with the position in the partition, and
    finishTick() at the tick only completes what is late. Allocation in prepare only. */
/** Level-2 response spectra are made by the node; a product asks for its partition first. */
class Level2Source
{
public:
    virtual ~Level2Source() = default;
    virtual void makeLevel2Ready (int slot, int d) noexcept = 0;
};

class SecondLevel
{
public:
    static constexpr int numSlots = 3;
    static constexpr int queueCapacity = 32;
    static constexpr int runLength = 4;       // partitions per product run
    static constexpr int tilesPerChunk = 256; // a run is cut into shares of about this many tiles

    void prepare (int partitionSize, int level2Size, int depth, int channels, Level2Source& source);

    /** `phase`: the tick within the level-2 period of the first partition (0..r - 1);
        `shift`: samples added to the trigger positions of the queued steps. */
    void reset (int phase, int shift, int firstPosition) noexcept;

    int ratio() const noexcept { return r; }
    int partitionSize() const noexcept { return P2; }
    int depth() const noexcept { return D2; }

    /** Where level-2 partition d of a slot is assembled in the time domain (P2 floats). */
    float* assembly (int channel, int slot, int d) noexcept;
    /** Transforms an assembled partition (zero-padded to 2 P2) into the slot's spectra. */
    void transformPartition (int channel, int slot, int d) noexcept;

    /** The slot's response has `partitions` level-2 partitions, all transformed (d from 2 on
        are used): it is accumulated from the next period boundary on. */
    void setResponse (int slot, int partitions) noexcept;
    /** At reset, when all history is silence: the slot's level-2 output is complete at once
        (zero); its spectra are asked for just before a product needs them. */
    void setResponseAtReset (int slot, int partitions) noexcept;
    /** The slot's response (`partitions` level-2 partitions, all transformed) must sound from
        the next tick on: background steps spread over the coming partition compute, per
        channel, the accumulations that the two periods before would have made (the tail of
        the block before the current one, the current block's output) and the current period's
        accumulation, all from input already stored. Call at the tick, after endPartition. */
    void catchUp (int slot, int partitions) noexcept;
    bool catchingUp (int slot) const noexcept { return slots[(size_t) slot].catchUpLeft > 0; }
    /** Catch-ups started since prepare (steady renewals need none). */
    std::uint64_t catchUpsStarted() const noexcept { return catchUpTotal; }

    /** The slot's response is gone (restarted or shorter): its level-2 state is cleared. */
    void dropResponse (int slot) noexcept;
    /** Whether the slot's level-2 output is complete for the current period (tail included). */
    bool ready (int slot) const noexcept { return slots[(size_t) slot].handovers >= 2; }
    bool hasResponse (int slot) const noexcept { return slots[(size_t) slot].partitions > 2; }
    /** Accumulating, or due to from the next boundary, or catching up. */
    bool started (int slot) const noexcept
    {
        const auto& s = slots[(size_t) slot];
        return s.accumulating || s.pending || s.catchUpLeft > 0;
    }

    /** The level-2 samples of the partition ending at this tick for a slot (P floats), or null
        when the slot has no level-2 output. Call before endPartition. */
    const float* outputOfPartition (int channel, int slot) const noexcept;

    /** Next position in the partition at which work is due (P when none). */
    int nextTrigger (int position) const noexcept;
    /** Runs the work due at `position` in the current partition. */
    void runDue (int position) noexcept;
    /** At the tick, before the outputs are read: what is due by now and was not run. */
    void finishTick() noexcept;
    /** At the tick, after the outputs are read: the partition's input (P samples per channel;
        null for a silent channel); at the period's end, the hand-over and the next plan. */
    void endPartition (const float* const* inputs) noexcept;

    /** While the node is muted nothing of this level is convolved: no product and no inverse
        transform (the input spectra are still stored). Muting clears accumulators, outputs and
        tails; after it each slot needs two complete periods again before it is ready, and the
        period in which the muting ends counts as incomplete. */
    void setMuted (bool on) noexcept;
    bool muted() const noexcept { return isMuted; }

    /** Clears accumulators, outputs and tails: nothing sounds on this level until two periods
        have been accumulated again. */
    void clearOutputs() noexcept;

    /** Ticks until the next period boundary, counting this tick's (0 when endPartition at this
        tick ends the period). */
    int ticksToBoundary() const noexcept { return r - 1 - tickInPeriod; }

    std::uint64_t productCount() const noexcept { return products; }
    /** Products and transforms that ran at a tick because they were late (should stay 0). */
    std::uint64_t lateWorkCount() const noexcept { return lateWork; }
    int tickWithinPeriod() const noexcept { return tickInPeriod; }
    std::uint64_t transformCount() const noexcept { return transforms; }

private:
    void clearSlotBuffers (int slot) noexcept;

    struct ChannelState
    {
        std::array<AlignedBuffer, 2> input;              // P2 each: filling, completed
        AlignedBuffer ring;                              // (D2 + 1) input spectra
        std::vector<std::uint8_t> active;                // per ring entry
        std::array<AlignedBuffer, numSlots> responses;   // D2 spectra per slot
        std::array<AlignedBuffer, numSlots> acc, handed; // accumulating, awaiting its transform
        std::array<AlignedBuffer, numSlots> far;         // the period after next, from paired products
        std::array<AlignedBuffer, numSlots> out, tail;   // P2 each
    };

    struct SlotState
    {
        int partitions = 0;   // level-2 partitions of the response (0: none)
        bool pending = false; // set since the last boundary: starts at the next
        bool accumulating = false;
        int handovers = 0; // consecutive complete accumulations handed over
        bool outputValid = false;
        bool completeThisPeriod = false; // accumulated from the period's start, nothing dropped
        bool accNonZero = false;         // a product was added to the accumulator this period
        bool tailNonZero = false;        // the tail after the last handed accumulator's transform
        bool skipInverse = false;        // the handed accumulator and the tail are exactly zero
        bool planned = false;            // in the products planned for this period
        int catchUpLeft = 0;             // catch-up steps not run yet
        // paired products: the partitions whose product for the period after next is computed
        // in this period, and those whose product due now the accumulator started with
        int farFirst = 0, farEnd = 0;
        int inheritedFirst = 0, inheritedEnd = 0;
        bool farNonZero = false;     // a paired product was added to the far accumulator
        std::uint8_t generation = 0; // tells the catch-up steps of a dropped response apart
    };

    /** A catch-up step: one share of the bins of one channel's accumulation of output block
        (current + 1 - back), or (share == chunks, back > 0) that block's inverse transform
        (back 2: only the tail is kept). */
    struct CatchUpStep
    {
        std::uint8_t channel, slot, back, generation, share;
        int trigger; // position in the period
    };

    enum class StepKind : std::uint8_t
    {
        inverse,
        forward,
        done // a forward transform a product needed early
    };
    struct Step
    {
        StepKind kind;
        std::uint8_t channel, slot;
        int trigger; // position in the period
    };
    /** Products d in [first, end) of one or two slots (slot1 < 0: one), run as a few passes of
        the multi-term kernel: the ring is written backwards, so that rising d is a run of
        rising addresses in the input ring as in the response spectra. Paired: each also
        accumulates H_d times the input one block newer into the far accumulator. */
    struct Product
    {
        std::int8_t slot0, slot1;
        std::uint8_t channel, chunk; // one channel, one share of the bins
        bool paired;
        int first, end;
        int trigger;
    };

    /** What partition d of a slot needs in the coming period: bit 0 the product due, bit 1 the
        product for the period after next. */
    int actionOf (int slot, int d) const noexcept;
    void planPairing() noexcept;
    void inheritFarProducts (int slot, bool complete) noexcept;
    void planProducts() noexcept;

    int entryOf (int d) const noexcept { return (newest + d - 2) % ringSize; }

    bool anyPending() const noexcept { return stepsDone < stepCount || productsDone < productCountPlanned; }
    float* spectrum (AlignedBuffer& b, int index) const noexcept { return b.data() + (size_t) index * spectrumFloats; }
    int periodPosition (int position) const noexcept { return tickInPeriod * P + position; }
    void runStep (const Step& s) noexcept;
    void runCatchUp (const CatchUpStep& s) noexcept;
    void accumulateBlock (int channel, float* acc, int slot, int back, int share) noexcept;
    void transformHanded (ChannelState& ch, int slot, bool withOutput) noexcept;
    /** Where share q of the bins starts in a tiled spectrum (floats), and its tiles. */
    std::pair<std::size_t, int> tileShare (int q) const noexcept;
    void ensureNewestInput (int channel) noexcept;
    void runProduct (const Product& p) noexcept;
    void runUpTo (int periodPos) noexcept;
    void boundary() noexcept;

    int P = 512, P2 = 1024, r = 2, D2 = 1, ringSize = 2;
    int binStride = 8, tiles = 1, spectrumFloats = 16;
    int chunks = 1; // shares of the bins per run and channel
    int shift = 0;
    Level2Source* source = nullptr;
    std::unique_ptr<RealFft> fft;
    AlignedBuffer work; // 4 P2
    std::vector<ChannelState> channels;
    std::array<SlotState, numSlots> slots {};

    int tickInPeriod = 0;
    int filling = 0;                       // input buffer being filled
    int newest = 0;                        // ring entry of the newest completed input block
    std::vector<std::uint8_t> blockActive; // per channel: the filling block has a non-zero sample

    std::vector<Step> steps;
    int stepCount = 0, stepsDone = 0;
    std::vector<Product> plan;
    int productCountPlanned = 0, productsDone = 0;
    std::vector<std::uint8_t> inputReady; // per channel: the newest block's spectrum is made
    std::vector<CatchUpStep> catchUps;
    int catchUpCount = 0, catchUpsDone = 0;

    bool isMuted = false;
    bool upperHalf = false;   // which half of each slot's partitions is paired this period
    bool productsOff = false; // muted, or unmuted during this period: its accumulation is incomplete anyway

    std::uint64_t products = 0, transforms = 0, workDone = 0, lateWork = 0, catchUpTotal = 0;
};

} // namespace lab::decoh
