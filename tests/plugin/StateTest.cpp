// Saved state: the byte envelope, the round trip, the restore rules, refusals, and a seeded fuzz.
#include "ProcessorFixture.h"

#include "JucePrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vesprel::test
{
namespace
{
// Serialises the processor through getStateInformation, giving the same bytes a host would store.
juce::MemoryBlock saveState (VesprelProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Hands the whole block back through setStateInformation, with the size narrowed to int as that
// call takes it.
void restoreState (VesprelProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Unwraps the framework's binary envelope to XML so a test can edit the state; the result is null
// if the block is not a readable envelope.
std::unique_ptr<juce::XmlElement> stateXml (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// Wraps edited XML back in the framework's envelope, so the edits reach the restore rules instead
// of being refused at the byte level.
juce::MemoryBlock envelope (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// Returns the PARAM child with the given id, or null; callers dereference the result directly, so
// the id must be present in the saved state.
juce::XmlElement* paramChild (juce::XmlElement& root, const char* id)
{
    for (auto* child : root.getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}

// Reads every parameter in allParameterIds order and in its own units, so two processors can be
// compared index by index.
std::vector<float> allValues (VesprelProcessor& p)
{
    std::vector<float> values;
    for (auto* id : allParameterIds)
        values.push_back (parameterValue (p, id));
    return values;
}

// Reads the presetName property of the parameter tree's state under the processor's state lock,
// the same lock that setPresetName takes.
juce::String presetName (VesprelProcessor& p)
{
    const std::lock_guard<StateLock> lock (p.getStateLock());
    return p.getParameterTree().state.getProperty ("presetName").toString();
}

void setPresetName (VesprelProcessor& p, const juce::String& name)
{
    const std::lock_guard<StateLock> lock (p.getStateLock());
    p.getParameterTree().state.setProperty ("presetName", name, nullptr);
}

/** Every parameter away from its default and from "Init", in its own units. */
const std::pair<const char*, float> nonDefaultValues[] = {
    { ids::vesprel, 0.123f },   { ids::mix, 0.456f },         { ids::pulsation, 0.789f }, { ids::shimmer, 0.321f },
    { ids::lowCutHz, 222.22f }, { ids::highCutHz, 3333.33f }, { ids::lowCutOn, 0.0f },    { ids::highCutOn, 1.0f },
    { ids::latence, 1.0f },     { ids::fondu, 1.0f },         { ids::depart, 1.0f },      { ids::bypass, 1.0f },
};

TEST (State, SaveThenRestoreGivesBackEveryValueThePresetNameAndTheMidiSettings)
{
    // Sets every parameter, a non-ASCII preset name, two learned controllers and the MIDI-devices
    // flag, then checks that all of them survive a save and a restore into a fresh instance.
    auto source = makeProcessorInWrapper();
    for (const auto& [id, value] : nonDefaultValues)
        setParameter (*source, id, value);
    const auto name = juce::String::fromUTF8 ("Mon préréglage");
    setPresetName (*source, name);
    auto& learn = source->getMidiLearn();
    // Learning slot 3 and then receiving CC 42 maps that slot to controller 42, and slot 6 gets
    // controller 7; those controllers move parameters, which is why shimmer and highCutHz are set
    // again below.
    learn.startLearning (3);
    learn.handleControllerChange (42, 0);
    learn.startLearning (6);
    learn.handleControllerChange (7, 0);
    source->timerCallback();
    learn.setUseMidiDevices (false);
    setParameter (*source, ids::shimmer, 0.321f); // the controllers above moved it
    setParameter (*source, ids::highCutHz, 3333.33f);

    const auto expected = allValues (*source);
    const auto block = saveState (*source);

    auto target = makeProcessorInWrapper();
    restoreState (*target, block);

    const auto restored = allValues (*target);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (restored[i], expected[i], 1.0e-3f * std::max (1.0f, std::abs (expected[i]))) << allParameterIds[i];
    EXPECT_EQ (presetName (*target), name);
    // Slots that were never learned report -1.
    for (int slot = 0; slot < MidiLearn::numSlots; ++slot)
        EXPECT_EQ (target->getMidiLearn().getController (slot), slot == 3 ? 42 : slot == 6 ? 7 : -1) << slot;
    EXPECT_FALSE (target->getMidiLearn().usesMidiDevices());

    // Restoring and then saving must give identical bytes, so nothing is lost or reordered in the
    // round trip.
    EXPECT_EQ (saveState (*target), block) << "the restored instance saves the same bytes";
}

TEST (State, TheByteLayoutIsTheFrameworksEnvelopeAroundOneLineOfXml)
{
    auto p = makeProcessorInWrapper();
    p->getMidiLearn().setUseMidiDevices (true);
    p->getMidiLearn().forget (0);
    const auto block = saveState (*p);
    // Layout checked below: 4 magic bytes, a little-endian 32-bit length, the text, then a zero
    // byte, so the length is size - 9; 100 bytes of text give a block of 4 + 4 + 100 + 1 = 109
    // bytes.
    const auto* bytes = static_cast<const char*> (block.getData());
    const auto size = block.getSize();
    ASSERT_GT (size, 9u);

    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) (size - 9));
    EXPECT_EQ (bytes[size - 1], 0);

    // The text starts after the 8-byte header and leaves out the trailing zero.
    const auto text = juce::String::fromUTF8 (bytes + 8, (int) size - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VESPREL ")) << text;
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    juce::StringArray attributes;
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        attributes.add (xml->getAttributeName (i));
    // Attribute order is fixed: the preset name, the MIDI-devices flag, one midiCC_ attribute for
    // each of the eight preset parameters, then the two version attributes.
    EXPECT_EQ (attributes,
               juce::StringArray ({ "presetName", "midiDevices", "midiCC_vesprel", "midiCC_mix", "midiCC_pulsation",
                                    "midiCC_shimmer", "midiCC_lowcuthz", "midiCC_lowcuton", "midiCC_highcuthz",
                                    "midiCC_highcuton", "stateVersion", "pluginVersion" }));
    EXPECT_EQ (xml->getStringAttribute ("stateVersion"), "1");
    EXPECT_EQ (xml->getStringAttribute ("pluginVersion"), VESPREL_VERSION_STRING);

    juce::StringArray params;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        params.add (child->getStringAttribute ("id"));
        EXPECT_TRUE (child->hasAttribute ("value"));
    }
    // Ids are compared as sorted lists, so child order does not matter, only that each parameter
    // id appears exactly once with a value.
    params.sort (false);
    juce::StringArray expectedIds;
    for (auto* id : allParameterIds)
        expectedIds.add (id);
    expectedIds.sort (false);
    EXPECT_EQ (params, expectedIds);

    EXPECT_EQ (saveState (*p), block) << "saving twice without a change gives the same bytes";
}

TEST (State, ANonFiniteValueRestoresTheParametersDefault)
{
    struct Row
    {
        const char* id;
        const char* text;
        float expected;
    };
    // Each row writes a non-finite value text, in varied letter case; the expected numbers are the
    // parameters' defaults in their own units.
    const Row rows[] = { { ids::mix, "nan", 1.0f },           { ids::mix, "inf", 1.0f },
                         { ids::mix, "-inf", 1.0f },          { ids::lowCutHz, "NaN", 130.0f },
                         { ids::highCutHz, "-Inf", 6500.0f }, { ids::vesprel, "nan", 0.5f } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.id) + " = " + r.text);
        auto p = makeProcessorInWrapper();
        const juce::String id (r.id);
        // Moves the parameter off its default first, so a restore that kept the old value would
        // show 300, 2000 or 0.3 instead of the default.
        setParameter (*p, r.id, id == ids::lowCutHz ? 300.0f : id == ids::highCutHz ? 2000.0f : 0.3f);
        auto xml = stateXml (saveState (*p));
        paramChild (*xml, r.id)->setAttribute ("value", r.text);

        restoreState (*p, envelope (*xml));
        EXPECT_NEAR (parameterValue (*p, r.id), r.expected, 1.0e-3f);
    }
}

TEST (State, AParameterWithoutItsChildKeepsItsValueAndTheOthersAreRestored)
{
    auto source = makeProcessorInWrapper();
    setParameter (*source, ids::depart, 0.0f);
    setParameter (*source, ids::shimmer, 0.6f);
    auto xml = stateXml (saveState (*source));
    // Drops depart's child from a state where depart was 0, then sets the target to 1, so keeping
    // the target's value can be told apart from taking the source's.
    xml->removeChildElement (paramChild (*xml, ids::depart), true);

    auto target = makeProcessorInWrapper();
    setParameter (*target, ids::depart, 1.0f);
    restoreState (*target, envelope (*xml));
    EXPECT_EQ (parameterValue (*target, ids::depart), 1.0f);
    EXPECT_NEAR (parameterValue (*target, ids::shimmer), 0.6f, 1.0e-6f);
}

TEST (State, PropertiesAbsentFromTheStateAreGoneAndTheUndoHistoryIsCleared)
{
    auto source = makeProcessorInWrapper();
    auto xml = stateXml (saveState (*source));
    // Without the attribute, the restored presetName is empty rather than the target's earlier
    // name.
    xml->removeAttribute ("presetName");

    auto target = makeProcessorInWrapper();
    // Gives the target a learned controller and an undoable change to a scratch property; the
    // restore must discard both.
    target->getMidiLearn().startLearning (0);
    target->getMidiLearn().handleControllerChange (5, 0);
    target->getUndoManager().beginNewTransaction();
    target->getParameterTree().state.setProperty ("scratch", 1, &target->getUndoManager());
    ASSERT_TRUE (target->getUndoManager().canUndo());

    restoreState (*target, envelope (*xml));
    EXPECT_FALSE (target->getUndoManager().canUndo());
    EXPECT_TRUE (presetName (*target).isEmpty());
    EXPECT_EQ (target->getMidiLearn().getController (0), -1) << "the map is read again from the restored state";
}

TEST (State, AShortLatencyStateChangesTheReportedLatencyDuringTheRestore)
{
    auto source = makeProcessorInWrapper();
    setParameter (*source, ids::latence, 1.0f);
    const auto block = saveState (*source);

    auto target = makeProcessorInWrapper();
    // Prepared at 48 kHz with 512-sample blocks, the default state reports 14336 samples; the
    // restore alone must change the reported latency, with no further prepareToPlay call.
    target->prepareToPlay (48000.0, 512);
    ASSERT_EQ (target->getLatencySamples(), 14336);
    restoreState (*target, block);
    EXPECT_EQ (target->getLatencySamples(), 8192);
    EXPECT_TRUE (target->isShortLatencyPrepared());
}

/** Plays the same noise through the processor, `blocks` blocks of 512 from block `first` on. */
std::vector<float> play (VesprelProcessor& p, int first, int blocks)
{
    constexpr int n = 512;
    juce::AudioBuffer<float> audio (2, n);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (int b = first; b < first + blocks; ++b)
    {
        juce::Random noise (b);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                audio.setSample (ch, i, 0.3f * noise.nextFloat() - 0.15f);
        p.processBlock (audio, midi);
        out.insert (out.end(), audio.getReadPointer (0), audio.getReadPointer (0) + n);
    }
    return out;
}

// A few parameters moved off their defaults, in their own units, applied either directly or
// through a saved state.
const std::pair<const char*, float> restoredSound[] = {
    { ids::vesprel, 0.75f },
    { ids::shimmer, 0.5f },
    { ids::pulsation, 0.2f },
    { ids::lowCutHz, 200.0f },
};

void setRestoredSound (VesprelProcessor& p)
{
    for (auto [id, value] : restoredSound)
        setParameter (p, id, value);
}

TEST (State, AStateRestoredBeforeTheFirstBlockIsWherePlaybackStarts)
{
    // LV2 hosts restore a project into an instance that is already prepared.
    auto prepared = makeProcessorInWrapper();
    setRestoredSound (*prepared);
    // The reference instance has the sound set before it is prepared.
    prepared->prepareToPlay (48000.0, 512);

    // The second instance is prepared with default settings and only then receives the state.
    auto restored = makeProcessorLike (*prepared);
    restored->prepareToPlay (48000.0, 512);
    restoreState (*restored, saveState (*prepared));

    // Output must match exactly from the first block on, over 160 blocks.
    EXPECT_EQ (play (*restored, 0, 160), play (*prepared, 0, 160));
}

TEST (State, AStateRestoredWhilePlayingIsAChangeNotARestart)
{
    auto live = makeProcessorInWrapper();
    auto restored = makeProcessorLike (*live);
    auto source = makeProcessorInWrapper();
    setRestoredSound (*source);
    // Both instances play 40 blocks with default settings, so they are mid-stream when the change
    // comes.
    for (auto* p : { live.get(), restored.get() })
    {
        p->prepareToPlay (48000.0, 512);
        play (*p, 0, 40);
    }

    // The live instance gets the values as parameter changes, while the other restores a state
    // saved by a third processor. Blocks 40 to 159 must then match sample for sample, so the
    // restore must act like those changes and not restart the processing.
    setRestoredSound (*live);
    restoreState (*restored, saveState (*source));

    EXPECT_EQ (play (*restored, 40, 120), play (*live, 40, 120));
}

TEST (State, UnreadableDataChangesNothing)
{
    auto source = makeProcessorInWrapper();
    setParameter (*source, ids::mix, 0.2f);
    setPresetName (*source, "Saved");
    const auto good = saveState (*source);
    const auto* goodBytes = static_cast<const char*> (good.getData());

    // Copies the good state and overwrites only the length field, bytes 4 to 7, stored
    // little-endian; 0x80000000 is negative when read as a signed 32-bit value.
    auto withLength = [&] (juce::uint32 length)
    {
        juce::MemoryBlock b (good);
        static_cast<juce::uint32*> (b.getData())[1] = juce::ByteOrder::swapIfBigEndian (length);
        return b;
    };
    // Builds an envelope around raw bytes: the good magic, the bytes and a zero, with the length
    // set to size - 9, so only the content is wrong.
    auto withBytes = [&] (const char* text, size_t size)
    {
        juce::MemoryBlock b (goodBytes, 8);
        b.append (text, size);
        b.append ("", 1);
        static_cast<juce::uint32*> (b.getData())[1] =
            juce::ByteOrder::swapIfBigEndian ((juce::uint32) (b.getSize() - 9));
        return b;
    };
    // Same as withBytes, for the UTF-8 bytes of a string.
    auto withText = [&] (const juce::String& xmlText)
    {
        juce::MemoryBlock b (goodBytes, 8);
        b.append (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
        b.append ("", 1);
        static_cast<juce::uint32*> (b.getData())[1] =
            juce::ByteOrder::swapIfBigEndian ((juce::uint32) (b.getSize() - 9));
        return b;
    };
    static const char malformedUtf8[] =
        "<?xml version=\"1.0\"?> <VESPREL presetName=\"Caf\xe9 du soir\"><PARAM id=\"mix\" value=\"0.1\"/></VESPREL>";
    juce::MemoryBlock otherMagic (good);
    // Changing the first magic byte makes the envelope foreign.
    static_cast<char*> (otherMagic.getData())[0] = 'W';

    struct Row
    {
        const char* what;
        juce::MemoryBlock data;
    };
    // Rows cover the envelope (empty, header only, wrong magic, bad lengths) and the text (not
    // XML, unparsable, wrong root, bad encoding). They also cover constructs that are refused even
    // when well formed: document type declarations in either case, and processing instructions.
    const Row rows[] = {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (goodBytes, 8) },
        { "other magic", otherMagic },
        { "zero length", withLength (0) },
        { "negative length", withLength (0x80000000u) },
        { "unparsable XML", withText ("<?xml version=\"1.0\"?> <VESPREL mix=\"1\"") },
        { "not XML", withText ("hello") },
        { "other root", withText ("<OTHER presetName=\"x\"><PARAM id=\"mix\" value=\"1\"/></OTHER>") },
        { "malformed UTF-8", withBytes (malformedUtf8, sizeof (malformedUtf8) - 1) },
        { "document type", withText ("<?xml version=\"1.0\"?><!DOCTYPE VESPREL><VESPREL presetName=\"Typed\">"
                                     "<PARAM id=\"mix\" value=\"0.1\"/></VESPREL>") },
        { "document type with entities",
          withText ("<?xml version=\"1.0\"?><!DOCTYPE VESPREL [<!ENTITY a \"Typed\">]>"
                    "<VESPREL presetName=\"&a;\"><PARAM id=\"mix\" value=\"0.1\"/></VESPREL>") },
        { "document type in lower case",
          withText ("<?xml version=\"1.0\"?><!doctype VESPREL><VESPREL presetName=\"Typed\">"
                    "<PARAM id=\"mix\" value=\"0.1\"/></VESPREL>") },
        // The framework's parser never returns from this one.
        { "processing instruction followed by text",
          withText ("<?xml version=\"1.0\"?> <VESPREL presetName=\"Stuck\"><?p?>x"
                    "<PARAM id=\"mix\" value=\"0.1\"/></VESPREL>") },
        { "processing instruction before the root",
          withText (
              "<?xml version=\"1.0\"?><?p?><VESPREL presetName=\"Pi\"><PARAM id=\"mix\" value=\"0.1\"/></VESPREL>") },
    };

    // The state is saved before and after each bad restore; equal bytes show that the values, the
    // preset name and the MIDI map were all left untouched.
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        auto target = makeProcessorInWrapper();
        setParameter (*target, ids::mix, 0.7f);
        setPresetName (*target, "Before");
        const auto before = saveState (*target);
        target->setStateInformation (r.data.getData(), (int) r.data.getSize());
        EXPECT_EQ (saveState (*target), before);
    }
    auto target = makeProcessorInWrapper();
    // A null pointer with a non-zero size is refused as well, leaving the fresh instance's preset
    // name at Init.
    target->setStateInformation (nullptr, 100);
    EXPECT_EQ (presetName (*target), "Init");

    // Nested far deeper than any state: refused before the recursive parser sees it.
    const int depth = 300000;
    const auto deep = withText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VESPREL presetName=\"Deep\">"
                                + juce::String::repeatedString ("<a>", depth)
                                + juce::String::repeatedString ("</a>", depth) + "</VESPREL>");
    target->setStateInformation (deep.getData(), (int) deep.getSize());
    EXPECT_EQ (presetName (*target), "Init");
}

TEST (State, AStoredLengthLargerThanTheDataParsesWhatIsThere)
{
    auto source = makeProcessorInWrapper();
    setParameter (*source, ids::pulsation, 0.9f);
    juce::MemoryBlock block (saveState (*source));
    // Sets the stored length to 0x7fffffff, far past the real block size; the restore still reads
    // the text that is actually present.
    static_cast<juce::uint32*> (block.getData())[1] = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x7fffffff);

    auto target = makeProcessorInWrapper();
    restoreState (*target, block);
    EXPECT_NEAR (parameterValue (*target, ids::pulsation), 0.9f, 1.0e-6f);
}

