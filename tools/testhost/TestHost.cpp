// vesprel-testhost: loads the built VST3 and LV2 bundles through JUCE's own plug-in hosting, the
// way a host application does, and checks what a host relies on.
//
//   vesprel-testhost check BUNDLE [--expect-latency N]
//   vesprel-testhost render BUNDLE INPUT OUTPUT [vesprel-render options]
//   vesprel-testhost state BUNDLE OUTPUT [--preset NAME] [--set ID=VALUE]...
//   vesprel-testhost editor BUNDLE SECONDS
//   vesprel-testhost stress BUNDLE [--cycles N] [--seed S] [--editor-every K]
//
// Exit status 0 when every check passed.
#include "IgnoreXErrors.h"
#include "RenderOptions.h"
#include "engine/EngineStructure.h"
#include "plugin/Parameters.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <thread>

using namespace juce;

namespace
{
int failures = 0;

void check (bool ok, const String& what)
{
    std::printf ("  %s: %s\n", ok ? "PASS" : "FAIL", what.toRawUTF8());
    std::fflush (stdout);
    if (! ok)
        ++failures;
}

AudioPluginFormat* formatFor (AudioPluginFormatManager& fm, const String& path)
{
    const String wanted = path.endsWithIgnoreCase (".lv2") || path.endsWithIgnoreCase (".lv2/") ? "LV2" : "VST3";
    for (auto* f : fm.getFormats())
        if (f->getName() == wanted)
            return f;
    return nullptr;
}

std::unique_ptr<AudioPluginInstance> load (AudioPluginFormatManager& fm, const String& path, double rate, int block)
{
    auto* format = formatFor (fm, path);
    OwnedArray<PluginDescription> found;
    format->findAllTypesForFile (found, path);
    check (found.size() == 1,
           format->getName() + " finds one plug-in in " + path + " (found " + String (found.size()) + ")");
    if (found.isEmpty())
        return {};

    String error;
    auto instance = fm.createPluginInstance (*found[0], rate, block, error);
    check (instance != nullptr, "instance created" + (error.isEmpty() ? String() : ": " + error));
    return instance;
}

bool allFinite (const AudioBuffer<float>& b, int channels)
{
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;
    return true;
}

float peak (const AudioBuffer<float>& b, int channels)
{
    float p = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
        p = jmax (p, b.getMagnitude (ch, 0, b.getNumSamples()));
    return p;
}

/** The hosted parameter with this name. Formats order parameters differently (LV2 hosts list
    them by symbol), so the host finds them by name, as a user would. */
AudioProcessorParameter* hostedParameter (AudioPluginInstance& p, const String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (64) == name)
            return param;
    return nullptr;
}

/** LV2 hosts speak in the plug-in's own units and map them linearly onto 0..1, whatever skew the
    plug-in gives its knobs; VST3 hosts carry the plug-in's own normalised values. */
bool speaksPlainValues (AudioPluginInstance& p)
{
    return p.getPluginDescription().pluginFormatName == "LV2";
}

/** Sets a hosted parameter to the value that `normalised` means for the plug-in's own
    definition `def`. Discrete parameters are 0..n-1 in both worlds, so only continuous ones are
    translated, through the hosted parameter's own text parser, which reads plain numbers. */
void setHostedValue (AudioPluginInstance& p, AudioProcessorParameter& param, const RangedAudioParameter& def,
                     float normalised)
{
    if (speaksPlainValues (p) && ! param.isDiscrete())
        normalised = param.getValueForText (String (def.convertFrom0to1 (normalised), 9));
    param.setValueNotifyingHost (normalised);
}

/** The hosted parameter's value in the plug-in's own units. */
float plainValue (AudioPluginInstance& p, AudioProcessorParameter& param, const RangedAudioParameter& def)
{
    if (speaksPlainValues (p) && ! param.isDiscrete())
        return param.getText (param.getValue(), 64).getFloatValue();
    return def.convertFrom0to1 (param.getValue());
}

/** Parameter values in their own units, in the plug-in's order. */
std::vector<float> parameterValues (AudioPluginInstance& p)
{
    std::vector<float> values;
    for (const auto& def : vesprel::createParameters())
        if (auto* param = hostedParameter (p, def->getName (64)))
            values.push_back (plainValue (p, *param, *def));
    return values;
}

