#include "DecohConvolver.h"

#include "ComplexMac.h"

#include <algorithm>
#include <cmath>

namespace lab::decoh
{

void PartitionedConvolver::prepare (int partitionSize, int depth, int ringSlots, int numChannels, ResponseSource& src)
{
    source = &src;
    P = partitionSize;
    binStride = cmac::tilesFor (P + 1) * cmac::tileBins;
    tiles = binStride / cmac::tileBins;
    spectrumFloats = 2 * binStride;
    D = depth;
    K = ringSlots;

    if (fft == nullptr || fft->size() != 2 * P || fft->usesFastPath() != RealFft::useFastFft())
        fft = std::make_unique<RealFft> ((int) std::log2 (2 * P));

    fftBuffer.allocate ((size_t) 4 * P);
    workBefore.assign ((size_t) D + 2, 0);
    for (auto& m : farDone)
        m.assign ((size_t) D + 1, 0);
    for (auto& m : inherited)
        m.assign ((size_t) D + 1, 0);

    channels.resize ((size_t) numChannels);
    for (auto& ch : channels)
    {
        ch.ring.allocate ((size_t) K * spectrumFloats);
        for (auto& r : ch.responses)
            r.allocate ((size_t) D * spectrumFloats);
        for (auto& a : ch.acc)
            a.allocate ((size_t) spectrumFloats);
        for (auto& a : ch.handed)
            a.allocate ((size_t) spectrumFloats);
        for (auto& f : ch.far)
            f.allocate ((size_t) spectrumFloats);
        for (auto& t : ch.tails)
            t.allocate ((size_t) P);
        ch.ringZero.assign ((size_t) K, 1);
    }
}

void PartitionedConvolver::reset() noexcept
{
    for (auto& ch : channels)
    {
        ch.ring.clear();
        for (auto& a : ch.acc)
            a.clear();
        for (auto& a : ch.handed)
            a.clear();
        for (auto& f : ch.far)
            f.clear();
        for (auto& t : ch.tails)
            t.clear();
        std::fill (ch.ringZero.begin(), ch.ringZero.end(), std::uint8_t { 1 });
    }
    ringPos = 0;
    ringFilled = 0;
    for (auto& m : farDone)
        std::fill (m.begin(), m.end(), std::uint8_t { 0 });
    for (auto& m : inherited)
        std::fill (m.begin(), m.end(), std::uint8_t { 0 });
    farAny = {};
    upperPhase = false;
}

//==============================================================================
// Spectra

void PartitionedConvolver::storeResponsePartition (int channel, int slot, int j, int count) noexcept
{
    float* buf = fftBuffer.data();
    std::fill (buf + count, buf + 2 * P + 2, 0.0f);
    fft->forward (buf);
    cmac::interleavedToTiles (buf, responsePartition (channel, slot, j), P + 1, tiles);
}

void PartitionedConvolver::advanceRing() noexcept
{
    ringPos = (ringPos + K - 1) % K;
    ringFilled = std::min (ringFilled + 1, K);
}

void PartitionedConvolver::storeInput (int channel, const float* samples, bool silent) noexcept
{
    auto& ch = channels[(size_t) channel];
    float* spec = spectrum (ch.ring, ringPos);
    ch.ringZero[(size_t) ringPos] = silent ? 1 : 0;
    if (silent)
    {
        // the transform of silence is exactly zero
        std::fill (spec, spec + spectrumFloats, 0.0f);
        return;
    }
    float* buf = fftBuffer.data();
    std::copy (samples, samples + P, buf);
    std::fill (buf + P, buf + 2 * P + 2, 0.0f);
    fft->forward (buf);
    cmac::interleavedToTiles (buf, spec, P + 1, tiles);
}

//==============================================================================
// Products

/** Which responses the coming partition accumulates, which products it pairs, and how fast the
    work is spread. */
void PartitionedConvolver::planProducts (int currentSlot, int nextSlot, bool withNext) noexcept
{
    nextActive = withNext;
    sounding = { currentSlot, nextSlot };
    const int roles = nextActive ? 2 : 1;
    const int nc = source->partitionsOf (currentSlot);
    const int nn = nextActive ? source->partitionsOf (nextSlot) : 0;
    productsMax = std::max ({ 1, nc, nn });

    bool complete = true;
    for (int r = 0; r < roles; ++r)
        complete = complete && source->completeOn (sounding[(size_t) r]);
    inheritFarProducts (pairMode && complete);
    pairMode = complete;
    upperPhase = ! upperPhase;
    halfSplit = std::max (2, (productsMax + 1) / 2);

    const int partitions[numSounding] = { nc, nn };
    workBefore[1] = 0;
    for (int j = 1; j < productsMax; ++j)
    {
        int w = 1;
        if (pairMode)
        {
            w = 0;
            for (int r = 0; r < roles; ++r)
                w += (j < partitions[r] && inherited[(size_t) r][(size_t) j] == 0 ? 1 : 0)
                     + (farPlanned (partitions[r], j) ? 1 : 0);
        }
        workBefore[(size_t) j + 1] = workBefore[(size_t) j] + w;
    }
    workTotal = workBefore[(size_t) productsMax];

    macCounter = std::max<std::int64_t> (0, macCounter - (std::int64_t) workTotal * P);
    macCounter %= P;
    nextProduct = 1;
}

void PartitionedConvolver::startAtPosition (int position) noexcept
{
    macCounter = (std::int64_t) position * workTotal;
    nextProduct = 1;
    while (nextProduct < productsMax && workBefore[(size_t) nextProduct + 1] <= macCounter / P)
        ++nextProduct;
}

void PartitionedConvolver::advance (int samples, bool accumulate) noexcept
{
    macCounter += (std::int64_t) samples * workTotal;
    if (accumulate)
        runProductsUpTo ((int) std::min<std::int64_t> (macCounter / P, workTotal));
}

void PartitionedConvolver::completeProducts (bool skipBacklog) noexcept
{
    // After an idle partition every older input spectrum in reach is zero: no backlog to add.
    if (! skipBacklog)
        runProductsUpTo (workTotal);

    source->makeReady (sounding[0], 1);
    if (nextActive)
        source->makeReady (sounding[1], 1);
    for (auto& ch : channels)
    {
        if (ch.ringZero[(size_t) ringPos] != 0)
            continue; // a silent newest partition adds exactly nothing
        cmac::multiplyAccumulateTiled (ch.acc[0].data(), nextActive ? ch.acc[1].data() : nullptr,
                                       spectrum (ch.ring, ringPos), spectrum (ch.responses[(size_t) sounding[0]], 0),
                                       nextActive ? spectrum (ch.responses[(size_t) sounding[1]], 0) : nullptr, 1,
                                       tiles, (size_t) spectrumFloats, (size_t) spectrumFloats);
        products += (std::uint64_t) (nextActive ? 2 : 1);
    }
}

/** Accumulates the products of the partitions j whose work ends at or before `targetWork`, for
    the responses convolved at the coming tick, on every channel. Responses still being made are
    converted here in order (current first, as that may draw noise); pairing is off while any
    sounding response is incomplete, so that one unit of work per partition keeps these
    conversions, and the noise they draw, at the same sample positions. */
void PartitionedConvolver::runProductsUpTo (int targetWork) noexcept
{
    int target = nextProduct;
    while (target < productsMax && workBefore[(size_t) target + 1] <= targetWork)
        ++target;
    if (target <= nextProduct)
        return;

    const int limit = std::min (target, ringFilled + 1);
    const int currentSlot = sounding[0], nextSlot = sounding[1];
    const int endCurrent = std::min (limit, source->partitionsOf (currentSlot));
    const int endNext = nextActive ? std::min (limit, source->partitionsOf (nextSlot)) : 0;
    if (endCurrent > nextProduct)
        source->makeReady (currentSlot, endCurrent);
    if (endNext > nextProduct)
        source->makeReady (nextSlot, endNext);

    runProducts (nextProduct, target);

    if (pairMode)
        for (int r = 0; r < (nextActive ? 2 : 1); ++r)
        {
            const int slotNumber = sounding[(size_t) r];
            const int partitions = source->partitionsOf (slotNumber);
            for (int j = nextProduct; j < target; ++j)
                if (farPlanned (partitions, j))
                {
                    farDone[(size_t) slotNumber][(size_t) j] = 1;
                    farAny[(size_t) slotNumber] = true;
                }
        }
    nextProduct = target;
}

/** 1 when role r (of `partitions` partitions) still needs product j for the coming tick. */
int PartitionedConvolver::nearAction (int role, int partitions, int j) const noexcept
{
    return j < partitions && j <= ringFilled && inherited[(size_t) role][(size_t) j] == 0 ? 1 : 0;
}

/** Whether role r (of `partitions` partitions) accumulates product j for the tick after next on
    this partition. */
bool PartitionedConvolver::farPlanned (int partitions, int j) const noexcept
{
    if (! pairMode || j < 2 || j >= partitions)
        return false;
    return upperPhase ? j >= halfSplit : j < halfSplit;
}

/** Products j in [first, end). X_(t+1-j) is the ring entry j - 1 places after the newest (the
    ring runs backwards) and X_(t+2-j), for the tick after next, the entry before it, so runs
    are contiguous in the ring but for one wrap. Entries that are exactly zero (a silent
    partition) add exactly nothing and are skipped: a pause shorter than the idle threshold
    costs no products against it. Runs are cut where what each role does changes. */
void PartitionedConvolver::runProducts (int first, int end) noexcept
{
    if (end <= first)
        return;

    const int roles = nextActive ? 2 : 1;
    const std::size_t step = (std::size_t) spectrumFloats;
    const int partitions[numSounding] = { source->partitionsOf (sounding[0]),
                                          roles > 1 ? source->partitionsOf (sounding[1]) : 0 };
    for (auto& ch : channels)
    {
        const std::uint8_t* zero = ch.ringZero.data();
        auto nearIndex = [this] (int j) { return (ringPos + j - 1) % K; };
        auto farIndex = [this] (int j) { return (ringPos + j - 2 + K) % K; };
        // bit 0: the product for the coming tick, bit 1: the one for the tick after
        auto action = [&] (int r, int j)
        {
            if (r >= roles)
                return 0;
            int a = nearAction (r, partitions[r], j) != 0 && zero[nearIndex (j)] == 0 ? 1 : 0;
            if (farPlanned (partitions[r], j) && zero[farIndex (j)] == 0)
                a |= 2;
            return a;
        };

        int j = first;
        while (j < end)
        {
            const int a0 = action (0, j), a1 = action (1, j);
            int k = j + 1;
            while (k < end && nearIndex (k) != 0 && farIndex (k) != 0 && action (0, k) == a0 && action (1, k) == a1)
                ++k;
            const int count = k - j;
            const float* xNear = spectrum (ch.ring, nearIndex (j));
            const float* xFar = spectrum (ch.ring, farIndex (j));

            auto run =
                [&] (int a, float* near0, float* far0, float* near1, float* far1, const float* h0, const float* h1)
            {
                if (a == 1)
                    cmac::multiplyAccumulateTiled (near0, near1, xNear, h0, h1, count, tiles, step, step);
                else if (a == 2)
                    cmac::multiplyAccumulateTiled (far0, far1, xFar, h0, h1, count, tiles, step, step);
                else if (a == 3)
                    cmac::multiplyAccumulatePair (near0, far0, near1, far1, xNear, xFar, h0, h1, count, tiles, step,
                                                  step);
            };
            const int s0 = sounding[0], s1 = sounding[1];
            float* h0 = spectrum (ch.responses[(size_t) s0], j);
            if (a0 == a1 && a0 != 0)
                run (a0, ch.acc[0].data(), ch.far[(size_t) s0].data(), ch.acc[1].data(), ch.far[(size_t) s1].data(), h0,
                     spectrum (ch.responses[(size_t) s1], j));
            else
            {
                run (a0, ch.acc[0].data(), ch.far[(size_t) s0].data(), nullptr, nullptr, h0, nullptr);
                if (roles > 1)
                    run (a1, ch.acc[1].data(), ch.far[(size_t) s1].data(), nullptr, nullptr,
                         spectrum (ch.responses[(size_t) s1], j), nullptr);
            }
            products += (std::uint64_t) (((a0 & 1) + (a0 >> 1) + (a1 & 1) + (a1 >> 1)) * count);
            j = k;
        }
    }
}

/** At the tick: the far products of each slot sounding on the coming partition become what its
    accumulator starts from; all others are dropped (their response no longer sounds, or pairing
    stops because a response is being made). The accumulators were cleared by the inverse
    transforms, so swapping the buffers moves the products and leaves a clear far buffer. */
void PartitionedConvolver::inheritFarProducts (bool keep) noexcept
{
    for (auto& m : inherited)
        std::fill (m.begin(), m.end(), std::uint8_t { 0 });

    if (keep)
        for (int r = 0; r < (nextActive ? 2 : 1); ++r)
        {
            const int slotNumber = sounding[(size_t) r];
            if (! farAny[(size_t) slotNumber])
                continue;
            for (auto& ch : channels)
                std::swap (ch.acc[(size_t) r], ch.far[(size_t) slotNumber]);
            std::swap (inherited[(size_t) r], farDone[(size_t) slotNumber]);
            farAny[(size_t) slotNumber] = false;
        }

    for (int slotNumber = 0; slotNumber < numSlots; ++slotNumber)
        dropFarProducts (slotNumber);
}

void PartitionedConvolver::dropFarProducts (int slotNumber) noexcept
{
    if (! farAny[(size_t) slotNumber])
        return;
    for (auto& ch : channels)
        ch.far[(size_t) slotNumber].clear();
    std::fill (farDone[(size_t) slotNumber].begin(), farDone[(size_t) slotNumber].end(), std::uint8_t { 0 });
    farAny[(size_t) slotNumber] = false;
}

//==============================================================================
// Output

void PartitionedConvolver::inverseInto (int channel, int role, int slot, const float* weight, float* out, bool add,
                                        const float* extra) noexcept
{
    auto& ch = channels[(size_t) channel];
    inverse (ch, ch.acc[(size_t) role], slot, weight, out, add, false, extra);
}

void PartitionedConvolver::inverseHandedInto (int channel, int role, int slot, const float* weight, float* out,
                                              bool add, bool dropTail, const float* extra) noexcept
{
    auto& ch = channels[(size_t) channel];
    inverse (ch, ch.handed[(size_t) role], slot, weight, out, add, dropTail, extra);
}

void PartitionedConvolver::handOver() noexcept
{
    // the handed set was transformed and cleared before this tick: the swap leaves clear
    // accumulators for the next block
    for (auto& ch : channels)
        for (int r = 0; r < numSounding; ++r)
            std::swap (ch.acc[(size_t) r], ch.handed[(size_t) r]);
}

void PartitionedConvolver::inverse (ChannelState& ch, AlignedBuffer& accumulator, int slot, const float* weight,
                                    float* out, bool add, bool dropTail, const float* extra) noexcept
{
    float* buf = fftBuffer.data();
    float* acc = accumulator.data();
    float* tail = ch.tails[(size_t) slot].data();

    cmac::tilesToInterleaved (acc, buf, P + 1);
    fft->inverse (buf);
    std::fill (acc, acc + spectrumFloats, 0.0f);
    ++inverseTransforms;

    if (extra == nullptr)
        for (int i = 0; i < P; ++i)
        {
            const float y = (buf[i] + tail[i]) * weight[i];
            out[i] = add ? out[i] + y : y;
        }
    else
        for (int i = 0; i < P; ++i)
        {
            const float y = (buf[i] + tail[i] + extra[i]) * weight[i];
            out[i] = add ? out[i] + y : y;
        }
    if (dropTail)
        std::fill (tail, tail + P, 0.0f);
    else
        std::copy (buf + P, buf + 2 * P, tail);
}

void PartitionedConvolver::clearAll() noexcept
{
    for (int s = 0; s < numSlots; ++s)
        dropFarProducts (s);
    for (auto& m : inherited)
        std::fill (m.begin(), m.end(), std::uint8_t { 0 });
    for (auto& ch : channels)
    {
        for (auto& a : ch.acc)
            a.clear();
        for (auto& t : ch.tails)
            t.clear();
    }
}

void PartitionedConvolver::clearTail (int slot) noexcept
{
    for (auto& ch : channels)
        ch.tails[(size_t) slot].clear();
}

void PartitionedConvolver::clearAccumulator (int role) noexcept
{
    for (auto& ch : channels)
        ch.acc[(size_t) role].clear();
    std::fill (inherited[(size_t) role].begin(), inherited[(size_t) role].end(), std::uint8_t { 0 });
}

} // namespace lab::decoh