//== fuzz ==============================================================================================

/** Seeded mutations of a real state: bytes flipped, cut, inserted, the length field changed, and
    XML-level edits that keep the envelope valid so that the restore rules themselves are hit. */
class StateMutator
{
public:
    // Keeps the unmodified state both as bytes and as parsed XML, and every mutation starts from a
    // copy of one of them; one seed always gives the same sequence.
    StateMutator (juce::int64 seed, juce::MemoryBlock seedState)
        : random (seed),
          base (std::move (seedState))
    {
        baseXml = juce::AudioProcessor::getXmlFromBinary (base.getData(), (int) base.getSize());
    }

    // nextInt(4) yields 0 to 3, so random bytes and byte edits each get a quarter of the rounds,
    // and XML edits, through default, get half.
    juce::MemoryBlock next()
    {
        switch (random.nextInt (4))
        {
            case 0: return randomBytes();
            case 1: return mutatedBytes();
            default: return mutatedXml();
        }
    }

private:
    // Produces up to 63 random bytes; about half the blocks long enough for it get the real magic,
    // so some get past the magic check.
    juce::MemoryBlock randomBytes()
    {
        juce::MemoryBlock b ((size_t) random.nextInt (64));
        for (size_t i = 0; i < b.getSize(); ++i)
            b[i] = (char) random.nextInt (256);
        if (b.getSize() >= 4 && random.nextBool())
            std::memcpy (b.getData(), "VC2!", 4);
        return b;
    }