void settle (AudioPluginInstance& p, AudioBuffer<float>& buffer, int blocks)
{
    MidiBuffer midi;
    for (int i = 0; i < blocks; ++i)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
    }
    MessageManager::getInstance()->runDispatchLoopUntil (20);
}

int runChecks (AudioPluginFormatManager& fm, const String& path, int expectedLatency)
{
    std::printf ("=== %s\n", path.toRawUTF8());
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    auto p = load (fm, path, rate, block);
    if (p == nullptr)
        return 1;

    check (p->getName() == "Vesprel", "name is \"" + p->getName() + "\"");

    // The twelve parameters with the plug-in's names; VST3 keeps the plug-in's order (LV2 has
    // no parameter order: its hosts list them by symbol).
    const auto defs = vesprel::createParameters();
    auto& params = p->getParameters();
    const bool ordered = formatFor (fm, path)->getName() == "VST3";
    for (size_t i = 0; i < defs.size(); ++i)
    {
        const auto name = defs[i]->getName (64);
        if (ordered)
            check ((int) i < params.size() && params[(int) i]->getName (64) == name,
                   "parameter " + String ((int) i) + " is \"" + name + "\"");
        else
            check (hostedParameter (*p, name) != nullptr, "parameter \"" + name + "\" is present");
    }

    p->enableAllBuses();
    p->prepareToPlay (rate, block);
    AudioBuffer<float> buffer (jmax (2, p->getTotalNumOutputChannels()), block);
    const int channels = jmin (2, buffer.getNumChannels());
    settle (*p, buffer, 1); // LV2 reports its latency through an output port, written by run()

    // The host sees the values the plug-in starts with ("Init"), not the parameters' defaults: an
    // LV2 host learns them only from the plug-in's messages after its first blocks.
    if (auto* vesprelKnob = hostedParameter (*p, "Vesprel"))
    {
        const auto shown = plainValue (*p, *vesprelKnob, *defs[0]);
        check (std::abs (shown - 0.7f) < 1.0e-3f,
               "the host shows the starting value of Vesprel (" + String (shown, 3) + ", expected 0.700)");
    }
    check (expectedLatency < 0 || p->getLatencySamples() == expectedLatency,
           "latency " + String (p->getLatencySamples()) + " samples"
               + (expectedLatency >= 0 ? " (expected " + String (expectedLatency) + ")" : String()));

    // Noise through the plug-in for a few seconds: finite, bounded output.
    Random random (1234);
    MidiBuffer midi;
    bool finite = true;
    float loudest = 0.0f;
    for (int b = 0; b < (int) (4.0 * rate / block); ++b)
    {
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
        p->processBlock (buffer, midi);
        finite = finite && allFinite (buffer, channels);
        loudest = jmax (loudest, peak (buffer, channels));
    }
    check (finite, "output finite over 4 s of noise");
    check (loudest > 0.0f && loudest < 4.0f, "output present and bounded (peak " + String (loudest, 3) + ")");

    // Saved state round trip into a fresh instance.
    hostedParameter (*p, "Mix")->setValueNotifyingHost (0.25f);
    settle (*p, buffer, 4);
    const auto before = parameterValues (*p);
    MemoryBlock state;
    p->getStateInformation (state);
    check (state.getSize() > 8, "state saved (" + String ((int) state.getSize()) + " bytes)");

    auto fresh = load (fm, path, rate, block);
    if (fresh != nullptr)
    {
        fresh->enableAllBuses();
        fresh->prepareToPlay (rate, block);
        fresh->setStateInformation (state.getData(), (int) state.getSize());
        AudioBuffer<float> other (buffer.getNumChannels(), block);
        settle (*fresh, other, 4); // LV2 hosts learn restored values from the plug-in's output after run()
        const auto after = parameterValues (*fresh);
        bool same = after.size() == before.size();
        for (size_t i = 0; same && i < before.size(); ++i)
            same = std::abs (after[i] - before[i]) < 1.0e-3f * jmax (1.0f, std::abs (before[i]));
        check (same, "state restored into a fresh instance gives the same parameter values (mix "
                         + String (after.size() > 1 ? after[1] : -1.0f, 3) + ")");
        check (fresh->getLatencySamples() == p->getLatencySamples(), "restored instance reports the same latency");
        fresh->releaseResources();
    }

    p->releaseResources();
    return failures == 0 ? 0 : 1;
}

