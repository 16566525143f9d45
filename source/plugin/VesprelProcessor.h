#pragma once

#include "MidiLearn.h"
#include "Parameters.h"
#include "StateLock.h"
#include "engine/Engine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace vesprel
{

/** The object the host talks to: parameters, buses, latency, preparation, the per-block entry
    into the engine, and saved state. */
/** Keeps the message thread parked between messages while a processor is destroyed on another
    thread, from the first line of its destructor until its last member and base are gone, so that
    no timer of the framework's own (the parameter tree's, for one) runs on parts being freed. The
    processor's first base, hence destroyed last. */
class MessageThreadExclusion
{
protected:
    MessageThreadExclusion() = default;
    ~MessageThreadExclusion();

    /** [any thread] Waits for the message thread to finish what it runs and park; nothing when
        called on the message thread or with no message manager. */
    void excludeMessageThread();

private:
    juce::MessageManager::Lock lock;
    bool held = false;
};

class VesprelProcessor : private MessageThreadExclusion, public juce::AudioProcessor, private juce::MidiInputCallback
{
public:
    static constexpr int latencyBeforePreparation = 14336; // Normal mode at rates up to 64 kHz
    static constexpr double tailSeconds = 20.0;
    static constexpr int timerPeriodMs = 50;
    static constexpr const char* stateType = "VESPREL";
    static constexpr const char* stateVersion = "1";
    static constexpr const char* pluginVersion = VESPREL_VERSION_STRING;

    /** Makes the editor for a processor. The plug-in build passes one; the renderer, the fuzzers
        and most tests make processors without an editor, and so link no window or web view. */
    using EditorFactory = juce::AudioProcessorEditor* (*) (VesprelProcessor&);

    explicit VesprelProcessor (EditorFactory editorFactory = nullptr);

    /** With MIDI inputs from devices instead of the system's (a tool that takes no MIDI passes a
        source that lists none, so nothing is opened on its behalf). */
    explicit VesprelProcessor (std::unique_ptr<MidiDeviceSource> midiDevices, EditorFactory editorFactory = nullptr);
    ~VesprelProcessor() override;

    //== juce::AudioProcessor ==========================================================================
    const juce::String getName() const override { return "Vesprel"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override { return tailSeconds; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParameter; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return editorFactory != nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Vesprel"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //== what the editor, the tools and the tests use ==================================================
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }
    StateLock& getStateLock() noexcept { return stateLock; }
    const std::array<juce::RangedAudioParameter*, 8>& getPresetParameters() const noexcept { return presetParameters; }
    double getPreparedSampleRate() const noexcept { return preparedSampleRate; }
    int getPreparedBlockSize() const noexcept { return preparedBlockSize; }
    bool isShortLatencyPrepared() const noexcept { return preparedShortLatency.load(); }

    /** The mono wet signal for the spectrum display, written by the audio thread. */
    const float* getSpectrumRing() const noexcept { return spectrumRing.data(); }
    int getSpectrumWriteIndex() const noexcept { return spectrumWriteIndex.load (std::memory_order_acquire); }
    void setSpectrumFeedEnabled (bool on) noexcept { spectrumFeedEnabled.store (on); }

    /** MIDI learn: the controller map, learning, the device switch and the opened inputs. */
    MidiLearn& getMidiLearn() noexcept { return midiLearn; }

    /** The engine's view, for tests and tools. */
    const Engine& getEngine() const noexcept { return engine; }

    /** [message thread] Re-prepares when the latency mode differs from the prepared one; true if it did. */
    bool applyLatencyMode();

    /** [message thread] The processor's 50 ms timer step (public so tests can drive it). */
    void timerCallback();

protected:
    /** The prepared latency an announcement is about to tell the host; a test stretches the time
        between this read and the write to the host with it. */
    virtual int preparedLatencyToAnnounce() const;

private:
    class Ticker;

    /** [message thread] Applies a changed latency mode and then tells the host. */
    void applyLatencyModeAndTellHost();
    /** Tells the host the latency of the last preparation; never called with the callback lock
        or prepareLock held, since a host may answer by waiting for the audio thread. */
    void announcePreparedLatency();
    /** [message thread] Sends every parameter's current value to the wrapper's listeners, for a
        host that only learns values from change notifications. */
    void announceParameterValues();
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override;
    void captureParameters (bool bypassedCall) noexcept;
    void process (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, bool bypassedCall) noexcept;
    void prepareEngine();
    /** [message thread] Prepares the engine again, under the callback lock and prepareLock, when it
        is prepared and needed() holds (checked again under the locks), then tells the host the
        latency once both are released; true if it did. */
    template <typename Condition>
    bool prepareAgainIf (Condition needed);
    bool latencyModeChanged() const noexcept;
    void applyInitPreset();

    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameters;
    Engine engine;

    std::vector<float> spectrumRing;
    std::atomic<int32_t> spectrumWriteIndex { 0 };
    std::atomic<bool> spectrumFeedEnabled { false };

    struct RawValues
    {
        std::atomic<float>* vesprel = nullptr;
        std::atomic<float>* mix = nullptr;
        std::atomic<float>* pulsation = nullptr;
        std::atomic<float>* shimmer = nullptr;
        std::atomic<float>* lowCutHz = nullptr;
        std::atomic<float>* highCutHz = nullptr;
        std::atomic<float>* lowCutOn = nullptr;
        std::atomic<float>* highCutOn = nullptr;
        std::atomic<float>* latence = nullptr;
        std::atomic<float>* fondu = nullptr;
        std::atomic<float>* depart = nullptr;
        std::atomic<float>* bypass = nullptr;
    } raw;

    juce::AudioParameterBool* bypassParameter = nullptr;
    std::array<juce::RangedAudioParameter*, 8> presetParameters {};

    double preparedSampleRate = 0.0;
    int preparedBlockSize = 0;
    int preparedChannels = 0;
    std::atomic<bool> preparedShortLatency { false };
    std::atomic<bool> isPrepared { false };
    std::atomic<bool> playedSincePreparation { false };
    std::atomic<int> preparedLatency { latencyBeforePreparation };
    std::atomic<bool> parameterAnnouncementDue { false };
    std::mutex prepareLock;
    StateLock stateLock;

    MidiLearn midiLearn;
    const EditorFactory editorFactory;
    int timerTicks = 0;
    static constexpr int timerTicksPerMidiRefresh = 40; // 2 s at 50 ms

    // Detached in the destructor's first step, before any other member goes.
    std::unique_ptr<Ticker> ticker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VesprelProcessor)
};

} // namespace vesprel
