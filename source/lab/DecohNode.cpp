#include "DecohNode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace lab
{

namespace
{
// Structure
constexpr double maxResponseSeconds = 5.6; // memory is sized for this whatever t is
constexpr int minPartitionOrder = 7;       // P from 128 ...
constexpr int maxPartitionOrder = 14;      // ... to 16384
constexpr int minRequestedPartition = 128;
constexpr int spreadQuantum = 64;                      // the spread is a whole number of these, below P
constexpr int minLevel2Order = 8, maxLevel2Order = 15; // P2 from 256 to 32768
constexpr int minLevel1Threshold = 40;                 // T1 = max(40, 4 r)

// Live behaviour
constexpr float minT = 0.2f, maxT = 5.6f;
constexpr float minRise = 0.02f, maxRise = 0.98f;
constexpr float minHop = 0.1f, maxHop = 2.0f;
constexpr float minXf = 0.02f, maxXf = 1.0f;
constexpr double changeTolerance = 0.02;    // relative change of t or hop, absolute of rise
constexpr int fastGenerationPartitions = 8; // per tick, after a change or while growing
constexpr int justInTimeLead = 3;           // ticks ahead for the responses made at reset
constexpr int partitionsConvertedAtReset = 2;
constexpr int idleMarginTicks = 2;
constexpr int silentCountMargin = 8;
constexpr float mutedWetGain = 1.0e-4f;
constexpr float outputLimit = 8.0f;
constexpr double halfPi = 1.57079632679489661923;
constexpr int numSounding = decoh::PartitionedConvolver::numSounding;

int nearestInt (double x) noexcept
{
    return (int) std::lround (x);
}

int ceilDiv (int a, int b) noexcept
{
    return (a + b - 1) / b;
}

int roundPartition (int requested) noexcept
{
    const double e = std::round (std::log2 ((double) std::max (requested, minRequestedPartition)));
    return 1 << std::clamp ((int) e, minPartitionOrder, maxPartitionOrder);
}

using R = ParamRule;
constexpr auto structure = ParamKind::structure, live = ParamKind::live;

// The ranges of part, off, part2, spread, phase2 and shift2 are documentation: prepare and reset
// round and limit those values against the partition sizes they end up with.
constexpr std::array<ParamRow, 14> table { {
    { "t", minT, maxT, 5.6f, R::clamped, live, true, "s", "Longueur de la reponse ; largeur des raies et du flou." },
    { "part", 128.0f, 2048.0f, 512.0f, R::whole, structure, true, "ech", "Taille de partition P = latence." },
    { "rise", minRise, maxRise, 0.3f, R::clamped, live, true, "",
      "Part de la reponse passee a monter (cloche cosinus)." },
    { "hop", minHop, maxHop, 0.5f, R::clamped, live, true, "xt", "Periode de renouvellement en fraction de t." },
    { "seed", 1.0f, 9999.0f, 1.0f, R::whole, live, true, "", "Graine du bruit, entendue des la prochaine reponse." },
    { "mix", 0.0f, 1.0f, 1.0f, R::clamped, live, true, "", "0 = sec retarde d'une partition, 1 = decoherence seule." },
    { "off", 0.0f, 2047.0f, 0.0f, R::whole, structure, true, "ech", "Decalage de phase interne, lu au reset." },
    { "xf", minXf, maxXf, 1.0f, R::clamped, live, true, "",
      "Part de la periode prise par le fondu entre deux reponses." },
    { "part2", 0.0f, 32768.0f, 0.0f, R::whole, structure, true, "ech", "Second niveau de partition, 0 = un niveau." },
    { "depart", 0.0f, 1.0f, 0.0f, R::toggle, live, true, "",
      "1 = reponse qui grandit avec l'historique non silencieux." },
    { "eco", 0.0f, 1.0f, 1.0f, R::toggle, live, true, "", "1 = repos exact en silence et a mix 0." },
    { "spread", 0.0f, 16320.0f, 0.0f, R::whole, structure, false, "ech",
      "Repartit les transformees inverses sur les premiers echantillons de la partition suivante." },
    { "phase2", 0.0f, 255.0f, 0.0f, R::whole, structure, false, "",
      "Phase du second niveau dans sa periode, lue au reset." },
    { "shift2", 0.0f, 3276.0f, 0.0f, R::whole, structure, false, "ech",
      "Decalage du travail du second niveau dans la partition, lu au reset." },
} };

// Rows the node reads, by their place in the table.
enum Row : size_t
{
    rowT,
    rowPart,
    rowRise,
    rowHop,
    rowSeed,
    rowMix,
    rowOff,
    rowXf,
    rowPart2,
    rowDepart,
    rowEco,
    rowSpread,
    rowPhase2,
    rowShift2,
    rowCount
};

static_assert (rowCount == table.size(), "every row is read");
static_assert (paramtable::namesAreUnique (table), "two parameters share a name");
static_assert (paramtable::defaultsWithinRange (table), "a default lies outside its range");
static_assert (paramtable::sameName (table[rowT].name, "t") && paramtable::sameName (table[rowPart].name, "part")
                   && paramtable::sameName (table[rowRise].name, "rise")
                   && paramtable::sameName (table[rowHop].name, "hop")
                   && paramtable::sameName (table[rowSeed].name, "seed")
                   && paramtable::sameName (table[rowMix].name, "mix")
                   && paramtable::sameName (table[rowOff].name, "off") && paramtable::sameName (table[rowXf].name, "xf")
                   && paramtable::sameName (table[rowPart2].name, "part2")
                   && paramtable::sameName (table[rowDepart].name, "depart")
                   && paramtable::sameName (table[rowEco].name, "eco")
                   && paramtable::sameName (table[rowSpread].name, "spread")
                   && paramtable::sameName (table[rowPhase2].name, "phase2")
                   && paramtable::sameName (table[rowShift2].name, "shift2"),
               "the rows the node reads moved");

DecohNode::Settings settingsFrom (const std::array<float, 14>& v) noexcept
{
    DecohNode::Settings s;
    s.t = v[rowT];
    s.part = (int) v[rowPart];
    s.rise = v[rowRise];
    s.hop = v[rowHop];
    s.seed = (int) v[rowSeed];
    s.mix = v[rowMix];
    s.off = (int) v[rowOff];
    s.xf = v[rowXf];
    s.part2 = (int) v[rowPart2];
    s.depart = v[rowDepart] > 0.5f;
    s.eco = v[rowEco] > 0.5f;
    s.spread = (int) v[rowSpread];
    s.phase2 = (int) v[rowPhase2];
    s.shift2 = (int) v[rowShift2];
    return s;
}

}

DecohNode::DecohNode()
    : values (paramtable::defaults (table)),
      set (settingsFrom (values))
{
}

DecohNode::~DecohNode() = default;

//==============================================================================
// Parameters

const std::array<ParamRow, 14>& DecohNode::paramTable() noexcept
{
    return table;
}

void DecohNode::setParam (const std::string& paramName, float value)
{
    const int index = paramtable::indexOf (table, paramName);
    if (index < 0 || ! std::isfinite (value))
        return; // neither a NaN nor an infinity replaces a setting

    const int formerSeed = set.seed;
    values[(size_t) index] = paramtable::apply (table[(size_t) index], value);
    set = settingsFrom (values);
    if (set.seed != formerSeed)
        reseed();
}

float DecohNode::paramValue (const std::string& paramName) const noexcept
{
    const int index = paramtable::indexOf (table, paramName);
    return index < 0 ? std::numeric_limits<float>::quiet_NaN() : values[(size_t) index];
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
    return paramtable::listed (table);
}

DecohNode::ResponseInfo DecohNode::response (Role role) const noexcept
{
    const auto& s = schedule.slot (role);
    return { s.length, s.partitions, s.rise, s.gain, s.ready, s.level1, s.level2 };
}

//==============================================================================
// Preparation

void DecohNode::prepare (const juce::dsp::ProcessSpec& spec)
{
    prepared = false;
    fs = spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0;
    const int numChannels = preparedChannelCount (spec.numChannels);

    P = roundPartition (set.part);
    D = std::max (1, (int) std::ceil (maxResponseSeconds * fs / (double) P));
    twoLevels = set.part2 >= 2 * P;
    if (twoLevels)
    {
        const double e2 = std::round (std::log2 ((double) set.part2));
        P2 = 1 << std::clamp ((int) e2, minLevel2Order, maxLevel2Order);
        r2 = P2 / P;
        twoLevels = r2 >= 2;
    }
    if (twoLevels)
    {
        T1 = std::max (minLevel1Threshold, 4 * r2);
        K = T1 + 2;
        D2 = std::max (1, (int) std::ceil (maxResponseSeconds * fs / (double) P2));
        depth1 = std::min (D, T1);
    }
    else
    {
        P2 = r2 = D2 = 0;
        T1 = D;
        K = D; // one partition level: the ring spans the longest response
        depth1 = D;
    }
    S = set.spread < spreadQuantum ? 0 : std::min (spreadQuantum * (set.spread / spreadQuantum), P - spreadQuantum);
    latency = P + S;

    level1.prepare (P, depth1, K, numChannels, *this);
    if (twoLevels)
        level2.prepare (P, P2, D2, numChannels, *this);
    level2Inputs.assign ((size_t) numChannels, nullptr);
    generator.prepare (P, numChannels);
    noiseAtGenerationStart.assign ((size_t) numChannels, 0u);
    schedule.configure (fs, P);
    // with spread a step makes one channel of a partition
    steps.prepare (P, (D + numSounding * (justInTimeLead + partitionsConvertedAtReset + 2 + 3 * r2))
                          * (S > 0 ? 2 * numChannels : 1));
    slices.prepare (std::max (S, 1), numSounding * numChannels);
    weightCurrent.allocate ((size_t) P);
    weightNext.allocate ((size_t) P);
    wakeDry.allocate ((size_t) (twoLevels ? P : 0));
    wakeWet.allocate ((size_t) (twoLevels ? P : 0));

    channels.resize ((size_t) numChannels);
    for (auto& ch : channels)
    {
        ch.inputBlock.allocate ((size_t) P);
        ch.dryBlock.allocate ((size_t) (P + S));
        ch.outputBlock.allocate ((size_t) P);
        ch.pendingOutput.allocate ((size_t) (S > 0 ? P : 0));
        for (auto& b : ch.handedLevel2)
            b.allocate ((size_t) (S > 0 && twoLevels ? P : 0));
        ch.activity.assign ((size_t) D, 0);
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
        ch.inputBlock.clear();
        ch.dryBlock.clear();
        ch.outputBlock.clear();
        ch.pendingOutput.clear();
        std::fill (ch.activity.begin(), ch.activity.end(), std::uint8_t { 0 });
    }
    level1.reset();
    steps.clear();
    slices.clear();
    handedWeightsFilled = true;
    dropTailAfterSlices = {};
    schedule.reset();

    position = std::clamp (set.off, 0, P - 1);
    dryPos = position;
    phase2 = twoLevels ? std::clamp (set.phase2, 0, r2 - 1) : 0;
    if (twoLevels)
        level2.reset (phase2, std::clamp (set.shift2, 0, P / 5), position);
    ticks = 0;
    activityPos = D - 1;
    silentTicks = 0;
    idle = idleLastTick = false;
    nextConvolvedLastTick = true; // all history is silence: every tail is exactly zero
    level2Deferred = {};
    muted = wakeWaiting = false;
    wakeCountdown = -1;
    wakeRamp = 1.0f;

    reseed();

    beginResponse (Role::current, false);
    beginResponse (Role::next, false);
    for (int s = 0; s < numSounding; ++s)
    {
        writeRawNoise (s);
        if (twoLevels)
            level2.setResponseAtReset (s, schedule.slots[(size_t) s].level2);
        for (int j = 0; j < partitionsConvertedAtReset; ++j)
            if (! schedule.slots[(size_t) s].complete())
                completePartition (s);
    }

    schedule.period = periodFor (schedule.slots[1].length);
    schedule.xfStart = computeCrossfadeStart (schedule.period);
    beginResponse (Role::generating, false);

    planProducts();
    level1.startAtPosition (position);
}

void DecohNode::reseed() noexcept
{
    noiseReplayable = false;
    generator.reseed (set.seed);
}

//==============================================================================
// Configuration rules

int DecohNode::targetLength() const noexcept
{
    return nearestInt ((double) set.t * fs);
}

bool DecohNode::newestActive() const noexcept
{
    return channels[0].activity[(size_t) activityPos] != 0;
}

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
    const int slotNumber = schedule.slotIndex (role);
    auto& s = schedule.slots[(size_t) slotNumber];

    int a = targetLength();
    if (set.depart)
    {
        const int entries = std::min (std::max (ceilDiv (a, P), 1), D);
        int e = std::max (P, activeHistory (entries) * P);
        if (! newestActive() && ! ignoreCurrentLength)
            e = std::max (e, schedule.slot (Role::current).length);
        a = std::min (a, e);
    }

    s.length = std::clamp (a, P, D * P);
    s.partitions = ceilDiv (s.length, P);
    const bool onLevel2 = twoLevels && s.partitions > T1;
    s.level1 = onLevel2 ? 2 * r2 : s.partitions;
    s.level2 = onLevel2 ? ceilDiv (s.length, P2) : 0;
    if (twoLevels)
        level2.dropResponse (slotNumber);
    level2Deferred[(size_t) slotNumber] = false;
    s.rise = set.rise;
    s.gain = decoh::responseGain (s.length);
    s.ready = 0;
    s.readyChannels = 0;
    s.rawNoise = false;
    level1.dropFarProducts (slotNumber);
    schedule.latchedRise = set.rise;
    schedule.latchedHop = set.hop;

    if (role == Role::generating)
    {
        int h = set.xf < 1.0f ? std::max (1, schedule.xfStart) : schedule.period;
        oneLevelRate = ceilDiv (s.partitions, h);
        if (s.level2 > 0)
        {
            // room for the level-2 state to be accumulated before the response sounds
            h -= 4 * r2;
            h = h < 4 ? 1 : h - 2;
        }
        schedule.partsPerTick = ceilDiv (s.partitions, h);
        if (schedule.changed || schedule.growing)
        {
            schedule.partsPerTick = std::max (schedule.partsPerTick, fastGenerationPartitions);
            oneLevelRate = std::max (oneLevelRate, fastGenerationPartitions);
        }
        oneLevelReady = oneLevelPlanned = 0;
        generator.saveStates (noiseAtGenerationStart.data());
        noiseReplayable = true;
    }
}