    // Applies 1 to 8 edits at random positions: overwrite a byte, truncate there, remove up to 15
    // bytes, insert one junk byte, or write a random value into the length field. The loop stops
    // early if a truncation empties the block, because no position can be picked in it.
    juce::MemoryBlock mutatedBytes()
    {
        juce::MemoryBlock b (base);
        const int edits = 1 + random.nextInt (8);
        for (int e = 0; e < edits && b.getSize() > 0; ++e)
        {
            const auto at = (size_t) random.nextInt ((int) b.getSize());
            switch (random.nextInt (5))
            {
                case 0: b[at] = (char) random.nextInt (256); break;
                case 1: b.setSize (at); break;
                case 2: b.removeSection (at, (size_t) random.nextInt (16)); break;
                case 3:
                {
                    // Characters that matter to XML, a zero byte, and two bytes outside plain
                    // ASCII.
                    const char junk[] = { '<', '>', '"', '&', '/', '\0', (char) 0xC3, (char) 0xFF };
                    b.insert (&junk[random.nextInt (8)], 1, at);
                    break;
                }
                default:
                    if (b.getSize() >= 8)
                        static_cast<juce::uint32*> (b.getData())[1] = (juce::uint32) random.nextInt();
                    break;
            }
        }
        return b;
    }