/** The settings that vesprel-render's options name, or an empty list with the error printed. */
std::optional<std::vector<vesprel::render::ParameterSetting>> settingsFrom (const vesprel::render::RenderOptions& o)
{
    const auto resolved = vesprel::render::resolveSettings (o, {});
    if (resolved.error.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", resolved.error.toRawUTF8());
        return std::nullopt;
    }
    return resolved.settings;
}

/** Loads the bundle and prepares it with every setting in place before playback starts, as a
    host does when it opens a project and starts playing. */
std::unique_ptr<AudioPluginInstance> loadWithSettings (AudioPluginFormatManager& fm, const String& path, double rate,
                                                       int block,
                                                       const std::vector<vesprel::render::ParameterSetting>& settings)
{
    auto p = load (fm, path, rate, block);
    if (p == nullptr)
        return {};

    p->enableAllBuses();
    p->prepareToPlay (rate, block);

    const auto defs = vesprel::createParameters();
    for (const auto& s : settings)
        if (auto* param = hostedParameter (*p, defs[(size_t) s.index]->getName (64)))
            setHostedValue (*p, *param, *defs[(size_t) s.index], s.normalised);

    // LV2 plug-ins receive parameter changes with the next run (and JUCE's LV2 hosting makes a
    // new instance in every preparation, carrying the state over): one silent block delivers
    // the settings, and preparing again starts from silence with every setting in place.
    AudioBuffer<float> priming (jmax (2, p->getTotalNumOutputChannels()), block);
    priming.clear();
    MidiBuffer none;
    p->processBlock (priming, none);
    p->releaseResources();
    p->prepareToPlay (rate, block);
    return p;
}

int render (AudioPluginFormatManager& fm, const String& path, const StringArray& renderArgs)
{
    const auto parsed = vesprel::render::parseArguments (renderArgs);
    if (parsed.error.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", parsed.error.toRawUTF8());
        return 2;
    }
    const auto& o = parsed.options;
    const auto settings = settingsFrom (o);
    if (! settings)
        return 2;

    AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<AudioFormatReader> reader (formats.createReaderFor (o.input));
    if (reader == nullptr)
    {
        std::fprintf (stderr, "cannot read input file: %s\n", o.input.getFullPathName().toRawUTF8());
        return 1;
    }

    const int block = o.blockSize;
    const int channels = (int) reader->numChannels;
    auto p = loadWithSettings (fm, path, reader->sampleRate, block, *settings);
    if (p == nullptr)
        return 1;

    const juce::int64 inputFrames = reader->lengthInSamples;
    const juce::int64 outputFrames =
        inputFrames
        + (juce::int64) std::llround (o.tailSeconds.value_or (p->getTailLengthSeconds()) * reader->sampleRate);

    AudioBuffer<float> buffer (jmax (2, p->getTotalNumOutputChannels()), block);
    AudioBuffer<float> all (channels, 0);
    MidiBuffer midi;
    int latency = -1;
    juce::int64 produced = 0;

    for (juce::int64 pos = 0; latency < 0 || pos < outputFrames + latency; pos += block)
    {
        const int n = latency < 0 ? block : (int) std::min<juce::int64> (block, outputFrames + latency - pos);
        buffer.clear();
        if (pos < inputFrames)
            reader->read (&buffer, 0, (int) std::min<juce::int64> (n, inputFrames - pos), pos, true, channels > 1);
        if (channels == 1)
            buffer.copyFrom (1, 0, buffer, 0, 0, n);
        AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
        p->processBlock (view, midi);
        if (latency < 0)
            latency = p->getLatencySamples(); // known after the first run for LV2

        all.setSize (channels, (int) (produced + n), true, false, true);
        for (int ch = 0; ch < channels; ++ch)
            all.copyFrom (ch, (int) produced, view, ch, 0, n);
        produced += n;
    }

    o.output.deleteFile();
    WavAudioFormat wav;
    std::unique_ptr<AudioFormatWriter> writer (
        wav.createWriterFor (new FileOutputStream (o.output), reader->sampleRate, (unsigned) channels, o.bits, {}, 0));
    if (writer == nullptr)
    {
        std::fprintf (stderr, "cannot write output file: %s\n", o.output.getFullPathName().toRawUTF8());
        return 1;
    }
    writer->writeFromAudioSampleBuffer (all, latency, (int) outputFrames);
    std::printf ("rendered %lld frames through %s, latency %d samples removed -> %s\n", (long long) outputFrames,
                 path.toRawUTF8(), latency, o.output.getFullPathName().toRawUTF8());
    p->releaseResources();
    return 0;
}

