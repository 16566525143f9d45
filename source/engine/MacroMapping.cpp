/*
 * Turns a knob position into node values by finding the table segment that holds it and
 * interpolating each field linearly between that segment's two breakpoints.
 */
#include "MacroMapping.h"

#include <algorithm>

namespace vesprel
{

MacroValues interpolateMacro (float x) noexcept
{
    x = std::clamp (x, 0.0f, 1.0f);

    // Defaults to the last segment, so x = 1 uses breakpoints 5 and 6 with g = 1.
    int o = 5;
    for (int i = 0; i < 5; ++i)
    {
        if (x < macroTable[i + 1].vesprel)
        {
            o = i;
            break;
        }
    }

    const auto& a = macroTable[o];
    const auto& b = macroTable[o + 1];
    // For x = 0.3 the segment is 0.25 to 0.5 and g = 0.2, so D1 time is 1.4 + 0.2 * 1.4 = 1.68;
    // the max guards against a zero-width segment.
    const float g = (x - a.vesprel) / std::max (b.vesprel - a.vesprel, 0.000001f);
    auto lerp = [g] (float from, float to) { return from + g * (to - from); };

    return { lerp (a.values.hpssMix, b.values.hpssMix),   lerp (a.values.tonalK, b.values.tonalK),
             lerp (a.values.tonalTop, b.values.tonalTop), lerp (a.values.tonalMix, b.values.tonalMix),
             lerp (a.values.d1Time, b.values.d1Time),     lerp (a.values.d1Rise, b.values.d1Rise),
             lerp (a.values.d1Hop, b.values.d1Hop),       lerp (a.values.d1Mix, b.values.d1Mix),
             lerp (a.values.d2Mix, b.values.d2Mix) };
}

} // namespace vesprel
