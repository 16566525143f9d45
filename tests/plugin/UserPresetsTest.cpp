// The user presets store: reading, writing, migration, backups, limits, names, and concurrent or
// interrupted writers (other processes are this test binary started again in a child mode).
#include "plugin/UserPresets.h"
#include "files/UserDataFolder.h"

#include "AllocationTrap.h"
#include "JucePrinters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The parent's environment, copied by startChild into each child process it spawns.
extern char** environ;

namespace vesprel::test
{
namespace
{
// Tells a relaunched test binary which child command to run: startChild sets it and
// UserPresetsChild.DISABLED_Run reads and splits it.
constexpr const char* childModeVariable = "VESPREL_TEST_PRESETS_CHILD";

juce::var parse (const juce::String& json)
{
    return juce::JSON::parse (json);
}

// Builds one preset's values, e.g. values (0.4) gives {"vesprel": 0.4, "mix": 1.0}; the rewrite
// child stores its preset count n as "vesprel", which isWholeRewrite reads back.
juce::var values (double vesprel, double mix = 1.0)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("vesprel", vesprel);
    o->setProperty ("mix", mix);
    return juce::var (o);
}

// Property names in stored order; a var without a DynamicObject gives an empty array, so any
// non-object compares equal to an empty map in these tests.
juce::StringArray keys (const juce::var& map)
{
    juce::StringArray k;
    if (auto* o = map.getDynamicObject())
        for (const auto& p : o->getProperties())
            k.add (p.name.toString());
    return k;
}

/** A fresh folder per test, which is also what VESPREL_USER_DATA_DIR names. */
struct UserPresetsFixture : ::testing::Test
{
    // Only the unique path is used: SetUp makes a directory there and TearDown removes it with
    // everything under it.
    juce::TemporaryFile root { "", juce::TemporaryFile::useHiddenFile };
    UserPresetsLocation location;

