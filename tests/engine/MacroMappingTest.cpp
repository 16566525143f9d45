/*
 * Checks interpolateMacro directly against the hand-written rows shared with the chain test, and
 * checks that knob positions beyond 0 and 1 are clamped.
 */
#include "MacroExpectations.h"

using namespace vesprel;

TEST (MacroMapping, InterpolatesTheTable)
{
    for (const auto& r : test::macroRows())
    {
        SCOPED_TRACE (r.x);
        test::expectMacroNear (interpolateMacro (r.x), r.v);
    }
}

TEST (MacroMapping, PositionsOutsideTheRangeAreClamped)
{
    test::expectMacroNear (interpolateMacro (1.5f), interpolateMacro (1.0f));
    test::expectMacroNear (interpolateMacro (-1.0f), interpolateMacro (0.0f));
}
