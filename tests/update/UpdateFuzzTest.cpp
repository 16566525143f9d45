// Seeded fuzzing of the two JSON documents of the update service: the settings file and the
// server's answer. Whatever they hold, reading never crashes and gives the documented fallback
// (the defaults; "not a JSON object").

#include "UpdateTestSupport.h"

#include "../support/JsonMutator.h"
#include "update/VersionDocument.h"

namespace vesprel::test
{
namespace
{

// The mutator starts from a valid settings object and yields variants no larger than the settings
// size limit. Each variant is written to the settings file and loaded back. The verdict the
// mutator attaches decides what is checked: unreadable means all defaults, readable means each
// field as the parsed value holds it. Rounds with any other verdict only check that loading
// returns.
TEST_F (UpdateTest, FuzzedSettingsFilesGiveTheirFieldsOrTheDefaults)
{
    // A fixed seed makes every run produce the same documents, so a failure can be replayed from
    // the seed and round printed in each message.
    constexpr juce::int64 seed = 20261213;
    constexpr int rounds = 1500;
    JsonMutator mutator (
        seed,
        juce::JSON::parse (
            R"({"checkForUpdates": false, "lastUpdateCheck": "2025-01-02T03:04:05.678Z", "latestSeen": "1.2.0"})"),
        (size_t) maxSettingsFileBytes);

    for (int round = 0; round < rounds; ++round)
    {
        const auto document = mutator.next();
        const auto where =
            "seed " + juce::String (seed) + ", round " + juce::String (round) + " (" + document.kind + ")";
        // Written as raw bytes rather than text, so malformed encodings reach the reader
        // unchanged.
        ASSERT_TRUE (settingsFile().replaceWithData (document.bytes.data(), document.bytes.size())) << where;

        const auto settings = loadSettings();

        if (document.verdict == JsonMutator::Verdict::unreadable)
        {
            ASSERT_TRUE (settings.checkForUpdates) << where;
            ASSERT_TRUE (settings.lastUpdateCheck.isEmpty()) << where;
            ASSERT_TRUE (settings.latestSeen.isEmpty()) << where;
        }
        else if (document.verdict == JsonMutator::Verdict::readable)
        {
            const auto& v = document.value;
            // A member counts only if it is a string. Any other type, or a missing member, gives
            // an empty string, as the loader gives.
            const auto text = [&v] (const char* name)
            { return v[name].isString() ? v[name].toString() : juce::String(); };
            // A present checkForUpdates of any type is compared through juce::var's bool
            // conversion; only a missing member falls back to true.
            ASSERT_EQ (settings.checkForUpdates, v.hasProperty ("checkForUpdates") ? (bool) v["checkForUpdates"] : true)
                << where;
            ASSERT_EQ (settings.lastUpdateCheck, text ("lastUpdateCheck")) << where;
            ASSERT_EQ (settings.latestSeen, text ("latestSeen")) << where;
        }
    }
}

// Each mutated answer is read as if the running version were 1.1.1. A first set of rules holds for
// every answer; the verdict then adds stricter ones.
TEST (UpdateAnswerFuzz, FuzzedAnswersAreReadOrRefusedByTheRules)
{
    constexpr juce::int64 seed = 20261213;
    constexpr int rounds = 3000;
    const juce::String siteRoot ("https://vendor.test/");
    JsonMutator mutator (
        seed,
        juce::JSON::parse (
            R"({"version": "1.2.0", "date": "2025-03-01", "notes": "Smoother.", "download": "https://vendor.test/get/vesprel.tar.gz"})"),
        64 * 1024);

    for (int round = 0; round < rounds; ++round)
    {
        const auto document = mutator.next();
        const auto where =
            "seed " + juce::String (seed) + ", round " + juce::String (round) + " (" + document.kind + ")";

        const auto result =
            readVersionDocument (juce::MemoryBlock (document.bytes.data(), document.bytes.size()), "1.1.1", siteRoot);

        // A successful read never carries an error text, and its download address always lies
        // under the site root.
        if (result.ok)
        {
            ASSERT_TRUE (result.error.isEmpty()) << where;
            ASSERT_TRUE (result.download.startsWith (siteRoot)) << where << ": " << result.download;
        }
        else
        {
            // A refusal must use one of the four error texts the reader produces; any other text
            // fails the round.
            ASSERT_TRUE (result.error == "not a JSON object" || result.error == "empty answer"
                         || result.error.startsWith ("version unreadable: ")
                         || result.error.startsWith ("own version unreadable"))
                << where << ": " << result.error;
        }

        // An answer the mutator calls unreadable must fail with exactly this text. A readable one
        // must never get it, and there success and an empty error go together.
        if (document.verdict == JsonMutator::Verdict::unreadable)
        {
            ASSERT_FALSE (result.ok) << where;
            ASSERT_EQ (result.error, "not a JSON object") << where;
        }
        else if (document.verdict == JsonMutator::Verdict::readable)
        {
            ASSERT_NE (result.error, "not a JSON object") << where;
            ASSERT_EQ (result.ok, result.error.isEmpty()) << where;
        }
    }
}

} // namespace
} // namespace vesprel::test
