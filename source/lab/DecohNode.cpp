#include "DecohNode.h"

#include "ComplexMac.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace lab
{

namespace
{
    // Structure
    constexpr double maxResponseSeconds = 5.6;  // memory is sized for this whatever t is
    constexpr int minPartitionOrder = 7;         // P from 128 ...
    constexpr int maxPartitionOrder = 14;        // ... to 16384
    constexpr int minRequestedPartition = 128;

    // Live behaviour
    constexpr float minT = 0.2f, maxT = 5.6f;
    constexpr float minRise = 0.02f, maxRise = 0.98f;
    constexpr float minHop = 0.1f, maxHop = 2.0f;
    constexpr float minXf = 0.02f, maxXf = 1.0f;
    constexpr double changeTolerance = 0.02;      // relative change of t or hop, absolute of rise
    constexpr double shortRenewalSeconds = 0.5;   // renewal after a change, and while growing
    constexpr int fastGenerationPartitions = 8;   // per tick, after a change or while growing
    constexpr int justInTimeLead = 3;             // ticks ahead for the responses made at reset
    constexpr int partitionsConvertedAtReset = 2;
    constexpr int idleMarginTicks = 2;
    constexpr int silentCountMargin = 8;
    constexpr float mutedWetGain = 1.0e-4f;
    constexpr float outputLimit = 8.0f;
    constexpr double halfPi = 1.57079632679489661923;

    int nearestInt (double x) noexcept { return (int) std::lround (x); }

    int ceilDiv (int a, int b) noexcept { return (a + b - 1) / b; }

    /** (int) v for the integer parameters, kept inside int's range. */
    int truncateToInt (float v) noexcept
    {
        return (int) std::clamp ((double) v, (double) INT_MIN, (double) INT_MAX);
    }

    int roundPartition (int requested) noexcept
    {
        const double e = std::round (std::log2 ((double) std::max (requested, minRequestedPartition)));
        return 1 << std::clamp ((int) e, minPartitionOrder, maxPartitionOrder);
    }

    using cmac::tileBins;
    using cmac::tileFloats;

    /** Real FFT output (interleaved, Nyquist real at buf[2 (bins - 1)]) into a tiled spectrum
        of `tiles` tiles. Bins from `bins` on are zero. */
    void interleavedToTiles (const float* buf, float* spec, int bins, int tiles) noexcept
    {
        for (int t = 0; t < tiles; ++t)
        {
            float* cell = spec + t * tileFloats;
            const float* src = buf + 2 * t * tileBins;
            const int valid = std::clamp (bins - t * tileBins, 0, tileBins);
            if (valid == tileBins)
                for (int k = 0; k < tileBins; ++k)
                {
                    cell[k] = src[2 * k];
                    cell[tileBins + k] = src[2 * k + 1];
                }
            else
                for (int k = 0; k < tileBins; ++k)
                {
                    cell[k] = k < valid ? src[2 * k] : 0.0f;
                    cell[tileBins + k] = k < valid ? src[2 * k + 1] : 0.0f;
                }
        }
    }

    /** An accumulator (a single tiled spectrum) back to the real FFT's interleaved layout. */
    void tilesToInterleaved (const float* acc, float* buf, int bins) noexcept
    {
        const int fullTiles = bins / tileBins;
        for (int t = 0; t < fullTiles; ++t)
        {
            const float* cell = acc + t * tileFloats;
            float* dst = buf + 2 * t * tileBins;
            for (int k = 0; k < tileBins; ++k)
            {
                dst[2 * k] = cell[k];
                dst[2 * k + 1] = cell[tileBins + k];
            }
        }
        for (int k = fullTiles * tileBins; k < bins; ++k)
        {
            const float* cell = acc + (k / tileBins) * tileFloats;
            buf[2 * k] = cell[k % tileBins];
            buf[2 * k + 1] = cell[tileBins + k % tileBins];
        }
    }
}

DecohNode::DecohNode() = default;
DecohNode::~DecohNode() = default;

//==============================================================================
// Parameters

void DecohNode::setParam (const std::string& paramName, float value)
{
    if (! std::isfinite (value))
        return;

    if (paramName == "t")
        set.t = std::clamp (value, minT, maxT);
    else if (paramName == "part")
        set.part = truncateToInt (value);
    else if (paramName == "rise")
        set.rise = std::clamp (value, minRise, maxRise);
    else if (paramName == "hop")
        set.hop = std::clamp (value, minHop, maxHop);
    else if (paramName == "seed")
    {
        const int s = truncateToInt (value);
        if (s != set.seed)
        {
            set.seed = s;
            reseed();
        }
    }
    else if (paramName == "mix")
        set.mix = std::clamp (value, 0.0f, 1.0f);
    else if (paramName == "off")
        set.off = truncateToInt (value);
    else if (paramName == "xf")
        set.xf = std::clamp (value, minXf, maxXf);
    else if (paramName == "part2")
        set.part2 = truncateToInt (value);
    else if (paramName == "depart")
        set.depart = value >= 0.5f;
    else if (paramName == "eco")
        set.eco = value >= 0.5f;
    else if (paramName == "spread")
        set.spread = truncateToInt (value);
    else if (paramName == "phase2")
        set.phase2 = truncateToInt (value);
    else if (paramName == "shift2")
        set.shift2 = truncateToInt (value);
}

const char* DecohNode::description() const
{
    return "Decoherence causale : le son d'un etirement temporel extreme au facteur 1, obtenu en "
           "convoluant l'entree avec un bruit blanc de t secondes sous une enveloppe en cloche, "
           "renouvele sans cesse. Latence = une partition (10,7 ms a 512), pas t. Deux reponses "
           "se croisent a puissance constante pendant qu'une troisieme est generee. t, rise et hop "
           "sont vivants (memoire allouee pour 5,6 s) : un changement relance la generation et "
           "raccourcit le fondu a 0,5 s, sans saut.";
}

std::vector<ParamSpec> DecohNode::params() const
{
    return {
        { "t", 0.2f, 5.6f, 5.6f, "s", "Longueur de la reponse ; largeur des raies et du flou. VIVANTE" },
        { "part", 128.0f, 2048.0f, 512.0f, "ech", "Taille de partition P = latence. STRUCTURE" },
        { "rise", 0.02f, 0.98f, 0.3f, "", "Part de la reponse passee a monter (cloche cosinus). VIVANTE" },
        { "hop", 0.1f, 2.0f, 0.5f, "xt", "Periode de renouvellement en fraction de t. VIVANTE" },
        { "seed", 1.0f, 9999.0f, 1.0f, "", "Graine du bruit, entendue des la prochaine reponse. VIVANTE" },
        { "mix", 0.0f, 1.0f, 1.0f, "", "0 = sec retarde d'une partition, 1 = decoherence seule. VIVANTE" },
        { "off", 0.0f, 2047.0f, 0.0f, "ech", "Decalage de phase interne, lu au reset. STRUCTURE" },
        { "xf", 0.02f, 1.0f, 1.0f, "", "Part de la periode prise par le fondu entre deux reponses. VIVANTE" },
        { "part2", 0.0f, 32768.0f, 0.0f, "ech", "Second niveau de partition, 0 = un niveau. STRUCTURE" },
        { "depart", 0.0f, 1.0f, 0.0f, "", "1 = reponse qui grandit avec l'historique non silencieux. VIVANTE" },
        { "eco", 0.0f, 1.0f, 1.0f, "", "1 = repos exact en silence et a mix 0. VIVANTE" },
    };
}

DecohNode::ResponseInfo DecohNode::response (Role role) const noexcept
{
    const Slot& s = slots[(size_t) slotIndex (role)];
    return { s.length, s.partitions, s.rise, s.gain, s.ready };
}

//==============================================================================
// Preparation

void DecohNode::prepare (const juce::dsp::ProcessSpec& spec)
{
    prepared = false;
    fs = spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0;
    const int numChannels = preparedChannelCount (spec.numChannels);

    P = roundPartition (set.part);
    binStride = ceilDiv (P + 1, cmac::tileBins) * cmac::tileBins;
    tiles = binStride / cmac::tileBins;
    spectrumFloats = 2 * binStride;
    D = std::max (1, (int) std::ceil (maxResponseSeconds * fs / (double) P));
    K = D; // one partition level: the ring spans the longest response
    latency = P;

    if (fft == nullptr || fft->size() != 2 * P || fft->usesFastPath() != RealFft::useFastFft())
        fft = std::make_unique<RealFft> ((int) std::log2 (2 * P));

    fftBuffer.allocate ((size_t) 4 * P);
    envelope.allocate ((size_t) P);
    weightCurrent.allocate ((size_t) P);
    weightNext.allocate ((size_t) P);
    workBefore.assign ((size_t) D + 2, 0);
    for (auto& m : farDone)
        m.assign ((size_t) D + 1, 0);
    for (auto& m : inherited)
        m.assign ((size_t) D + 1, 0);
    steps.assign ((size_t) D + numSounding * (justInTimeLead + partitionsConvertedAtReset + 2), 0);

    channels.resize ((size_t) numChannels);
    for (auto& ch : channels)
    {
        ch.ring.allocate ((size_t) K * spectrumFloats);
        for (auto& r : ch.responses)
            r.allocate ((size_t) D * spectrumFloats);
        for (auto& a : ch.acc)
            a.allocate ((size_t) spectrumFloats);
        for (auto& f : ch.far)
            f.allocate ((size_t) spectrumFloats);
        for (auto& t : ch.tails)
            t.allocate ((size_t) P);
        ch.inputBlock.allocate ((size_t) P);
        ch.dryBlock.allocate ((size_t) P);
        ch.outputBlock.allocate ((size_t) P);
        ch.activity.assign ((size_t) D, 0);
        ch.ringZero.assign ((size_t) K, 1);
    }

    prepared = true;
    reset();
}

//==============================================================================
// Reset: the first two responses are made from noise written at once and converted just in time

void DecohNode::reset()
{
    if (! prepared)
        return;

    for (auto& ch : channels)
    {
        ch.ring.clear();
        for (auto& a : ch.acc)
            a.clear();
        for (auto& f : ch.far)
            f.clear();
        for (auto& t : ch.tails)
            t.clear();
        ch.inputBlock.clear();
        ch.dryBlock.clear();
        ch.outputBlock.clear();
        std::fill (ch.activity.begin(), ch.activity.end(), std::uint8_t { 0 });
        std::fill (ch.ringZero.begin(), ch.ringZero.end(), std::uint8_t { 1 });
    }

    position = std::clamp (set.off, 0, P - 1);
    ticks = 0;
    ringPos = 0;
    ringFilled = 0;
    activityPos = D - 1;
    silentTicks = 0;
    idle = idleLastTick = false;
    changed = growing = false;
    holding = false;
    nextConvolvedLastTick = true; // all history is silence: every tail is exactly zero
    stepCount = stepsDone = 0;
    for (auto& m : farDone)
        std::fill (m.begin(), m.end(), std::uint8_t { 0 });
    for (auto& m : inherited)
        std::fill (m.begin(), m.end(), std::uint8_t { 0 });
    farAny = {};
    upperPhase = false;
    slots = {};
    roleSlot = { 0, 1, 2 };

    reseed();

    period = 1;
    xfStart = 0;
    tickIndex = 0;
    crossfadePos = 0.0;
    beginResponse (Role::current, false);
    beginResponse (Role::next, false);
    for (int s = 0; s < numSounding; ++s)
    {
        writeRawNoise (s);
        for (int j = 0; j < partitionsConvertedAtReset; ++j)
            if (! slots[(size_t) s].complete())
                completePartition (s);
    }

    period = periodFor (slots[1].length);
    xfStart = computeCrossfadeStart (period);
    beginResponse (Role::generating, false);

    planProducts();
    macCounter = (std::int64_t) position * workTotal;
    nextProduct = 1;
    while (nextProduct < productsMax && workBefore[(size_t) nextProduct + 1] <= macCounter / P)
        ++nextProduct;
}

void DecohNode::reseed() noexcept
{
    for (size_t c = 0; c < channels.size(); ++c)
        channels[c].noise.seed (set.seed, (int) c);
}

//==============================================================================
// Configuration rules

int DecohNode::targetLength() const noexcept { return nearestInt ((double) set.t * fs); }

int DecohNode::shortPeriod() const noexcept { return std::max (1, nearestInt (shortRenewalSeconds * fs / P)); }

int DecohNode::periodFor (int length) const noexcept
{
    return std::max (1, nearestInt ((double) length * (double) set.hop / (double) P));
}

/** The incoming response is convolved from one tick before its crossfade starts, so that its
    overlap tail exists when it becomes audible; hence the crossfade starts at tick 1 at the
    earliest (the first tick of a period plays the current response alone, the next one being
    prepared). A one-tick period leaves no room and starts at 0. */
int DecohNode::computeCrossfadeStart (int forPeriod) const noexcept
{
    const int s = nearestInt ((1.0 - (double) set.xf) * forPeriod);
    return std::min (std::max (s, 1), forPeriod - 1);
}

bool DecohNode::newestActive() const noexcept { return channels[0].activity[(size_t) activityPos] != 0; }

int DecohNode::activeHistory (int entries) const noexcept
{
    const auto& act = channels[0].activity;
    int count = 0;
    for (int i = 0, p = activityPos; i < entries; ++i, p = (p == 0 ? D - 1 : p - 1))
        count += act[(size_t) p];
    return count;
}

//==============================================================================
// Responses

void DecohNode::beginResponse (Role role, bool ignoreCurrentLength) noexcept
{
    const int slotNumber = slotIndex (role);
    Slot& s = slots[(size_t) slotNumber];

    int a = targetLength();
    if (set.depart)
    {
        const int entries = std::min (std::max (ceilDiv (a, P), 1), D);
        int e = std::max (P, activeHistory (entries) * P);
        if (! newestActive() && ! ignoreCurrentLength)
            e = std::max (e, slots[(size_t) slotIndex (Role::current)].length);
        a = std::min (a, e);
    }

    s.length = std::clamp (a, P, D * P);
    s.partitions = ceilDiv (s.length, P);
    s.rise = set.rise;
    s.gain = decoh::responseGain (s.length);
    s.ready = 0;
    s.rawNoise = false;
    dropFarProducts (slotNumber);
    latchedRise = set.rise;
    latchedHop = set.hop;

    if (role == Role::generating)
    {
        const int h = set.xf < 1.0f ? std::max (1, xfStart) : period;
        partsPerTick = ceilDiv (s.partitions, h);
        if (changed || growing)
            partsPerTick = std::max (partsPerTick, fastGenerationPartitions);
    }
}

/** The responses made at reset: their whole noise, in time order, into the real halves of their
    partitions; the envelope and gain are applied when each partition is converted. */
void DecohNode::writeRawNoise (int slotNumber) noexcept
{
    Slot& s = slots[(size_t) slotNumber];
    for (auto& ch : channels)
    {
        for (int j = 0; j < s.partitions; ++j)
        {
            float* raw = spectrum (ch.responses[(size_t) slotNumber], j);
            const int count = std::min (P, s.length - j * P);
            for (int i = 0; i < count; ++i)
                raw[i] = ch.noise.next();
        }
    }
    s.rawNoise = true;
}

/** Makes the spectrum of the slot's next partition on every channel: noise (drawn now, or
    stored at reset) times envelope and gain, zero-padded to 2P, transformed. */
void DecohNode::completePartition (int slotNumber) noexcept
{
    Slot& s = slots[(size_t) slotNumber];
    if (s.complete())
        return;

    const int j = s.ready;
    const int count = std::min (P, s.length - j * P);
    decoh::fillBumpEnvelope (envelope.data(), j * P, count, s.length, s.rise);

    float* buf = fftBuffer.data();
    const float* env = envelope.data();
    for (auto& ch : channels)
    {
        float* spec = spectrum (ch.responses[(size_t) slotNumber], j);
        if (s.rawNoise)
            for (int i = 0; i < count; ++i)
                buf[i] = spec[i] * env[i] * s.gain;
        else
            for (int i = 0; i < count; ++i)
                buf[i] = ch.noise.next() * env[i] * s.gain;
        std::fill (buf + count, buf + 2 * P + 2, 0.0f);

        fft->forward (buf);
        interleavedToTiles (buf, spec, P + 1, tiles);
    }
    ++s.ready;
}

void DecohNode::ensureReady (int slotNumber, int partitions) noexcept
{
    Slot& s = slots[(size_t) slotNumber];
    while (s.ready < std::min (partitions, s.partitions))
        completePartition (slotNumber);
}

//==============================================================================
// Block processing

void DecohNode::process (const juce::dsp::AudioBlock<float>& block)
{
    if (! prepared)
        return;

    const juce::ScopedNoDenormals noDenormals;
    const int blockChannels = (int) block.getNumChannels();
    const int n = (int) block.getNumSamples();

    const double angle = halfPi * (double) set.mix;
    dryGain = set.mix >= 1.0f ? 0.0f : (float) std::cos (angle);
    wetGain = (float) std::sin (angle);

    int i = 0;
    while (i < n)
    {
        int end = std::min (n, i + (P - position));
        if (stepsDone < stepCount)
            end = std::min (end, i + std::max (1, stepTrigger (stepsDone + 1) - position));

        processSamples (block, i, end, blockChannels);
        const int m = end - i;
        position += m;
        i = end;

        runDueSteps();
        macCounter += (std::int64_t) m * workTotal;
        runProductsUpTo ((int) std::min<std::int64_t> (macCounter / P, workTotal));

        if (position >= P)
        {
            position = 0;
            tick();
        }
    }
}

void DecohNode::processSamples (const juce::dsp::AudioBlock<float>& block, int from, int to,
                                int blockChannels) noexcept
{
    const int count = to - from;
    for (int c = 0; c < (int) channels.size(); ++c)
    {
        auto& ch = channels[(size_t) c];
        float* in = ch.inputBlock.data() + position;
        float* dry = ch.dryBlock.data() + position;
        const float* wet = ch.outputBlock.data() + position;

        if (c >= blockChannels)
        {
            // a prepared channel the block does not carry: silence in, nothing out
            std::fill (in, in + count, 0.0f);
            std::fill (dry, dry + count, 0.0f);
            continue;
        }

        float* io = block.getChannelPointer ((size_t) c) + from;
        for (int i = 0; i < count; ++i)
        {
            const float x = finiteOrZero (io[i]);
            in[i] = x;
            const float d = dry[i];
            dry[i] = x;
            float y = dryGain * d + wetGain * wet[i];
            y = std::isfinite (y) ? std::clamp (y, -outputLimit, outputLimit) : 0.0f;
            io[i] = y;
        }
    }
}

//==============================================================================
// Background steps and spread products

int DecohNode::stepTrigger (int step) const noexcept
{
    return (int) ((std::int64_t) step * P / (stepCount + 1));
}

void DecohNode::runDueSteps() noexcept
{
    while (stepsDone < stepCount && stepTrigger (stepsDone + 1) <= position)
        completePartition (steps[(size_t) stepsDone++]);
}

bool DecohNode::accumulating() const noexcept
{
    return ! idle && ! (set.eco && wetGain <= mutedWetGain);
}

/** Accumulates the products of the partitions j whose work ends at or before `targetWork`, for
    the responses convolved at the coming tick, on every channel. Responses still being made are
    converted here in order (current first, as that may draw noise); pairing is off while any
    sounding response is incomplete, so that one unit of work per partition keeps these
    conversions, and the noise they draw, at the same sample positions. */
void DecohNode::runProductsUpTo (int targetWork) noexcept
{
    if (! accumulating())
        return;
    int target = nextProduct;
    while (target < productsMax && workBefore[(size_t) target + 1] <= targetWork)
        ++target;
    if (target <= nextProduct)
        return;

    const int limit = std::min (target, ringFilled + 1);
    const int currentSlot = roleSlot[0], nextSlot = roleSlot[1];
    const int endCurrent = std::min (limit, slots[(size_t) currentSlot].partitions);
    const int endNext = nextActive ? std::min (limit, slots[(size_t) nextSlot].partitions) : 0;
    if (endCurrent > nextProduct)
        ensureReady (currentSlot, endCurrent);
    if (endNext > nextProduct)
        ensureReady (nextSlot, endNext);

    runProducts (nextProduct, target);

    if (pairMode)
        for (int r = 0; r < (nextActive ? 2 : 1); ++r)
        {
            const int slotNumber = roleSlot[(size_t) r];
            for (int j = nextProduct; j < target; ++j)
                if (farPlanned (r, j))
                {
                    farDone[(size_t) slotNumber][(size_t) j] = 1;
                    farAny[(size_t) slotNumber] = true;
                }
        }
    nextProduct = target;
}

/** 1 when role r still needs product j for the coming tick. */
int DecohNode::nearAction (int role, int j) const noexcept
{
    return j < slots[(size_t) roleSlot[(size_t) role]].partitions && j <= ringFilled
                   && inherited[(size_t) role][(size_t) j] == 0
               ? 1
               : 0;
}

/** Whether role r accumulates product j for the tick after next on this partition. */
bool DecohNode::farPlanned (int role, int j) const noexcept
{
    if (! pairMode || j < 2 || j >= slots[(size_t) roleSlot[(size_t) role]].partitions)
        return false;
    return upperPhase ? j >= halfSplit : j < halfSplit;
}

/** Products j in [first, end). X_(t+1-j) is the ring entry j - 1 places after the newest (the
    ring runs backwards) and X_(t+2-j), for the tick after next, the entry before it, so runs
    are contiguous in the ring but for one wrap. Entries that are exactly zero (a silent
    partition) add exactly nothing and are skipped: a pause shorter than the idle threshold
    costs no products against it. Runs are cut where what each role does changes. */
void DecohNode::runProducts (int first, int end) noexcept
{
    if (end <= first)
        return;

    const int roles = nextActive ? 2 : 1;
    const std::size_t step = (std::size_t) spectrumFloats;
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
            int a = nearAction (r, j) != 0 && zero[nearIndex (j)] == 0 ? 1 : 0;
            if (farPlanned (r, j) && zero[farIndex (j)] == 0)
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

            auto run = [&] (int a, float* near0, float* far0, float* near1, float* far1, const float* h0,
                            const float* h1)
            {
                if (a == 1)
                    cmac::multiplyAccumulateTiled (near0, near1, xNear, h0, h1, count, tiles, step, step);
                else if (a == 2)
                    cmac::multiplyAccumulateTiled (far0, far1, xFar, h0, h1, count, tiles, step, step);
                else if (a == 3)
                    cmac::multiplyAccumulatePair (near0, far0, near1, far1, xNear, xFar, h0, h1, count, tiles, step,
                                                  step);
            };
            const int s0 = roleSlot[0], s1 = roleSlot[1];
            float* h0 = spectrum (ch.responses[(size_t) s0], j);
            if (a0 == a1 && a0 != 0)
                run (a0, ch.acc[0].data(), ch.far[(size_t) s0].data(), ch.acc[1].data(), ch.far[(size_t) s1].data(),
                     h0, spectrum (ch.responses[(size_t) s1], j));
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

//==============================================================================
// The tick: once per partition

void DecohNode::tick() noexcept
{
    // steps of the partition that have not run yet
    while (stepsDone < stepCount)
        completePartition (steps[(size_t) stepsDone++]);

    ++ticks;
    bool anyActive = false;
    activityPos = (activityPos + 1) % D;
    for (auto& ch : channels)
    {
        const float* in = ch.inputBlock.data();
        bool active = false;
        for (int i = 0; i < P && ! active; ++i)
            active = in[i] != 0.0f;
        ch.activity[(size_t) activityPos] = active ? 1 : 0;
        anyActive = anyActive || active;
    }

    const int silentBefore = silentTicks;
    silentTicks = anyActive ? 0 : std::min (silentTicks + 1, D + silentCountMargin);

    if (set.depart && anyActive)
        restartAfterSilence (silentBefore);

    const int memory = ceilDiv (std::max (slots[(size_t) slotIndex (Role::current)].length,
                                          nextActive ? slots[(size_t) slotIndex (Role::next)].length : 0),
                                P)
                       + idleMarginTicks;
    idleLastTick = idle;
    idle = set.eco && silentTicks > memory;

    storeInputSpectra (! anyActive);

    // the crossfade moves on whether or not the block is computed
    computeWeights();
    if (idle || ! accumulating())
        clearConvolution();
    else
        convolveAtTick (idleLastTick);

    advanceSchedule();
    checkLiveChanges();

    // An incoming response must have been convolved at the previous tick to have its tail.
    if (tickIndex >= xfStart && xfStart >= 1 && ! nextConvolvedLastTick)
        tickIndex = xfStart - 1;

    scheduleSteps();
    planProducts();
}

void DecohNode::storeInputSpectra (bool silent) noexcept
{
    ringPos = (ringPos + K - 1) % K;
    ringFilled = std::min (ringFilled + 1, K);

    float* buf = fftBuffer.data();
    for (auto& ch : channels)
    {
        float* spec = spectrum (ch.ring, ringPos);
        const bool channelSilent = idle || silent || ch.activity[(size_t) activityPos] == 0;
        ch.ringZero[(size_t) ringPos] = channelSilent ? 1 : 0;
        if (channelSilent)
        {
            // the transform of silence is exactly zero
            std::fill (spec, spec + spectrumFloats, 0.0f);
            if (idle)
                std::fill (ch.activity.begin(), ch.activity.end(), std::uint8_t { 0 });
            continue;
        }
        std::copy (ch.inputBlock.data(), ch.inputBlock.data() + P, buf);
        std::fill (buf + P, buf + 2 * P + 2, 0.0f);
        fft->forward (buf);
        interleavedToTiles (buf, spec, P + 1, tiles);
    }
}

/** Input back after a silence, with the growing response on: the responses restart short and
    grow with the material heard from now on. */
void DecohNode::restartAfterSilence (int silentBefore) noexcept
{
    const int nt = std::min (std::max (ceilDiv (targetLength(), P), 1), D);
    const int h = nt < 4 ? 1 : nt / 2;
    if (silentBefore < h)
        return;

    for (auto& ch : channels)
    {
        const std::uint8_t newest = ch.activity[(size_t) activityPos];
        std::fill (ch.activity.begin(), ch.activity.end(), std::uint8_t { 0 });
        ch.activity[(size_t) activityPos] = newest;
    }

    auto restart = [this] (Role role)
    {
        beginResponse (role, true);
        const int slotNumber = slotIndex (role);
        ensureReady (slotNumber, 1);
        for (auto& ch : channels)
        {
            ch.tails[(size_t) slotNumber].clear();
            if (role != Role::generating)
                ch.acc[(size_t) role].clear();
        }
        if (role != Role::generating)
            std::fill (inherited[(size_t) role].begin(), inherited[(size_t) role].end(), std::uint8_t { 0 });
    };

    restart (Role::next);
    holding = false;
    crossfadePos = 0.0;
    if (silentBefore >= nt)
    {
        restart (Role::current);
        period = periodFor (slots[(size_t) slotIndex (Role::next)].length);
        xfStart = computeCrossfadeStart (period);
        tickIndex = 0;
    }
    else
    {
        period = shortPeriod();
        xfStart = computeCrossfadeStart (period);
        tickIndex = xfStart;
    }
    restart (Role::generating);

    // The fresh responses' tails are exactly zero: the partition before was silent.
    nextConvolvedLastTick = true;
    nextActive = tickIndex >= std::max (0, xfStart - 1);
}

void DecohNode::clearConvolution() noexcept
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
        ch.outputBlock.clear();
    }
    nextConvolvedLastTick = true;
}