    void SetUp() override
    {
        root.getFile().createDirectory();
        // The store sits two levels down, so neither Quellmark nor Vesprel exists until something
        // creates them; the failed-write test relies on that by putting a file where Quellmark
        // belongs.
        location.folder = root.getFile().getChildFile ("Quellmark").getChildFile ("Vesprel");
        ::setenv ("VESPREL_USER_DATA_DIR", location.folder.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override { root.getFile().deleteRecursively(); }

    juce::File file() const { return location.presetsFile(); }
    juce::File backup() const { return location.backupFile(); }

    // Parent folders are created first; the ASSERT here only leaves this helper, so the calling
    // test carries on.
    void writeRaw (const juce::File& f, const juce::String& text) const
    {
        f.getParentDirectory().createDirectory();
        ASSERT_TRUE (f.replaceWithText (text));
    }
};

using UserPresets = UserPresetsFixture;

// The default location must resolve through VESPREL_USER_DATA_DIR, which SetUp points at this
// fixture's folder; the read without a location proves the same.
TEST_F (UserPresets, TheDefaultLocationIsTheUserDataFolder)
{
    EXPECT_EQ (defaultUserPresetsLocation().folder, location.folder);
    EXPECT_EQ (defaultUserPresetsLocation().presetsFile().getFileName(), "UserPresets.json");
    writeRaw (file(), R"({"A": {"mix": 0.5}})");
    EXPECT_EQ (keys (readUserPresets()), juce::StringArray ({ "A" }));
}

// Reading with no file must not create the folder as a side effect.
TEST_F (UserPresets, NoFileGivesAnEmptyMapAndCreatesNothing)
{
    const auto map = readUserPresets (location);
    EXPECT_TRUE (map.isObject());
    EXPECT_TRUE (keys (map).isEmpty());
    EXPECT_FALSE (location.folder.exists());
}

// The first read copies the legacy file into the store and leaves the original; changing the
// legacy file afterwards shows later reads use only the copy.
TEST_F (UserPresets, AnEarlierReleasesFileIsCopiedOnceAndKept)
{
    location.legacyFile = root.getFile().getChildFile ("Legacy").getChildFile ("UserPresets.json");
    writeRaw (location.legacyFile, R"({"Old": {"vesprel": 0.25}, "Older": {"mix": 0.5}})");

    EXPECT_EQ (keys (readUserPresets (location)), juce::StringArray ({ "Old", "Older" }));
    EXPECT_TRUE (file().existsAsFile());
    EXPECT_TRUE (location.legacyFile.existsAsFile());

    // Later reads use the copy.
    writeRaw (location.legacyFile, R"({"Changed": {}})");
    EXPECT_EQ (keys (readUserPresets (location)), juce::StringArray ({ "Old", "Older" }));
}

TEST_F (UserPresets, WhenTheMigrationCopyFailsTheEarlierFileIsReadInPlace)
{
    location.legacyFile = root.getFile().getChildFile ("Legacy").getChildFile ("UserPresets.json");
    writeRaw (location.legacyFile, R"({"Old": {"vesprel": 0.25}})");
    // A folder where the file should be, and not an empty one: nothing can replace it.
    writeRaw (file().getChildFile ("inside"), "x");

    // Because the copy cannot replace a non-empty directory, the read falls back to the legacy
    // content and the directory stays where it is.
    EXPECT_EQ (keys (readUserPresets (location)), juce::StringArray ({ "Old" }));
    EXPECT_TRUE (file().isDirectory());
}

TEST_F (UserPresets, ContentThatIsNotAnObjectGivesAnEmptyMapAndIsBackedUpWhenNotEmpty)
{
    struct Row
    {
        const char* content;
        bool backedUp;
    };
    // Empty content is the one unreadable case left without a backup; every other row is kept byte
    // for byte, and the presets file itself is untouched.
    const Row rows[] = { { "[1, 2]", true },   { "\"text\"", true }, { "", false },
                         { "{\"a\": ", true }, { "null", true },     { "42", true } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.content);
        // Cleared on each row, or a backup left by an earlier row would satisfy this row's check.
        backup().deleteFile();
        writeRaw (file(), r.content);

        const auto map = readUserPresets (location);
        EXPECT_TRUE (map.isObject());
        EXPECT_TRUE (keys (map).isEmpty());
        EXPECT_EQ (backup().existsAsFile(), r.backedUp);
        if (r.backedUp)
        {
            EXPECT_EQ (backup().loadFileAsString(), r.content);
        }
        EXPECT_EQ (file().loadFileAsString(), r.content) << "the unreadable file stays until the next write";
    }
}

TEST_F (UserPresets, HostileContentIsUnreadableBackedUpAndReplacedByTheNextSave)
{
    // deep (d) wraps d opening and d closing brackets in one object, e.g. deep (2) is {"a":[[]]},
    // so its nesting is d + 1 levels.
    const auto deep = [] (int depth)
    { return std::string (R"({"a":)") + std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']') + "}"; };
    struct Row
    {
        const char* what;
        std::string bytes;
    };
    // deep (64) nests 65 levels and is refused, while the file written after the loop (two objects
    // over 62 arrays, 64 levels) is read. The NUL row gives its length, 9 + 1 + 9 = 19, because a
    // char pointer alone would stop at the NUL.
    const Row rows[] = {
        { "nested two million deep, under the size limit", deep (2000000) },
        { "nested one level too deep", deep (64) },
        { "malformed UTF-8 in a name", "{\"A\": {\"mix\": 0.5}, \"B\xC3\": {}}" },
        { "overlong encoding", "{\"\xC0\xA2\": {\"mix\": 0.5}}" },
        { "NUL byte", std::string ("{\"A\": {}}\0{\"B\": {}}", 19) },
    };
    // deep (2000000) is 5 + 4,000,000 + 1 = 4,000,006 bytes, below 4,194,304, so it is refused for
    // its depth, not its size.
    ASSERT_LT (rows[0].bytes.size(), (size_t) userPresetsMaxFileBytes);

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        backup().deleteFile();
        location.folder.createDirectory();
        // Raw bytes, because a juce::String would alter the NUL and invalid UTF-8 sequences.
        ASSERT_TRUE (file().replaceWithData (r.bytes.data(), r.bytes.size()));

        const auto map = readUserPresets (location);
        EXPECT_TRUE (map.isObject());
        EXPECT_TRUE (keys (map).isEmpty());

        juce::MemoryBlock kept;
        ASSERT_TRUE (backup().loadFileAsData (kept));
        EXPECT_TRUE (kept.matches (r.bytes.data(), r.bytes.size()));

        // A save after an unreadable file starts from an empty map, so only "New" is left.
        EXPECT_EQ (keys (saveUserPreset ("New", values (0.4), location)), juce::StringArray ({ "New" }));
    }

