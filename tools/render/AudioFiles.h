#pragma once

#include "RenderOptions.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace vesprel::render
{

/** An audio file read from start to end through libsndfile: WAV, AIFF, FLAC, Ogg Vorbis, Opus and
    MP3, whatever the file's name says. A file that is cut short (its header promises more than it
    holds, or its stream ends early) is reported as damaged, not read as shorter audio. */
class InputFile
{
public:
    ~InputFile();

    /** Null with error set when the file cannot be opened or is not audio. */
    static std::unique_ptr<InputFile> open (const juce::File& file, juce::String& error);

    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return channels; }
    juce::int64 getLengthInFrames() const noexcept { return frames; }

    /** The next frames into channels 0…getNumChannels()-1 of dest, from startSample; false with
        error set when the file ends before its stated length or cannot be decoded. */
    bool readNext (juce::AudioBuffer<float>& dest, int startSample, int numFrames, juce::String& error);

private:
    InputFile() = default;

    juce::File file;
    void* handle = nullptr;
    double sampleRate = 0.0;
    int channels = 0;
    juce::int64 frames = 0;
    std::vector<float> interleaved;
};

/** An output file written to a temporary file beside its destination and moved into place only
    by commit(), so a failed render never leaves a half-written file or touches an existing one. */
class OutputFile
{
public:
    ~OutputFile();

    /** Null with error set when the format cannot hold these settings or the file cannot be made. */
    static std::unique_ptr<OutputFile> create (const juce::File& destination, OutputFormat format, int bits,
                                               double sampleRate, int channels, juce::String& error);

    bool write (const juce::AudioBuffer<float>& source, int startSample, int numFrames, juce::String& error);

    /** Finishes the file and moves it over the destination. */
    bool commit (juce::String& error);

private:
    OutputFile() = default;
    bool close();

    juce::File destination;
    std::unique_ptr<juce::TemporaryFile> temp;
    void* handle = nullptr;
    int channels = 0;
    std::vector<float> interleaved;
};

/** The encodings a format can write, for messages and the help text. */
juce::String describeBits (OutputFormat format);

} // namespace vesprel::render
