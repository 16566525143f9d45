#include "DecohLevel2.h"

#include "ComplexMac.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace lab::decoh
{

void SecondLevel::prepare (int partitionSize, int level2Size, int depth, int numChannels, Level2Source& src)
{
    source = &src;
    P = partitionSize;
    P2 = level2Size;
    r = P2 / P;
    D2 = depth;
    ringSize = D2 + 1;
    binStride = cmac::tilesFor (P2 + 1) * cmac::tileBins;
    tiles = binStride / cmac::tileBins;
    spectrumFloats = 2 * binStride;

    if (fft == nullptr || fft->size() != 2 * P2 || fft->usesFastPath() != RealFft::useFastFft())
        fft = std::make_unique<RealFft> ((int) std::log2 (2 * P2));
    work.allocate ((size_t) 4 * P2);

    channels.resize ((size_t) numChannels);
    for (auto& ch : channels)
    {
        for (auto& b : ch.input)
            b.allocate ((size_t) P2);
        ch.ring.allocate ((size_t) ringSize * spectrumFloats);
        ch.active.assign ((size_t) ringSize, 0);
        for (int s = 0; s < numSlots; ++s)
        {
            ch.responses[(size_t) s].allocate ((size_t) D2 * spectrumFloats);
            ch.acc[(size_t) s].allocate ((size_t) spectrumFloats);
            ch.handed[(size_t) s].allocate ((size_t) spectrumFloats);
            ch.far[(size_t) s].allocate ((size_t) spectrumFloats);
            ch.out[(size_t) s].allocate ((size_t) P2);
            ch.tail[(size_t) s].allocate ((size_t) P2);
        }
    }
    steps.assign ((size_t) std::max (queueCapacity, (numSlots + 1) * numChannels), Step {});
    // Each run of products is cut per channel and into shares of the bins: the same memory
    // traffic as whole runs (tiles are independent), in smaller pieces of work.
    chunks = std::max (1, tiles / tilesPerChunk);
    plan.assign ((size_t) numSlots * (size_t) (D2 + 1) * (size_t) numChannels * (size_t) chunks, Product {});
    blockActive.assign ((size_t) numChannels, 0);
    inputReady.assign ((size_t) numChannels, 1);
    catchUps.assign ((size_t) (numSlots * numChannels * (3 * chunks + 2)), CatchUpStep {});
}

void SecondLevel::reset (int phase, int shiftSamples, int /*firstPosition*/) noexcept
{
    for (auto& ch : channels)
    {
        for (auto& b : ch.input)
            b.clear();
        ch.ring.clear();
        std::fill (ch.active.begin(), ch.active.end(), std::uint8_t { 0 });
        for (int s = 0; s < numSlots; ++s)
        {
            ch.acc[(size_t) s].clear();
            ch.handed[(size_t) s].clear();
            ch.far[(size_t) s].clear();
            ch.out[(size_t) s].clear();
            ch.tail[(size_t) s].clear();
        }
    }
    slots = {};
    upperHalf = false;
    shift = shiftSamples;
    tickInPeriod = std::clamp (phase, 0, r - 1);
    filling = 0;
    newest = 0;
    std::fill (blockActive.begin(), blockActive.end(), std::uint8_t { 0 });
    std::fill (inputReady.begin(), inputReady.end(), std::uint8_t { 1 });
    stepCount = stepsDone = 0;
    productCountPlanned = productsDone = 0;
    isMuted = productsOff = false;
    catchUpCount = catchUpsDone = 0;
}

float* SecondLevel::assembly (int channel, int slot, int d) noexcept
{
    return spectrum (channels[(size_t) channel].responses[(size_t) slot], d);
}

void SecondLevel::transformPartition (int channel, int slot, int d) noexcept
{
    float* area = assembly (channel, slot, d);
    float* buf = work.data();
    std::copy (area, area + P2, buf);
    std::fill (buf + P2, buf + 2 * P2 + 2, 0.0f);
    fft->forward (buf);
    cmac::interleavedToTiles (buf, area, P2 + 1, tiles);
    ++transforms;
}

void SecondLevel::setResponse (int slot, int partitions) noexcept
{
    dropResponse (slot);
    auto& s = slots[(size_t) slot];
    s.partitions = partitions;
    s.pending = partitions > 2;
}

void SecondLevel::setResponseAtReset (int slot, int partitions) noexcept
{
    dropResponse (slot);
    auto& s = slots[(size_t) slot];
    s.partitions = partitions;
    if (partitions > 2)
    {
        s.accumulating = true;
        s.completeThisPeriod = true;
        s.handovers = 2;
        s.outputValid = true;
    }
}

void SecondLevel::dropResponse (int slot) noexcept
{
    auto& s = slots[(size_t) slot];
    const auto generation = (std::uint8_t) (s.generation + 1);
    s = SlotState {};
    s.generation = generation;
    clearSlotBuffers (slot);
    // queued work of the slot becomes harmless: its products and transforms see no response
}

const float* SecondLevel::outputOfPartition (int channel, int slot) const noexcept
{
    const auto& s = slots[(size_t) slot];
    if (! s.outputValid)
        return nullptr;
    return channels[(size_t) channel].out[(size_t) slot].data() + (size_t) tickInPeriod * P;
}

void SecondLevel::catchUp (int slot, int partitions) noexcept
{
    dropResponse (slot);
    auto& s = slots[(size_t) slot];
    s.partitions = partitions;
    if (partitions <= 2 || isMuted)
    {
        s.pending = partitions > 2;
        return;
    }

    // Compact the queue, then add per channel the three accumulations, each cut into the shares
    // of the bins the products use, and the two inverse transforms, spread evenly over the coming
    // partition: no audio block carries a whole accumulation.
    int kept = 0;
    for (int i = catchUpsDone; i < catchUpCount; ++i)
        catchUps[(size_t) kept++] = catchUps[(size_t) i];
    catchUpsDone = 0;
    catchUpCount = kept;
    const int channelCount = (int) channels.size();
    const int added = channelCount * (3 * chunks + 2);
    if (catchUpCount + added > (int) catchUps.size())
        return; // cannot happen: one catch-up per slot at a time
    const int base = tickInPeriod * P;
    int k = 0;
    auto add = [&] (int c, int back, int share)
    {
        catchUps[(size_t) catchUpCount++] = {
            (std::uint8_t) c, (std::uint8_t) slot,  (std::uint8_t) back,
            s.generation,     (std::uint8_t) share, base + (int) ((std::int64_t) P * (k + 1) / (added + 1))
        };
        ++k;
    };
    for (int c = 0; c < channelCount; ++c)
        for (int back = 2; back >= 0; --back)
        {
            for (int q = 0; q < chunks; ++q)
                add (c, back, q);
            if (back > 0)
                add (c, back, chunks);
        }
    s.catchUpLeft = added;
    ++catchUpTotal;
}

std::pair<std::size_t, int> SecondLevel::tileShare (int q) const noexcept
{
    const int first = tiles * q / chunks;
    return { (std::size_t) first * cmac::tileFloats, tiles * (q + 1) / chunks - first };
}

/** acc += the products of output block (current + 1 - back) for every level-2 partition of the
    slot, on one share of the bins: H_d times the input block d + back periods older than the
    current one's predecessor. */
void SecondLevel::accumulateBlock (int channel, float* acc, int slot, int back, int share) noexcept
{
    auto& ch = channels[(size_t) channel];
    const int end = slots[(size_t) slot].partitions;
    const std::size_t step = (std::size_t) spectrumFloats;
    const auto [offset, shareTiles] = tileShare (share);
    int d = 2;
    while (d < end)
    {
        if (ch.active[(size_t) entryOf (d + back)] == 0)
        {
            ++d;
            continue;
        }
        int e = d + 1;
        while (e < end && ch.active[(size_t) entryOf (e + back)] != 0 && entryOf (e + back) != 0)
            ++e;
        cmac::multiplyAccumulateTiled (acc + offset, nullptr, spectrum (ch.ring, entryOf (d + back)) + offset,
                                       spectrum (ch.responses[(size_t) slot], d) + offset, nullptr, e - d, shareTiles,
                                       step, step);
        products += share == 0 ? (std::uint64_t) (e - d) : 0u; // a product counts once
        d = e;
    }
}

/** A product that reads the newest input block before its transform's turn runs that transform
    alone (not the queued steps before it, which would all land in one audio block). */
void SecondLevel::ensureNewestInput (int channel) noexcept
{
    if (channels[(size_t) channel].active[(size_t) entryOf (2)] == 0 || inputReady[(size_t) channel] != 0)
        return;
    for (int i = stepsDone; i < stepCount; ++i)
    {
        auto& step = steps[(size_t) i];
        if (step.kind == StepKind::forward && step.channel == channel)
        {
            runStep (step);
            step.kind = StepKind::done;
            return;
        }
    }
}

void SecondLevel::runCatchUp (const CatchUpStep& step) noexcept
{
    auto& s = slots[(size_t) step.slot];
    if (step.generation != s.generation || s.catchUpLeft == 0)
        return; // the response was dropped since
    source->makeLevel2Ready (step.slot, s.partitions - 1);
    ensureNewestInput (step.channel);
    auto& ch = channels[(size_t) step.channel];
    if (step.back == 0)
        accumulateBlock (step.channel, ch.acc[(size_t) step.slot].data(), step.slot, 0, step.share);
    else if (step.share < chunks)
        accumulateBlock (step.channel, ch.handed[(size_t) step.slot].data(), step.slot, step.back, step.share);
    else
        transformHanded (ch, step.slot, step.back == 1); // back 2: only its tail is kept
    if (--s.catchUpLeft == 0)
    {
        // as if accumulated since two periods: ready, and accumulating this period
        s.accumulating = true;
        s.completeThisPeriod = true;
        s.handovers = 2;
        s.outputValid = true;
        s.accNonZero = s.tailNonZero = true;
    }
}

//==============================================================================
// Work within the period

int SecondLevel::nextTrigger (int position) const noexcept
{
    const int base = tickInPeriod * P;
    int next = INT_MAX;
    if (stepsDone < stepCount)
        next = std::min (next, steps[(size_t) stepsDone].trigger);
    if (productsDone < productCountPlanned)
        next = std::min (next, plan[(size_t) productsDone].trigger);
    if (catchUpsDone < catchUpCount)
        next = std::min (next, catchUps[(size_t) catchUpsDone].trigger);
    if (next == INT_MAX || next - base >= P)
        return P;
    return std::max (position + 1, next - base);
}

void SecondLevel::runDue (int position) noexcept
{
    runUpTo (periodPosition (position));
}

void SecondLevel::finishTick() noexcept
{
    const auto before = workDone;
    runUpTo (periodPosition (P) - 1);
    lateWork += workDone - before;
}

void SecondLevel::runUpTo (int q) noexcept
{
    while (catchUpsDone < catchUpCount && catchUps[(size_t) catchUpsDone].trigger <= q)
    {
        ++workDone;
        runCatchUp (catchUps[(size_t) catchUpsDone++]);
    }
    for (;;)
    {
        const bool stepDue = stepsDone < stepCount && steps[(size_t) stepsDone].trigger <= q;
        const bool productDue = productsDone < productCountPlanned && plan[(size_t) productsDone].trigger <= q;
        if (! stepDue && ! productDue)
            return;
        ++workDone;
        if (stepDue && (! productDue || steps[(size_t) stepsDone].trigger <= plan[(size_t) productsDone].trigger))
            runStep (steps[(size_t) stepsDone++]);
        else
            runProduct (plan[(size_t) productsDone++]);
    }
}

void SecondLevel::runStep (const Step& step) noexcept
{
    if (step.kind == StepKind::done)
        return;
    auto& ch = channels[(size_t) step.channel];
    float* buf = work.data();
    if (step.kind == StepKind::forward)
    {
        const float* in = ch.input[(size_t) (1 - filling)].data();
        std::copy (in, in + P2, buf);
        std::fill (buf + P2, buf + 2 * P2 + 2, 0.0f);
        fft->forward (buf);
        cmac::interleavedToTiles (buf, spectrum (ch.ring, newest), P2 + 1, tiles);
        inputReady[(size_t) step.channel] = 1;
        ++transforms;
        return;
    }

    auto& s = slots[(size_t) step.slot];
    if (! s.outputValid)
        return; // dropped since the hand-over
    if (s.skipInverse)
    {
        // nothing accumulated and no tail: the output is exactly zero, no transform needed
        float* out = ch.out[(size_t) step.slot].data();
        std::fill (out, out + P2, 0.0f);
        return;
    }
    transformHanded (ch, step.slot, true);
}

/** The handed accumulator's samples: with `withOutput` the period's output (they plus the tail
    before), then the new tail; the accumulator is left clear. */
void SecondLevel::transformHanded (ChannelState& ch, int slot, bool withOutput) noexcept
{
    float* buf = work.data();
    float* handed = ch.handed[(size_t) slot].data();
    cmac::tilesToInterleaved (handed, buf, P2 + 1);
    fft->inverse (buf);
    std::fill (handed, handed + spectrumFloats, 0.0f);
    ++transforms;
    float* out = ch.out[(size_t) slot].data();
    float* tail = ch.tail[(size_t) slot].data();
    if (withOutput)
        for (int i = 0; i < P2; ++i)
            out[i] = buf[i] + tail[i];
    std::copy (buf + P2, buf + 2 * P2, tail);
}

void SecondLevel::runProduct (const Product& p) noexcept
{
    if (productsOff)
        return;
    // slots dropped since the plan have nothing to accumulate
    auto uses = [this, &p] (int slot)
    { return slot >= 0 && slots[(size_t) slot].planned && p.end <= slots[(size_t) slot].partitions; };
    const bool use0 = uses (p.slot0);
    const bool use1 = uses (p.slot1);
    if (! use0 && ! use1)
        return;

    const std::size_t step = (std::size_t) spectrumFloats;
    const int c = p.channel;
    auto& ch = channels[(size_t) c];
    auto nearActive = [&] (int d) { return ch.active[(size_t) entryOf (d)] != 0; };
    auto farActive = [&] (int d) { return p.paired && ch.active[(size_t) entryOf (d - 1)] != 0; };

    // Only the partitions read against a non-silent input are asked for: a response still being
    // made (the first ones after a reset, while the input history fills) is then not made ahead
    // of its steps, several level-2 partitions at once, for products that add nothing.
    int top = p.end - 1;
    while (top >= p.first && ! nearActive (top) && ! farActive (top))
        --top;
    if (top < p.first)
        return;
    if (use0)
        source->makeLevel2Ready (p.slot0, top);
    if (use1)
        source->makeLevel2Ready (p.slot1, top);
    if (p.first == 2 || (p.paired && p.first == 3))
        ensureNewestInput (c); // d = 2 reads the newest block, as does the paired product of d = 3
    const auto [offset, shareTiles] = tileShare (p.chunk);
    const bool counted = p.chunk == 0; // a product counts once, for its first share
    const int roles = use0 && use1 ? 2 : 1;
    const int s0 = use0 ? p.slot0 : p.slot1;
    const int s1 = use0 && use1 ? p.slot1 : -1;

    // runs of partitions with an active input block (silent blocks' spectra are exactly zero);
    // the range never wraps the ring (cut when planned)
    int d = p.first;
    while (d <= top)
    {
        if (! nearActive (d) && ! farActive (d))
        {
            ++d;
            continue;
        }
        int e = d, added = 0;
        for (; e <= top && (nearActive (e) || farActive (e)); ++e)
            added += (nearActive (e) ? 1 : 0) + (farActive (e) ? 1 : 0);
        const float* x = spectrum (ch.ring, entryOf (d)) + offset;
        const float* h0 = spectrum (ch.responses[(size_t) s0], d) + offset;
        const float* h1 = s1 >= 0 ? spectrum (ch.responses[(size_t) s1], d) + offset : nullptr;
        float* acc0 = ch.acc[(size_t) s0].data() + offset;
        float* acc1 = s1 >= 0 ? ch.acc[(size_t) s1].data() + offset : nullptr;
        if (p.paired)
            cmac::multiplyAccumulatePair (acc0, ch.far[(size_t) s0].data() + offset, acc1,
                                          s1 >= 0 ? ch.far[(size_t) s1].data() + offset : nullptr, x,
                                          spectrum (ch.ring, entryOf (d - 1)) + offset, h0, h1, e - d, shareTiles, step,
                                          step);
        else
            cmac::multiplyAccumulateTiled (acc0, acc1, x, h0, h1, e - d, shareTiles, step, step);
        products += counted ? (std::uint64_t) (roles * added) : 0u;
        d = e;
    }
    for (int s : { s0, s1 })
        if (s >= 0)
        {
            slots[(size_t) s].accNonZero = true;
            slots[(size_t) s].farNonZero = slots[(size_t) s].farNonZero || p.paired;
        }
}

//==============================================================================
// Ticks and periods

void SecondLevel::endPartition (const float* const* inputs) noexcept
{
    for (int c = 0; c < (int) channels.size(); ++c)
    {
        float* dst = channels[(size_t) c].input[(size_t) filling].data() + (size_t) tickInPeriod * P;
        const float* src = inputs[c];
        if (src == nullptr)
            std::fill (dst, dst + P, 0.0f);
        else
        {
            std::copy (src, src + P, dst);
            blockActive[(size_t) c] = 1;
        }
    }
    if (++tickInPeriod == r)
    {
        tickInPeriod = 0;
        boundary();
    }
}

void SecondLevel::boundary() noexcept
{
    const auto before = workDone;
    runUpTo (INT_MAX);
    lateWork += workDone - before;

    // the completed input block
    filling = 1 - filling;
    newest = (newest + ringSize - 1) % ringSize; // written backwards: older entries follow
    stepCount = stepsDone = 0;
    int outputs = 0;
    for (int s = 0; s < numSlots; ++s)
    {
        auto& st = slots[(size_t) s];
        if (! st.accumulating)
        {
            st.handovers = 0;
            st.outputValid = false;
            continue;
        }
        st.handovers = st.completeThisPeriod ? st.handovers + 1 : 0;
        st.completeThisPeriod = ! isMuted;
        if (isMuted)
        {
            // nothing was accumulated and nothing will sound
            st.outputValid = false;
            continue;
        }
        st.skipInverse = ! st.accNonZero && ! st.tailNonZero;
        st.tailNonZero = st.accNonZero;
        for (auto& ch : channels)
            std::swap (ch.acc[(size_t) s], ch.handed[(size_t) s]);
        for (int c = 0; c < (int) channels.size(); ++c)
            steps[(size_t) stepCount++] = { StepKind::inverse, (std::uint8_t) c, (std::uint8_t) s, 0 };
        ++outputs;
        st.outputValid = true;
        st.accNonZero = false;
        inheritFarProducts (s, ! productsOff);
    }
    for (int c = 0; c < (int) channels.size(); ++c)
    {
        auto& ch = channels[(size_t) c];
        ch.active[(size_t) newest] = blockActive[(size_t) c];
        if (blockActive[(size_t) c] != 0)
        {
            steps[(size_t) stepCount++] = { StepKind::forward, (std::uint8_t) c, 0, 0 };
            inputReady[(size_t) c] = 0;
        }
        else
        {
            std::fill (spectrum (ch.ring, newest), spectrum (ch.ring, newest) + spectrumFloats, 0.0f);
            inputReady[(size_t) c] = 1;
        }
        blockActive[(size_t) c] = 0;
    }

    // trigger positions: the outputs within the first tick, the inputs spread over the period
    const int g = outputs * (int) channels.size();
    const int n = stepCount;
    for (int c = 0; c < n; ++c)
    {
        if (c < g)
            steps[(size_t) c].trigger = std::min (P * (c + 1) / (g + 1) + shift, P - 1);
        else
            steps[(size_t) c].trigger = P + (int) ((std::int64_t) (P2 - 2 * P) * (c - g + 1) / (n - g + 1)) + shift;
    }

    // slots set since the last boundary start accumulating now
    for (auto& st : slots)
        if (st.pending)
        {
            st.pending = false;
            st.accumulating = true;
            st.completeThisPeriod = ! isMuted;
        }
    productsOff = isMuted;
    for (auto& st : slots)
        st.planned = st.accumulating;
    upperHalf = ! upperHalf;
    planPairing();
    planProducts();
}

/** The accumulator handed over was cleared by its inverse transform: a slot whose paired
    products of the period that ended are complete starts from them (swapping the buffers
    leaves a clear far accumulator); any other far products are dropped. */
void SecondLevel::inheritFarProducts (int s, bool complete) noexcept
{
    auto& st = slots[(size_t) s];
    st.inheritedFirst = st.inheritedEnd = 0;
    if (complete && st.farEnd > st.farFirst)
    {
        for (auto& ch : channels)
            std::swap (ch.acc[(size_t) s], ch.far[(size_t) s]);
        st.inheritedFirst = st.farFirst;
        st.inheritedEnd = st.farEnd;
        st.accNonZero = st.farNonZero;
    }
    else if (st.farNonZero)
        for (auto& ch : channels)
            ch.far[(size_t) s].clear();
    st.farFirst = st.farEnd = 0;
    st.farNonZero = false;
}

/** Each slot pairs the half of its partitions (from d = 3: the product of d = 2 for the period
    after next needs the block being recorded) that it did not inherit, alternately the lower
    and the upper half: in steady state each period computes half the partitions, as pairs. */
void SecondLevel::planPairing() noexcept
{
    for (auto& st : slots)
    {
        st.farFirst = st.farEnd = 0;
        if (! st.planned || productsOff || st.partitions <= 3)
            continue;
        const int half = (3 + st.partitions + 1) / 2;
        int first = upperHalf ? half : 3, end = upperHalf ? st.partitions : half;
        if (first < st.inheritedEnd && st.inheritedFirst < end)
            first = end = 0; // only after a change of halves: never pair what was inherited
        st.farFirst = first;
        st.farEnd = end;
    }
}

int SecondLevel::actionOf (int slot, int d) const noexcept
{
    const auto& st = slots[(size_t) slot];
    if (! st.planned || d < 2 || d >= st.partitions)
        return 0;
    const bool inherited = d >= st.inheritedFirst && d < st.inheritedEnd;
    const bool far = d >= st.farFirst && d < st.farEnd;
    return (inherited ? 0 : 1) | (far ? 2 : 0);
}

/** The products of the coming period, oldest input first, in runs of up to runLength
    partitions, cut at the ring's end and where what a slot needs changes; slots that need the
    same share a run (one read of the input), two at a time. */
void SecondLevel::planProducts() noexcept
{
    productCountPlanned = productsDone = 0;
    int units = 0;
    auto anyActive = [this] (int d)
    {
        for (auto& ch : channels)
            if (ch.active[(size_t) entryOf (d)] != 0)
                return true;
        return false;
    };
    auto sameActions = [this] (int d, int e)
    {
        for (int s = 0; s < numSlots; ++s)
            if (actionOf (s, d) != actionOf (s, e))
                return false;
        return true;
    };
    int end = 0;
    for (auto& st : slots)
        if (st.planned)
            end = std::max (end, st.partitions);
    while (end > 2)
    {
        int first = end - 1;
        while (first > 2 && end - first < runLength && entryOf (first - 1) != ringSize - 1
               && sameActions (first - 1, end - 1))
            --first;

        for (const int action : { 1, 3 })
        {
            const bool paired = action == 3;
            int members[numSlots], count = 0;
            for (int s = 0; s < numSlots; ++s)
                if (actionOf (s, end - 1) == action)
                    members[count++] = s;
            if (count == 0)
                continue;
            int active = 0;
            for (int d = first; d < end; ++d)
                active += anyActive (d) || (paired && anyActive (d - 1)) ? 1 : 0;
            if (active == 0)
                continue;
            for (int k = 0; k < count; k += 2)
                for (int c = 0; c < (int) channels.size(); ++c)
                    for (int q = 0; q < chunks; ++q)
                    {
                        units += active * (k + 1 < count ? 2 : 1) * (paired ? 2 : 1);
                        // the trigger holds the units so far, scaled below
                        plan[(size_t) productCountPlanned++] = { (std::int8_t) members[k],
                                                                 (std::int8_t) (k + 1 < count ? members[k + 1] : -1),
                                                                 (std::uint8_t) c,
                                                                 (std::uint8_t) q,
                                                                 paired,
                                                                 first,
                                                                 end,
                                                                 units };
                    }
        }
        end = first;
    }
    for (int i = 0; i < productCountPlanned; ++i)
        plan[(size_t) i].trigger = (int) ((std::int64_t) plan[(size_t) i].trigger * P2 / std::max (1, units)) - 1;
}

void SecondLevel::setMuted (bool on) noexcept
{
    if (on == isMuted)
        return;
    isMuted = on;
    productsOff = true; // unmuted within a period: the rest of its products would not complete it
    // nor its paired products: the period after next starts from nothing
    if (on)
    {
        clearOutputs(); // the queued inverse transforms find no valid output and do nothing
        for (auto& st : slots)
            st.catchUpLeft = 0; // caught up again when it sounds after the wake
        catchUpCount = catchUpsDone = 0;
    }
}

void SecondLevel::clearOutputs() noexcept
{
    for (int s = 0; s < numSlots; ++s)
    {
        auto& st = slots[(size_t) s];
        st.handovers = 0;
        st.completeThisPeriod = false;
        st.outputValid = false;
        st.accNonZero = st.tailNonZero = st.skipInverse = false;
        st.farFirst = st.farEnd = st.inheritedFirst = st.inheritedEnd = 0;
        st.farNonZero = false;
        clearSlotBuffers (s);
    }
}

/** Every channel's accumulators, output and tail of the slot. */
void SecondLevel::clearSlotBuffers (int slot) noexcept
{
    for (auto& ch : channels)
    {
        ch.acc[(size_t) slot].clear();
        ch.handed[(size_t) slot].clear();
        ch.far[(size_t) slot].clear();
        ch.out[(size_t) slot].clear();
        ch.tail[(size_t) slot].clear();
    }
}

} // namespace lab::decoh