    // One level less than refused is read.
    writeRaw (file(), R"({"Deep": {"x": )" + juce::String::repeatedString ("[", 62)
                          + juce::String::repeatedString ("]", 62) + "}}");
    EXPECT_EQ (keys (readUserPresets (location)), juce::StringArray ({ "Deep" }));
}

TEST_F (UserPresets, AFileOfExactlyTheLimitIsReadAndOneByteMoreIsIgnoredWithALine)
{
    auto fileOfSize = [this] (juce::int64 size)
    {
        // The padding string brings the file to exactly `size` bytes: the head is 32 characters
        // and the tail 2, so 4194304 takes 4194270 x's, all ASCII so characters equal bytes.
        const juce::String head = R"({"A": {"mix": 0.5}, "padding": ")";
        const juce::String tail = "\"}";
        writeRaw (file(),
                  head + juce::String::repeatedString ("x", (int) (size - head.length() - tail.length())) + tail);
        return file().getSize();
    };

    ASSERT_EQ (fileOfSize (4194304), 4194304);
    testing::internal::CaptureStderr();
    EXPECT_EQ (keys (readUserPresets (location)), juce::StringArray ({ "A", "padding" }));
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");

    // One byte over the limit is ignored with a single stderr line and no backup, unlike
    // unreadable content; a later save does back it up (SavingAfterAnUnreadableFile...).
    ASSERT_EQ (fileOfSize (4194305), 4194305);
    testing::internal::CaptureStderr();
    EXPECT_TRUE (keys (readUserPresets (location)).isEmpty());
    EXPECT_EQ (testing::internal::GetCapturedStderr(),
               "[Vesprel] " + file().getFullPathName().toStdString() + " ignore : 4194305 octets\n");
    EXPECT_EQ (file().getSize(), 4194305) << "the file is left alone";
    EXPECT_FALSE (backup().exists());
}

TEST_F (UserPresets, WritingUsesTheMultiLineLayoutWithCrLfAndKeepsKeyOrder)
{
    // Keys are deliberately out of alphabetical order, so reading back Zed, Alpha, Mid shows the
    // write and the read keep insertion order.
    const auto map = parse (R"({"Zed": {"vesprel": 0.5, "mix": 0.25}, "Alpha": {"lowcuthz": 130.0}, "Mid": {}})");
    ASSERT_TRUE (writeUserPresets (map, location));

    const auto text = file().loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    // After every CRLF is removed, any CR or LF left would be a bare line end.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1) << "no bare line ends";
    EXPECT_GT (juce::StringArray::fromLines (text).size(), 3);

    const auto back = readUserPresets (location);
    EXPECT_EQ (keys (back), juce::StringArray ({ "Zed", "Alpha", "Mid" }));
    EXPECT_DOUBLE_EQ ((double) back["Zed"]["mix"], 0.25);
    EXPECT_DOUBLE_EQ ((double) back["Alpha"]["lowcuthz"], 130.0);

    // A non-object is refused and the file on disk keeps its previous map.
    EXPECT_FALSE (writeUserPresets (juce::var ("not a map"), location));
    EXPECT_EQ (keys (readUserPresets (location)), juce::StringArray ({ "Zed", "Alpha", "Mid" }));
}

TEST_F (UserPresets, AFailedWriteReportsNothingAndTheNextReadShowsTheDisk)
{
    // A file at Quellmark stops the folder from being created, so every write fails; stderr is
    // captured only to keep it out of the test output.
    writeRaw (root.getFile().getChildFile ("Quellmark"), "a file where a folder should be");
    testing::internal::CaptureStderr();
    EXPECT_FALSE (writeUserPresets (parse (R"({"A": {}})"), location));
    // A failed save answers what is on disk, which here is nothing.
    EXPECT_TRUE (keys (saveUserPreset ("B", values (0.1), location)).isEmpty());
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE (keys (readUserPresets (location)).isEmpty());
}

TEST_F (UserPresets, SavingAddsAtTheEndAndSavingAgainKeepsThePlaceWithTheNewValues)
{
    saveUserPreset ("First", values (0.1), location);
    saveUserPreset ("Second", values (0.2), location);
    // Saving an existing name replaces its values but keeps its position, so First stays ahead of
    // Second.
    const auto map = saveUserPreset ("First", values (0.9, 0.3), location);

    EXPECT_EQ (keys (map), juce::StringArray ({ "First", "Second" }));
    EXPECT_DOUBLE_EQ ((double) map["First"]["vesprel"], 0.9);
    EXPECT_DOUBLE_EQ ((double) map["First"]["mix"], 0.3);
    EXPECT_EQ (keys (readUserPresets (location)), keys (map)) << "the answer is what is on disk";
}

