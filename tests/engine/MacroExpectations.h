#pragma once

#include "engine/MacroMapping.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesprel::test
{

/** Knob positions and the node values they must give: the breakpoints' neighbours, one value
    inside every segment, and the ends. Written out by hand from the table, not computed. */
struct MacroRow
{
    float x;
    MacroValues v;
};

inline const std::vector<MacroRow>& macroRows()
{
    static const std::vector<MacroRow> rows {
        { 0.0f, { 0, 1, 18, 0, 0.35f, 0.5f, 0.5f, 0, 0 } },
        { 0.03f, { 0.6f, 1, 18, 0.6f, 0.35f, 0.5f, 0.5f, 0.6f, 0 } },
        { 0.07f, { 1, 1, 18, 1, 0.49f, 0.5f, 0.5f, 1, 0 } },
        { 0.2f, { 1, 1, 18, 1, 1.1666667f, 0.5f, 0.5f, 1, 0 } },
        { 0.4f, { 1, 1.6f, 18, 1, 2.24f, 0.38f, 0.5f, 1, 0 } },
        { 0.6f, { 1, 2, 18, 1, 3.92f, 0.3f, 0.7f, 1, 0 } },
        { 0.9f, { 1, 2.6f, 14.4f, 1, 5.6f, 0.3f, 1, 1, 0.6f } },
        { 1.0f, { 1, 3, 12, 1, 5.6f, 0.3f, 1, 1, 1 } },
    };
    return rows;
}

inline void expectMacroNear (const MacroValues& got, const MacroValues& want)
{
    EXPECT_NEAR (got.hpssMix, want.hpssMix, 1e-5f);
    EXPECT_NEAR (got.tonalK, want.tonalK, 1e-5f);
    EXPECT_NEAR (got.tonalTop, want.tonalTop, 1e-4f);
    EXPECT_NEAR (got.tonalMix, want.tonalMix, 1e-5f);
    EXPECT_NEAR (got.d1Time, want.d1Time, 1e-5f);
    EXPECT_NEAR (got.d1Rise, want.d1Rise, 1e-5f);
    EXPECT_NEAR (got.d1Hop, want.d1Hop, 1e-5f);
    EXPECT_NEAR (got.d1Mix, want.d1Mix, 1e-5f);
    EXPECT_NEAR (got.d2Mix, want.d2Mix, 1e-5f);
}

} // namespace vesprel::test