void DecohNode::convolveAtTick (bool skipBacklog) noexcept
{
    // After an idle partition every older input spectrum in reach is zero: no backlog to add.
    if (! skipBacklog)
        runProductsUpTo (workTotal);

    ensureReady (roleSlot[0], 1);
    if (nextActive)
        ensureReady (roleSlot[1], 1);
    for (auto& ch : channels)
    {
        if (ch.ringZero[(size_t) ringPos] != 0)
            continue; // a silent newest partition adds exactly nothing
        cmac::multiplyAccumulateTiled (ch.acc[0].data(), nextActive ? ch.acc[1].data() : nullptr,
                                       spectrum (ch.ring, ringPos), spectrum (ch.responses[(size_t) roleSlot[0]], 0),
                                       nextActive ? spectrum (ch.responses[(size_t) roleSlot[1]], 0) : nullptr, 1,
                                       tiles, (size_t) spectrumFloats, (size_t) spectrumFloats);
        products += (std::uint64_t) (nextActive ? 2 : 1);
    }

    writeOutputBlock (nextActive);
    nextConvolvedLastTick = nextActive;
}

/** Per-sample crossfade weights of the coming block: cos and sin of pi/2 x, x moving linearly
    across the block. x is kept as state and each block covers an equal share of what is left of
    the period, so a regular period gives steps of 1 / (period - start) from 0 to 1, and a period
    shortened mid-crossfade carries on from where x was instead of jumping. */