TEST_F (UserPresets, ASaveWithoutANameOrWithoutAnObjectChangesNothing)
{
    saveUserPreset ("Kept", values (0.5), location);
    // A void, a number, a string and an array are all refused as preset values.
    const juce::var invalid[] = { juce::var(), juce::var (3), juce::var ("text"),
                                  juce::var (juce::Array<juce::var> { 1, 2 }) };
    for (const auto& v : invalid)
        EXPECT_EQ (keys (saveUserPreset ("Other", v, location)), juce::StringArray ({ "Kept" }));
    // Each of these names cleans to an empty string: only spaces, or only control characters.
    for (const char* name : { "", "   ", "\t\n\x01", "\x7f" })
        EXPECT_EQ (keys (saveUserPreset (name, values (0.1), location)), juce::StringArray ({ "Kept" }));
}

TEST_F (UserPresets, SavedNamesAreCleaned)
{
    // Controls are removed before trimming: "  Soft\x01 pad\x7f  " becomes "  Soft pad  " and then
    // "Soft pad", keeping the inner space.
    EXPECT_EQ (keys (saveUserPreset ("  Soft\x01 pad\x7f  ", values (0.3), location)),
               juce::StringArray ({ "Soft pad" }));
}

TEST (PresetNames, CleaningRemovesControlsTrimsAndKeepsFortyCharacters)
{
    // The limit counts characters, not bytes: 60 ASCII characters keep 40, and 50 two-byte é
    // characters also keep 40.
    const std::pair<juce::String, juce::String> rows[] = {
        { "Pad", "Pad" },
        { "  Pad  ", "Pad" },
        { "A\tB\nC\rD", "ABCD" },
        { juce::String ("x") + juce::String::charToString (0x7f) + "y", "xy" },
        { " \x01\x02 ", "" },
        { juce::String::repeatedString ("abcdefghij", 6), juce::String::repeatedString ("abcdefghij", 4) },
        { juce::String::fromUTF8 ("Été à l’orée — ✓"), juce::String::fromUTF8 ("Été à l’orée — ✓") },
        { juce::String::repeatedString (juce::String::fromUTF8 ("é"), 50),
          juce::String::repeatedString (juce::String::fromUTF8 ("é"), 40) },
        { "  inner  spaces  ", "inner  spaces" },
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ (cleanPresetName (in), out) << in;
}

TEST (PresetNames, CleaningAgreesWithItsDefinitionOnRandomNames)
{
    // The definition, written out: controls removed, trimmed, first 40 characters.
    const auto byDefinition = [] (const juce::String& name)
    {
        juce::String kept;
        for (auto p = name.getCharPointer(); ! p.isEmpty();)
            if (const auto c = p.getAndAdvance(); c >= 0x20 && c != 0x7F)
                kept += juce::String::charToString (c);
        return kept.trim().substring (0, 40);
    };

    // The alphabet mixes spaces, controls, DEL, a no-break space, é, an em dash and a code point
    // above U+FFFF, so removal, trimming and truncation interact.
    const juce::juce_wchar alphabet[] { ' ', ' ', 'a', 'Z', 0x01, '\t', '\n', 0x7F, 0xE9, 0x2014, 0x1F3B5, 0xA0 };
    constexpr juce::int64 seed = 20240611;
    juce::Random random (seed);
    for (int i = 0; i < 5000; ++i)
    {
        juce::String name;
        // Lengths from 0 to 89 cover names both under and over the 40-character limit.
        for (int n = random.nextInt (90); --n >= 0;)
            name += juce::String::charToString (alphabet[random.nextInt ((int) std::size (alphabet))]);

        ASSERT_EQ (cleanPresetName (name), byDefinition (name))
            << "seed " << seed << ", name " << i << ": \"" << name << '"';
    }
}

TEST (PresetNames, AHugeNameCostsWhatAShortOneDoes)
{
    // The page can send a name of any length; cleaning it must not build it up character by character.
    const auto huge = " " + juce::String::repeatedString ("x", 200000);
    AllocationTrap trap;
    const auto cleaned = cleanPresetName (huge);
    // Cleaning the huge name may allocate at most twice, however long the input.
    EXPECT_LE (trap.count(), 2u);
    EXPECT_EQ (cleaned, juce::String::repeatedString ("x", 40));
}

TEST_F (UserPresets, DeletingTheOnlyPresetLeavesAnEmptyObject)
{
    saveUserPreset ("Only", values (0.5), location);
    // Deleting the last preset writes an empty object rather than removing the file.
    EXPECT_TRUE (keys (deleteUserPreset ("Only", location)).isEmpty());
    EXPECT_TRUE (file().existsAsFile());
    EXPECT_TRUE (parse (file().loadFileAsString()).isObject());
}

TEST_F (UserPresets, DeletingClosesTheGapAndUsesTheNameAsGiven)
{
    for (const char* name : { "A", "B", "C" })
        saveUserPreset (name, values (0.5), location);
    // Delete matches names exactly: " B" is not cleaned, so nothing is removed, and an empty name
    // also changes nothing.
    EXPECT_EQ (keys (deleteUserPreset (" B", location)), juce::StringArray ({ "A", "B", "C" })) << "not cleaned";
    EXPECT_EQ (keys (deleteUserPreset ("B", location)), juce::StringArray ({ "A", "C" }));
    EXPECT_EQ (keys (deleteUserPreset ("", location)), juce::StringArray ({ "A", "C" }));
}

TEST_F (UserPresets, SavingAfterAnUnreadableFileKeepsItsContentInTheBackup)
{
    struct Row
    {
        const char* what;
        juce::String content;
    };
    const Row rows[] = { { "not JSON", "{ broken" },
                         { "above the limit", "{\"pad\": \"" + juce::String::repeatedString ("y", 4194310) + "\"}" } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        backup().deleteFile();
        writeRaw (file(), r.content);
        // The oversized row prints its "ignore" line, which is captured and discarded.
        testing::internal::CaptureStderr();
        const auto map = saveUserPreset ("New", values (0.4), location);
        testing::internal::GetCapturedStderr();

        EXPECT_EQ (keys (map), juce::StringArray ({ "New" }));
        // The byte count check matters for the oversized row, which the read itself never loads.
        EXPECT_EQ (backup().getSize(), (juce::int64) r.content.getNumBytesAsUTF8());
        EXPECT_EQ (backup().loadFileAsString(), r.content);
    }
}

//== other writers ===================================================================================

/** Starts this test binary again in a child mode (below) with the given folder and command. */
pid_t startChild (const juce::File& folder, const juce::String& command)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        // The two variables this function sets are dropped from the copied environment, so each
        // child sees exactly one value for each.
        if (entry.rfind ("VESPREL_USER_DATA_DIR=", 0) != 0 && entry.rfind (childModeVariable, 0) != 0)
            env.push_back (entry);
    }
    env.push_back ("VESPREL_USER_DATA_DIR=" + folder.getFullPathName().toStdString());
    env.push_back (std::string (childModeVariable) + "=" + command.toStdString());

    // Only the child test runs; it needs --gtest_also_run_disabled_tests because the DISABLED_
    // prefix keeps it out of normal runs.
    std::vector<std::string> args { self.toStdString(), "--gtest_also_run_disabled_tests",
                                    "--gtest_filter=UserPresetsChild.DISABLED_Run" };
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The children's stdout goes to /dev/null, but stderr still reaches the parent's.
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int result = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    // -1 on spawn failure; callers assert a positive pid before waiting.
    return result == 0 ? pid : -1;
}

