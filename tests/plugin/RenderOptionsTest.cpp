/*
 * Tests the command-line renderer's option handling. parseArguments turns an argument list into
 * options or an error. planJobs turns those options into one job per input, each with its output
 * file, format and bit depth, or with its own error. presetNames lists the presets that can be
 * selected, given a parsed user-preset object, and resolveSettings maps the chosen preset and the
 * --set pairs to parameter ids, indices and normalised values. Errors are checked by message
 * prefix, so wording after the prefix may change without breaking a test.
 */
#include "ProcessorFixture.h"

#include "RenderOptions.h"

using namespace vesprel::render;

namespace
{
// Builds the juce::StringArray that parseArguments takes from string literals, keeping their
// order; no program name is added, so the first element is already an argument.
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
    // Two positional arguments and nothing else: every other option keeps its default, and the
    // first positional becomes the input.
    auto d = parseArguments (argsOf ({ "in.wav", "out.wav" }));
    ASSERT_TRUE (d.error.isEmpty()) << d.error;
    EXPECT_EQ (d.options.preset, "Init");
    EXPECT_FALSE (d.options.tailSeconds.has_value());
    EXPECT_EQ (d.options.blockSize, 512);
    EXPECT_EQ (d.options.bits, 32);
    EXPECT_EQ (d.options.input.getFileName(), "in.wav");

    // Options may sit before, between and after the positionals, and --set may repeat with each
    // pair kept in order; spaces around the key and value are trimmed, so "lowcuthz = 200" gives
    // key lowcuthz and value 200.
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
    // Each row pairs an argument list with the start of the expected error; only the prefix is
    // compared.
    struct Row
    {
        std::initializer_list<const char*> args;
        const char* messageStart;
    };
    // --bits 20 is refused while 16, 24 and 32 pass elsewhere, --block needs a positive whole
    // number, --tail needs non-negative seconds or auto, and --set needs a key before the equals
    // sign. Flac with 32 bits is refused here only when --format flac is given; a .flac output
    // with --bits 32 parses and is refused later by planJobs.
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
        { { "a", "b", "--tail", "later" }, "--tail expects auto or seconds" },
        { { "a", "b", "--jobs", "0" }, "--jobs expects" },
        { { "a", "b", "--jobs", "1.5" }, "--jobs expects" },
        { { "a", "b", "--format", "mp3" }, "--format expects wav or flac" },
        { { "a", "b", "--format", "flac", "--bits", "32" }, "--bits 32 is floating point" },
        { { "--out-dir", "d" }, "expected at least one input with --out-dir" },
        { { "a", "--out-dir" }, "missing value after --out-dir" },
    };
    for (const auto& r : rows)
    {
        const auto parsed = parseArguments (argsOf (r.args));
        EXPECT_TRUE (parsed.error.startsWith (r.messageStart)) << "got: " << parsed.error;
    }
}

TEST (RenderOptions, BatchFormatsAndOtherRequests)
{
    // With --out-dir every positional is an input, wherever it sits relative to the option; the
    // format name matches regardless of case, and --tail auto leaves tailSeconds empty.
    auto batch = parseArguments (argsOf ({ "x.wav", "--out-dir", "rendered", "y.aiff", "--jobs", "3", "--format",
                                           "FLAC", "--tail", "auto", "--quiet" }));
    ASSERT_TRUE (batch.error.isEmpty()) << batch.error;
    const auto& o = batch.options;
    ASSERT_EQ (o.inputs.size(), 2);
    EXPECT_EQ (o.inputs[1].getFileName(), "y.aiff");
    EXPECT_EQ (o.outDir.getFileName(), "rendered");
    EXPECT_EQ (o.jobs, 3);
    EXPECT_EQ (o.format, OutputFormat::flac);
    EXPECT_EQ (o.bits, 24); // FLAC's default
    EXPECT_FALSE (o.tailSeconds.has_value());
    EXPECT_TRUE (o.quiet);

    // --tail auto after a number goes back to the automatic tail.
    EXPECT_FALSE (
        parseArguments (argsOf ({ "a", "b", "--tail", "3", "--tail", "auto" })).options.tailSeconds.has_value());

    // Requests that need no files parse without an input or output; --list-presets also leaves the
    // error empty.
    EXPECT_TRUE (parseArguments (argsOf ({ "--version" })).versionRequested);
    const auto list = parseArguments (argsOf ({ "--list-presets" }));
    EXPECT_TRUE (list.listPresetsRequested && list.error.isEmpty()) << list.error;
}

