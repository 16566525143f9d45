#include "VesprelProcessor.h"

#include "FactoryPresets.h"
#include "SavedState.h"

#include <cmath>
#include <cstring>

namespace vesprel
{

namespace
{
float clamp01 (float x) noexcept
{
    return juce::jlimit (0.0f, 1.0f, x);
}
bool isOn (const std::atomic<float>* raw) noexcept
{
    return raw->load (std::memory_order_relaxed) > 0.5f;
}
}

/** The processor's timer, kept apart from it. A host may destroy the processor on a thread of its
    own while the message thread is inside a tick (an LV2 host does, with the framework running its
    own message thread), and the framework's stopTimer() neither waits for a tick in progress nor
    for one it has already picked to call. The processor detaches itself under the ticker's lock,
    which waits for a tick in progress; later ticks find no owner. The ticker itself is deleted on
    the message thread, after whatever tick the framework may still be about to call. */
class VesprelProcessor::Ticker final : public juce::Timer
{
public:
    explicit Ticker (VesprelProcessor& p)
        : owner (&p)
    {
    }

    void timerCallback() override
    {
        const std::lock_guard<std::mutex> lock (ownerLock);
        if (owner != nullptr)
            owner->timerCallback();
    }

    /** Waits for a tick in progress; no tick reaches the processor afterwards. */
    void detach()
    {
        const std::lock_guard<std::mutex> lock (ownerLock);
        owner = nullptr;
    }

    /** Stops the timer and deletes the ticker on the message thread (at once when called there,
        or when there is no message loop to deliver a tick). */
    static void dispose (std::unique_ptr<Ticker> ticker)
    {
        ticker->stopTimer();

        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm == nullptr || mm->isThisTheMessageThread())
            return;

        // A message that is never delivered (the loop stopped) is released with the queue,
        // which deletes the ticker then.
        struct Disposal final : juce::CallbackMessage
        {
            explicit Disposal (std::unique_ptr<Ticker> t)
                : ticker (std::move (t))
            {
            }
            void messageCallback() override { ticker.reset(); }
            std::unique_ptr<Ticker> ticker;
        };
        (new Disposal (std::move (ticker)))->post();
    }

private:
    std::mutex ownerLock;
    VesprelProcessor* owner;
};

VesprelProcessor::VesprelProcessor (EditorFactory editorFactoryToUse)
    : VesprelProcessor (createSystemMidiDeviceSource(), editorFactoryToUse)
{
}

VesprelProcessor::VesprelProcessor (std::unique_ptr<MidiDeviceSource> midiDevices, EditorFactory editorFactoryToUse)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, &undoManager, stateType, createParameterLayout()),
      spectrumRing ((size_t) SpectrumRing::size, 0.0f),
      midiLearn (presetParameters, parameters.state, stateLock, *this, std::move (midiDevices)),
      editorFactory (editorFactoryToUse)
{
    auto rawValue = [this] (const char* id) { return parameters.getRawParameterValue (id); };
    raw.vesprel = rawValue (ids::vesprel);
    raw.mix = rawValue (ids::mix);
    raw.pulsation = rawValue (ids::pulsation);
    raw.shimmer = rawValue (ids::shimmer);
    raw.lowCutHz = rawValue (ids::lowCutHz);
    raw.highCutHz = rawValue (ids::highCutHz);
    raw.lowCutOn = rawValue (ids::lowCutOn);
    raw.highCutOn = rawValue (ids::highCutOn);
    raw.latence = rawValue (ids::latence);
    raw.fondu = rawValue (ids::fondu);
    raw.depart = rawValue (ids::depart);
    raw.bypass = rawValue (ids::bypass);

    bypassParameter = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (ids::bypass));
    for (size_t i = 0; i < presetParameterIds.size(); ++i)
        presetParameters[i] = parameters.getParameter (presetParameterIds[i]);

    {
        const std::lock_guard<StateLock> lock (stateLock);
        parameters.state.setProperty ("presetName", "Init", nullptr);
    }

    // Inside a plug-in wrapper the user meets the "Init" sound, not the layout's defaults.
    if (wrapperType != wrapperType_Undefined)
        applyInitPreset();

    setLatencySamples (latencyBeforePreparation);

    midiLearn.readMidiSettingsFromState();
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        midiLearn.refreshMidiInputs();

    // An LV2 host learns parameter values only from the wrapper's patch messages, which the
    // wrapper sends for change notifications it receives; the ones above came before it listened,
    // so the values are announced again once it does (at the preparation, or the first tick).
    parameterAnnouncementDue = wrapperType == wrapperType_LV2;

    ticker = std::make_unique<Ticker> (*this);
    ticker->startTimer (timerPeriodMs);
}

MessageThreadExclusion::~MessageThreadExclusion()
{
    if (held)
        lock.exit();
}

void MessageThreadExclusion::excludeMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager())
        return;
    lock.enter();
    held = true;
}