void DecohNode::computeWeights() noexcept
{
    float* wc = weightCurrent.data();
    float* wn = weightNext.data();

    if (holding)
    {
        std::fill (wc, wc + P, 0.0f);
        std::fill (wn, wn + P, 1.0f);
        return;
    }
    if (tickIndex < xfStart)
    {
        std::fill (wc, wc + P, 1.0f);
        std::fill (wn, wn + P, 0.0f);
        return;
    }

    const double x0 = crossfadePos;
    const double x1 = std::min (1.0, x0 + (1.0 - x0) / (double) std::max (1, period - tickIndex));
    crossfadePos = x1;

    const double step = halfPi * (x1 - x0) / (double) P;
    double c = std::cos (halfPi * x0), s = std::sin (halfPi * x0);
    const double dc = std::cos (step), ds = std::sin (step);
    for (int i = 0; i < P; ++i)
    {
        wc[i] = (float) std::max (0.0, c);
        wn[i] = (float) std::min (1.0, s);
        const double nc = c * dc - s * ds;
        s = s * dc + c * ds;
        c = nc;
    }
}

void DecohNode::writeOutputBlock (bool withNext) noexcept
{
    float* buf = fftBuffer.data();
    const int roles = withNext ? 2 : 1;
    for (auto& ch : channels)
    {
        float* out = ch.outputBlock.data();
        for (int r = 0; r < roles; ++r)
        {
            const int slotNumber = roleSlot[(size_t) r];
            float* acc = ch.acc[(size_t) r].data();
            float* tail = ch.tails[(size_t) slotNumber].data();
            const float* weight = r == 0 ? weightCurrent.data() : weightNext.data();

            tilesToInterleaved (acc, buf, P + 1);
            fft->inverse (buf);
            std::fill (acc, acc + spectrumFloats, 0.0f);
            ++inverseTransforms;

            for (int i = 0; i < P; ++i)
            {
                const float y = (buf[i] + tail[i]) * weight[i];
                out[i] = r == 0 ? y : out[i] + y;
            }
            std::copy (buf + P, buf + 2 * P, tail);
        }
    }
}