int waitForChild (pid_t pid)
{
    int status = 0;
    ::waitpid (pid, &status, 0);
    // A child that was killed or crashed gives -1; otherwise this is gtest's exit status, 0 when
    // the child test passed.
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

/** What a child does: "save PREFIX COUNT GOFILE" saves COUNT presets once GOFILE exists;
    "full LIMIT COUNT" writes COUNT presets with files limited to LIMIT bytes and exits with 0
    when the write reported its failure; "rewrite SEED" writes maps of varying sizes until it is
    killed. */
TEST (UserPresetsChild, DISABLED_Run)
{
    const auto command =
        juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable (childModeVariable, {}), " ", "");
    ASSERT_FALSE (command.isEmpty());

    if (command[0] == "save")
    {
        // Each child spins until the parent creates GOFILE, so both start saving at about the same
        // moment.
        const juce::File go (command[3]);
        while (! go.exists())
            juce::Thread::yield();
        for (int i = 0; i < command[2].getIntValue(); ++i)
            saveUserPreset (command[1] + juce::String (i), values (i / 100.0));
    }
    else if (command[0] == "full")
    {
        // A disk that fills up: files of this process cannot grow past LIMIT bytes.
        ::signal (SIGXFSZ, SIG_IGN);
        // Soft file-size limit of LIMIT bytes with no hard limit; since SIGXFSZ is ignored, a
        // write past it fails with an error instead of ending the process.
        rlimit limit { (rlim_t) command[1].getLargeIntValue(), RLIM_INFINITY };
        ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limit), 0);
        auto* map = new juce::DynamicObject();
        // 2000 presets holding two numbers each need well over 20000 bytes, so the write must hit
        // the limit.
        for (int i = 0; i < command[2].getIntValue(); ++i)
            map->setProperty ("big" + juce::String (i), values (i));
        // Exit 0 means writeUserPresets reported failure and 3 means it claimed success; _Exit
        // skips gtest's own result and the usual exit handlers.
        std::_Exit (writeUserPresets (juce::var (map)) ? 3 : 0); // the exit code is the answer; skip teardown
    }
    else if (command[0] == "rewrite")
    {
        // Each kill round passes a different seed, so children write different size sequences.
        juce::Random random (command[1].getLargeIntValue());
        for (;;)
        {
            // A map of n presets "p0"… "p<n-1>", each holding n: any file read back must be whole.
            const int n = 1 + random.nextInt (4000);
            auto* map = new juce::DynamicObject();
            for (int i = 0; i < n; ++i)
                map->setProperty ("p" + juce::String (i), values (n));
            writeUserPresets (juce::var (map));
        }
    }
}

