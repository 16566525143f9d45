#include "Renderer.h"

#include "plugin/VesprelProcessor.h"

namespace vesprel::render
{

namespace
{
    /** The renderer reads files, never MIDI: its processor gets no devices to open. */
    class NoMidiDevices final : public MidiDeviceSource
    {
    public:
        juce::Array<juce::MidiDeviceInfo> availableInputs() override { return {}; }
        std::unique_ptr<OpenMidiInput> open (const juce::String&, juce::MidiInputCallback&) override { return {}; }
    };

    RenderResult failure (const juce::String& message)
    {
        RenderResult r;
        r.error = message;
        return r;
    }
}

RenderResult renderFile (const RenderOptions& options, const juce::var& userPresets, const Progress& progress)
{
    const auto resolved = resolveSettings (options, userPresets);
    if (resolved.error.isNotEmpty())
        return failure (resolved.error);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    if (! options.input.existsAsFile())
        return failure ("cannot read input file (it does not exist): " + options.input.getFullPathName());
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));
    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->numChannels == 0)
        return failure ("cannot read input file (not a readable audio file): " + options.input.getFullPathName());
    if (reader->numChannels > 2)
        return failure ("input has " + juce::String (reader->numChannels) + " channels; Vesprel takes mono or stereo");

    const int channels = (int) reader->numChannels;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();

    VesprelProcessor processor (std::make_unique<NoMidiDevices>());
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        return failure ("the processor refused a " + juce::String (channels) + "-channel layout");

    auto& params = processor.getParameters();
    for (const auto& s : resolved.settings)
        params[s.index]->setValueNotifyingHost (s.normalised);

    const int block = options.blockSize;
    processor.setRateAndBufferSizeDetails (reader->sampleRate, block);
    processor.prepareToPlay (reader->sampleRate, block);

    const int latency = processor.getLatencySamples();
    const double tail = options.tailSeconds.value_or (processor.getTailLengthSeconds());
    const juce::int64 inputFrames = reader->lengthInSamples;
    const juce::int64 outputFrames = inputFrames + (juce::int64) std::llround (tail * reader->sampleRate);
    const juce::int64 totalFrames = outputFrames + latency;

    juce::TemporaryFile temp (options.output);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile());
        if (! stream->openedOk())
            return failure ("cannot write output file: " + options.output.getFullPathName());
        juce::WavAudioFormat wav;
        writer.reset (wav.createWriterFor (stream.get(), reader->sampleRate, (unsigned) channels, options.bits, {}, 0));
        if (writer == nullptr)
            return failure ("cannot write output file: " + options.output.getFullPathName());
        stream.release(); // the writer owns it now
    }

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::int64 written = 0;

    for (juce::int64 pos = 0; pos < totalFrames; pos += block)
    {
        const int n = (int) std::min<juce::int64> (block, totalFrames - pos);
        buffer.clear();
        if (pos < inputFrames)
            reader->read (&buffer, 0, (int) std::min<juce::int64> (n, inputFrames - pos), pos, true, channels > 1);

        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, n);
        processor.processBlock (view, midi);

        // Drop the first `latency` frames so the output lines up with the input.
        const juce::int64 skip = std::max<juce::int64> (0, latency - pos);
        if (skip < n)
        {
            const int count = (int) std::min<juce::int64> (n - skip, outputFrames - written);
            if (count > 0)
            {
                if (! writer->writeFromAudioSampleBuffer (view, (int) skip, count))
                    return failure ("cannot write output file (write failed): " + options.output.getFullPathName());
                written += count;
            }
        }

        if (progress)
            progress ((double) (pos + n) / (double) totalFrames);
    }

    processor.releaseResources();
    writer.reset(); // flushes and closes the stream

    if (! temp.overwriteTargetFileWithTemporary())
        return failure ("cannot write output file: " + options.output.getFullPathName());

    RenderResult r;
    r.ok = true;
    r.framesWritten = written;
    r.latencySamples = latency;
    r.sampleRate = reader->sampleRate;
    r.channels = channels;
    return r;
}

} // namespace vesprel::render
