#pragma once

#include "Node.h"

#include <array>
#include <string>
#include <vector>

namespace lab::shimmer
{

/** The shimmer loop's parameters, in the order a development host lists them. */
enum class Param : int
{
    size,
    fb,
    keep,
    shim,
    shim2,
    semi,
    semi2,
    tone,
    low,
    diff,
    win,
    xfade,
    wide,
    mix,
    in,
    scat,
    grain,
    ceil,
    react,
    feed,
    feedt,
    hold,
    crest,
    gain,
    sizemax,
    fast,
    count
};

constexpr int paramCount = (int) Param::count;

/** One row of the parameter table: documented range, default, unit and a one-line description. */
struct ParamInfo
{
    const char* name;
    float minValue, maxValue, defaultValue;
    const char* unit;
    const char* description;
};

const std::array<ParamInfo, paramCount>& paramTable() noexcept;

/** The raw parameter values with their clamping rules.

    Every value lives in [minValue, maxValue] of its row, except that `size` never exceeds
    `sizemax`. A NaN is ignored (the previous value stays) so that no later formula sees it. */
class ShimmerParams
{
public:
    ShimmerParams() noexcept;

    /** Applies one clamped value by exact name. Returns false for an unknown name. Never allocates. */
    bool set (const std::string& name, float value) noexcept;

    float operator[] (Param p) const noexcept { return values[(size_t) p]; }
    bool fastOn() const noexcept { return values[(size_t) Param::fast] > 0.5f; }

    /** Index of a parameter by exact name, or -1. */
    static int indexOf (const std::string& name) noexcept;

    static std::vector<ParamSpec> specs();

private:
    std::array<float, paramCount> values {};
};

} // namespace lab::shimmer
