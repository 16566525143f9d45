#include "engine/MacroMapping.h"

#include <gtest/gtest.h>

using namespace vesprel;

TEST (MacroMapping, BreakpointsAndExamples)
{
    struct Row { float x; MacroValues v; };
    const Row rows[] = {
        { 0.0f,  { 0, 1, 18, 0, 0.35f, 0.5f, 0.5f, 0, 0 } },
        { 0.03f, { 0.6f, 1, 18, 0.6f, 0.35f, 0.5f, 0.5f, 0.6f, 0 } },
        { 0.075f, { 1, 1, 18, 1, 0.525f, 0.5f, 0.5f, 1, 0 } },
        { 0.2f,  { 1, 1, 18, 1, 1.1666667f, 0.5f, 0.5f, 1, 0 } },
        { 0.4f,  { 1, 1.6f, 18, 1, 2.24f, 0.38f, 0.5f, 1, 0 } },
        { 0.6f,  { 1, 2, 18, 1, 3.92f, 0.3f, 0.7f, 1, 0 } },
        { 0.9f,  { 1, 2.6f, 14.4f, 1, 5.6f, 0.3f, 1, 1, 0.6f } },
        { 1.0f,  { 1, 3, 12, 1, 5.6f, 0.3f, 1, 1, 1 } },
        { 1.5f,  { 1, 3, 12, 1, 5.6f, 0.3f, 1, 1, 1 } },
        { -1.0f, { 0, 1, 18, 0, 0.35f, 0.5f, 0.5f, 0, 0 } },
    };
    for (const auto& r : rows)
    {
        const auto v = interpolateMacro (r.x);
        SCOPED_TRACE (r.x);
        EXPECT_NEAR (v.hpssMix, r.v.hpssMix, 1e-5f);
        EXPECT_NEAR (v.tonalK, r.v.tonalK, 1e-5f);
        EXPECT_NEAR (v.tonalTop, r.v.tonalTop, 1e-4f);
        EXPECT_NEAR (v.tonalMix, r.v.tonalMix, 1e-5f);
        EXPECT_NEAR (v.d1Time, r.v.d1Time, 1e-5f);
        EXPECT_NEAR (v.d1Rise, r.v.d1Rise, 1e-5f);
        EXPECT_NEAR (v.d1Hop, r.v.d1Hop, 1e-5f);
        EXPECT_NEAR (v.d1Mix, r.v.d1Mix, 1e-5f);
        EXPECT_NEAR (v.d2Mix, r.v.d2Mix, 1e-5f);
    }
}
