/*
 * Checks the factory preset set: eight presets in a fixed order, each holding the same eight keys
 * in the same order, every value stored as a double. Every preset shares the same cut-filter
 * settings, and the four sound values equal the float table widened to double. Each call also
 * returns a new object with equal content, so editing one leaves the other unchanged.
 */
#include "ProcessorFixture.h"

#include "plugin/FactoryPresets.h"

using namespace vesprel;

TEST (FactoryPresets, EightPresetsInOrderWithAllKeysAsDoubles)
{
    const auto set = buildFactoryPresets();
    auto* obj = set.getDynamicObject();
    // The lines below dereference obj, so a null must end the test here.
    ASSERT_NE (obj, nullptr);

    const char* names[] = { "Init", "Pad", "Wings", "Halo", "Breathing", "Octave", "Distant", "Trace" };
    const char* keys[] = { "vesprel", "pulsation", "shimmer", "mix", "lowcuthz", "lowcuton", "highcuthz", "highcuton" };
    const auto& props = obj->getProperties();
    // Names and keys are compared by index, so the order in which they were inserted is part of
    // what is checked.
    ASSERT_EQ (props.size(), 8);

    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (props.getName (i).toString(), names[i]);
        const auto& preset = props.getValueAt (i);
        auto& values = preset.getDynamicObject()->getProperties();
        ASSERT_EQ (values.size(), 8) << names[i];
        for (int k = 0; k < 8; ++k)
        {
            EXPECT_EQ (values.getName (k).toString(), keys[k]) << names[i];
            // A value stored as an int or a bool fails here even when it is numerically equal, for
            // example lowcuton's 1.
            EXPECT_TRUE (values.getValueAt (k).isDouble()) << names[i] << "." << keys[k];
        }
        // Every preset uses the same filters: the low cut on at 130 Hz, and the high cut set to
        // 6500 Hz but off.
        EXPECT_EQ ((double) preset["lowcuthz"], 130.0);
        EXPECT_EQ ((double) preset["highcuthz"], 6500.0);
        EXPECT_EQ ((double) preset["highcuton"], 0.0);
        EXPECT_EQ ((double) preset["lowcuton"], 1.0);
    }
}

TEST (FactoryPresets, TableValuesAreTheFloatsWidened)
{
    struct Row
    {
        const char* name;
        float vesprel, pulsation, shimmer, mix;
    };
    const Row rows[] = {
        { "Init", 0.7f, 0.5f, 0.0f, 1.0f },      { "Pad", 1.0f, 0.0f, 0.0f, 1.0f },
        { "Wings", 1.0f, 0.0f, 0.0f, 0.4f },     { "Halo", 0.75f, 0.2f, 0.5f, 0.35f },
        { "Breathing", 0.9f, 1.0f, 0.0f, 1.0f }, { "Octave", 0.75f, 0.0f, 0.7f, 1.0f },
        { "Distant", 1.0f, 0.8f, 0.5f, 0.2f },   { "Trace", 0.25f, 0.0f, 0.0f, 0.5f },
    };
    const auto set = buildFactoryPresets();
    for (const auto& r : rows)
    {
        // Looks up the preset by its name. The comparisons below use exact equality, so the stored
        // doubles must be the floats widened, not decimal doubles.
        const auto p = set[r.name];
        EXPECT_EQ ((double) p["vesprel"], (double) r.vesprel) << r.name;
        EXPECT_EQ ((double) p["pulsation"], (double) r.pulsation) << r.name;
        EXPECT_EQ ((double) p["shimmer"], (double) r.shimmer) << r.name;
        EXPECT_EQ ((double) p["mix"], (double) r.mix) << r.name;
    }
    // 0.2 is the float nearest 0.2, widened: not the double 0.2.
    EXPECT_NE ((double) set["Halo"]["pulsation"], 0.2);
}

TEST (FactoryPresets, EachCallReturnsANewEqualObject)
{
    const auto a = buildFactoryPresets();
    const auto b = buildFactoryPresets();
    // Distinct objects with identical JSON. Removing Pad from a and finding it still in b shows
    // that no preset object is shared between calls.
    EXPECT_NE (a.getDynamicObject(), b.getDynamicObject());
    EXPECT_EQ (juce::JSON::toString (a), juce::JSON::toString (b));
    a.getDynamicObject()->removeProperty ("Pad");
    EXPECT_TRUE (b.hasProperty ("Pad"));
}
