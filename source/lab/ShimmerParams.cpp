/*
 * Holds the shimmer loop's parameter table, one row per Param in enum order with name, range,
 * default, unit and description, and the clamping rules that keep stored values inside it. A
 * ShimmerParams starts from the table's defaults, and set finds a row by exact name before storing
 * the clamped value. Compile-time checks guard the table's order and contents. `size` and
 * `sizemax` are clamped together, so `size` never exceeds the current `sizemax`. `fast` is stored
 * only as 0 or 1.
 */
#include "ShimmerParams.h"

#include "ParamTable.h"

#include <algorithm>
#include <cmath>

namespace lab::shimmer
{

namespace
{
// Order must follow the Param enum.
constexpr std::array<ParamInfo, paramCount> table { {
    { "size", 20.0f, 16000.0f, 6000.0f, "ms", "Loop delay: the useful length of the circular buffer." },
    { "fb", 0.0f, 4.0f, 0.995f, "",
      "Loop gain with normalised weights: exactly the gain before filtering; above 1 it needs `ceil`, which then "
      "bounds the loop." },
    { "keep", 0.0f, 1.0f, 0.7f, "", "Untransposed share of the feedback: the part that holds the layer together." },
    { "shim", 0.0f, 1.0f, 0.3f, "", "Share transposed by `semi`." },
    { "shim2", 0.0f, 1.0f, 0.0f, "", "Share transposed by `semi2` (second voice)." },
    { "semi", -24.0f, 24.0f, 12.0f, "demi-tons", "Interval of voice 1; 12 and 24 keep the pitch class." },
    { "semi2", -24.0f, 24.0f, 19.0f, "demi-tons", "Interval of voice 2; 19 is an octave and a fifth, 7 a fifth." },
    { "tone", 200.0f, 16000.0f, 6000.0f, "Hz", "Loop low-pass: without it stacked octaves turn shrill, then hollow." },
    { "low", 20.0f, 800.0f, 220.0f, "Hz", "Loop high-pass: without it the bass, never renewed, piles up on its own." },
    { "diff", 0.0f, 0.85f, 0.5f, "", "Diffusion: six Schroeder all-passes in series inside the loop." },
    { "win", 20.0f, 2000.0f, 700.0f, "ms",
      "Ramp length of the transposing heads; short ramps copy the local envelope, hence the rhythm." },
    { "xfade", 2.0f, 4000.0f, 900.0f, "ms",
      "Crossfade time; beyond grain/2 the two heads always overlap, the cleanest setting." },
    { "wide", 0.0f, 0.5f, 0.35f, "", "Exchange between the two loops: 0 is two monos, 0.5 a single loop." },
    { "mix", 0.0f, 1.0f, 1.0f, "", "1 is the loop alone (default); the dry signal never crosses the node otherwise." },
    { "in", 0.0f, 1.0f, 0.08f, "",
      "Injection level into the buffer; low values make the layer from many accumulated re-reads, not an echo." },
    { "scat", 0.0f, 1.0f, 1.0f, "",
      "Scatter: extent of the heads' random jumps as a fraction of the loop; 0 is a fixed-delay loop." },
    { "grain", 40.0f, 4000.0f, 1400.0f, "ms",
      "Grain time of the cloud: the time between two repositionings of a head." },
    { "ceil", 0.0f, 1.0f, 0.006f, "",
      "Internal level the output regulator aims at; the output is ceil times gain; 0 turns the regulator off." },
    { "react", 0.02f, 20.0f, 4.0f, "s",
      "Output regulator time constant: short breathes, long holds a level like marble." },
    { "feed", 0.0f, 1.0f, 1.0f, "", "Constant-rate feeding: the buffer gets the same mean level whatever comes in." },
    { "feedt", 0.02f, 10.0f, 2.5f, "s", "Input regulator time constant." },
    { "hold", 0.0f, 1.0f, 0.7f, "",
      "Regulator strength: 1 holds the level fixed (and over-corrects), 0 lets the layer follow the input." },
    { "crest", 0.0f, 30.0f, 8.0f, "dB", "Peak ceiling above the held level; 0 means no ceiling." },
    { "gain", 0.0f, 32.0f, 12.0f, "", "Output level." },
    { "sizemax", 20.0f, 16000.0f, 16000.0f, "ms",
      "STRUCTURE: the longest loop the host will ask for; sizes the buffer at prepare and bounds `size`." },
    { "fast", 0.0f, 1.0f, 0.0f, "",
      "1 selects the segmented fast path: same states and events, windows and slow gains at control points; close to, "
      "not bit-identical with, the per-sample path." },
} };

// Lookups by name return the first matching row, so a duplicate name would make the later row
// unreachable.
static_assert (paramtable::namesAreUnique (table), "two parameters share a name");
static_assert (paramtable::defaultsWithinRange (table), "a default lies outside its range");
// Checks that the row at Param::fast's index is named "fast", so a row inserted or dropped ahead
// of it no longer compiles.
static_assert (paramtable::sameName (table[(size_t) Param::fast].name, "fast"),
               "the table no longer follows the Param enum");
} // namespace

const std::array<ParamInfo, paramCount>& paramTable() noexcept
{
    return table;
}

ShimmerParams::ShimmerParams() noexcept
{
    // Every default lies in its row's range (checked above), and the default size of 6000 is below
    // the default sizemax of 16000, so the size rule holds from construction.
    for (size_t i = 0; i < table.size(); ++i)
        values[i] = table[i].defaultValue;
}

int ShimmerParams::indexOf (const std::string& name) noexcept
{
    // A linear, case-sensitive scan over the rows; the index it returns is the Param value.
    for (int i = 0; i < paramCount; ++i)
        if (name == table[(size_t) i].name)
            return i;
    return -1;
}

bool ShimmerParams::set (const std::string& name, float v) noexcept
{
    const int index = indexOf (name);
    if (index < 0)
        return false;
    // The name is known, so this reports success while the stored value stays unchanged.
    if (std::isnan (v))
        return true;

    const auto p = (Param) index;
    auto& slot = values[(size_t) index];
    const auto& row = table[(size_t) index];

    switch (p)
    {
        // Snaps to a toggle: 0.7 stores 1 and 0.5 stores 0, matching the > 0.5 test in fastOn.
        case Param::fast: slot = v > 0.5f ? 1.0f : 0.0f; break;

        // The upper bound is the current sizemax, not the row's 16000. With sizemax at 3000,
        // setting 5000 stores 3000, and setting 10 stores the row minimum of 20.
        case Param::size: slot = v < row.minValue ? row.minValue : std::min (v, values[(size_t) Param::sizemax]); break;

        case Param::sizemax:
            slot = v < row.minValue ? row.minValue : std::min (v, row.maxValue);
            // Lowering sizemax pulls size down with it: size 6000 followed by sizemax 4000 leaves
            // size at 4000. Raising sizemax later does not restore the old size. Since sizemax is
            // never below 20, size stays in its own range.
            values[(size_t) Param::size] = std::min (values[(size_t) Param::size], slot);
            break;

        // For example, fb 5 stores 4 and -1 stores 0.
        default: slot = v < row.minValue ? row.minValue : std::min (v, row.maxValue); break;
    }
    return true;
}

std::vector<ParamSpec> ShimmerParams::specs()
{
    // Builds a new vector with one entry per row in table order, so unlike set this allocates.
    std::vector<ParamSpec> out;
    out.reserve (table.size());
    for (const auto& row : table)
        out.push_back ({ row.name, row.minValue, row.maxValue, row.defaultValue, row.unit, row.description });
    return out;
}

} // namespace lab::shimmer
