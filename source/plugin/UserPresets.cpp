#include "UserPresets.h"

#include "files/AtomicFileWrite.h"
#include "files/CheckedJson.h"
#include "files/UserDataFolder.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vesprel
{

namespace
{
constexpr const char* presetsFileName = "UserPresets.json";
constexpr const char* backupFileName = "UserPresets.json.bak";
constexpr const char* lockFileName = "UserPresets.json.lock";
constexpr const char* temporaryFileName = ".UserPresets.json.tmp";
constexpr int maxNameLength = 40;

void reportError (const juce::String& text)
{
    std::fprintf (stderr, "[Vesprel] %s\n", text.toRawUTF8());
    std::fflush (stderr);
}

/** An exclusive lock on a file, held while the object lives.

    flock() rather than juce::InterProcessLock: the latter uses POSIX record locks, which do
    not exclude two holders in one process (two plug-in instances in one host) and are dropped
    when any descriptor of the file in the process is closed; it also reports success when the
    lock file cannot be opened. An flock() lock belongs to the open file description, so two
    opens exclude each other whether they are in one process or in two. The kernel drops it
    when the holder dies. */
class ExclusiveFileLock
{
public:
    ExclusiveFileLock (const juce::File& file, int timeoutMs)
    {
        // The first save of two processes at once: the folder may not exist yet for either.
        file.getParentDirectory().createDirectory();
        descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (descriptor < 0)
            return;

        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        for (;;)
        {
            if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
            {
                locked = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
                break;
            if (juce::Time::getMillisecondCounter() >= deadline)
                break;
            juce::Thread::sleep (2);
        }
        ::close (descriptor);
        descriptor = -1;
    }

    ~ExclusiveFileLock()
    {
        if (descriptor >= 0)
        {
            if (locked)
                ::flock (descriptor, LOCK_UN);
            ::close (descriptor);
        }
    }

    ExclusiveFileLock (const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator= (const ExclusiveFileLock&) = delete;

    bool isLocked() const noexcept { return locked; }

private:
    int descriptor = -1;
    bool locked = false;
};

/** Replaces target's content in one step (writeThenMoveOver), so target is always either the
    old or the new content. Call with the store's lock held: the temporary file has a fixed
    name, so one that a killed writer left behind is reused. */
bool replaceAtomically (const juce::File& target, const void* data, size_t size)
{
    const auto temporary = target.getSiblingFile (temporaryFileName);
    if (temporary.exists() && ! temporary.deleteFile())
        return false;
    return writeThenMoveOver (temporary, target, data, size);
}

bool replaceAtomically (const juce::File& target, const juce::MemoryBlock& bytes)
{
    return replaceAtomically (target, bytes.getData(), bytes.getSize());
}

enum class ReadOutcome
{
    map, // the file held a JSON object
    noFile,
    tooLarge,
    notAnObject, // empty, a syntax error, or another JSON value
    readFailed   // the file exists but could not be read
};

struct ReadResult
{
    juce::var map;
    ReadOutcome outcome;
    juce::File source;
};

juce::var emptyMap()
{
    return juce::var (new juce::DynamicObject());
}

/** A JSON object: juce::var::isObject() is also true for arrays, which are no map. */
bool isMap (const juce::var& v)
{
    return v.getDynamicObject() != nullptr;
}

/** Copies an earlier release's file into the folder when the folder has none. Takes the
    store's lock unless the caller holds it, so that a migration never overwrites a file that
    another process has just migrated and saved into. Returns the file to read. */
juce::File migrateIfNeeded (const UserPresetsLocation& location, bool lockHeld)
{
    const auto path = location.presetsFile();
    const auto& legacy = location.legacyFile;
    if (path.existsAsFile() || legacy == juce::File() || ! legacy.existsAsFile())
        return path;

    location.folder.createDirectory();
    std::unique_ptr<ExclusiveFileLock> lock;
    if (! lockHeld)
        lock = std::make_unique<ExclusiveFileLock> (location.lockFile(), userPresetsLockTimeoutMs);

    if (path.existsAsFile())
        return path;

    juce::MemoryBlock bytes;
    const bool copied =
        (lockHeld || lock->isLocked()) && legacy.loadFileAsData (bytes) && replaceAtomically (path, bytes);
    return copied ? path : legacy;
}

ReadResult readMap (const UserPresetsLocation& location, bool lockHeld)
{
    const auto file = migrateIfNeeded (location, lockHeld);
    if (! file.existsAsFile())
        return { emptyMap(), ReadOutcome::noFile, file };

    const auto size = file.getSize();
    if (size > userPresetsMaxFileBytes)
    {
        std::fprintf (stderr, "[Vesprel] %s ignore : %lld octets\n", file.getFullPathName().toRawUTF8(),
                      (long long) size);
        std::fflush (stderr);
        return { emptyMap(), ReadOutcome::tooLarge, file };
    }

    // Read one byte past the limit, so a file that grew since its size was taken is caught.
    juce::MemoryBlock bytes;
    {
        juce::FileInputStream in (file);
        if (in.failedToOpen())
            return { emptyMap(), ReadOutcome::readFailed, file };
        in.readIntoMemoryBlock (bytes, (ssize_t) userPresetsMaxFileBytes + 1);
        if (in.getStatus().failed())
            return { emptyMap(), ReadOutcome::readFailed, file };
    }
    if ((juce::int64) bytes.getSize() > userPresetsMaxFileBytes)
    {
        std::fprintf (stderr, "[Vesprel] %s ignore : %lld octets\n", file.getFullPathName().toRawUTF8(),
                      (long long) file.getSize());
        std::fflush (stderr);
        return { emptyMap(), ReadOutcome::tooLarge, file };
    }

    // Malformed UTF-8 or nesting deep enough to overflow the parser's stack reads as unreadable.
    const auto parsed = parseCheckedJson (bytes);
    if (isMap (parsed))
        return { parsed, ReadOutcome::map, file };

    // Keep what could not be read; the next save replaces the file itself. The bytes already
    // read are what is kept, not the file as it may be by now. The backup goes through the
    // same temporary file as the locked writers, so it needs the store's lock too: without
    // it, a plain read could delete another process's half-written save or have its own
    // temporary file moved over the presets.
    if (bytes.getSize() > 0)
    {
        std::unique_ptr<ExclusiveFileLock> lock;
        if (! lockHeld)
            lock = std::make_unique<ExclusiveFileLock> (location.lockFile(), userPresetsLockTimeoutMs);

        if (! (lockHeld || lock->isLocked()) || ! replaceAtomically (location.backupFile(), bytes))
            reportError (location.backupFile().getFullPathName() + " : copie impossible");
    }

    return { emptyMap(), ReadOutcome::notAnObject, file };
}

bool writeMap (const juce::var& map, const UserPresetsLocation& location)
{
    if (! isMap (map))
        return false;

    location.folder.createDirectory();

    // The framework's multi-line layout, every line ending in CR LF whatever it used.
    const auto text = juce::JSON::toString (map, false).replace ("\r\n", "\n").replace ("\n", "\r\n");
    const auto utf8 = text.toUTF8();
    return replaceAtomically (location.presetsFile(), utf8.getAddress(), utf8.sizeInBytes() - 1);
}

/** Runs change on the map read under the store's lock, and writes the map back when change
    returns true. A file that could not be read at all is left alone; a file above the size
    limit is moved to the backup first, so a save never destroys presets it could not read. */
template <typename Change>
void readModifyWrite (const UserPresetsLocation& location, Change&& change)
{
    location.folder.createDirectory();
    const ExclusiveFileLock lock (location.lockFile(), userPresetsLockTimeoutMs);
    if (! lock.isLocked())
    {
        reportError (location.presetsFile().getFullPathName() + " : verrou indisponible, rien n'est enregistré");
        return;
    }

    auto read = readMap (location, true);
    if (read.outcome == ReadOutcome::readFailed)
        return;
    if (read.outcome == ReadOutcome::tooLarge && read.source == location.presetsFile()
        && ! moveFileOver (location.presetsFile(), location.backupFile()))
        return;

    if (change (read.map))
        writeMap (read.map, location);
}
}

juce::File UserPresetsLocation::presetsFile() const
{
    return folder.getChildFile (presetsFileName);
}
juce::File UserPresetsLocation::backupFile() const
{
    return folder.getChildFile (backupFileName);
}
juce::File UserPresetsLocation::lockFile() const
{
    return folder.getChildFile (lockFileName);
}

UserPresetsLocation defaultUserPresetsLocation()
{
    UserPresetsLocation location;
    location.folder = userDataFolder();
#if JUCE_MAC
    // Releases before the move to "Application Support" kept the file here.
    location.legacyFile = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                              .getChildFile ("Library/Quellmark/Vesprel/UserPresets.json");
#endif
    return location;
}

juce::var readUserPresets (const UserPresetsLocation& location)
{
    return readMap (location, false).map;
}

bool writeUserPresets (const juce::var& map, const UserPresetsLocation& location)
{
    location.folder.createDirectory();
    const ExclusiveFileLock lock (location.lockFile(), userPresetsLockTimeoutMs);
    if (! lock.isLocked())
    {
        reportError (location.presetsFile().getFullPathName() + " : verrou indisponible, rien n'est enregistré");
        return false;
    }
    return writeMap (map, location);
}

juce::var saveUserPreset (const juce::String& name, const juce::var& values, const UserPresetsLocation& location)
{
    const auto cleaned = cleanPresetName (name);
    if (cleaned.isNotEmpty() && isMap (values))
    {
        readModifyWrite (location,
                         [&] (juce::var& map)
                         {
            // DynamicObject keeps insertion order and replaces a value in place.
            map.getDynamicObject()->setProperty (cleaned, values);
            return true;
        });
    }
    return readUserPresets (location);
}

juce::var deleteUserPreset (const juce::String& name, const UserPresetsLocation& location)
{
    if (name.isEmpty())
        return readUserPresets (location);

    readModifyWrite (location,
                     [&] (juce::var& map)
                     {
        auto* object = map.getDynamicObject();
        if (! object->hasProperty (name))
            return false;
        object->removeProperty (name);
        return true;
    });
    return readUserPresets (location);
}

juce::String cleanPresetName (const juce::String& name)
{
    // One pass that stops once the name is full, so a name of megabytes costs what a short one
    // does. Same result as removing the control characters, trimming, then keeping the first 40
    // characters; the only white space left once control characters are gone is the space.
    const auto isKept = [] (juce::juce_wchar c) { return c >= 0x20 && c != 0x7F; };

    auto p = name.getCharPointer();
    while (! p.isEmpty() && (! isKept (*p) || *p == ' '))
        ++p;

    juce::juce_wchar kept[maxNameLength + 1] {};
    int count = 0;
    while (! p.isEmpty() && count < maxNameLength)
    {
        const auto c = p.getAndAdvance();
        if (isKept (c))
            kept[count++] = c;
    }

    // The end is trimmed only when nothing but spaces and control characters follows the kept part.
    bool textFollows = false;
    for (; ! p.isEmpty() && ! textFollows; ++p)
        textFollows = isKept (*p) && *p != ' ';

    if (! textFollows)
        while (count > 0 && kept[count - 1] == ' ')
            --count;

    return juce::String (juce::CharPointer_UTF32 (kept), (size_t) count);
}

} // namespace vesprel