// Writes the state the hosted plug-in saves with these settings (for an LV2, the Turtle text of
// its state), so that other hosts can be started with them.
int saveState (AudioPluginFormatManager& fm, const String& path, const String& output, const StringArray& options)
{
    // The settings options are vesprel-render's; its parser also wants an input, never read here.
    StringArray args (options);
    args.insert (0, "-");
    args.insert (1, output);
    const auto parsed = vesprel::render::parseArguments (args);
    if (parsed.error.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", parsed.error.toRawUTF8());
        return 2;
    }
    const auto settings = settingsFrom (parsed.options);
    if (! settings)
        return 2;

    auto p = loadWithSettings (fm, path, 48000.0, 512, *settings);
    if (p == nullptr)
        return 1;

    MemoryBlock state;
    p->getStateInformation (state);
    p->releaseResources();
    if (state.isEmpty() || ! parsed.options.output.replaceWithData (state.getData(), state.getSize()))
    {
        std::fprintf (stderr, "cannot write the state to %s\n", parsed.options.output.getFullPathName().toRawUTF8());
        return 1;
    }
    std::printf ("state of %s (%d bytes) -> %s\n", path.toRawUTF8(), (int) state.getSize(),
                 parsed.options.output.getFullPathName().toRawUTF8());
    return 0;
}

// Opens the plug-in's editor in a window, as a host shows it, and runs the message loop for a
// while, so that a test can watch the page start (through the plug-in's log) and take a screenshot.
int showEditor (AudioPluginFormatManager& fm, const String& path, int seconds)
{
    auto instance = load (fm, path, 48000.0, 512);
    if (instance == nullptr)
        return 1;

    instance->prepareToPlay (48000.0, 512);
    check (instance->hasEditor(), "the plug-in has an editor");
    std::unique_ptr<AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    check (editor != nullptr, "editor created");
    if (editor == nullptr)
        return 1;

    {
        DocumentWindow window ("Vesprel", Colours::darkgrey, 0);
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (editor.get(), true);
        window.setTopLeftPosition (0, 0);
        window.setVisible (true);
        std::printf ("  editor %d x %d shown for %d s\n", editor->getWidth(), editor->getHeight(), seconds);
        std::fflush (stdout);
        MessageManager::getInstance()->runDispatchLoopUntil (seconds * 1000);
        window.clearContentComponent();
    }

    instance->editorBeingDeleted (editor.get());
    editor.reset();
    instance->releaseResources();
    return failures == 0 ? 0 : 1;
}

//== stress: the instance's life across a host's threads ==========================================

/** What a stress run counts; the output counts must stay 0. */
struct StressCounts
{
    std::atomic<long> blocks { 0 }, nonFinite { 0 }, subnormal { 0 };
    int cycles = 0, preparations = 0, latencyMismatches = 0, restores = 0, resets = 0, editors = 0,
        quickDestructions = 0;
};

/** The host's audio thread: blocks of random lengths up to the prepared size, noise at random
    levels with stretches of silence, and every output sample checked. */
class StressAudio
{
public:
    StressAudio (AudioPluginInstance& p, int maxBlock, unsigned seed, StressCounts& c)
        : instance (p),
          largest (maxBlock),
          counts (c),
          rng (seed),
          thread ([this] { run(); })
    {
    }
    ~StressAudio() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    long blocks() const { return processed.load(); }

private:
    void run()
    {
        const int channels = jmax (2, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
        AudioBuffer<float> buffer (channels, largest);
        MidiBuffer midi;
        std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
        while (running)
        {
            const int n = std::uniform_int_distribution<int> (1, largest) (rng);
            const float level = (rng() % 4 == 0) ? 0.0f : std::pow (10.0f, -3.0f * (float) (rng() % 1000) / 1000.0f);
            buffer.setSize (channels, n, false, false, true);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, level * sample (rng));
            instance.processBlock (buffer, midi);
            const int outputs = jmin (channels, instance.getTotalNumOutputChannels());
            for (int ch = 0; ch < outputs; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const float x = buffer.getSample (ch, i);
                    if (! std::isfinite (x))
                        ++counts.nonFinite;
                    else if (std::fpclassify (x) == FP_SUBNORMAL)
                        ++counts.subnormal;
                }
            ++processed;
            ++counts.blocks;
            std::this_thread::yield();
        }
    }