TEST (RenderOptions, JobsNameTheirOutputsAndRefuseWhatCannotBeWritten)
{
    // Inputs and output directories are compared as files resolved against the current working
    // directory, since the arguments are relative.
    const auto here = juce::File::getCurrentWorkingDirectory();
    struct Row
    {
        std::initializer_list<const char*> args;
        // format and bits are checked only for rows whose job is expected to succeed.
        std::vector<const char*> outputs; // file names, or "!" + the start of the job's error
        OutputFormat format;
        int bits;
    };
    // Single-file rows take the format from the output extension regardless of case (.WAV, .wave),
    // and FLAC defaults to 24 bits. A --format that disagrees with a known extension is a job
    // error, while an unknown extension with --format flac is accepted. Batch rows name each
    // output after its input's base name with the chosen format's extension, so two.flac becomes
    // two.wav under the default format.
    const Row rows[] = {
        { { "in.aiff", "out.WAV" }, { "out.WAV" }, OutputFormat::wav, 32 },
        { { "in.aiff", "out.wave", "--bits", "16" }, { "out.wave" }, OutputFormat::wav, 16 },
        { { "in.ogg", "out.flac" }, { "out.flac" }, OutputFormat::flac, 24 },
        { { "in.ogg", "out.flac", "--bits", "16" }, { "out.flac" }, OutputFormat::flac, 16 },
        { { "in.ogg", "out.raw", "--format", "flac" }, { "out.raw" }, OutputFormat::flac, 24 },
        { { "in.wav", "out.mp3" }, { "!cannot tell the output format" }, OutputFormat::wav, 32 },
        { { "in.wav", "out.flac", "--bits", "32" }, { "!FLAC output takes 16 or 24 bits" }, OutputFormat::flac, 32 },
        { { "in.wav", "out.wav", "--format", "flac" },
          { "!the output's extension does not match" },
          OutputFormat::flac,
          24 },
        { { "a/one.wav", "b/two.flac", "--out-dir", "o" }, { "one.wav", "two.wav" }, OutputFormat::wav, 32 },
        { { "a/one.wav", "b/two.flac", "--out-dir", "o", "--format", "flac", "--bits", "16" },
          { "one.flac", "two.flac" },
          OutputFormat::flac,
          16 },
        // Two inputs with one base name would write one file: both are refused, the third goes on.
        { { "a/x.wav", "b/x.aiff", "c/y.wav", "--out-dir", "o" },
          { "!another input of this batch", "!another input of this batch", "y.wav" },
          OutputFormat::wav,
          32 },
        // A batch never replaces one of its inputs.
        { { "o/x.wav", "--out-dir", "o" }, { "!the output would replace an input" }, OutputFormat::wav, 32 },
    };
    for (const auto& r : rows)
    {
        const auto parsed = parseArguments (argsOf (r.args));
        ASSERT_TRUE (parsed.error.isEmpty()) << parsed.error;
        // Every row parses; refusals come back from planJobs as per-job errors, one job per input,
        // so a refused job does not stop the others.
        const auto jobs = planJobs (parsed.options);
        ASSERT_EQ (jobs.size(), r.outputs.size());
        for (size_t i = 0; i < jobs.size(); ++i)
        {
            const juce::String expected (r.outputs[i]);
            // A leading "!" marks an expected error prefix, and it is stripped before comparing.
            if (expected.startsWith ("!"))
            {
                EXPECT_TRUE (jobs[i].error.startsWith (expected.substring (1))) << "got: " << jobs[i].error;
                continue;
            }
            EXPECT_TRUE (jobs[i].error.isEmpty()) << jobs[i].error;
            EXPECT_EQ (jobs[i].output.getFileName(), expected);
            EXPECT_EQ (jobs[i].format, r.format);
            EXPECT_EQ (jobs[i].bits, r.bits);
            // Every row lists its inputs first, so the i-th argument is the i-th job's input,
            // resolved against the working directory.
            EXPECT_EQ (jobs[i].input, here.getChildFile (*(r.args.begin() + (std::ptrdiff_t) i)));
            // Only batch rows set an output directory, and all of them use "o".
            if (parsed.options.outDir != juce::File())
            {
                EXPECT_EQ (jobs[i].output.getParentDirectory(), here.getChildFile ("o"));
            }
        }
    }
}