TEST_F (UserPresets, TwoProcessesSavingAtTheSameMomentLoseNothing)
{
    constexpr int rounds = 3, perChild = 40;
    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE (round);
        // The file is deleted each round, so the count must be exactly 2 × perChild and covers
        // only this round's names, such as "A0_7".
        file().deleteFile();
        const auto go = root.getFile().getChildFile ("go" + juce::String (round));
        const pid_t a = startChild (location.folder, "save A" + juce::String (round) + "_ " + juce::String (perChild)
                                                         + " " + go.getFullPathName());
        const pid_t b = startChild (location.folder, "save B" + juce::String (round) + "_ " + juce::String (perChild)
                                                         + " " + go.getFullPathName());
        ASSERT_GT (a, 0);
        ASSERT_GT (b, 0);
        // Creating the go file releases both waiting children.
        go.create();
        EXPECT_EQ (waitForChild (a), 0);
        EXPECT_EQ (waitForChild (b), 0);

        const auto map = readUserPresets (location);
        EXPECT_EQ (keys (map).size(), 2 * perChild);
        for (int i = 0; i < perChild; ++i)
        {
            EXPECT_TRUE (map.hasProperty ("A" + juce::String (round) + "_" + juce::String (i))) << i;
            EXPECT_TRUE (map.hasProperty ("B" + juce::String (round) + "_" + juce::String (i))) << i;
        }
    }
}

TEST_F (UserPresets, TwoInstancesInOneProcessSavingAtOnceLoseNothing)
{
    constexpr int perThread = 60;
    auto saver = [this] (const char* prefix)
    {
        for (int i = 0; i < perThread; ++i)
            saveUserPreset (prefix + juce::String (i), values (0.5), location);
    };
    std::thread a (saver, "A"), b (saver, "B");
    a.join();
    b.join();
    // 2 × 60 = 120 names prove that neither thread's save overwrote the other's.
    EXPECT_EQ (keys (readUserPresets (location)).size(), 2 * perThread);
}