    AudioPluginInstance& instance;
    const int largest;
    StressCounts& counts;
    std::mt19937 rng;
    std::atomic<bool> running { true };
    std::atomic<long> processed { 0 };
    std::thread thread;
};

/** A thread that automates every parameter, the latency mode and the bypass among them. */
class StressAutomation
{
public:
    StressAutomation (AudioPluginInstance& p, unsigned seed)
        : instance (p),
          rng (seed),
          thread ([this] { run(); })
    {
    }
    ~StressAutomation() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

private:
    void run()
    {
        auto& params = instance.getParameters();
        while (running && ! params.isEmpty())
        {
            auto* param = params[(int) (rng() % (unsigned) params.size())];
            param->beginChangeGesture();
            param->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (rng));
            param->endChangeGesture();
            std::this_thread::sleep_for (std::chrono::microseconds (200 + rng() % 3000));
        }
    }

    AudioPluginInstance& instance;
    std::mt19937 rng;
    std::atomic<bool> running { true };
    std::thread thread;
};

bool latenceIsShort (AudioPluginInstance& p)
{
    auto* param = hostedParameter (p, "Latency");
    return param != nullptr && param->getValue() >= 0.5f;
}

/** Prepares at rate and block, runs blocks (an LV2 reports its latency from run()) and checks
    the latency against the one the plug-in's structure gives for that rate and mode. */
void stressPrepare (AudioPluginInstance& p, double rate, int block, StressCounts& counts, int cycle)
{
    p.releaseResources();
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
    ++counts.preparations;

    // An LV2 learns a mode the host set just before from the next block, and its timer then
    // prepares again within a tick or two; the latency must settle to the mode's within a second.
    AudioBuffer<float> buffer (jmax (2, p.getTotalNumOutputChannels()), block);
    MidiBuffer midi;
    const int expected = vesprel::computeStructure (latenceIsShort (p), rate).predictedLatency;
    for (int i = 0; i < 100; ++i)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        if (i >= 1 && p.getLatencySamples() == expected)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    if (p.getLatencySamples() != expected)
    {
        ++counts.latencyMismatches;
        std::printf ("  cycle %d: latency %d at %.0f Hz block %d, expected %d\n", cycle, p.getLatencySamples(), rate,
                     block, expected);
    }
}

/** The editor opened on the message thread, shown a moment, and closed there. */
void stressEditor (AudioPluginInstance& p, StressCounts& counts)
{
    WaitableEvent opened, closed;
    std::unique_ptr<AudioProcessorEditor> editor;
    std::unique_ptr<DocumentWindow> window;
    MessageManager::callAsync (
        [&]
        {
        editor.reset (p.createEditorIfNeeded());
        if (editor != nullptr)
        {
            window = std::make_unique<DocumentWindow> ("Vesprel", Colours::darkgrey, 0);
            window->setContentNonOwned (editor.get(), true);
            window->setVisible (true);
        }
        opened.signal();
    });
    opened.wait (20000);
    std::this_thread::sleep_for (std::chrono::milliseconds (150));
    MessageManager::callAsync (
        [&]
        {
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        if (editor != nullptr)
            p.editorBeingDeleted (editor.get());
        editor.reset();
        closed.signal();
    });
    closed.wait (20000);
    ++counts.editors;
}

