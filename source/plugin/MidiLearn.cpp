/*
 * Binds the eight preset parameters to MIDI controller numbers and moves a parameter whenever its
 * controller changes. Control changes reach handleControllerChange in two ways. One is straight
 * from the block's MidiBuffer on the audio thread. The other is from opened device inputs through
 * queueIncoming, which packs them into a ring that handleMidiBuffer drains after the block's own
 * events. startLearning arms a slot, the next controller change binds it, and midiMapChanged tells
 * the message thread to write the map. The map and the device switch live in the state tree under
 * StateLock, and refreshMidiInputs keeps the open inputs matched to what the device source
 * reports.
 */
#include "MidiLearn.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vesprel
{

namespace
{
const juce::Identifier midiDevicesProperty ("midiDevices");

bool isControlChange (juce::uint8 status) noexcept
{
    // The high nibble 0xB marks a control change and the low nibble is the channel, which is
    // ignored. For example, 0xB3 (channel 4) passes and 0x93 (a note on) does not.
    return (status & 0xF0) == 0xB0;
}

class SystemMidiInput final : public OpenMidiInput
{
public:
    explicit SystemMidiInput (std::unique_ptr<juce::MidiInput> in)
        : input (std::move (in))
    {
        // The input delivers only between this start and the stop in the destructor, so destroying
        // the object is how it is closed.
        input->start();
    }
    ~SystemMidiInput() override { input->stop(); }
    juce::String getIdentifier() const override { return input->getIdentifier(); }

private:
    std::unique_ptr<juce::MidiInput> input;
};

class SystemMidiDeviceSource final : public MidiDeviceSource
{
public:
    juce::Array<juce::MidiDeviceInfo> availableInputs() override
    {
#if JUCE_LINUX
        // Without a sequencer the framework's ALSA client prints an error on every attempt,
        // which the periodic refresh would repeat every two seconds in the host's log.
        if (! juce::File ("/dev/snd/seq").exists())
            return {};
#endif
        return juce::MidiInput::getAvailableDevices();
    }

    std::unique_ptr<OpenMidiInput> open (const juce::String& identifier, juce::MidiInputCallback& callback) override
    {
        // When openDevice fails it yields null, and the caller then gets an empty pointer and no
        // input.
        if (auto in = juce::MidiInput::openDevice (identifier, &callback))
            return std::make_unique<SystemMidiInput> (std::move (in));
        return {};
    }
};

/** A stored controller number: -1 when absent or unreadable, otherwise clamped to -1…127.
    Read through a double so that an absurd stored number cannot overflow an int. */
int32_t storedController (const juce::var& v) noexcept
{
    if (v.isVoid() || v.isUndefined())
        return MidiLearn::noController;
    const double d = (double) v;
    if (! std::isfinite (d) || d < 0.0)
        return MidiLearn::noController;
    // Truncates, then caps the value. For example, 64.9 gives 64, 300 gives 127, and -3 or NaN
    // gives -1.
    return (int32_t) juce::jmin (127.0, std::trunc (d));
}
}

std::unique_ptr<MidiDeviceSource> createSystemMidiDeviceSource()
{
    return std::make_unique<SystemMidiDeviceSource>();
}

MidiLearn::MidiLearn (const std::array<juce::RangedAudioParameter*, numSlots>& params, juce::ValueTree& stateTree,
                      StateLock& lock, juce::MidiInputCallback& callback,
                      std::unique_ptr<MidiDeviceSource> deviceSource)
    : parameters (params),
      state (stateTree),
      stateLock (lock),
      deviceCallback (callback),
      devices (std::move (deviceSource))
{
    // Every slot starts unbound until readMidiSettingsFromState fills the map.
    for (auto& cc : ccMap)
        cc.store (noController);
}

MidiLearn::~MidiLearn()
{
    // Stops and destroys every device first, so none delivers to deviceCallback while the object
    // is torn down.
    closeAllInputs();
}

//== audio thread =====================================================================================

void MidiLearn::handleMidiBuffer (const juce::MidiBuffer& midi) noexcept
{
    for (const auto event : midi)
    {
        // A message shorter than three bytes is not a whole control change.
        if (event.numBytes >= 3 && isControlChange (event.data[0]))
            handleControllerChange (event.data[1], event.data[2]);
    }

    const int32_t read = queueRead.load (std::memory_order_relaxed);
    // This acquire load pairs with the producer's release store, so every entry before write is
    // visible here.
    const int32_t write = queueWrite.load (std::memory_order_acquire);
    int32_t n = write - read;
    if (n < 0)
        n += queueSize;
    n = juce::jmin (n, (int32_t) queueSize);

    for (int32_t k = 0; k < n; ++k)
    {
        const int32_t e = queue[(size_t) ((read + k) % queueSize)];
        // Unpacks an entry: the controller sits above bit 8 and the value in the low seven bits.
        handleControllerChange (e >> 8, e & 0x7F);
    }
    // The release store hands the drained slots back to the producer only after they have been
    // read.
    queueRead.store ((read + n) % queueSize, std::memory_order_release);
}

void MidiLearn::handleControllerChange (int cc, int value) noexcept
{
    // MIDI data bytes are seven bits; a higher byte belongs to a malformed message.
    cc &= 0x7F;
    value &= 0x7F;

    // The slot is read once, so a concurrent startLearning affects either this change or the next
    // one.
    const int slot = learnSlot.load();
    if (slot >= 0 && slot < numSlots)
    {
        // One controller drives at most one parameter: the new binding takes it from any other.
        for (int i = 0; i < numSlots; ++i)
            if (i != slot && ccMap[(size_t) i].load() == cc)
                ccMap[(size_t) i].store (noController);
        // The map is updated before the parameter loop below, so the change that completes a
        // learning also moves the newly bound parameter. For example, with slot 2 armed and cc 74
        // on slot 0, slot 0 is cleared and slot 2 takes 74.
        ccMap[(size_t) slot].store (cc);
        learnSlot.store (notLearning);
        // The map is not written here, because the audio thread must not touch the tree. The
        // processor's timer reads this flag through takeMapChanged.
        midiMapChanged.store (true);
    }

    // Through each parameter's own range: the skewed cut-offs centre on their usual settings and
    // the switches turn on from the middle of the controller's travel.
    const float v = (float) value / 127.0f;
    for (int i = 0; i < numSlots; ++i)
        if (ccMap[(size_t) i].load() == cc && parameters[(size_t) i] != nullptr)
            parameters[(size_t) i]->setValueNotifyingHost (v);
}

//== MIDI input thread ================================================================================

void MidiLearn::queueIncoming (const juce::MidiMessage& message) noexcept
{
    if (message.getRawDataSize() < 3 || ! isControlChange (message.getRawData()[0]))
        return;

    const auto* bytes = message.getRawData();
    const int32_t write = queueWrite.load (std::memory_order_relaxed);
    const int32_t read = queueRead.load (std::memory_order_acquire);
    // Counts free slots. Equal indices mean an empty queue: with write 10 and read 10, free is
    // 256. With write 9 and read 10, free is 1, so the message is dropped and at most 255 entries
    // wait.
    int32_t free = read - write;
    if (write >= read)
        free += queueSize;

    // One slot stays empty so that a full queue is told apart from an empty one.
    if (free < 2)
        return;

    // Packs the change into one entry. For example, cc 7 with value 100 becomes (7 << 8) | 100 =
    // 0x0764.
    queue[(size_t) write] = ((int32_t) (bytes[1] & 0x7F) << 8) | (int32_t) (bytes[2] & 0x7F);
    // The entry is written before this release store, so the consumer never sees the index move
    // ahead of the data.
    queueWrite.store ((write + 1) % queueSize, std::memory_order_release);
}

//== message thread ===================================================================================

void MidiLearn::startLearning (int slot) noexcept
{
    // Any slot outside 0…numSlots-1, including -1, disarms learning.
    learnSlot.store (slot >= 0 && slot < numSlots ? slot : notLearning);
}

void MidiLearn::forget (int slot)
{
    if (slot < 0 || slot >= numSlots)
        return;

    ccMap[(size_t) slot].store (noController);
    int armed = slot;
    // Disarms only when this slot is the armed one, so a learning armed on another slot survives.
    learnSlot.compare_exchange_strong (armed, notLearning);
    // Unlike a completed learning, forget runs on the message thread, so it writes the tree itself
    // instead of setting midiMapChanged.
    writeMidiMapToState();
}

void MidiLearn::setUseMidiDevices (bool on)
{
    useMidiDevices.store (on);
    {
        const std::lock_guard<StateLock> lock (stateLock);
        state.setProperty (midiDevicesProperty, on, nullptr);
    }
    // The switch takes effect at once, opening or closing inputs.
    refreshMidiInputs();
}

void MidiLearn::writeMidiMapToState()
{
    const std::lock_guard<StateLock> lock (stateLock);
    for (int i = 0; i < numSlots; ++i)
        state.setProperty (propertyForSlot (i), (int) ccMap[(size_t) i].load(), nullptr);
}

void MidiLearn::readMidiSettingsFromState()
{
    const std::lock_guard<StateLock> lock (stateLock);
    for (int i = 0; i < numSlots; ++i)
        ccMap[(size_t) i].store (storedController (state.getProperty (propertyForSlot (i))));

    const auto devicesValue = state.getProperty (midiDevicesProperty);
    // When the property is absent, as in a state saved without it, devices default to on.
    useMidiDevices.store (devicesValue.isVoid() ? true : (bool) devicesValue);
}

void MidiLearn::refreshMidiInputs()
{
    if (! useMidiDevices.load())
    {
        closeAllInputs();
        return;
    }

    const auto available = devices->availableInputs();
    auto isAvailable = [&available] (const juce::String& identifier)
    {
        for (const auto& info : available)
            if (info.identifier == identifier)
                return true;
        return false;
    };

    // Runs backwards so that erasing an input does not skip the next one. Erasing destroys the
    // input, which stops it.
    for (auto i = (int) openInputs.size(); --i >= 0;)
        if (! isAvailable (openInputs[(size_t) i]->getIdentifier()))
            openInputs.erase (openInputs.begin() + i);

    for (const auto& info : available)
    {
        // Inputs are matched by identifier, so a device already open is never opened twice.
        const bool alreadyOpen =
            std::any_of (openInputs.begin(), openInputs.end(),
                         [&info] (const auto& in) { return in->getIdentifier() == info.identifier; });
        if (alreadyOpen)
            continue;

        // A device that cannot be opened now is tried again at the next refresh.
        if (auto in = devices->open (info.identifier, deviceCallback))
            openInputs.push_back (std::move (in));
    }
}

void MidiLearn::closeAllInputs()
{
    // Closes inputs in reverse opening order.
    while (! openInputs.empty())
        openInputs.pop_back();
}

//== reading ==========================================================================================

int MidiLearn::getController (int slot) const noexcept
{
    return slot >= 0 && slot < numSlots ? (int) ccMap[(size_t) slot].load() : noController;
}

int MidiLearn::getNumQueued() const noexcept
{
    // The two indices are loaded separately, so while the other threads run the count is a
    // snapshot that may already be out of date.
    int n = (int) (queueWrite.load() - queueRead.load());
    return n < 0 ? n + queueSize : n;
}

juce::StringArray MidiLearn::getOpenInputIdentifiers() const
{
    juce::StringArray ids;
    for (const auto& in : openInputs)
        ids.add (in->getIdentifier());
    return ids;
}

int MidiLearn::slotForId (const juce::String& id) noexcept
{
    for (size_t i = 0; i < presetParameterIds.size(); ++i)
        if (id == presetParameterIds[i])
            return (int) i;
    // Returns -1 for any text that is not one of the eight ids, which is the same value as
    // notLearning.
    return notLearning;
}

juce::Identifier MidiLearn::propertyForSlot (int slot)
{
    // Builds the names once, on first use, from presetParameterIds in slot order.
    static const std::array<juce::Identifier, numSlots> names = []
    {
        std::array<juce::Identifier, numSlots> n;
        for (size_t i = 0; i < n.size(); ++i)
            n[i] = juce::Identifier (juce::String ("midiCC_") + presetParameterIds[i]);
        return n;
    }();
    // Clamps an out-of-range slot to the nearest end. For example, -1 gives slot 0's property and
    // 9 gives slot 7's.
    return names[(size_t) juce::jlimit (0, numSlots - 1, slot)];
}

juce::var MidiLearn::createStateForPage() const
{
    // The unique_ptr holds the object until the var takes it over through release().
    auto map = std::make_unique<juce::DynamicObject>();
    for (int i = 0; i < numSlots; ++i)
        map->setProperty (presetParameterIds[(size_t) i], getController (i));

    auto result = std::make_unique<juce::DynamicObject>();
    const int slot = getLearnSlot();
    // Shows an empty string when no valid slot is armed.
    result->setProperty ("learning", slot >= 0 && slot < numSlots ? juce::String (presetParameterIds[(size_t) slot])
                                                                  : juce::String());
    result->setProperty ("map", juce::var (map.release()));
    result->setProperty ("devices", usesMidiDevices());
    return juce::var (result.release());
}

} // namespace vesprel
