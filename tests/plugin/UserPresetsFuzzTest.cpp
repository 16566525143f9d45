// Seeded fuzzing of the user presets file: whatever the file holds, reading it never crashes, always
// answers an object, and an unreadable file is kept byte for byte in the backup.

#include "files/CheckedJson.h"
#include "plugin/UserPresets.h"

#include "../support/JsonMutator.h"

#include <gtest/gtest.h>

namespace vesprel::test
{
namespace
{

TEST (UserPresetsFuzz, AnyFileReadsAsAMapOrAsUnreadableWithItsBackup)
{
    // A fixed seed makes every failure replayable: `where` puts the seed, the round and the
    // mutation kind into each assertion message.
    constexpr juce::int64 seed = 20261213;
    constexpr int rounds = 600;

    // Only the unique path of this hidden temporary file is used, as the root of the store's
    // folder; `Cleanup` deletes that tree when the test ends, also when an ASSERT returns early.
    const juce::TemporaryFile root (juce::String(), juce::TemporaryFile::useHiddenFile);
    const struct Cleanup
    {
        const juce::File folder;
        ~Cleanup() { folder.deleteRecursively(); }
    } cleanup { root.getFile() };
    UserPresetsLocation location;
    location.folder = root.getFile().getChildFile ("Vesprel");
    ASSERT_TRUE (location.folder.createDirectory());

    // The mutator starts from a two-preset object and is given the store's byte limit, so
    // generated documents can be tested against the same bound the reader applies.
    JsonMutator mutator (
        seed, juce::JSON::parse (R"({"Pad": {"vesprel": 0.7, "mix": 0.5}, "Lune": {"vesprel": 0.2, "lowcuton": 1}})"),
        (size_t) userPresetsMaxFileBytes);

    for (int round = 0; round < rounds; ++round)
    {
        const auto document = mutator.next();
        const auto where =
            "seed " + juce::String (seed) + ", round " + juce::String (round) + " (" + document.kind + ")";

        // The backup is removed before each round, so its presence after the read reflects this
        // round alone.
        location.backupFile().deleteFile();
        ASSERT_TRUE (location.presetsFile().replaceWithData (document.bytes.data(), document.bytes.size())) << where;

        const auto map = readUserPresets (location);
        ASSERT_NE (map.getDynamicObject(), nullptr) << where << ": the answer is always an object";
        ASSERT_FALSE (map.isArray()) << where;

        // A backup after the read marks the file as judged unreadable: it must then hold exactly
        // the bytes written, and the answer must be the empty map.
        const auto backedUp = location.backupFile().existsAsFile();
        if (backedUp)
        {
            juce::MemoryBlock kept;
            ASSERT_TRUE (location.backupFile().loadFileAsData (kept)) << where;
            ASSERT_TRUE (kept.matches (document.bytes.data(), document.bytes.size()))
                << where << ": the backup is the file as read";
            ASSERT_TRUE (map.getDynamicObject()->getProperties().isEmpty())
                << where << ": an unreadable file gives the empty map";
        }

        switch (document.verdict)
        {
            case JsonMutator::Verdict::unreadable: ASSERT_TRUE (backedUp) << where; break;
            // For a readable document both sides are serialized with the same layout, so the
            // comparison covers values and key order.
            case JsonMutator::Verdict::readable:
                ASSERT_FALSE (backedUp) << where;
                ASSERT_EQ (juce::JSON::toString (map, true), juce::JSON::toString (document.value, true)) << where;
                break;
            case JsonMutator::Verdict::unknown:
                // A file left alone was an object: the shared check reads it as one too.
                if (! backedUp && ! document.bytes.empty())
                {
                    // Empty bytes are excluded because an empty file is left without a backup yet
                    // is not an object.
                    ASSERT_NE (parseCheckedJson (document.bytes.data(), document.bytes.size()).getDynamicObject(),
                               nullptr)
                        << where;
                }
                break;
        }
    }
}

} // namespace
} // namespace vesprel::test
