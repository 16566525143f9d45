/*
 * Answers the page's native calls. functions() pairs each name the page may call with a member
 * function pointer, and call() scans that table and runs the match on this bridge. Each function
 * reads its arguments through textArgument or isPlainObject, then reads or changes the processor's
 * state, MIDI learn, the user presets or the update checker, and returns a var as its answer.
 * Links and files leave only through the injected LinkLauncher, and every address passes
 * isSafeLinkAddress first.
 */
#include "NativeBridge.h"

#include "BootLog.h"
#include "SystemOpen.h"
#include "engine/EngineStructure.h"
#include "plugin/FactoryPresets.h"
#include "plugin/UserPresets.h"
#include "plugin/VesprelProcessor.h"
#include "update/UpdateChecker.h"

#include <mutex>

namespace vesprel
{

// Each lambda hands its argument to the matching SystemOpen helper and returns that helper's
// success flag.
LinkLauncher LinkLauncher::system()
{
    // Not juce::URL::launchInDefaultBrowser() nor File::startAsProcess(): on Linux both hand the
    // text to /bin/sh, so an address from the update server could run commands.
    return { [] (const juce::String& url) { return openAddressWithSystem (url); },
             [] (const juce::File& file) { return openFileWithSystem (file); } };
}

// Chosen at compile time: every build other than the Mac one uses the share/doc path, and
// NativeBridge::manualFile starts from this value.
juce::File installedManualFile()
{
#if JUCE_MAC
    return juce::File ("/Library/Documentation/Vesprel/Vesprel Manual.pdf");
#else
    return juce::File ("/usr/share/doc/vesprel/Vesprel Manual.pdf");
#endif
}

NativeBridge::NativeBridge (VesprelProcessor& p, UpdateChecker& u, LinkLauncher l)
    : processor (p),
      updates (u),
      launcher (std::move (l))
{
}

// The count 17 appears both here and in the header's declaration, so adding a function means
// changing both and the table. Being a function-local static, the table is built on first use and
// shared by every bridge.
const std::array<NativeBridge::Entry, 17>& NativeBridge::functions()
{
    static const std::array<Entry, 17> table { {
        { "vesprelInit", &NativeBridge::init },
        { "vesprelSetPresetName", &NativeBridge::setPresetName },
        { "vesprelSaveUserPreset", &NativeBridge::saveUserPreset },
        { "vesprelDeleteUserPreset", &NativeBridge::deleteUserPreset },
        { "vesprelApplyPreset", &NativeBridge::applyPreset },
        { "vesprelMidiLearn", &NativeBridge::midiLearn },
        { "vesprelMidiForget", &NativeBridge::midiForget },
        { "vesprelMidiState", &NativeBridge::midiState },
        { "vesprelMidiDevices", &NativeBridge::midiDevices },
        { "vesprelLatency", &NativeBridge::latency },
        { "vesprelOpen", &NativeBridge::open },
        { "vesprelAbout", &NativeBridge::about },
        { "vesprelPeint", &NativeBridge::peint },
        { "vesprelUpdateState", &NativeBridge::updateStateNow },
        { "vesprelUpdateEnable", &NativeBridge::updateEnable },
        { "vesprelUpdateCheck", &NativeBridge::updateCheck },
        { "vesprelUpdateDismiss", &NativeBridge::updateDismiss },
    } };
    return table;
}

juce::var NativeBridge::call (const juce::String& name, const Arguments& args)
{
    // A linear, case-sensitive comparison where the first match wins, so a second entry with the
    // same name would never be called.
    for (const auto& entry : functions())
        if (name == entry.name)
            return (this->*entry.function) (args);

    return {};
}

namespace
{
// Scalars answer their text form, so an int 3 reads as "3"; an index past the end reads as "", so
// args of size 1 read at index 1 give "".
juce::String textArgument (const NativeBridge::Arguments& args, int index)
{
    // Objects, arrays and void read as the empty text (their printed form is no name).
    if (index >= args.size())
        return {};

    const auto& v = args[index];
    return (v.isString() || v.isInt() || v.isInt64() || v.isDouble() || v.isBool()) ? v.toString() : juce::String();
}

// Only a var holding a DynamicObject passes; scalars, void and arrays are rejected.
bool isPlainObject (const juce::var& v)
{
    return v.getDynamicObject() != nullptr && ! v.isArray();
}
}

juce::String NativeBridge::formatName() const
{
    return juce::AudioProcessor::getWrapperTypeDescription (processor.wrapperType);
}

// Checked first so the page sees "Standalone" instead of whatever PluginHostType reports for the
// running program.
juce::String NativeBridge::hostName() const
{
    if (processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        return "Standalone";

    return juce::PluginHostType().getHostDescription();
}

juce::String NativeBridge::osName()
{
    return juce::SystemStats::getOperatingSystemName();
}

// No separator is inserted: the result is siteRoot followed directly by "products/vesprel".
juce::String NativeBridge::productPage() const
{
    return siteRoot + "products/vesprel";
}

//==================================================================================================
juce::var NativeBridge::init (const Arguments&)
{
    // Only one of the two runs: this function writes the "alive" line only when no callback has
    // been set.
    if (onPageAlive)
        onPageAlive();
    else
        bootLog ("alive");

    processor.setSpectrumFeedEnabled (true);

    // The lock covers only the read of presetName and is released when the block ends, before the
    // preset lists are built; "Init" stays when the property is absent.
    juce::String presetName = "Init";
    {
        const std::lock_guard<StateLock> guard (processor.getStateLock());
        const auto& state = processor.getParameterTree().state;
        if (state.hasProperty ("presetName"))
            presetName = state.getProperty ("presetName").toString();
    }

    // Maps each ranged parameter's ID to its index in the processor's parameter list; parameters
    // that are not ranged are left out.
    auto* indices = new juce::DynamicObject();
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            indices->setProperty (ranged->getParameterID(), ranged->getParameterIndex());

    // The vars hold the DynamicObjects by reference count, so these objects are freed when the
    // last var referring to them goes.
    auto* object = new juce::DynamicObject();
    object->setProperty ("presetName", presetName);
    object->setProperty ("version", VESPREL_VERSION_STRING);
    object->setProperty ("factory", buildFactoryPresets());
    object->setProperty ("indices", juce::var (indices));
    object->setProperty ("user", readUserPresets());
    object->setProperty ("standalone", processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone);
    return juce::var (object);
}

juce::var NativeBridge::setPresetName (const Arguments& args)
{
    // An empty cleaned name writes nothing: a missing argument or an object argument gives "",
    // which leaves the stored name as it was.
    const auto name = cleanPresetName (textArgument (args, 0));

    if (name.isNotEmpty())
    {
        const std::lock_guard<StateLock> guard (processor.getStateLock());
        processor.getParameterTree().state.setProperty ("presetName", name, nullptr);
    }

    return {};
}

juce::var NativeBridge::saveUserPreset (const Arguments& args)
{
    // Without both a name and a plain object, nothing is saved and the page gets the current user
    // list.
    if (args.size() >= 2 && isPlainObject (args[1]))
        return vesprel::saveUserPreset (textArgument (args, 0), args[1]);

    return readUserPresets();
}

juce::var NativeBridge::deleteUserPreset (const Arguments& args)
{
    // With no argument the list comes back unchanged; a first argument that is not text deletes
    // under the name "".
    if (! args.isEmpty())
        return vesprel::deleteUserPreset (textArgument (args, 0));

    return readUserPresets();
}

juce::var NativeBridge::applyPreset (const Arguments& args)
{
    if (args.isEmpty() || ! isPlainObject (args[0]))
        return {};

    const auto& values = args[0];
    // One undo transaction groups every parameter change, so a single undo reverts the whole
    // preset.
    processor.getUndoManager().beginNewTransaction ("Preset");

    for (auto* parameter : processor.getPresetParameters())
    {
        if (parameter == nullptr)
            continue;

        const juce::Identifier id (parameter->getParameterID());
        // A key that is missing or not numeric or boolean sets the parameter to its default, so a
        // partial preset resets the parameters it leaves out. Booleans pass through (double) as 0
        // or 1 before convertTo0to1 maps them from the parameter's own units.
        const auto& value = values[id];
        const auto target =
            (values.hasProperty (id) && (value.isInt() || value.isInt64() || value.isDouble() || value.isBool()))
                ? parameter->convertTo0to1 ((float) (double) value)
                : parameter->getDefaultValue();

        // Each change is wrapped in its own gesture so the host sees every parameter move.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (target);
        parameter->endChangeGesture();
    }

    return {};
}

juce::var NativeBridge::midiLearn (const Arguments& args)
{
    processor.getMidiLearn().startLearning (MidiLearn::slotForId (textArgument (args, 0)));
    return {};
}

juce::var NativeBridge::midiForget (const Arguments& args)
{
    const auto slot = MidiLearn::slotForId (textArgument (args, 0));

    // A negative slot is skipped, so nothing is forgotten for that ID.
    if (slot >= 0)
        processor.getMidiLearn().forget (slot);

    return {};
}

juce::var NativeBridge::midiState (const Arguments&)
{
    return processor.getMidiLearn().createStateForPage();
}

juce::var NativeBridge::midiDevices (const Arguments& args)
{
    if (! args.isEmpty())
        processor.getMidiLearn().setUseMidiDevices ((bool) args[0]);

    return {};
}

juce::var NativeBridge::latency (const Arguments&)
{
    // Falls back from the prepared rate to the current rate and then to 48000; the negated tests
    // also catch NaN, so a processor that has not been prepared and reports 0 answers for 48000.
    auto rate = processor.getPreparedSampleRate();
    if (! (rate > 0.0))
        rate = processor.getSampleRate();
    if (! (rate > 0.0))
        rate = 48000.0;

    auto* object = new juce::DynamicObject();
    object->setProperty ("normal", computeStructure (false, rate).predictedLatency);
    object->setProperty ("short", computeStructure (true, rate).predictedLatency);
    object->setProperty ("current", processor.getLatencySamples());
    object->setProperty ("sampleRate", rate);
    return juce::var (object);
}

juce::var NativeBridge::open (const Arguments& args)
{
    const auto destination = textArgument (args, 0);
    // An address opens only when isSafeLinkAddress accepts it and a launcher callback is set; the
    // answer is the launcher's own result.
    const auto openUrl = [this] (const juce::String& url)
    { return isSafeLinkAddress (url) && launcher.openUrl != nullptr && launcher.openUrl (url); };

    if (destination == "site")
        return openUrl (siteRoot);
    if (destination == "changelog")
        return openUrl (productPage() + "/changelog");
    if (destination == "download")
        return openUrl (productPage() + "/download");
    if (destination == "support")
        return openUrl ("mailto:" + supportMail + "?subject=Vesprel%20" VESPREL_VERSION_STRING);

    if (destination == "manual")
    {
        // The local file goes straight to openFile without the address check; when it is absent,
        // the manual is opened from the product page instead.
        if (manualFile.existsAsFile())
            return launcher.openFile != nullptr && launcher.openFile (manualFile);

        return openUrl (productPage() + "/vesprel-manual.pdf");
    }

    if (destination == "update")
    {
        // The checker's address is accepted only when it is not empty and begins with siteRoot,
        // and it must still pass the address check inside openUrl.
        const auto address = updates.downloadToOpen();
        return address.isNotEmpty() && address.startsWith (siteRoot) && openUrl (address);
    }

    // Any other destination, including "" from a missing argument, opens nothing and answers
    // false.
    return false;
}

juce::var NativeBridge::about (const Arguments&)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("version", VESPREL_VERSION_STRING);
    object->setProperty ("format", formatName());
    object->setProperty ("host", hostName());
    object->setProperty ("os", osName());
    object->setProperty ("sampleRate", processor.getSampleRate());
    object->setProperty ("blockSize", processor.getBlockSize());
    object->setProperty ("latency", processor.getLatencySamples());
    return juce::var (object);
}

juce::var NativeBridge::peint (const Arguments&)
{
    return {}; // the touch-device form's repaint nudge: nothing to do on a desktop web view
}

juce::var NativeBridge::updateStateNow (const Arguments&)
{
    return updates.updateState();
}

juce::var NativeBridge::updateEnable (const Arguments& args)
{
    if (! args.isEmpty())
        updates.setEnabled ((bool) args[0]);

    // Each update function answers with the checker's state, so the page can redraw from that one
    // reply.
    return updates.updateState();
}

juce::var NativeBridge::updateCheck (const Arguments&)
{
    updates.startCheck(); // does nothing while a check runs
    return updates.updateState();
}

juce::var NativeBridge::updateDismiss (const Arguments& args)
{
    // A missing argument passes "" to the checker.
    updates.setDismissed (textArgument (args, 0));
    return updates.updateState();
}

} // namespace vesprel