TEST_F (UserPresets, TheBackupOfAnUnreadableFileWaitsForTheStoresLock)
{
    // Another process in the middle of a save holds the lock and owns the temporary file.
    writeRaw (file(), "{ broken");
    // The test takes the store's exclusive lock itself, so the reader must wait before it may back
    // up the broken file.
    const int held = ::open (location.lockFile().getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE (held, 0);
    ASSERT_EQ (::flock (held, LOCK_EX), 0);

    std::atomic<bool> done { false };
    std::thread reader (
        [&]
        {
        readUserPresets (location);
        done = true;
    });
    // After 300 ms the read must still be blocked with no backup written; releasing the lock then
    // lets it finish and write the backup.
    juce::Thread::sleep (300);
    const bool backedUpWhileLocked = backup().exists();
    const bool readWhileLocked = done;
    ::flock (held, LOCK_UN);
    ::close (held);
    reader.join();

    EXPECT_FALSE (backedUpWhileLocked);
    EXPECT_FALSE (readWhileLocked);
    EXPECT_EQ (backup().loadFileAsString(), "{ broken");
}

TEST_F (UserPresets, AWriteThatRunsOutOfSpaceFailsAndLeavesThePreviousFile)
{
    saveUserPreset ("Before", values (0.5), location);
    const auto before = file().loadFileAsString();

    // Limit 20000 bytes and 2000 presets: the child exits 0 only when its write reported failure.
    const pid_t writer = startChild (location.folder, "full 20000 2000");
    ASSERT_GT (writer, 0);
    EXPECT_EQ (waitForChild (writer), 0) << "the failed write is reported";
    // The failed write leaves the earlier file byte for byte.
    EXPECT_EQ (file().loadFileAsString(), before);
    EXPECT_EQ (keys (saveUserPreset ("After", values (0.1), location)), juce::StringArray ({ "Before", "After" }))
        << "the store still works after a failed write";
}

/** Checks that a file written by the "rewrite" child is a whole map: n presets "p0"… "p<n-1>",
    each holding n. Empty text means the file was not there. */
::testing::AssertionResult isWholeRewrite (const juce::String& text)
{
    const auto map = parse (text);
    // Empty or truncated text fails here, since parse gives no object.
    if (! map.isObject() || map.getDynamicObject() == nullptr)
        return ::testing::AssertionFailure() << "not a whole JSON object (" << text.length() << " characters)";
    const auto names = keys (map);
    // A whole file holds exactly n names, where n is the "vesprel" of p0, and its last is p<n-1>,
    // e.g. n = 3 means p0, p1, p2, each holding 3.
    const int n = (int) (double) map["p0"]["vesprel"];
    if (n < 1 || names.size() != n || names[n - 1] != "p" + juce::String (n - 1))
        return ::testing::AssertionFailure() << "holds " << names.size() << " presets of " << n;
    return ::testing::AssertionSuccess();
}

TEST_F (UserPresets, AWriterKilledInTheMiddleNeverLeavesATruncatedFile)
{
    constexpr juce::int64 seed = 4242;
    constexpr int kills = 8;
    juce::Random random (seed);
    SCOPED_TRACE ("seed " + juce::String (seed));

    for (int k = 0; k < kills; ++k)
    {
        SCOPED_TRACE ("kill " + juce::String (k));
        // seed + k gives each killed writer its own sequence of map sizes.
        const pid_t writer = startChild (location.folder, "rewrite " + juce::String (seed + k));
        ASSERT_GT (writer, 0);
        // The writer only stops when killed: a failed assertion below must not leave it running.
        struct KillOnExit
        {
            pid_t pid;
            ~KillOnExit()
            {
                if (pid > 0)
                {
                    ::kill (pid, SIGKILL);
                    waitForChild (pid);
                }
            }
        } guard { writer };

        // While it writes, a reader only ever meets whole files (the old one or the new one)...
        // A child built with sanitizers starts slowly on a busy machine: wait for its first file.
        for (int i = 0; i < 60000 && ! file().existsAsFile(); ++i)
            juce::Thread::sleep (1);
        ASSERT_TRUE (file().existsAsFile()) << "the writer wrote nothing";
        // Reads run for 100 to 199 ms, drawn from the seeded random, so each kill lands at a
        // different point in a write.
        const auto until = juce::Time::getMillisecondCounter() + 100 + (juce::uint32) random.nextInt (100);
        while (juce::Time::getMillisecondCounter() < until)
        {
            const auto text = file().loadFileAsString();
            ASSERT_TRUE (isWholeRewrite (text));
        }

        // ...and a writer killed at any moment leaves one behind.
        guard.pid = 0;
        ::kill (writer, SIGKILL);
        // Reaps the killed child; guard.pid was cleared just before, so the guard will not kill or
        // wait for it a second time.
        waitForChild (writer);
        ASSERT_TRUE (isWholeRewrite (file().loadFileAsString()));
    }
    // No backup after all the rounds means no read in this test met an unreadable file.
    EXPECT_FALSE (backup().exists());
}

} // namespace
} // namespace vesprel::test