/** The responses made at reset: their whole noise, in time order, into the real halves of their
    partitions; the envelope and gain are applied when each partition is converted. */
void DecohNode::writeRawNoise (int slotNumber) noexcept
{
    auto& s = schedule.slots[(size_t) slotNumber];
    for (int c = 0; c < (int) channels.size(); ++c)
        for (int j = 0; j < s.partitions; ++j)
        {
            float* raw = j < s.level1 ? level1.responsePartition (c, slotNumber, j)
                                      : level2.assembly (c, slotNumber, j / r2) + (size_t) (j % r2) * P;
            generator.drawNoise (c, raw, std::min (P, s.length - j * P));
        }
    s.rawNoise = true;
}

/** Makes the spectrum of the slot's next partition on every channel (those its per-channel
    steps have not made yet): noise (drawn now, or stored at reset) times envelope and gain,
    zero-padded to 2P, transformed. */
void DecohNode::completePartition (int slotNumber) noexcept
{
    auto& s = schedule.slots[(size_t) slotNumber];
    if (s.complete())
        return;

    generator.beginPartition (s, s.ready);
    // what the per-channel steps (with spread) have not made yet
    const int perChannel = stepsPerChannel (s, s.ready);
    int c = s.readyChannels / perChannel;
    if (s.readyChannels % perChannel != 0)
        closeLevel2Partition (slotNumber, c++); // its last piece is written, its transform pending
    for (; c < (int) channels.size(); ++c)
        convertChannel (slotNumber, c, true);
    s.readyChannels = 0;
    partitionDone (slotNumber);
}

