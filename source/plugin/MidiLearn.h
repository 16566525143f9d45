#pragma once

#include "Parameters.h"
#include "StateLock.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vesprel
{

/** An input device that is open and started; closing it is destroying it. */
class OpenMidiInput
{
public:
    virtual ~OpenMidiInput() = default;
    virtual juce::String getIdentifier() const = 0;
};

/** Where MIDI input devices come from: the system's (juce::MidiInput), or a stand-in in tests. */
class MidiDeviceSource
{
public:
    virtual ~MidiDeviceSource() = default;

    /** [message thread] The input devices present now, each with a stable identifier. */
    virtual juce::Array<juce::MidiDeviceInfo> availableInputs() = 0;

    /** [message thread] Opens and starts one input that delivers to callback; null when it cannot. */
    virtual std::unique_ptr<OpenMidiInput> open (const juce::String& identifier, juce::MidiInputCallback& callback) = 0;
};

/** The system's MIDI inputs through juce::MidiInput (ALSA on Linux, CoreMIDI on macOS). */
std::unique_ptr<MidiDeviceSource> createSystemMidiDeviceSource();

/** MIDI learn of the eight preset parameters: the controller map, the learning slot, the device
    switch, the queue of controller changes from opened devices, and the devices themselves.

    Threads: the audio thread calls handleMidiBuffer (and through it handleControllerChange); the
    MIDI input thread calls queueIncoming; everything else runs on the message thread. What the
    audio thread shares is atomic; the state tree is touched only on the message thread, under the
    processor's state lock. */
class MidiLearn
{
public:
    static constexpr int numSlots = (int) presetParameterIds.size();
    static constexpr int queueSize = 256;
    static constexpr int noController = -1;
    static constexpr int notLearning = -1;

    /** parameters: the eight preset parameters in learn-slot order (null entries are skipped);
        referenced, so the owner may fill the array after constructing this object.
        state: the tree whose own properties hold the map ("midiCC_<id>") and "midiDevices"; it is
        referenced, so a tree replaced by a state restore is still the one written.
        deviceCallback: what opened devices deliver to (the processor). */
    MidiLearn (const std::array<juce::RangedAudioParameter*, numSlots>& parameters, juce::ValueTree& state,
               StateLock& stateLock, juce::MidiInputCallback& deviceCallback,
               std::unique_ptr<MidiDeviceSource> devices);
    ~MidiLearn();

    MidiLearn (const MidiLearn&) = delete;
    MidiLearn& operator= (const MidiLearn&) = delete;

    //== audio thread ================================================================================
    /** The block's control changes (any channel, all at the start of the block), then at most
        queueSize controller changes queued by the devices. No allocation, no lock. */
    void handleMidiBuffer (const juce::MidiBuffer& midi) noexcept;

    /** Completes a learning when one is armed, then moves every parameter bound to cc. */
    void handleControllerChange (int cc, int value) noexcept;

    //== MIDI input thread ===========================================================================
    /** Queues a control change from an opened device; a full queue drops it. */
    void queueIncoming (const juce::MidiMessage& message) noexcept;

    //== message thread ==============================================================================
    /** Arms learning for a slot; anything outside 0…7 disarms. */
    void startLearning (int slot) noexcept;

    /** Clears one slot's controller (disarming it if it was armed) and writes the map at once. */
    void forget (int slot);

    /** The device switch: stored, written into the state, and the inputs opened or closed now. */
    void setUseMidiDevices (bool on);

    /** The eight "midiCC_" properties from the map (under the state lock). */
    void writeMidiMapToState();

    /** The map (clamped to -1…127) and the device switch (on when absent) from the state. */
    void readMidiSettingsFromState();

    /** Opens inputs that appeared, closes those that vanished; closes all when the switch is off. */
    void refreshMidiInputs();

    /** Closes every opened input. */
    void closeAllInputs();

    /** True once after learning changed the map (the processor's timer then writes it). */
    bool takeMapChanged() noexcept { return midiMapChanged.exchange (false); }

    //== reading (any thread) =========================================================================
    int getLearnSlot() const noexcept { return learnSlot.load(); }
    int getController (int slot) const noexcept;
    bool usesMidiDevices() const noexcept { return useMidiDevices.load(); }
    int getNumQueued() const noexcept;

    /** Identifiers of the inputs now open, in opening order. [message thread] */
    juce::StringArray getOpenInputIdentifiers() const;

    /** The slot of a preset parameter id, or -1 for any other text. */
    static int slotForId (const juce::String& id) noexcept;

    /** The state property that holds a slot's controller: "midiCC_" followed by the id. */
    static juce::Identifier propertyForSlot (int slot);

    /** What the editor's page shows: { "learning": id or "", "map": { id: cc or -1, … } in slot
        order, "devices": bool }. */
    juce::var createStateForPage() const;

private:
    const std::array<juce::RangedAudioParameter*, numSlots>& parameters;
    juce::ValueTree& state;
    StateLock& stateLock;
    juce::MidiInputCallback& deviceCallback;
    std::unique_ptr<MidiDeviceSource> devices;

    std::array<std::atomic<int32_t>, numSlots> ccMap;
    std::atomic<int32_t> learnSlot { notLearning };
    std::atomic<bool> midiMapChanged { false };
    std::atomic<bool> useMidiDevices { true };

    // Single producer (the MIDI input thread), single consumer (the audio thread). Each index is
    // written by one side only; one entry is (controller << 8) | value.
    std::array<int32_t, queueSize> queue {};
    std::atomic<int32_t> queueRead { 0 };
    std::atomic<int32_t> queueWrite { 0 };

    std::vector<std::unique_ptr<OpenMidiInput>> openInputs;
};

} // namespace vesprel
