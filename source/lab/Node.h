#pragma once

#include <juce_dsp/juce_dsp.h>

#include <string>
#include <vector>

namespace lab
{

/** One documented node parameter, as a development host lists it. */
struct ParamSpec
{
    std::string name;      // the short name setParam accepts
    float minValue = 0.0f; // documented range (advisory: setParam applies its own clamps)
    float maxValue = 1.0f;
    float defaultValue = 0.0f; // the value held after construction
    std::string unit;          // "ech", "trames", "bins", "dB", "s", "xt" or empty
    std::string description;   // one sentence; says STRUCTURE (read by prepare) or VIVANTE (acts at once)
};

/** A signal-processing stage: owns its buffers, is configured by named float parameters,
    prepared once for a rate and channel count, then transforms blocks in place.

    Threads: prepare and reset run while no audio runs; process and the live setParam calls
    come from the audio thread, between blocks. reset, process, setParam and latencySamples
    never allocate, lock or block. */
class Node
{
public:
    Node() = default;
    virtual ~Node() = default;

    Node (const Node&) = delete;
    Node& operator= (const Node&) = delete;

    /** Sizes every buffer for the rate, block size and channel count given (fewer than 2 channels
        means one channel), then resets. */
    virtual void prepare (const juce::dsp::ProcessSpec& spec) = 0;

    /** Clears all audio state without allocating. */
    virtual void reset() = 0;

    /** Transforms the first min(prepared, block) channels in place; further channels pass untouched. */
    virtual void process (const juce::dsp::AudioBlock<float>& block) = 0;

    /** For each block the node sits out (its owner skips process() and will reset() it before
        the next one): a share of the next reset's work, bounded by the block's length, so that a
        node whose reset clears large buffers does not clear them all in one block. The next
        reset() leaves the same state whether or not this ran. */
    virtual void resetAhead (int samples) noexcept { juce::ignoreUnused (samples); }

    /** Delay the node adds to its output, valid after prepare. */
    virtual int latencySamples() const = 0;

    /** Sets one parameter by its exact, case-sensitive short name; unknown names are ignored. */
    virtual void setParam (const std::string& name, float value) = 0;

    virtual const char* name() const = 0;
    virtual const char* description() const = 0;
    virtual std::vector<ParamSpec> params() const = 0;

    /** Spare extension point: nothing overrides or calls it. */
    virtual void hook() {}
};

/** Shared helpers for the node conventions. */
inline float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

/** Channel count a node prepares for: a count below 2 means one channel. */
inline int preparedChannelCount (juce::uint32 requested) noexcept
{
    return requested < 2 ? 1 : (int) requested;
}

} // namespace lab