/** With spread a partition that completes a level-2 partition takes two steps per channel: its
    last noise piece, then the level-2 transform. */
int DecohNode::stepsPerChannel (const decoh::ResponseSlot& s, int j) const noexcept
{
    return S > 0 && closesLevel2Partition (s, j) ? 2 : 1;
}

bool DecohNode::closesLevel2Partition (const decoh::ResponseSlot& s, int j) const noexcept
{
    return j >= s.level1 && s.level2 > 0 && (j % r2 == r2 - 1 || j == s.partitions - 1);
}

/** Zero-pads the level-2 partition whose last piece (partition `ready` of the slot) is written
    and transforms it, for one channel. */
void DecohNode::closeLevel2Partition (int slotNumber, int c) noexcept
{
    const auto& s = schedule.slots[(size_t) slotNumber];
    const int j = s.ready;
    const int count = std::min (P, s.length - j * P);
    const int d = j / r2, offset = (j % r2) * P;
    float* area = level2.assembly (c, slotNumber, d);
    std::fill (area + offset + count, area + P2, 0.0f);
    level2.transformPartition (c, slotNumber, d);
}

void DecohNode::partitionDone (int slotNumber) noexcept
{
    auto& s = schedule.slots[(size_t) slotNumber];
    ++s.ready;
    // a generated level-2 response is accumulated once it is due (startLevel2WhenDue); the ones
    // made at reset were taken at once
    if (s.level2 > 0 && s.complete() && ! s.rawNoise)
        level2Deferred[(size_t) slotNumber] = true;
}