void stressCycle (AudioPluginFormat& format, const PluginDescription& desc, int cycle, unsigned seed, int editorEvery,
                  StressCounts& counts)
{
    std::mt19937 rng (seed * 7919u + (unsigned) cycle);
    auto randomRate = [&] { return (double) std::uniform_int_distribution<int> (22050, 192000) (rng); };
    auto randomBlock = [&]
    {
        return jlimit (
            1, 8192,
            (int) std::lround (std::exp (std::uniform_real_distribution<double> (0.0, std::log (8192.0)) (rng))));
    };
    auto pause = [&] (int lowMs, int highMs)
    {
        std::this_thread::sleep_for (
            std::chrono::microseconds (1000 * lowMs + (int) (rng() % (unsigned) (1000 * (highMs - lowMs) + 1))));
    };

    double rate = randomRate();
    int block = randomBlock();

    // Created on the host's message thread (JUCE's hosting posts the creation there from here).
    String error;
    auto instance = format.createInstanceFromDescription (desc, rate, block, error);
    if (instance == nullptr)
    {
        check (false, "cycle " + String (cycle) + ": instance created (" + error + ")");
        return;
    }
    instance->enableAllBuses();
    stressPrepare (*instance, rate, block, counts, cycle);

    {
        auto audio = std::make_unique<StressAudio> (*instance, block, rng(), counts);
        auto automation = std::make_unique<StressAutomation> (*instance, rng());

        for (int step = 0, steps = 2 + (int) (rng() % 5); step < steps; ++step)
        {
            pause (5, 40);
            switch (rng() % 4)
            {
                case 0:
                {
                    MemoryBlock state;
                    instance->getStateInformation (state);
                    instance->setStateInformation (state.getData(), (int) state.getSize());
                    ++counts.restores;
                    break;
                }
                case 1:
                    instance->reset();
                    ++counts.resets;
                    break;
                case 2:
                {
                    // The host stops its audio and automation, prepares anew, then resumes.
                    automation.reset();
                    audio.reset();
                    rate = randomRate();
                    block = randomBlock();
                    stressPrepare (*instance, rate, block, counts, cycle);
                    audio = std::make_unique<StressAudio> (*instance, block, rng(), counts);
                    automation = std::make_unique<StressAutomation> (*instance, rng());
                    break;
                }
                default:
                    if (editorEvery > 0 && cycle % editorEvery == 0)
                        stressEditor (*instance, counts);
                    break;
            }
        }

        // The latency mode changes; the audio thread carries it to the plug-in, and the host
        // stops and destroys the instance soon after: often while the plug-in re-prepares.
        automation.reset();
        if (auto* latence = hostedParameter (*instance, "Latency"))
            latence->setValueNotifyingHost (latence->getValue() >= 0.5f ? 0.0f : 1.0f);
        const auto carried = audio->blocks() + 2;
        for (int i = 0; i < 2000 && audio->blocks() < carried; ++i)
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        audio.reset();
    }

    if (rng() % 2 == 0)
    {
        std::this_thread::sleep_for (std::chrono::microseconds (rng() % 1000));
        ++counts.quickDestructions;
    }
    else
    {
        pause (0, 60);
    }

    // Destroyed on yet another thread.
    std::thread destroyer ([&instance] { instance.reset(); });
    destroyer.join();
    ++counts.cycles;
}

/** JUCE's LV2 hosting shares one object among its instances that hands the plug-in's messages to
    open editors on a message-thread timer, and frees it with the last instance, on whatever thread
    destroys that one: from the stress's destroying thread, while the timer runs, a use after free
    inside the host (seen under AddressSanitizer). The stress destroys instances on other threads
    because real LV2 hosts may, and that stays; an idle instance made and released on the message
    thread keeps the host's shared object alive meanwhile. It is released and made anew after
    each editor cycle (or every 25 cycles), so that the bundle is still unloaded with its last
    instance, which the editor's web view must survive, on the message thread. The VST3 hosting
    needs none: it moves an instance's destruction to the message thread itself. */
class SharedHostStateKeeper
{
public:
    SharedHostStateKeeper (AudioPluginFormat& formatToUse, const PluginDescription& descToUse)
        : format (formatToUse),
          desc (descToUse),
          needed (format.getName() == "LV2")
    {
        renew();
    }

    ~SharedHostStateKeeper()
    {
        onMessageThread ([this] { keeper.reset(); });
    }

    /** [host thread, no other instance alive] The last instance goes, then a new keeper comes. */
    void renew()
    {
        if (needed)
            onMessageThread (
                [this]
                {
                keeper.reset();
                keeper = format.createInstanceFromDescription (desc, 48000.0, 512);
            });
    }

private:
    static void onMessageThread (std::function<void()> fn)
    {
        MessageManager::getInstance()->callFunctionOnMessageThread (
            [] (void* f) -> void*
            {
            (*static_cast<std::function<void()>*> (f))();
            return nullptr;
            },
            &fn);
    }

    AudioPluginFormat& format;
    const PluginDescription desc;
    const bool needed;
    std::unique_ptr<AudioPluginInstance> keeper;
};

