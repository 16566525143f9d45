#include "ProcessorFixture.h"

#include "RenderOptions.h"

using namespace vesprel::render;

namespace
{
juce::StringArray argsOf (std::initializer_list<const char*> a)
{
    juce::StringArray s;
    for (auto* x : a)
        s.add (x);
    return s;
}
}

TEST (RenderOptions, DefaultsAndEveryOption)
{
    auto d = parseArguments (argsOf ({ "in.wav", "out.wav" }));
    ASSERT_TRUE (d.error.isEmpty()) << d.error;
    EXPECT_EQ (d.options.preset, "Init");
    EXPECT_FALSE (d.options.tailSeconds.has_value());
    EXPECT_EQ (d.options.blockSize, 512);
    EXPECT_EQ (d.options.bits, 32);
    EXPECT_EQ (d.options.input.getFileName(), "in.wav");

    auto all = parseArguments (argsOf ({ "--preset", "Halo", "in.wav", "--set", "mix=0.3", "--set", "lowcuthz = 200",
                                         "out.wav", "--tail", "1.5", "--block", "64", "--bits", "24" }));
    ASSERT_TRUE (all.error.isEmpty()) << all.error;
    EXPECT_EQ (all.options.preset, "Halo");
    ASSERT_EQ (all.options.sets.size(), 2u);
    EXPECT_EQ (all.options.sets[1].first, "lowcuthz");
    EXPECT_EQ (all.options.sets[1].second, "200");
    EXPECT_DOUBLE_EQ (*all.options.tailSeconds, 1.5);
    EXPECT_EQ (all.options.blockSize, 64);
    EXPECT_EQ (all.options.bits, 24);
}

TEST (RenderOptions, SyntaxErrors)
{
    struct Row { std::initializer_list<const char*> args; const char* messageStart; };
    const Row rows[] = {
        { { "in.wav" }, "expected an input and an output" },
        { { "a", "b", "c" }, "expected an input and an output" },
        { { "a", "b", "--bits", "20" }, "--bits expects" },
        { { "a", "b", "--block", "0" }, "--block expects" },
        { { "a", "b", "--block", "12.5" }, "--block expects" },
        { { "a", "b", "--tail", "-1" }, "--tail expects" },
        { { "a", "b", "--tail", "soon" }, "--tail expects" },
        { { "a", "b", "--set", "mix" }, "--set expects" },
        { { "a", "b", "--set", "=3" }, "--set expects" },
        { { "a", "b", "--preset" }, "missing value after --preset" },
        { { "a", "b", "--loud" }, "unknown option: --loud" },
    };
    for (const auto& r : rows)
    {
        const auto parsed = parseArguments (argsOf (r.args));
        EXPECT_TRUE (parsed.error.startsWith (r.messageStart)) << "got: " << parsed.error;
    }
}

TEST (RenderOptions, SettingsResolveThroughTheParameterRanges)
{
    vesprel::test::juceEnvironment();
    auto parsed = parseArguments (argsOf ({ "a", "b", "--preset", "Octave", "--set", "lowcuthz=130", "--set", "latence=1",
                                            "--set", "lowcuton=0" }));
    ASSERT_TRUE (parsed.error.isEmpty());
    const auto r = resolveSettings (parsed.options, {});
    ASSERT_TRUE (r.error.isEmpty()) << r.error;
    ASSERT_EQ (r.settings.size(), 11u); // the eight preset parameters, then the three --set values

    EXPECT_EQ (r.settings[3].id, "shimmer");
    EXPECT_NEAR (r.settings[3].normalised, 0.7f, 1.0e-6f);
    EXPECT_EQ (r.settings[8].id, "lowcuthz");
    EXPECT_NEAR (r.settings[8].normalised, 0.5f, 1.0e-4f); // 130 Hz sits at the middle
    EXPECT_EQ (r.settings[9].index, 8);                    // latence is the ninth parameter
    EXPECT_FLOAT_EQ (r.settings[9].normalised, 1.0f);
    EXPECT_FLOAT_EQ (r.settings[10].normalised, 0.0f);

    // A user preset is found when no factory preset has the name; missing keys take defaults.
    auto user = juce::JSON::parse (R"({"Soft": {"vesprel": 0.2}})");
    parsed.options.preset = "Soft";
    parsed.options.sets.clear();
    const auto u = resolveSettings (parsed.options, user);
    ASSERT_TRUE (u.error.isEmpty()) << u.error;
    EXPECT_NEAR (u.settings[0].normalised, 0.2f, 1.0e-6f);
    EXPECT_FLOAT_EQ (u.settings[1].normalised, 1.0f); // mix default

    // A user "preset" that is not an object is no preset.
    parsed.options.preset = "List";
    EXPECT_TRUE (resolveSettings (parsed.options, juce::JSON::parse (R"({"List": [0.2, 1]})")).error.startsWith ("unknown preset"));
}

TEST (RenderOptions, SettingErrors)
{
    vesprel::test::juceEnvironment();
    struct Row { const char* preset; const char* set; const char* messageStart; };
    const Row rows[] = {
        { "Nothing", nullptr, "unknown preset: Nothing" },
        { "init", nullptr, "unknown preset: init" },
        { "Init", "volume=1", "unknown parameter: volume" },
        { "Init", "mix=loud", "value for mix is not a number: loud" },
        { "Init", "mix=0.5x", "value for mix is not a number" },
        { "Init", "mix=1.5", "value for mix is out of range" },
        { "Init", "lowcuthz=10", "value for lowcuthz is out of range" },
        { "Init", "latence=2", "value for latence is out of range" },
        { "Init", "bypass=0.5", "value for bypass is out of range" },
        { "Init", "mix=nan", "value for mix is not a number" },
    };
    for (const auto& r : rows)
    {
        RenderOptions o;
        o.preset = r.preset;
        if (r.set != nullptr)
        {
            const juce::String s (r.set);
            o.sets.emplace_back (s.upToFirstOccurrenceOf ("=", false, false), s.fromFirstOccurrenceOf ("=", false, false));
        }
        const auto resolved = resolveSettings (o, {});
        EXPECT_TRUE (resolved.error.startsWith (r.messageStart)) << "got: " << resolved.error;
    }
}
