#pragma once

#include "Node.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace lab
{

/** How setParam turns a value into the one it stores. A NaN is never stored. */
enum class ParamRule
{
    kept,            // stored as given; prepare rounds or limits it
    clamped,         // limited to [min, max]
    whole,           // truncated towards zero; prepare limits it
    wholeClamped,    // truncated towards zero, then limited to [min, max]
    oddWidth,        // truncated towards zero, lowest bit set, then limited to [min, max]
    toggle,          // 1 from 0.5 up, else 0
    toggleAboveHalf, // 1 above 0.5, else 0
};

/** When a stored value acts: at the next prepare, or at once. */
enum class ParamKind
{
    structure,
    live
};

/** One row of a node's parameter table. */
struct ParamRow
{
    const char* name;
    float minValue, maxValue, defaultValue;
    ParamRule rule;
    ParamKind kind;
    bool listed; // in params(); the others are switches for development and tests
    const char* unit;
    const char* text; // one sentence; params() adds STRUCTURE or VIVANTE from kind
};

namespace paramtable
{
constexpr bool sameName (const char* a, const char* b) noexcept
{
    while (*a != 0 && *a == *b)
    {
        ++a;
        ++b;
    }
    return *a == *b;
}

/** For tables of any row type with a name: no two rows share one. */
template <typename Table>
constexpr bool namesAreUnique (const Table& table) noexcept
{
    for (size_t i = 0; i < table.size(); ++i)
        for (size_t j = i + 1; j < table.size(); ++j)
            if (sameName (table[i].name, table[j].name))
                return false;
    return true;
}

/** For tables of any row type with a range and a default: every default lies in its range. */
template <typename Table>
constexpr bool defaultsWithinRange (const Table& table) noexcept
{
    for (const auto& row : table)
        if (! (row.minValue <= row.defaultValue && row.defaultValue <= row.maxValue))
            return false;
    return true;
}

constexpr bool sameRow (const ParamRow& a, const ParamRow& b) noexcept
{
    return sameName (a.name, b.name) && a.minValue == b.minValue && a.maxValue == b.maxValue
           && a.defaultValue == b.defaultValue && a.rule == b.rule && a.kind == b.kind && a.listed == b.listed
           && sameName (a.unit, b.unit) && sameName (a.text, b.text);
}

/** Every row of part stands in table, alike in every column. */
template <size_t N, size_t M>
constexpr bool holdsEvery (const std::array<ParamRow, N>& table, const std::array<ParamRow, M>& part) noexcept
{
    for (const auto& wanted : part)
    {
        bool found = false;
        for (const auto& row : table)
            found = found || sameRow (row, wanted);
        if (! found)
            return false;
    }
    return true;
}

/** The count rows of table from first on. */
template <size_t first, size_t count, size_t N>
constexpr std::array<ParamRow, count> rowsOf (const std::array<ParamRow, N>& table) noexcept
{
    static_assert (first + count <= N, "the rows run past the end of the table");
    std::array<ParamRow, count> out {};
    for (size_t i = 0; i < count; ++i)
        out[i] = table[first + i];
    return out;
}

/** The parts one after the other, as one table. */
template <size_t... N>
constexpr std::array<ParamRow, (N + ...)> joined (const std::array<ParamRow, N>&... parts) noexcept
{
    std::array<ParamRow, (N + ...)> out {};
    size_t next = 0;
    const auto append = [&out, &next] (const auto& part)
    {
        for (const auto& row : part)
            out[next++] = row;
    };
    (append (parts), ...);
    return out;
}

template <typename Table>
int indexOf (const Table& table, std::string_view name) noexcept
{
    for (size_t i = 0; i < table.size(); ++i)
        if (name == table[i].name)
            return (int) i;
    return -1;
}

inline int truncated (float value) noexcept
{
    constexpr float limit = 1.0e9f;
    return (int) std::clamp (value, -limit, limit);
}

/** The value setParam stores for row; value is not a NaN. */
inline float apply (const ParamRow& row, float value) noexcept
{
    switch (row.rule)
    {
        case ParamRule::kept: return value;
        case ParamRule::clamped: return std::clamp (value, row.minValue, row.maxValue);
        case ParamRule::whole: return (float) truncated (value);
        case ParamRule::wholeClamped: return std::clamp ((float) truncated (value), row.minValue, row.maxValue);
        case ParamRule::oddWidth: return std::clamp ((float) (truncated (value) | 1), row.minValue, row.maxValue);
        case ParamRule::toggle: return value >= 0.5f ? 1.0f : 0.0f;
        case ParamRule::toggleAboveHalf: return value > 0.5f ? 1.0f : 0.0f;
    }
    return value;
}

template <size_t N>
std::vector<ParamSpec> listed (const std::array<ParamRow, N>& table)
{
    std::vector<ParamSpec> out;
    for (const auto& row : table)
        if (row.listed)
            out.push_back ({ row.name, row.minValue, row.maxValue, row.defaultValue, row.unit,
                             std::string (row.text) + (row.kind == ParamKind::structure ? " STRUCTURE" : " VIVANTE") });
    return out;
}

/** The stored values of a fresh node: every row's default. */
template <size_t N>
constexpr std::array<float, N> defaults (const std::array<ParamRow, N>& table) noexcept
{
    std::array<float, N> values {};
    for (size_t i = 0; i < N; ++i)
        values[i] = table[i].defaultValue;
    return values;
}
}

} // namespace lab