/** At the end of the tick. A complete generated response starts its level-2 accumulation at
    the last period boundary that still gives it the two complete periods it needs before the
    renewal that makes it sound: accumulating earlier would compute products and transforms
    nobody hears. A response that sounds (or sounds from the next tick on) without a complete
    level-2 state, because the renewal came sooner (a live change, the growing response, a held
    renewal) or after mix 0, catches up within the coming partition: the renewals never wait for
    the second level, so its schedule is the one-level schedule. */
void DecohNode::startLevel2WhenDue() noexcept
{
    if (muted)
        return; // nothing is convolved; the wake catches up what sounds
    const int gen = schedule.slotIndex (Role::generating);
    for (int slotNumber = 0; slotNumber < decoh::PartitionedConvolver::numSlots; ++slotNumber)
    {
        const auto& s = schedule.slots[(size_t) slotNumber];
        if (s.level2 <= 2)
            continue;
        const bool sounds = slotNumber == schedule.slotIndex (Role::current)
                            || (slotNumber == schedule.slotIndex (Role::next) && schedule.nextSounds());
        if (sounds)
        {
            // the wake waits in any case: there the accumulation of two periods costs no lump
            if (wakeWaiting && ! level2.started (slotNumber))
                level2.setResponse (slotNumber, s.level2);
            else if (! wakeWaiting && ! level2.ready (slotNumber) && ! level2.catchingUp (slotNumber))
                level2.catchUp (slotNumber, s.level2);
            level2Deferred[(size_t) slotNumber] = false;
            continue;
        }
        if (! level2Deferred[(size_t) slotNumber])
            continue;
        // The next response sounds from the tick before its crossfade; the generating one becomes
        // next at the renewal (period - tickIndex ticks away at the earliest) and sounds from the
        // tick before the crossfade of the period its length gives. The next boundary comes in
        // ticksToBoundary() + 1 ticks and the slot is ready two periods later.
        const int soundsIn = slotNumber == gen ? schedule.period - schedule.tickIndex
                                                     + std::max (0, computeCrossfadeStart (periodFor (s.length)) - 1)
                                               : std::max (0, schedule.xfStart - 1 - schedule.tickIndex);
        if (soundsIn - (level2.ticksToBoundary() + 1) < 3 * r2)
        {
            level2Deferred[(size_t) slotNumber] = false;
            level2.setResponse (slotNumber, s.level2);
        }
    }
}