//==============================================================================
// Renewal

void DecohNode::advanceSchedule() noexcept
{
    if (++tickIndex < period)
        return;

    const Slot& gen = slots[(size_t) slotIndex (Role::generating)];
    if (gen.complete())
        rotate();
    else
    {
        tickIndex = period - 1;
        holding = true;
    }
}

void DecohNode::rotate() noexcept
{
    const int former = roleSlot[0];
    roleSlot = { roleSlot[1], roleSlot[2], former };
    for (auto& ch : channels)
        ch.tails[(size_t) former].clear();

    tickIndex = 0;
    crossfadePos = 0.0;
    holding = false;
    period = periodFor (slots[(size_t) slotIndex (Role::next)].length);
    xfStart = computeCrossfadeStart (period);
    nextConvolvedLastTick = false;
    beginResponse (Role::generating, false);
}

void DecohNode::checkLiveChanges() noexcept
{
    const int target = targetLength();
    bool historyCovers = true, newest = true;
    growing = false;
    if (set.depart)
    {
        const int entries = std::min (std::max (ceilDiv (target, P), 1), D);
        historyCovers = (std::int64_t) activeHistory (entries) * P >= target;
        newest = newestActive();
        growing = ! historyCovers && newest;
    }

    Slot& gen = slots[(size_t) slotIndex (Role::generating)];
    const double tNow = std::clamp (set.t, minT, maxT);
    const double tGen = (double) gen.length / fs;
    const bool tChanged = (! set.depart || (newest && historyCovers))
                          && std::abs (tNow - tGen) > changeTolerance * tGen;
    const bool riseChanged = std::abs (set.rise - latchedRise) > changeTolerance;
    const bool hopChanged = std::abs (set.hop - latchedHop) > changeTolerance * latchedHop;

    if (tChanged || riseChanged || hopChanged)
    {
        changed = true;
        if (2 * gen.ready < gen.partitions)
            beginResponse (Role::generating, false);
    }

    if (growing)
    {
        shortenRenewal();
        partsPerTick = std::max (partsPerTick, fastGenerationPartitions);
    }

    if (changed && gen.complete())
    {
        shortenRenewal();
        changed = false;
    }
}