int stress (AudioPluginFormatManager& fm, const String& path, int cycles, unsigned seed, int editorEvery)
{
    std::printf ("=== stress %s: %d cycles, seed %u\n", path.toRawUTF8(), cycles, seed);
    std::fflush (stdout);
    auto* format = formatFor (fm, path);
    OwnedArray<PluginDescription> found;
    format->findAllTypesForFile (found, path);
    check (found.size() == 1, format->getName() + " finds one plug-in in " + path);
    if (found.isEmpty())
        return 1;
    const PluginDescription desc = *found[0];

    StressCounts counts;
    const auto started = Time::getMillisecondCounterHiRes();
    std::atomic<bool> finished { false };
    std::thread host (
        [&]
        {
        {
            // gone before the message loop below stops: its release waits for the message thread
            SharedHostStateKeeper keeper (*format, desc);
            for (int cycle = 0; cycle < cycles; ++cycle)
            {
                stressCycle (*format, desc, cycle, seed, editorEvery, counts);
                if (editorEvery > 0 ? cycle % editorEvery == 0 : (cycle + 1) % 25 == 0)
                    keeper.renew();
                if ((cycle + 1) % 25 == 0)
                {
                    std::printf ("  %d cycles\n", cycle + 1);
                    std::fflush (stdout);
                }
            }
        }
        finished = true;
    });
    while (! finished)
        MessageManager::getInstance()->runDispatchLoopUntil (10);
    host.join();
    MessageManager::getInstance()->runDispatchLoopUntil (200);

    std::printf ("  %d cycles in %.1f s: %d preparations, %ld blocks, %d restores, %d resets, %d editors, %d "
                 "destructions within 1 ms\n",
                 counts.cycles, (Time::getMillisecondCounterHiRes() - started) / 1000.0, counts.preparations,
                 counts.blocks.load(), counts.restores, counts.resets, counts.editors, counts.quickDestructions);
    check (counts.cycles == cycles, String (counts.cycles) + " of " + String (cycles) + " cycles completed");
    check (counts.nonFinite == 0, String (counts.nonFinite.load()) + " non-finite output samples");
    check (counts.subnormal == 0, String (counts.subnormal.load()) + " subnormal output samples");
    check (counts.latencyMismatches == 0, String (counts.latencyMismatches) + " preparations reported another latency");
    return failures == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    vesprel::testing::ignoreXErrors();
    ScopedJuceInitialiser_GUI juceInit;
    AudioPluginFormatManager fm;
    fm.addFormat (new VST3PluginFormat());
    fm.addFormat (new LV2PluginFormat());

    StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (String::fromUTF8 (argv[i]));

    if (args.size() < 2)
    {
        std::fprintf (
            stderr,
            "usage: %s check BUNDLE [--expect-latency N] | render BUNDLE INPUT OUTPUT [options] | state BUNDLE OUTPUT "
            "[options] | editor BUNDLE SECONDS | stress BUNDLE [--cycles N] [--seed S] [--editor-every K]\n",
            argv[0]);
        return 2;
    }

    // JUCE's LV2 hosting loads bundles only by absolute path.
    const auto bundle = File::getCurrentWorkingDirectory().getChildFile (args[1]).getFullPathName();

    if (args[0] == "check")
    {
        const int expected =
            args.indexOf ("--expect-latency") > 0 ? args[args.indexOf ("--expect-latency") + 1].getIntValue() : -1;
        const int rc = runChecks (fm, bundle, expected);
        std::printf ("%s\n", rc == 0 ? "all checks passed" : "CHECKS FAILED");
        return rc;
    }
    if (args[0] == "render")
    {
        args.removeRange (0, 2);
        return render (fm, bundle, args);
    }

    if (args[0] == "state" && args.size() >= 3)
    {
        const auto output = args[2];
        args.removeRange (0, 3);
        return saveState (fm, bundle, output, args);
    }

    if (args[0] == "editor")
        return showEditor (fm, bundle, args.size() > 2 ? args[2].getIntValue() : 10);

    if (args[0] == "stress")
    {
        auto option = [&] (const char* name, int fallback)
        {
            const int i = args.indexOf (name);
            return i > 0 && i + 1 < args.size() ? args[i + 1].getIntValue() : fallback;
        };
        const int rc = stress (fm, bundle, option ("--cycles", 200), (unsigned) option ("--seed", 1),
                               option ("--editor-every", 0));
        std::printf ("%s\n", rc == 0 ? "stress passed" : "STRESS FAILED");
        return rc;
    }

    std::fprintf (stderr, "unknown command: %s\n", args[0].toRawUTF8());
    return 2;
}