TEST (RenderOptions, PresetNamesFactoryFirstThenTheUsersReachableOnes)
{
    // Halo collides with a factory name and List maps to an array, so only Mine and Zed of the
    // four user entries are kept, after the eight factory names: 8 + 2 = 10.
    const auto names =
        presetNames (juce::JSON::parse (R"({"Mine": {"mix": 0.2}, "Halo": {"mix": 0.1}, "List": [1], "Zed": {}})"));
    ASSERT_EQ (names.size(), 10);
    EXPECT_EQ (names[0], "Init");
    EXPECT_EQ (names[7], "Trace");
    EXPECT_EQ (names[8], "Mine"); // a user preset named like a factory one, or not an object, cannot be picked
    EXPECT_EQ (names[9], "Zed");
}

TEST (RenderOptions, SettingsResolveThroughTheParameterRanges)
{
    vesprel::test::juceEnvironment();
    // Octave's eight preset parameters come first, then one entry per --set in argument order,
    // even when a --set names a parameter the preset already covers, as lowcuthz does here.
    auto parsed = parseArguments (argsOf (
        { "a", "b", "--preset", "Octave", "--set", "lowcuthz=130", "--set", "latence=1", "--set", "lowcuton=0" }));
    ASSERT_TRUE (parsed.error.isEmpty());
    const auto r = resolveSettings (parsed.options, {});
    ASSERT_TRUE (r.error.isEmpty()) << r.error;
    ASSERT_EQ (r.settings.size(), 11u); // the eight preset parameters, then the three --set values

    EXPECT_EQ (r.settings[3].id, "shimmer");
    // Entries carry normalised values: lowcuthz=130 maps to 0.5, and latence=1 and lowcuton=0 map
    // to the ends of their ranges.
    EXPECT_NEAR (r.settings[3].normalised, 0.7f, 1.0e-6f);
    EXPECT_EQ (r.settings[8].id, "lowcuthz");
    EXPECT_NEAR (r.settings[8].normalised, 0.5f, 1.0e-4f); // 130 Hz sits at the middle
    EXPECT_EQ (r.settings[9].index, 8);                    // latence is the ninth parameter
    EXPECT_FLOAT_EQ (r.settings[9].normalised, 1.0f);
    EXPECT_FLOAT_EQ (r.settings[10].normalised, 0.0f);

    // A user preset is found when no factory preset has the name; missing keys take defaults.
    auto user = juce::JSON::parse (R"({"Soft": {"vesprel": 0.2}})");
    // Reuses the parsed options with a user preset name and no --set, so only the preset's values
    // are resolved: vesprel 0.2 from the JSON, and the other parameters at their defaults.
    parsed.options.preset = "Soft";
    parsed.options.sets.clear();
    const auto u = resolveSettings (parsed.options, user);
    ASSERT_TRUE (u.error.isEmpty()) << u.error;
    EXPECT_NEAR (u.settings[0].normalised, 0.2f, 1.0e-6f);
    EXPECT_FLOAT_EQ (u.settings[1].normalised, 1.0f); // mix default

    // A user "preset" that is not an object is no preset.
    parsed.options.preset = "List";
    EXPECT_TRUE (resolveSettings (parsed.options, juce::JSON::parse (R"({"List": [0.2, 1]})"))
                     .error.startsWith ("unknown preset"));
}

TEST (RenderOptions, SettingErrors)
{
    vesprel::test::juceEnvironment();
    struct Row
    {
        const char* preset;
        const char* set;
        const char* messageStart;
    };
    // "init" fails although Init exists, so preset names match with case. Values must parse
    // completely as finite numbers, which is why 0.5x and nan fail, and must fall inside the
    // parameter's range: 1.5 is too high for mix and 10 Hz is too low for lowcuthz.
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
        // The --set pair is split at the first equals sign here, so resolveSettings is tested
        // without going through parseArguments.
        if (r.set != nullptr)
        {
            const juce::String s (r.set);
            o.sets.emplace_back (s.upToFirstOccurrenceOf ("=", false, false),
                                 s.fromFirstOccurrenceOf ("=", false, false));
        }
        const auto resolved = resolveSettings (o, {});
        EXPECT_TRUE (resolved.error.startsWith (r.messageStart)) << "got: " << resolved.error;
    }
}
