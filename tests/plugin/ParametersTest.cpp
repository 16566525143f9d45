/*
 * Checks the processor's parameter layout against a fixed table: ids, names, types, ranges, skews,
 * defaults and host order. It also checks that the first eight parameters are the learn slots and
 * that the last is bypass. A processor created inside a wrapper shows the "Init" preset, while a
 * bare one keeps the layout's defaults. The processor's fixed answers to the host are checked as
 * well.
 */
#include "ProcessorFixture.h"

#include "plugin/Parameters.h"

using namespace vesprel;
using namespace vesprel::test;

namespace
{
// Which JUCE parameter class a row must be: float, bool or choice.
enum class Kind
{
    floating,
    toggle,
    choice
};

struct ParameterRow
{
    const char* id;
    const char* name;
    Kind kind;
    // Ranges and defaults are in the parameter's own units. `interval` is checked only for float
    // rows.
    float start, end, interval, skew, defaultValue;
    juce::StringArray choices;
};

// The table in the order the host sees the parameters. It is built once and returned by reference.
const std::vector<ParameterRow>& expectedLayout()
{
    static const std::vector<ParameterRow> rows {
        { "vesprel", "Vesprel", Kind::floating, 0.0f, 1.0f, 0.001f, 1.0f, 0.5f, {} },
        { "mix", "Mix", Kind::floating, 0.0f, 1.0f, 0.001f, 1.0f, 1.0f, {} },
        { "pulsation", "Pulsation", Kind::floating, 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, {} },
        { "shimmer", "Shimmer", Kind::floating, 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, {} },
        { "lowcuthz", "Low cut", Kind::floating, 20.0f, 400.0f, 0.01f, 0.55912906f, 130.0f, {} },
        { "highcuthz", "High cut", Kind::floating, 1500.0f, 20000.0f, 0.01f, 0.52979422f, 6500.0f, {} },
        { "lowcuton", "Low cut on", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, {} },
        { "highcuton", "High cut on", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, {} },
        { "latence", "Latency", Kind::choice, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, { "Normal", "Short" } },
        { "fondu", "Crossfade", Kind::choice, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, { "Continuous", "Short" } },
        { "depart", "Start", Kind::choice, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, { "Fade", "Full" } },
        { "bypass", "Bypass", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, {} },
    };
    return rows;
}
} // namespace

TEST (Parameters, LayoutMatchesTheTableInHostOrder)
{
    juceEnvironment();
    // Outside a wrapper no preset is applied, so the current values equal the layout's defaults.
    VesprelProcessor p; // outside a wrapper: the layout's own defaults
    auto& params = p.getParameters();
    const auto& rows = expectedLayout();
    ASSERT_EQ (params.size(), (int) rows.size());

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.id);
        // Every parameter must be ranged, so it has an id, a range and a conversion.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[(int) i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->getName (100), row.name);
        // Every parameter carries version hint 1.
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_TRUE (ranged->getLabel().isEmpty());
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.start);
        EXPECT_FLOAT_EQ (range.end, row.end);
        EXPECT_NEAR (range.skew, row.skew, 1.0e-7f);
        // The stored default is normalised, so it is converted back to the parameter's own units
        // before the comparison.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (parameterValue (p, row.id), row.defaultValue);

        switch (row.kind)
        {
            case Kind::floating:
                ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (ranged), nullptr);
                EXPECT_FLOAT_EQ (range.interval, row.interval);
                break;
            case Kind::toggle: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr); break;
            case Kind::choice:
                auto* c = dynamic_cast<juce::AudioParameterChoice*> (ranged);
                ASSERT_NE (c, nullptr);
                EXPECT_EQ (c->choices, row.choices);
                break;
        }
    }
}

TEST (Parameters, SkewedCutoffsPutTheirUsualValueAtTheMiddle)
{
    juceEnvironment();
    VesprelProcessor p;
    EXPECT_NEAR (p.getParameterTree().getParameter ("lowcuthz")->convertFrom0to1 (0.5f), 130.0f, 0.01f);
    // The looser 0.05 tolerance goes with the high cut's much wider range.
    EXPECT_NEAR (p.getParameterTree().getParameter ("highcuthz")->convertFrom0to1 (0.5f), 6500.0f, 0.05f);
}

TEST (Parameters, PresetParametersAreTheEightLearnSlotsInOrder)
{
    juceEnvironment();
    VesprelProcessor p;
    const char* expected[] = { "vesprel",  "mix",      "pulsation", "shimmer",
                               "lowcuthz", "lowcuton", "highcuthz", "highcuton" };
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ (p.getPresetParameters()[i]->getParameterID(), expected[i]);
    // Bypass must be the very object the tree holds under "bypass".
    EXPECT_EQ (p.getBypassParameter(), p.getParameterTree().getParameter ("bypass"));
}

TEST (Parameters, FreshProcessorInAWrapperShowsTheInitPreset)
{
    struct Expect
    {
        const char* id;
        float value;
    };
    // "Init" values differ from the layout's defaults; for example, vesprel is 0.7 here and 0.5 in
    // the layout.
    const Expect init[] = { { "vesprel", 0.7f },      { "pulsation", 0.5f }, { "shimmer", 0.0f },
                            { "mix", 1.0f },          { "lowcuton", 1.0f },  { "lowcuthz", 130.0f },
                            { "highcuthz", 6500.0f }, { "highcuton", 0.0f } };

    // Each of the three wrapper types must apply the same preset.
    for (auto type : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_LV2,
                       juce::AudioProcessor::wrapperType_Standalone })
    {
        auto p = makeProcessorInWrapper (type);
        for (const auto& e : init)
            EXPECT_NEAR (parameterValue (*p, e.id), e.value, 1.0e-4f) << e.id << " wrapper " << (int) type;
        EXPECT_EQ (p->getParameterTree().state.getProperty ("presetName").toString(), "Init");
    }

    // Outside a wrapper (tools, tests) the layout's defaults stay, and the name is still "Init".
    VesprelProcessor bare;
    EXPECT_FLOAT_EQ (parameterValue (bare, "vesprel"), 0.5f);
    EXPECT_EQ (bare.getParameterTree().state.getProperty ("presetName").toString(), "Init");
}

TEST (Parameters, FixedAnswersOfTheProcessor)
{
    juceEnvironment();
    VesprelProcessor p;
    EXPECT_EQ (p.getName(), "Vesprel");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 20.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // There is only one program, so any index, 3 included, gets the plug-in's name.
    EXPECT_EQ (p.getProgramName (3), "Vesprel");
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
}