VesprelProcessor::~VesprelProcessor()
{
    // Inside a plug-in wrapper a message loop always runs (the framework's own thread, or the
    // host's) and the host may destroy the instance on any thread: the message thread is parked
    // until everything here is gone. Elsewhere (tools, tests) the owner destroys it where it runs
    // the messages, if any.
    if (wrapperType == wrapperType_LV2 || wrapperType == wrapperType_VST3)
        excludeMessageThread();

    // First: a tick in progress on the message thread finishes before anything here goes.
    ticker->detach();
    Ticker::dispose (std::move (ticker));
    midiLearn.closeAllInputs();
}

void VesprelProcessor::applyInitPreset()
{
    const auto init = buildFactoryPresets()["Init"];
    for (auto* p : presetParameters)
    {
        const juce::Identifier id (p->getParameterID());
        if (init.hasProperty (id))
            p->setValueNotifyingHost (p->convertTo0to1 ((float) (double) init[id]));
    }
}

bool VesprelProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in.isDisabled() || out.isDisabled())
        return false;
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return in == out || (in == juce::AudioChannelSet::mono() && out == juce::AudioChannelSet::stereo());
}

void VesprelProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    {
        const std::lock_guard<std::mutex> lock (prepareLock);

        preparedSampleRate = sampleRate;
        preparedBlockSize = maximumExpectedSamplesPerBlock;
        preparedChannels = juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels());
        isPrepared = true;

        std::fill (spectrumRing.begin(), spectrumRing.end(), 0.0f);
        spectrumWriteIndex = 0;
        engine.setSpectrumRing ({ spectrumRing.data(), &spectrumWriteIndex, &spectrumFeedEnabled });

        prepareEngine();
    }

    announcePreparedLatency();

    // JUCE's LV2 wrapper prepares as soon as it has built its parameter listener: the values
    // reach the host with the first block.
    if (parameterAnnouncementDue.exchange (false))
        announceParameterValues();
}

void VesprelProcessor::prepareEngine()
{
    captureParameters (false);

    playedSincePreparation = false;

    EngineOptions options;
    options.shortLatency = isOn (raw.latence);
    preparedShortLatency = options.shortLatency;

    engine.setStandalone (wrapperType == wrapperType_Standalone);
    engine.prepare (preparedBlockSize, preparedChannels, options, preparedSampleRate);
    preparedLatency = engine.declaredLatency();
}

int VesprelProcessor::preparedLatencyToAnnounce() const
{
    return preparedLatency.load();
}

void VesprelProcessor::announcePreparedLatency()
{
    // Two threads may announce at once (a host preparing while the timer re-prepares for a mode
    // change), and the one that read the older figure may write it last. Each announcer checks
    // after its write and writes again until what it wrote is the latest preparation's figure, so
    // the last write always leaves the newest one with the host.
    for (;;)
    {
        const int latency = preparedLatencyToAnnounce();
        setLatencySamples (latency);

        if (preparedLatency.load() == latency)
            return;
    }
}

template <typename Condition>
bool VesprelProcessor::prepareAgainIf (Condition needed)
{
    auto due = [this, &needed] { return isPrepared.load() && needed(); };

    if (! due())
        return false;

    {
        // The callback lock first, so the audio thread waits while the engine is rebuilt.
        const juce::ScopedLock callbackLock (getCallbackLock());
        const std::lock_guard<std::mutex> lock (prepareLock);

        if (! due())
            return false;

        prepareEngine();
    }

    // Only now: a host may answer a latency change by waiting for the audio thread's next block
    // (a VST3 host's restartComponent does), which needs the callback lock.
    announcePreparedLatency();
    return true;
}

bool VesprelProcessor::latencyModeChanged() const noexcept
{
    return isOn (raw.latence) != preparedShortLatency.load();
}

bool VesprelProcessor::applyLatencyMode()
{
    return prepareAgainIf ([this] { return latencyModeChanged(); });
}

void VesprelProcessor::applyLatencyModeAndTellHost()
{
    if (applyLatencyMode())
        updateHostDisplay (ChangeDetails().withLatencyChanged (true));
}

void VesprelProcessor::announceParameterValues()
{
    for (auto* p : getParameters())
        p->sendValueChangedMessageToListeners (p->getValue());
}

void VesprelProcessor::timerCallback()
{
    // A latency-mode change takes effect within one tick.
    applyLatencyModeAndTellHost();

    if (parameterAnnouncementDue.exchange (false))
        announceParameterValues();

    if (midiLearn.takeMapChanged())
        midiLearn.writeMidiMapToState();

    if (++timerTicks >= timerTicksPerMidiRefresh)
    {
        timerTicks = 0;
        midiLearn.refreshMidiInputs();
    }
}

void VesprelProcessor::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    midiLearn.queueIncoming (message);
}

void VesprelProcessor::reset()
{
    // Hosts call this from threads of their own (a VST3 host from setProcessing (false)) while the
    // timer may be re-preparing. The same order as a re-preparation, so the caller waits for one
    // that holds the callback lock, as the audio thread does. A host's own prepareToPlay holds
    // prepareLock alone and leaves a cleared engine anyway, so a reset never waits for it.
    const juce::ScopedLock callbackLock (getCallbackLock());
    const std::unique_lock<std::mutex> lock (prepareLock, std::try_to_lock);
    if (lock.owns_lock())
        engine.reset();
}

void VesprelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    process (buffer, midi, false);
}

void VesprelProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    process (buffer, midi, true);
}

void VesprelProcessor::process (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                                bool bypassedCall) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    const int nIn = getTotalNumInputChannels();
    const int nOut = getTotalNumOutputChannels();
    const int n = buffer.getNumSamples();
    const int available = buffer.getNumChannels();

    int firstToClear = nIn;
    if (nIn == 1 && nOut >= 2)
    {
        if (n > 0 && available >= 2)
            buffer.copyFrom (1, 0, buffer, 0, 0, n);
        firstToClear = 2;
    }
    for (int ch = juce::jmax (firstToClear, nIn); ch < juce::jmin (nOut, available); ++ch)
        buffer.clear (ch, 0, n);

    midiLearn.handleMidiBuffer (midi);
    captureParameters (bypassedCall);
    engine.process (buffer);
    playedSincePreparation.store (true, std::memory_order_relaxed);
}

void VesprelProcessor::captureParameters (bool bypassedCall) noexcept
{
    auto& t = engine.targets;
    auto macroTarget = [] (float& target, const std::atomic<float>* value)
    {
        const float v = value->load (std::memory_order_relaxed);
        if (std::isfinite (v))
            target = clamp01 (v);
    };
    auto cutoffTarget = [] (const std::atomic<float>* value, CutoffRange r)
    {
        const float v = value->load (std::memory_order_relaxed);
        return std::isfinite (v) ? juce::jlimit (r.low, r.high, v) : r.centre;
    };

    macroTarget (t.vesprel, raw.vesprel);

    const bool bypassed =
        bypassedCall
        || (bypassParameter != nullptr
                ? static_cast<const juce::AudioProcessorParameter*> (bypassParameter)->getValue() >= 0.5f
                : isOn (raw.bypass));
    if (bypassed)
        t.mix = 0.0f;
    else
        macroTarget (t.mix, raw.mix);

    macroTarget (t.pulsation, raw.pulsation);
    macroTarget (t.shimmer, raw.shimmer);
    t.crossfadeTime = raw.fondu->load (std::memory_order_relaxed) <= 0.5f ? 1.0f : 0.15f;
    t.startFull = isOn (raw.depart);
    t.lowCutOn = isOn (raw.lowCutOn);
    t.highCutOn = isOn (raw.highCutOn);
    t.lowCutHz = cutoffTarget (raw.lowCutHz, lowCutRange);
    t.highCutHz = cutoffTarget (raw.highCutHz, highCutRange);
}

//== saved state ====================================================================================

void VesprelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const std::lock_guard<StateLock> lock (stateLock);

    const auto state = parameters.copyState();
    if (! state.isValid())
        return;

    if (auto xml = state.createXml())
    {
        xml->setAttribute ("stateVersion", stateVersion);
        xml->setAttribute ("pluginVersion", pluginVersion);
        copyXmlToBinary (*xml, destData);
    }
}

void VesprelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = savedState::read (data, sizeInBytes, stateType);
    if (xml == nullptr)
        return;

    savedState::repair (*xml,
                        [this] (const juce::String& id) -> std::optional<double>
                        {
        if (auto* p = parameters.getParameter (id))
            return (double) p->convertFrom0to1 (p->getDefaultValue());
        return std::nullopt;
    });

    {
        const std::lock_guard<StateLock> lock (stateLock);

        // The framework's tree gives a parameter without a "PARAM" child its default; such a
        // parameter keeps its value instead (states from versions that lacked it, for one).
        for (auto* id : allParameterIds)
        {
            bool present = false;
            for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
                present = present || child->getStringAttribute ("id") == id;
            if (! present)
            {
                auto* child = xml->createNewChildElement ("PARAM");
                child->setAttribute ("id", id);
                child->setAttribute ("value", (double) parameters.getRawParameterValue (id)->load());
            }
        }

        parameters.replaceState (juce::ValueTree::fromXml (*xml));
        undoManager.clearUndoHistory();
        midiLearn.readMidiSettingsFromState();
    }

    // Another latency mode needs the engine prepared again. So does a state restored after the
    // preparation but before the first block: it is where playback starts, not a change to glide
    // into: every LV2 host restores a project after instantiating
    // the plug-in, which JUCE's LV2 wrapper prepares at once, and the first seconds would
    // otherwise move from "Init" to the project's sound.
    prepareAgainIf ([this] { return latencyModeChanged() || ! playedSincePreparation.load(); });

    // The framework notifies only the parameters whose value the restore changed; an LV2 host
    // that restores before the first block has heard of none yet.
    if (wrapperType == wrapperType_LV2)
        announceParameterValues();
}

juce::AudioProcessorEditor* VesprelProcessor::createEditor()
{
    return editorFactory != nullptr ? editorFactory (*this) : nullptr;
}

} // namespace vesprel
