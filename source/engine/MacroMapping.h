#pragma once

namespace vesprel
{

/** What the big knob sets on the spectral and decoherence nodes at one position. */
struct MacroValues
{
    float hpssMix, tonalK, tonalTop, tonalMix, d1Time, d1Rise, d1Hop, d1Mix, d2Mix;
};

/** The trajectory of the big knob: from the untouched signal at 0, through the separated and
    masked signal, to ever longer decoherence, and above 0.75 into a second, longer one.
    Piecewise linear between these breakpoints. */
struct MacroBreakpoint
{
    float vesprel;
    MacroValues values;
};

inline constexpr MacroBreakpoint macroTable[] = {
    //  vesprel   hpss mix  k    top    tonal mix  D1 t   rise  hop   D1 mix  D2 mix
    { 0.0f, { 0.0f, 1.0f, 18.0f, 0.0f, 0.35f, 0.5f, 0.5f, 0.0f, 0.0f } },
    { 0.05f, { 1.0f, 1.0f, 18.0f, 1.0f, 0.35f, 0.5f, 0.5f, 1.0f, 0.0f } },
    { 0.1f, { 1.0f, 1.0f, 18.0f, 1.0f, 0.7f, 0.5f, 0.5f, 1.0f, 0.0f } },
    { 0.25f, { 1.0f, 1.0f, 18.0f, 1.0f, 1.4f, 0.5f, 0.5f, 1.0f, 0.0f } },
    { 0.5f, { 1.0f, 2.0f, 18.0f, 1.0f, 2.8f, 0.3f, 0.5f, 1.0f, 0.0f } },
    { 0.75f, { 1.0f, 2.0f, 18.0f, 1.0f, 5.6f, 0.3f, 1.0f, 1.0f, 0.0f } },
    { 1.0f, { 1.0f, 3.0f, 12.0f, 1.0f, 5.6f, 0.3f, 1.0f, 1.0f, 1.0f } },
};

/** A change of the smoothed knob smaller than this sends nothing to the nodes. */
inline constexpr float macroResendThreshold = 0.0001f;

/** The node values at knob position x (clamped to [0, 1]). Pure. */
MacroValues interpolateMacro (float x) noexcept;

} // namespace vesprel