/** Brings the renewal within half a second. The crossfade position x is state, so it carries on
    from where it was over the ticks left in the shorter period. */
void DecohNode::shortenRenewal() noexcept
{
    const int shorter = shortPeriod();
    if (shorter >= period)
        return;

    tickIndex = std::min (nearestInt ((double) tickIndex * shorter / period), shorter - 1);
    period = shorter;
    xfStart = computeCrossfadeStart (period);
    if (tickIndex < xfStart)
        tickIndex = xfStart;
    holding = holding && tickIndex == period - 1;
}

/** The background steps of the coming partition: conversions of the responses made at reset,
    never more than a few ticks ahead, then the generating response's partitions for this tick. */
void DecohNode::scheduleSteps() noexcept
{
    stepCount = stepsDone = 0;
    const int capacity = (int) steps.size();

    for (Role role : { Role::current, Role::next })
    {
        const int slotNumber = slotIndex (role);
        const Slot& s = slots[(size_t) slotNumber];
        if (! s.rawNoise)
            continue;
        const int want = (int) std::min<std::uint64_t> ((std::uint64_t) s.partitions, ticks + justInTimeLead);
        for (int j = s.ready; j < want && stepCount < capacity; ++j)
            steps[(size_t) stepCount++] = (std::uint8_t) slotNumber;
    }

    const int gen = slotIndex (Role::generating);
    const Slot& g = slots[(size_t) gen];
    const int count = std::min (partsPerTick, g.partitions - g.ready);
    for (int i = 0; i < count && stepCount < capacity; ++i)
        steps[(size_t) stepCount++] = (std::uint8_t) gen;
}