    juce::MemoryBlock mutatedXml()
    {
        // Texts that are non-finite, beyond float range, denormal, empty, not numbers, hex,
        // padded, negative zero or large, used both for parameter values and for MIDI attributes.
        static const char* const values[] = { "nan",   "-nan",   "inf", "-inf", "1e39", "-1e39",
                                              "1e308", "1e-320", "",    "abc",  "0x10", " 5",
                                              "-0",    "2",      "-1",  "0.5",  "300",  "99999999999999999999" };
        auto pick = [this] { return juce::String (values[random.nextInt ((int) std::size (values))]); };

        juce::XmlElement xml (*baseXml);
        const int edits = 1 + random.nextInt (6);
        for (int e = 0; e < edits; ++e)
        {
            // When no children are left the index is 0, which gives null, so every case that needs
            // a child checks for it first.
            auto* child = xml.getChildElement (random.nextInt (juce::jmax (1, xml.getNumChildElements())));
            switch (random.nextInt (8))
            {
                case 0:
                    if (child != nullptr)
                        child->setAttribute ("value", pick());
                    break;
                case 1:
                    if (child != nullptr)
                        child->removeAttribute ("value");
                    break;
                case 2:
                    if (child != nullptr)
                        child->setAttribute ("id", random.nextBool() ? "unknown"
                                                                     : allParameterIds[(size_t) random.nextInt (12)]);
                    break;
                case 3:
                    if (child != nullptr)
                        xml.removeChildElement (child, true);
                    break;
                case 4:
                    // Duplicates the chosen child, or adds a bare PARAM with no attributes when
                    // there is none.
                    xml.addChildElement (new juce::XmlElement (child != nullptr ? *child : juce::XmlElement ("PARAM")));
                    break;
                case 5:
                    // Sets the midiCC_ attribute of one of the eight preset parameters to a chosen
                    // text.
                    xml.setAttribute ("midiCC_" + juce::String (presetParameterIds[(size_t) random.nextInt (8)]),
                                      pick());
                    break;
                case 6: xml.setAttribute ("midiDevices", pick()); break;
                default:
                    // Nests an extra PARAM inside a PARAM.
                    if (child != nullptr)
                        child->addChildElement (new juce::XmlElement ("PARAM"));
                    break;
            }
        }
        // Wrapped again so the mutated XML passes the byte-level checks and reaches the restore
        // rules.
        return envelope (xml);
    }

