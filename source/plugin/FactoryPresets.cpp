/*
 * Builds a new object that maps each factory preset's name to its values, read from a fixed table.
 * The four macros and the low-cut switch vary per preset. Both cut-off frequencies and the
 * disabled high cut are shared constants. Every value is stored as a double, and each switch is
 * stored as 1.0 or 0.0.
 */
#include "FactoryPresets.h"

namespace vesprel
{

namespace
{
struct FactoryPreset
{
    const char* name;
    float vesprel, pulsation, shimmer, mix;
    bool lowCutOn;
};

// The table order becomes the property order of the result. A repeated name would replace the
// earlier entry in place, so names must stay distinct.
constexpr FactoryPreset factoryPresets[] = {
    { "Init", 0.7f, 0.5f, 0.0f, 1.0f, true },      { "Pad", 1.0f, 0.0f, 0.0f, 1.0f, true },
    { "Wings", 1.0f, 0.0f, 0.0f, 0.4f, true },     { "Halo", 0.75f, 0.2f, 0.5f, 0.35f, true },
    { "Breathing", 0.9f, 1.0f, 0.0f, 1.0f, true }, { "Octave", 0.75f, 0.0f, 0.7f, 1.0f, true },
    { "Distant", 1.0f, 0.8f, 0.5f, 0.2f, true },   { "Trace", 0.25f, 0.0f, 0.0f, 0.5f, true },
};

// Every factory preset leaves the filters at their usual frequencies with the high cut off.
constexpr double factoryLowCutHz = 130.0;
constexpr double factoryHighCutHz = 6500.0;
}

juce::var buildFactoryPresets()
{
    auto* all = new juce::DynamicObject();
    // Wrapping the object in a var straight away gives the var ownership of it. The var is what
    // gets returned.
    juce::var result (all);

    for (const auto& p : factoryPresets)
    {
        auto* values = new juce::DynamicObject();
        values->setProperty ("vesprel", (double) p.vesprel);
        values->setProperty ("pulsation", (double) p.pulsation);
        values->setProperty ("shimmer", (double) p.shimmer);
        values->setProperty ("mix", (double) p.mix);
        values->setProperty ("lowcuthz", factoryLowCutHz);
        values->setProperty ("lowcuton", p.lowCutOn ? 1.0 : 0.0);
        values->setProperty ("highcuthz", factoryHighCutHz);
        // The high cut is off in every factory preset, whatever its frequency.
        values->setProperty ("highcuton", 0.0);
        all->setProperty (p.name, juce::var (values));
    }

    return result;
}

} // namespace vesprel