/** Which responses the coming partition accumulates, which products it pairs, and how fast the
    work is spread. */
void DecohNode::planProducts() noexcept
{
    nextActive = ! holding ? tickIndex >= std::max (0, xfStart - 1) : true;
    const int roles = nextActive ? 2 : 1;
    const int nc = slots[(size_t) slotIndex (Role::current)].partitions;
    const int nn = nextActive ? slots[(size_t) slotIndex (Role::next)].partitions : 0;
    productsMax = std::max ({ 1, nc, nn });

    bool complete = true;
    for (int r = 0; r < roles; ++r)
        complete = complete && slots[(size_t) roleSlot[(size_t) r]].complete();
    inheritFarProducts (pairMode && complete);
    pairMode = complete;
    upperPhase = ! upperPhase;
    halfSplit = std::max (2, (productsMax + 1) / 2);

    workBefore[1] = 0;
    for (int j = 1; j < productsMax; ++j)
    {
        int w = 1;
        if (pairMode)
        {
            w = 0;
            for (int r = 0; r < roles; ++r)
                w += (j < slots[(size_t) roleSlot[(size_t) r]].partitions && inherited[(size_t) r][(size_t) j] == 0 ? 1 : 0)
                     + (farPlanned (r, j) ? 1 : 0);
        }
        workBefore[(size_t) j + 1] = workBefore[(size_t) j] + w;
    }
    workTotal = workBefore[(size_t) productsMax];

    macCounter = std::max<std::int64_t> (0, macCounter - (std::int64_t) workTotal * P);
    macCounter %= P;
    nextProduct = 1;
}

/** At the tick: the far products of each slot sounding on the coming partition become what its
    accumulator starts from; all others are dropped (their response no longer sounds, or pairing
    stops because a response is being made). The accumulators were cleared by the inverse
    transforms, so swapping the buffers moves the products and leaves a clear far buffer. */
void DecohNode::inheritFarProducts (bool keep) noexcept
{
    for (auto& m : inherited)
        std::fill (m.begin(), m.end(), std::uint8_t { 0 });

    if (keep)
        for (int r = 0; r < (nextActive ? 2 : 1); ++r)
        {
            const int slotNumber = roleSlot[(size_t) r];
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

void DecohNode::dropFarProducts (int slotNumber) noexcept
{
    if (! farAny[(size_t) slotNumber])
        return;
    for (auto& ch : channels)
        ch.far[(size_t) slotNumber].clear();
    std::fill (farDone[(size_t) slotNumber].begin(), farDone[(size_t) slotNumber].end(), std::uint8_t { 0 });
    farAny[(size_t) slotNumber] = false;
}

} // namespace lab
