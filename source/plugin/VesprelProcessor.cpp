#include "VesprelProcessor.h"

#include "FactoryPresets.h"
#include "editor/VesprelEditor.h"

#include <cmath>
#include <cstring>

namespace vesprel
{

namespace
{
    constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!", the framework's binary XML envelope

    float clamp01 (float x) noexcept { return juce::jlimit (0.0f, 1.0f, x); }
    bool isOn (const std::atomic<float>* raw) noexcept { return raw->load (std::memory_order_relaxed) > 0.5f; }

    /** Whether bytes, up to the first zero byte, are well-formed UTF-8 (continuation bytes in
        place, no overlong forms, no surrogates, nothing above U+10FFFF). The framework's own
        check accepts any byte where a continuation byte belongs. */
    bool isWellFormedUtf8 (const char* bytes, int size) noexcept
    {
        const auto* b = reinterpret_cast<const juce::uint8*> (bytes);
        for (int i = 0; i < size && b[i] != 0;)
        {
            const auto lead = b[i];
            int extra = 0;
            juce::uint32 code = 0, lowest = 0;
            if (lead < 0x80)      { ++i; continue; }
            else if (lead >= 0xC2 && lead <= 0xDF) { extra = 1; code = lead & 0x1Fu; lowest = 0x80; }
            else if (lead >= 0xE0 && lead <= 0xEF) { extra = 2; code = lead & 0x0Fu; lowest = 0x800; }
            else if (lead >= 0xF0 && lead <= 0xF4) { extra = 3; code = lead & 0x07u; lowest = 0x10000; }
            else return false;

            if (i + extra >= size)
                return false;
            for (int k = 1; k <= extra; ++k)
            {
                if ((b[i + k] & 0xC0) != 0x80)
                    return false;
                code = (code << 6) | (b[i + k] & 0x3Fu);
            }
            if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return false;
            i += extra + 1;
        }
        return true;
    }

    /** Whether elements nest deeper than limit. The framework's parser recurses once per level,
        so a corrupt or hostile state nested a few hundred thousand deep would overflow the
        calling thread's stack; a saved state nests two deep. Counts tags only, which is exact
        for the framework's own output (it escapes '<' inside attribute values). */
    bool nestsDeeperThan (const juce::String& text, int limit) noexcept
    {
        int depth = 0;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            if (c == '<')
            {
                const auto next = p[1];
                if (next == '/')
                    --depth;
                else if (next != '?' && next != '!' && ++depth > limit)
                    return true;
            }
            else if (c == '/' && p[1] == '>')
            {
                --depth;
            }
        }
        return false;
    }
}

VesprelProcessor::VesprelProcessor() : VesprelProcessor (createSystemMidiDeviceSource()) {}

VesprelProcessor::VesprelProcessor (std::unique_ptr<MidiDeviceSource> midiDevices)
    : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, &undoManager, stateType, createParameterLayout()),
      spectrumRing ((size_t) SpectrumRing::size, 0.0f),
      midiLearn (presetParameters, parameters.state, stateLock, *this, std::move (midiDevices))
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

    startTimer (timerPeriodMs);
}

VesprelProcessor::~VesprelProcessor()
{
    stopTimer();
    cancelPendingUpdate();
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

void VesprelProcessor::prepareEngine()
{
    captureParameters (false);

    playedSincePreparation = false;

    EngineOptions options;
    options.shortLatency = isOn (raw.latence);
    preparedShortLatency = options.shortLatency;

    engine.setStandalone (wrapperType == wrapperType_Standalone);
    engine.prepare (preparedBlockSize, preparedChannels, options, preparedSampleRate);
    setLatencySamples (engine.declaredLatency());
}

template <typename Condition>
bool VesprelProcessor::prepareAgainIf (Condition needed)
{
    auto due = [this, &needed] { return isPrepared.load() && needed(); };

    if (! due())
        return false;

    // The callback lock first, so the audio thread waits while the engine is rebuilt.
    const juce::ScopedLock callbackLock (getCallbackLock());
    const std::lock_guard<std::mutex> lock (prepareLock);

    if (! due())
        return false;

    prepareEngine();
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

void VesprelProcessor::handleAsyncUpdate()
{
    if (applyLatencyMode())
        updateHostDisplay (ChangeDetails().withLatencyChanged (true));
}

void VesprelProcessor::timerCallback()
{
    // A latency-mode change takes effect within one tick even if nothing triggered the updater.
    handleAsyncUpdate();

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

void VesprelProcessor::process (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, bool bypassedCall) noexcept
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

    const bool bypassed = bypassedCall
                          || (bypassParameter != nullptr ? static_cast<const juce::AudioProcessorParameter*> (bypassParameter)->getValue() >= 0.5f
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
    if (data == nullptr || sizeInBytes <= 8)
        return;

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
        return;

    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (storedLength <= 0)
        return;

    // The framework's XML parser steps over malformed UTF-8 by its lead bytes alone and can read
    // past the end of the text; a saved state is always valid UTF-8, so anything else is refused.
    const int textLength = juce::jmin (storedLength, sizeInBytes - 8);
    if (! isWellFormedUtf8 (bytes + 8, textLength))
        return;

    const auto text = juce::String::fromUTF8 (bytes + 8, textLength);

    // The framework's parser accepts a document cut off inside the root's attributes, which would
    // restore a fragment; a whole document ends with a tag. A saved state never has a document
    // type declaration, whose entities the parser would go on to expand.
    if (! text.trimEnd().endsWithChar ('>') || nestsDeeperThan (text, 64) || text.containsIgnoreCase ("<!DOCTYPE"))
        return;

    auto xml = juce::parseXML (text);
    if (xml == nullptr || ! xml->hasTagName (stateType))
        return;

    xml->removeAttribute ("stateVersion");
    xml->removeAttribute ("pluginVersion");

    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
    {
        if (std::isfinite (child->getDoubleAttribute ("value")))
            continue;

        if (auto* p = parameters.getParameter (child->getStringAttribute ("id")))
            child->setAttribute ("value", (double) p->convertFrom0to1 (p->getDefaultValue()));
        else
            child->removeAttribute ("value");
    }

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
}

juce::AudioProcessorEditor* VesprelProcessor::createEditor()
{
    return new VesprelEditor (*this);
}

} // namespace vesprel

// The entry point every plug-in wrapper calls.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vesprel::VesprelProcessor();
}