/** The generating response's progress as the one-level node would have it. With the second
    level a long response is generated faster (the Part's reduced h) so that its level-2 state
    can be accumulated before it sounds; the renewal decisions (a live change's "less than half
    done", the shortening and the renewal waiting for completion) follow the one-level pace, so
    that the schedule, and the output, are those of one level. */
int DecohNode::oneLevelProgress() const noexcept
{
    const auto& g = schedule.slot (Role::generating);
    return twoLevels ? std::min (oneLevelReady, g.ready) : g.ready;
}

/** A generating response given up before it is complete: the noise it drew (in sample order,
    the next response continuing the sequence) is brought back to what the one-level pace would
    have drawn, so that the next response is the one-level one. Not after a new seed during the
    generation (the seed takes effect from the next partition made, which is another one on the
    two paces). */
void DecohNode::drawnNoiseAsOnOneLevel() noexcept
{
    const auto& g = schedule.slot (Role::generating);
    if (! twoLevels || ! noiseReplayable || g.rawNoise || g.ready <= oneLevelProgress())
        return;
    generator.restoreAndSkip (noiseAtGenerationStart.data(), std::min (oneLevelProgress() * P, g.length));
}

bool DecohNode::generatedAsOnOneLevel() const noexcept
{
    const auto& g = schedule.slot (Role::generating);
    return g.complete() && oneLevelProgress() >= g.partitions;
}

void DecohNode::makeLevel2Ready (int slotNumber, int d) noexcept
{
    const int before = schedule.slots[(size_t) slotNumber].ready;
    ensureReady (slotNumber, (d + 1) * r2);
    level2OnDemand += (std::uint64_t) (schedule.slots[(size_t) slotNumber].ready - before);
}

void DecohNode::convertChannel (int slotNumber, int c, bool closeNow) noexcept
{
    auto& s = schedule.slots[(size_t) slotNumber];
    const int j = s.ready;
    const int count = std::min (P, s.length - j * P);
    if (j < s.level1)
    {
        const float* raw = s.rawNoise ? level1.responsePartition (c, slotNumber, j) : nullptr;
        generator.partitionSamples (s, c, raw, level1.transformBuffer(), count);
        level1.storeResponsePartition (c, slotNumber, j, count);
        return;
    }

    // the second level: P samples into the level-2 partition being assembled, in sample order;
    // the last piece of a partition completes it
    const int d = j / r2, offset = (j % r2) * P;
    float* area = level2.assembly (c, slotNumber, d);
    generator.partitionSamples (s, c, s.rawNoise ? area + offset : nullptr, area + offset, count);
    if (closeNow && closesLevel2Partition (s, j))
        closeLevel2Partition (slotNumber, c);
}

/** One background step: a whole partition, or with spread one channel of it. */
void DecohNode::runStep (std::uint8_t slotNumber) noexcept
{
    auto& s = schedule.slots[(size_t) slotNumber];
    if (S == 0 || s.complete())
    {
        completePartition (slotNumber);
        return;
    }
    const int perChannel = stepsPerChannel (s, s.ready);
    const int c = s.readyChannels / perChannel;
    if (perChannel == 2 && s.readyChannels % 2 == 1)
        closeLevel2Partition (slotNumber, c);
    else
    {
        generator.beginPartition (s, s.ready);
        convertChannel (slotNumber, c, perChannel == 1);
    }
    if (++s.readyChannels == perChannel * (int) channels.size())
    {
        s.readyChannels = 0;
        partitionDone (slotNumber);
    }
}

void DecohNode::ensureReady (int slotNumber, int partitions) noexcept
{
    auto& s = schedule.slots[(size_t) slotNumber];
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
    if (twoLevels)
        setMuted (set.eco && wetGain <= mutedWetGain);

    auto runStepAt = [this] (std::uint8_t slotNumber) { runStep (slotNumber); };

    int i = 0;
    while (i < n)
    {
        int end = std::min (n, i + (P - position));
        if (steps.pending())
            end = std::min (end, i + std::max (1, steps.nextTrigger() - position));
        if (twoLevels)
            end = std::min (end, i + (level2.nextTrigger (position) - position));
        if (S > 0)
        {
            if (position < S)
                end = std::min (end, i + (S - position)); // the output blocks swap at S
            if (slices.pending())
                end = std::min (end, i + std::max (1, slices.nextTrigger() - position));
            end = std::min (end, i + (P + S - dryPos));
        }

        if (wakeRamp < 1.0f)
            fillWakeGains (end - i);
        processSamples (block, i, end, blockChannels);
        const int m = end - i;
        position += m;
        dryPos += m;
        if (dryPos >= P + S)
            dryPos = 0;
        i = end;

        steps.runDue (position, runStepAt);
        if (twoLevels && position < P)
            level2.runDue (position);
        if (S > 0)
        {
            slices.runDue (position, [this] (std::uint8_t code) { runSlice (code); });
            if (position == S)
                swapOutputBlocks();
        }
        level1.advance (m, accumulating());

        if (position >= P)
        {
            position = 0;
            tick();
        }
    }
}

