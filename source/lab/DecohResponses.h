#pragma once

#include "AlignedBuffer.h"
#include "DecohNoise.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace lab::decoh
{

enum class Role
{
    current = 0,
    next = 1,
    generating = 2
};

/** One of the three response slots. */
struct ResponseSlot
{
    int length = 0;
    int partitions = 0; // of P samples: the generation steps, in sample order
    int level1 = 0;     // partitions convolved on the first level (2 r with the second level)
    int level2 = 0;     // partitions of P2 on the second level (0: none; d from 2 on are used)
    float rise = 0.3f;
    float gain = 0.0f;
    int ready = 0;         // partitions converted to spectra, in order
    int readyChannels = 0; // with spread: steps of partition `ready` done (one or two per channel)
    bool rawNoise = false; // the whole noise is already stored (the responses made at reset)
    bool complete() const noexcept { return ready >= partitions; }
};

/** The samples of the responses: per channel, white noise (drawn in sample order, partition
    after partition) under the bump envelope, scaled to unit energy. Allocation in prepare only. */
class ResponseGenerator
{
public:
    void prepare (int partitionSize, int channels);
    void reseed (int seed) noexcept;

    /** The next `count` noise samples of a channel, in order (the raw noise of a response). */
    void drawNoise (int channel, float* out, int count) noexcept;

    /** The generators' states (one per channel), and a return to saved states followed by
        `count` draws on every channel. */
    void saveStates (std::uint32_t* states) const noexcept;
    void restoreAndSkip (const std::uint32_t* states, int count) noexcept;

    /** Computes the envelope of partition j of a slot; returns its count of samples (the rest
        of the partition is past the response's end). */
    int beginPartition (const ResponseSlot& slot, int j) noexcept;

    /** The samples of the partition begun, for a channel: noise stored in `raw` (when not
        null) or drawn now, times envelope and gain. */
    void partitionSamples (const ResponseSlot& slot, int channel, const float* raw, float* out, int count) noexcept;

private:
    int P = 512;
    AlignedBuffer envelope;
    std::vector<NoiseGenerator> noise;
};

/** The renewal of the responses: which slot plays which role (current, next, generating), the
    renewal period and the crossfade inside it, and the per-sample crossfade weights.

    The tick index runs from 0 to period - 1; the crossfade runs from the crossfade start to the
    end of the period; at the end the roles rotate if the generating response is complete,
    otherwise the schedule holds on its last tick. */
class RenewalSchedule
{
public:
    void configure (double sampleRate, int partitionSize) noexcept
    {
        fs = sampleRate;
        P = partitionSize;
    }

    void reset() noexcept;

    int slotIndex (Role r) const noexcept { return roleSlot[(size_t) r]; }
    ResponseSlot& slot (Role r) noexcept { return slots[(size_t) slotIndex (r)]; }
    const ResponseSlot& slot (Role r) const noexcept { return slots[(size_t) slotIndex (r)]; }

    /** Period of a response of `length` samples at renewal rate `hop`, in ticks. */
    int periodFor (int length, float hop) const noexcept;
    int crossfadeStartFor (int forPeriod, float xf) const noexcept;
    /** The half-second renewal of live changes and growing responses. */
    int shortPeriod() const noexcept;

    /** The next response is convolved from the tick before its crossfade starts. */
    bool nextSounds() const noexcept { return holding || tickIndex >= std::max (0, xfStart - 1); }

    /** The crossfade over one block: current alone, next alone (while holding), or a move of
        the crossfade position from x0 to x1. */
    struct BlockWeights
    {
        enum class Kind
        {
            current,
            next,
            crossfade
        } kind = Kind::current;
        double x0 = 0.0, x1 = 0.0;
    };

    /** The crossfade of the coming block; moves the crossfade position on. */
    BlockWeights planWeights() noexcept;

    /** Weights of the current and next responses over a block (P samples each). */
    void fillWeights (const BlockWeights& plan, float* current, float* next) const noexcept;

    void computeWeights (float* current, float* next) noexcept { fillWeights (planWeights(), current, next); }

    /** One tick on; true when the roles must rotate now (the generating response is complete
        and, with the second level, as far as the one-level pace would have it). */
    bool advance (bool generatingReady = true) noexcept;

    /** current <- next <- generating <- former current; returns the former current's slot. */
    int rotate (float hop, float xf) noexcept;

    /** Brings the renewal within half a second, carrying the crossfade on. */
    void shorten (float xf) noexcept;

    std::array<ResponseSlot, 3> slots {};
    std::array<int, 3> roleSlot { 0, 1, 2 };
    int period = 1, xfStart = 0, tickIndex = 0;
    double crossfadePos = 0.0; // x at the start of the coming block, 0 to 1
    bool holding = false;      // renewal waits for the generating response
    bool changed = false;      // a live change waits for its response
    bool growing = false;      // the growing response's history does not cover t yet
    float latchedRise = 0.3f, latchedHop = 0.5f;
    int partsPerTick = 1; // generation rate of the generating response

private:
    double fs = 48000.0;
    int P = 512;
};

} // namespace lab::decoh
