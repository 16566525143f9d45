/*
 * Renders one job through a private processor whose bus layout matches the input's channel count.
 * The settings are applied before the processor is prepared, so the first block already uses them.
 * Blocks are then read from the input, processed and passed to the writer. The first `latency`
 * output frames are dropped so the output lines up with the input. The length is the input plus
 * either a fixed tail or the automatic tail, which ends once the output has stayed quiet past the
 * input's end, up to autoTailMaxSeconds. The stop flag is polled once per block, and the writer is
 * committed only after the loop ends without failing.
 */
#include "Renderer.h"

#include "AudioFiles.h"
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

// Every early return goes through this helper, so a failed result has ok false and all its counts
// at zero.
RenderResult failure (const juce::String& message)
{
    RenderResult r;
    r.error = message;
    return r;
}
}

RenderResult renderJob (const RenderJob& job, const std::vector<ParameterSetting>& settings,
                        std::optional<double> tailSeconds, int blockSize, const Progress& progress,
                        const std::atomic<bool>* stop)
{
    if (job.error.isNotEmpty())
        return failure (job.error);

    juce::String error;
    auto reader = InputFile::open (job.input, error);
    if (reader == nullptr)
        return failure (error);
    // Only mono and stereo can be mapped to a bus layout below, so wider files are refused before
    // a processor is built.
    if (reader->getNumChannels() > 2)
        return failure ("input has " + juce::String (reader->getNumChannels())
                        + " channels; Vesprel takes mono or stereo: " + job.input.getFullPathName());

    const int channels = reader->getNumChannels();
    const double rate = reader->getSampleRate();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();

    VesprelProcessor processor (std::make_unique<NoMidiDevices>());
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        return failure ("the processor refused a " + juce::String (channels) + "-channel layout");

    auto& params = processor.getParameters();
    for (const auto& s : settings)
        params[s.index]->setValueNotifyingHost (s.normalised);

    // The rate and block size are set before prepareToPlay, and processBlock is never given more
    // than `block` frames.
    const int block = blockSize;
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);

    // Every failure before this point returns before an output writer exists.
    auto writer = OutputFile::create (job.output, job.format, job.bits, rate, channels, error);
    if (writer == nullptr)
        return failure (error);

    // Output frames are counted from the first one that lines up with the input: processed
    // frame pos is output frame pos - latency.
    const int latency = processor.getLatencySamples();
    const bool autoTail = ! tailSeconds.has_value();
    const juce::int64 inputFrames = reader->getLengthInFrames();
    const juce::int64 maxOutputFrames =
        inputFrames + (juce::int64) std::llround ((autoTail ? autoTailMaxSeconds : *tailSeconds) * rate);
    const juce::int64 quietFrames = (juce::int64) std::llround (autoTailQuietSeconds * rate);
    const float quietLevel = juce::Decibels::decibelsToGain ((float) autoTailQuietDb);
    // Only the progress estimate uses this value. The tail the processor reports is capped at the
    // automatic maximum.
    const double guessedTailFrames = std::min (processor.getTailLengthSeconds(), autoTailMaxSeconds) * rate;

    // The buffer always has two channels; `view` narrows it to the input's count for processing.
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::int64 written = 0;
    juce::int64 loudEnd = 0; // one past the last output frame at or above the quiet level
    bool finished = false;

    for (juce::int64 pos = 0; ! finished && written < maxOutputFrames; pos += block)
    {
        // The stop flag is checked before each block. Returning here skips commit, so nothing is
        // written.
        if (stop != nullptr && stop->load (std::memory_order_relaxed))
            return failure ("interrupted, nothing written: " + job.output.getFullPathName());

        // The loop has to process maxOutputFrames + latency frames. For example, with 1000 input
        // frames, no tail, latency 100 and block 512, n is 512, then 512, then 76.
        const int n = (int) std::min<juce::int64> (block, maxOutputFrames + latency - pos);
        buffer.clear();
        // Past the input's end the cleared buffer is fed in as silence, which lets the tail play
        // out.
        if (pos < inputFrames)
        {
            const int toRead = (int) std::min<juce::int64> (n, inputFrames - pos);
            if (! reader->readNext (buffer, 0, toRead, error))
                return failure (error);
        }

        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, n);
        processor.processBlock (view, midi);

        // skip is the part of this block that still belongs to the latency. With latency 100 it is
        // 100 at pos 0 and 0 at pos 512, so 412 + 512 + 76 = 1000 frames are written in the
        // example above.
        const int skip = (int) std::clamp<juce::int64> (latency - pos, 0, n);
        int count = (int) std::min<juce::int64> (n - skip, maxOutputFrames - written);

        if (autoTail)
        {
            for (int k = 0; k < count; ++k)
            {
                const juce::int64 t = written + k;
                // The test runs before frame t's own level is checked. At 48 kHz with loudEnd
                // 100000 and 80000 input frames, the render stops at t = 148000.
                if (t >= inputFrames && t - loudEnd >= quietFrames)
                {
                    count = k;
                    finished = true;
                    break;
                }
                for (int ch = 0; ch < channels; ++ch)
                    if (std::abs (view.getSample (ch, skip + k)) >= quietLevel)
                        loudEnd = t + 1;
            }
        }

        // count is 0 while the latency still covers a whole block, or when the tail ends on the
        // block's first frame.
        if (count > 0)
        {
            if (! writer->write (view, skip, count, error))
                return failure (error);
            written += count;
        }

        if (progress)
        {
            const double done = (double) (pos + n);
            const double inputPart = (double) (inputFrames + latency);
            double expected = inputPart + (autoTail ? guessedTailFrames : (double) (maxOutputFrames - inputFrames));
            // Once processing passes 90% of the guessed tail, the estimate becomes five seconds
            // beyond now, capped at the maximum tail, so the fraction keeps moving. It is held
            // below 1 until the tail has ended.
            if (autoTail && done > inputPart + guessedTailFrames * 0.9) // a longer tail than guessed: five more seconds
                expected = std::min (done + 5.0 * rate, inputPart + autoTailMaxSeconds * rate);
            progress (finished ? 1.0 : std::min (done / expected, 0.999), done / rate);
        }
    }

    processor.releaseResources();
    // commit is reached only after the whole loop has run without a failure or a stop.
    if (! writer->commit (error))
        return failure (error);

    RenderResult r;
    r.ok = true;
    // framesWritten excludes the dropped latency frames, so framesWritten - inputFrames is the
    // tail.
    r.framesWritten = written;
    r.inputFrames = inputFrames;
    r.latencySamples = latency;
    r.sampleRate = rate;
    r.channels = channels;
    return r;
}

} // namespace vesprel::render