    juce::Random random;
    juce::MemoryBlock base;
    std::unique_ptr<juce::XmlElement> baseXml;
};

// Passes only if each parameter's value in its own units is finite and inside its normalisable
// range and its normalised value is finite; on failure it writes the first offending id and value
// into bad.
bool allFiniteAndInRange (VesprelProcessor& p, juce::String& bad)
{
    for (auto* id : allParameterIds)
    {
        auto* param = p.getParameterTree().getParameter (id);
        const float v = parameterValue (p, id);
        const auto range = param->getNormalisableRange();
        if (! std::isfinite (v) || v < range.start || v > range.end || ! std::isfinite (param->getValue()))
        {
            bad = juce::String (id) + " = " + juce::String (v);
            return false;
        }
    }
    return true;
}

TEST (State, FuzzedStatesNeverLeaveANonFiniteParameterOrABrokenProcessor)
{
    // A fixed seed makes any failure reproducible, and the trace prints it with the failure.
    constexpr juce::int64 seed = 20240611;
    constexpr int rounds = 3000;
    SCOPED_TRACE ("seed " + juce::String (seed));

    auto source = makeProcessorInWrapper();
    // latence is left at its default in the source state, so the final restore checks the latency
    // with latence at its default.
    for (const auto& [id, value] : nonDefaultValues)
        if (std::strcmp (id, ids::latence) != 0)
            setParameter (*source, id, value);
    source->getMidiLearn().forget (0);
    StateMutator mutator (seed, saveState (*source));

    auto p = makeProcessorInWrapper();
    // Prepared once; every mutated state is restored into this same instance, so damage from one
    // round would carry into the next.
    p->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> audio (2, 256);
    juce::Random noise (seed);

    for (int round = 0; round < rounds; ++round)
    {
        const auto data = mutator.next();
        p->setStateInformation (data.getData(), (int) data.getSize());

        juce::String bad;
        ASSERT_TRUE (allFiniteAndInRange (*p, bad)) << "round " << round << ": " << bad;
        // Each learned controller must be -1 for none or a MIDI controller number from 0 to 127.
        for (int slot = 0; slot < MidiLearn::numSlots; ++slot)
        {
            const int cc = p->getMidiLearn().getController (slot);
            ASSERT_TRUE (cc >= -1 && cc <= 127) << "round " << round << ": controller " << cc;
        }

        // Every 50th round, 60 rounds out of 3000, a block of noise in [-0.5, 0.5) is processed,
        // and every output sample must be finite.
        if (round % 50 == 0)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    audio.setSample (ch, i, noise.nextFloat() - 0.5f);
            juce::MidiBuffer midi;
            p->processBlock (audio, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (audio.getSample (ch, i))) << "round " << round;
        }
    }

    // Still a working processor: a good state restores as usual.
    const auto good = saveState (*source);
    // After all rounds a good state still restores: mix comes back as 0.456, and the latency is
    // the one expected with latence at its default.
    restoreState (*p, good);
    EXPECT_NEAR (parameterValue (*p, ids::mix), 0.456f, 1.0e-3f);
    EXPECT_EQ (p->getLatencySamples(), 14336);
}

} // namespace
} // namespace vesprel::test