void DecohNode::processSamples (const juce::dsp::AudioBlock<float>& block, int from, int to, int blockChannels) noexcept
{
    const int count = to - from;
    for (int c = 0; c < (int) channels.size(); ++c)
    {
        auto& ch = channels[(size_t) c];
        float* in = ch.inputBlock.data() + position;
        float* dry = ch.dryBlock.data() + dryPos;
        // the block computed at the last tick starts playing S samples after it
        const float* wet = ch.outputBlock.data() + (position >= S ? position - S : position + P - S);

        if (c >= blockChannels)
        {
            // a prepared channel the block does not carry: silence in, nothing out
            std::fill (in, in + count, 0.0f);
            std::fill (dry, dry + count, 0.0f);
            continue;
        }

        float* io = block.getChannelPointer ((size_t) c) + from;
        if (wakeRamp < 1.0f)
        {
            const float* gd = wakeDry.data();
            const float* gw = wakeWet.data();
            for (int i = 0; i < count; ++i)
            {
                const float x = finiteOrZero (io[i]);
                in[i] = x;
                const float d = dry[i];
                dry[i] = x;
                float y = gd[i] * d + gw[i] * wet[i];
                y = std::isfinite (y) ? std::clamp (y, -outputLimit, outputLimit) : 0.0f;
                io[i] = y;
            }
            continue;
        }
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
    if (wakeRamp < 1.0f && ! wakeWaiting)
        wakeRamp = std::min (1.0f, wakeRamp + (float) count / (float) (4 * P));
}

/** Per-sample gains of the coming samples while the wake ramp is below 1: the dry signal at
    full level while waiting, then cos and sin of pi/2 ramp mix, the ramp rising by 1 / (4 P)
    per sample. */
void DecohNode::fillWakeGains (int count) noexcept
{
    float* gd = wakeDry.data();
    float* gw = wakeWet.data();
    const double step = 1.0 / (4.0 * P);
    for (int i = 0; i < count; ++i)
    {
        const double ramp = wakeWaiting ? 0.0 : std::min (1.0, (double) wakeRamp + step * (i + 1));
        const double angle = halfPi * ramp * (double) set.mix;
        gd[i] = (float) std::cos (angle);
        gw[i] = (float) std::sin (angle);
    }
}

/** Mix 0 with the second level: nothing of that level is convolved; leaving it, the wet path
    waits for the level-2 state (see updateWake). */
void DecohNode::setMuted (bool on) noexcept
{
    if (on == muted)
        return;
    muted = on;
    level2.setMuted (on);
    if (! on)
    {
        wakeWaiting = true;
        wakeCountdown = -1;
        wakeRamp = 0.0f;
    }
}

/** At the tick: once every sounding response's level-2 output is complete, two more ticks let
    the first level's blocks (cleared while muted) fill again; then the ramp rises. */
void DecohNode::updateWake() noexcept
{
    if (! wakeWaiting)
        return;
    if (muted)
    {
        wakeCountdown = -1;
        return;
    }
    if (wakeCountdown < 0)
    {
        bool complete = true;
        for (int r = 0; r < (schedule.nextSounds() ? 2 : 1); ++r)
        {
            const int slotNumber = schedule.roleSlot[(size_t) r];
            complete = complete && (schedule.slots[(size_t) slotNumber].level2 == 0 || level2.ready (slotNumber));
        }
        if (complete)
            wakeCountdown = 2;
        return;
    }
    if (--wakeCountdown <= 0)
        wakeWaiting = false;
}

bool DecohNode::accumulating() const noexcept
{
    return ! idle && ! (set.eco && wetGain <= mutedWetGain);
}

//==============================================================================
// The tick: once per partition

void DecohNode::tick() noexcept
{
    // steps of the partition that have not run yet
    steps.runAll ([this] (std::uint8_t slotNumber) { runStep (slotNumber); });
    oneLevelReady += oneLevelPlanned;
    oneLevelPlanned = 0;
    completeSlices();
    if (twoLevels)
        level2.finishTick();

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

    // The next response counts even before it is convolved: once it is, it reaches back over
    // its whole length, and a pause shorter than that must not have dropped what it reaches.
    const int memory = ceilDiv (std::max (schedule.slot (Role::current).length, schedule.slot (Role::next).length), P)
                       + idleMarginTicks;
    idleLastTick = idle;
    idle = set.eco && silentTicks > memory;

    storeInputSpectra (! anyActive);

    // the crossfade moves on whether or not the block is computed
    if (S > 0)
    {
        handedWeights = schedule.planWeights();
        handedWeightsFilled = false;
    }
    else
        schedule.computeWeights (weightCurrent.data(), weightNext.data());
    if (idle || ! accumulating())
        clearConvolution();
    else
        convolveAtTick (idleLastTick);

    if (twoLevels)
    {
        // the partition's input for the second level, after its output was read
        for (int c = 0; c < (int) channels.size(); ++c)
            level2Inputs[(size_t) c] = channels[(size_t) c].activity[(size_t) activityPos] != 0
                                           ? channels[(size_t) c].inputBlock.data()
                                           : nullptr;
        level2.endPartition (level2Inputs.data());
    }

    advanceSchedule();
    checkLiveChanges();

    // An incoming response must have been convolved at the previous tick to have its tail.
    if (schedule.tickIndex >= schedule.xfStart && schedule.xfStart >= 1 && ! nextConvolvedLastTick)
        schedule.tickIndex = schedule.xfStart - 1;

    scheduleSteps();
    planProducts();
    if (twoLevels)
    {
        startLevel2WhenDue();
        updateWake();
    }
}

void DecohNode::storeInputSpectra (bool silent) noexcept
{
    level1.advanceRing();
    for (int c = 0; c < (int) channels.size(); ++c)
    {
        auto& ch = channels[(size_t) c];
        const bool channelSilent = idle || silent || ch.activity[(size_t) activityPos] == 0;
        level1.storeInput (c, ch.inputBlock.data(), channelSilent);
        if (channelSilent && idle)
            std::fill (ch.activity.begin(), ch.activity.end(), std::uint8_t { 0 });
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
        const int slotNumber = schedule.slotIndex (role);
        ensureReady (slotNumber, 1);
        if (role == Role::generating)
            oneLevelReady = std::max (oneLevelReady, 1);
        level1.clearTail (slotNumber);
        if (role != Role::generating)
            level1.clearAccumulator ((int) role);
    };

    drawnNoiseAsOnOneLevel(); // before the fresh responses draw theirs
    restart (Role::next);
    schedule.holding = false;
    schedule.crossfadePos = 0.0;
    if (silentBefore >= nt)
    {
        restart (Role::current);
        schedule.period = periodFor (schedule.slot (Role::next).length);
        schedule.xfStart = computeCrossfadeStart (schedule.period);
        schedule.tickIndex = 0;
    }
    else
    {
        schedule.period = schedule.shortPeriod();
        schedule.xfStart = computeCrossfadeStart (schedule.period);
        schedule.tickIndex = schedule.xfStart;
    }
    restart (Role::generating);

    // The fresh responses' tails are exactly zero: the partition before was silent.
    nextConvolvedLastTick = true;
    level1.setNextActive (schedule.tickIndex >= std::max (0, schedule.xfStart - 1));
}

void DecohNode::clearConvolution() noexcept
{
    level1.clearAll();
    for (auto& ch : channels)
        (S > 0 ? ch.pendingOutput : ch.outputBlock).clear();
    nextConvolvedLastTick = true;
}

void DecohNode::convolveAtTick (bool skipBacklog) noexcept
{
    level1.completeProducts (skipBacklog);
    const bool withNext = level1.nextIsActive();
    if (S > 0)
        scheduleSlices (withNext);
    else
        writeOutputBlock (withNext);
    nextConvolvedLastTick = withNext;
}

void DecohNode::writeOutputBlock (bool withNext) noexcept
{
    const int roles = withNext ? 2 : 1;
    for (int c = 0; c < (int) channels.size(); ++c)
        for (int r = 0; r < roles; ++r)
        {
            const int slotNumber = schedule.roleSlot[(size_t) r];
            level1.inverseInto (c, r, slotNumber, r == 0 ? weightCurrent.data() : weightNext.data(),
                                channels[(size_t) c].outputBlock.data(), r != 0,
                                twoLevels ? level2.outputOfPartition (c, slotNumber) : nullptr);
        }
}

//==============================================================================
// Spread: the inverse transforms of a tick as slices over the next partition's first S samples

void DecohNode::scheduleSlices (bool withNext) noexcept
{
    level1.handOver();
    handedSlots = { schedule.roleSlot[0], schedule.roleSlot[1] };
    if (twoLevels)
        for (int c = 0; c < (int) channels.size(); ++c)
            for (int r = 0; r < numSounding; ++r)
            {
                auto& ch = channels[(size_t) c];
                const float* l2 = level2.outputOfPartition (c, handedSlots[(size_t) r]);
                ch.handedLevel2Valid[(size_t) r] = l2 != nullptr;
                if (l2 != nullptr)
                    std::copy (l2, l2 + P, ch.handedLevel2[(size_t) r].data());
            }
    slices.clear();
    for (int c = 0; c < (int) channels.size(); ++c)
        for (int r = 0; r < (withNext ? 2 : 1); ++r)
            slices.add ((std::uint8_t) (c * numSounding + r));
}

/** One channel and response: the first slice of a block also makes the block's weights; a
    channel's current response writes the block, its next response adds to it. */
void DecohNode::runSlice (std::uint8_t code) noexcept
{
    if (! handedWeightsFilled)
    {
        schedule.fillWeights (handedWeights, weightCurrent.data(), weightNext.data());
        handedWeightsFilled = true;
    }
    const int c = code / numSounding, r = code % numSounding;
    const int slotNumber = handedSlots[(size_t) r];
    auto& ch = channels[(size_t) c];
    level1.inverseHandedInto (c, r, slotNumber, r == 0 ? weightCurrent.data() : weightNext.data(),
                              ch.pendingOutput.data(), r != 0, dropTailAfterSlices[(size_t) slotNumber],
                              twoLevels && ch.handedLevel2Valid[(size_t) r] ? ch.handedLevel2[(size_t) r].data()
                                                                            : nullptr);
}

void DecohNode::completeSlices() noexcept
{
    slices.runAll ([this] (std::uint8_t code) { runSlice (code); });
    dropTailAfterSlices = {};
}

void DecohNode::swapOutputBlocks() noexcept
{
    completeSlices();
    for (auto& ch : channels)
        std::swap (ch.outputBlock, ch.pendingOutput);
}

/** A response that stops sounding at this tick loses its tail; with spread its last slice may
    still be pending, and reads the tail first. */
void DecohNode::clearTailOf (int slotNumber) noexcept
{
    bool pendingSlice = false;
    if (slices.pending())
        for (int r = 0; r < numSounding; ++r)
            pendingSlice = pendingSlice || handedSlots[(size_t) r] == slotNumber;
    if (pendingSlice)
        dropTailAfterSlices[(size_t) slotNumber] = true;
    else
        level1.clearTail (slotNumber);
}

//==============================================================================
// Renewal

void DecohNode::advanceSchedule() noexcept
{
    if (! schedule.advance (generatedAsOnOneLevel()))
        return;

    const int former = schedule.rotate (set.hop, set.xf);
    clearTailOf (former);
    nextConvolvedLastTick = false;
    beginResponse (Role::generating, false);
}

void DecohNode::checkLiveChanges() noexcept
{
    const int target = targetLength();
    bool historyCovers = true, newest = true;
    schedule.growing = false;
    if (set.depart)
    {
        const int entries = std::min (std::max (ceilDiv (target, P), 1), D);
        historyCovers = (std::int64_t) activeHistory (entries) * P >= target;
        newest = newestActive();
        schedule.growing = ! historyCovers && newest;
    }

    auto& gen = schedule.slot (Role::generating);
    const double tNow = std::clamp (set.t, minT, maxT);
    const double tGen = (double) gen.length / fs;
    const bool tChanged =
        (! set.depart || (newest && historyCovers)) && std::abs (tNow - tGen) > changeTolerance * tGen;
    const bool riseChanged = std::abs (set.rise - schedule.latchedRise) > changeTolerance;
    const bool hopChanged = std::abs (set.hop - schedule.latchedHop) > changeTolerance * schedule.latchedHop;

    if (tChanged || riseChanged || hopChanged)
    {
        schedule.changed = true;
        if (2 * oneLevelProgress() < gen.partitions)
        {
            drawnNoiseAsOnOneLevel();
            beginResponse (Role::generating, false);
        }
    }

    if (schedule.growing)
    {
        schedule.shorten (set.xf);
        schedule.partsPerTick = std::max (schedule.partsPerTick, fastGenerationPartitions);
        oneLevelRate = std::max (oneLevelRate, fastGenerationPartitions);
    }

    if (schedule.changed && generatedAsOnOneLevel())
    {
        schedule.shorten (set.xf);
        schedule.changed = false;
    }
}

/** The background steps of the coming partition: conversions of the responses made at reset,
    never more than a few ticks ahead, then the generating response's partitions for this tick. */
void DecohNode::scheduleSteps() noexcept
{
    steps.clear();
    auto addSteps = [this] (int slotNumber, int partitions)
    {
        const auto& s = schedule.slots[(size_t) slotNumber];
        int count = 0;
        for (int j = s.ready; j < s.ready + partitions; ++j)
            count += S > 0 ? stepsPerChannel (s, j) * (int) channels.size() : 1;
        count -= partitions > 0 ? s.readyChannels : 0;
        for (int i = 0; i < count && ! steps.full(); ++i)
            steps.add ((std::uint8_t) slotNumber);
    };

    for (Role role : { Role::current, Role::next })
    {
        const int slotNumber = schedule.slotIndex (role);
        const auto& s = schedule.slots[(size_t) slotNumber];
        if (! s.rawNoise)
            continue;
        // level-2 partitions are needed a few level-2 periods ahead
        const int lead = justInTimeLead + (s.level2 > 0 ? 3 * r2 : 0);
        const int want = (int) std::min<std::uint64_t> ((std::uint64_t) s.partitions, ticks + (std::uint64_t) lead);
        addSteps (slotNumber, want - s.ready);
    }

    const int gen = schedule.slotIndex (Role::generating);
    const auto& g = schedule.slots[(size_t) gen];
    addSteps (gen, std::min (schedule.partsPerTick, g.partitions - g.ready));
    oneLevelPlanned = std::min (oneLevelRate, g.partitions - oneLevelProgress());
}

void DecohNode::planProducts() noexcept
{
    level1.planProducts (schedule.slotIndex (Role::current), schedule.slotIndex (Role::next), schedule.nextSounds());
}

} // namespace lab
