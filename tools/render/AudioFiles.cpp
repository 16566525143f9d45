/*
 * Wraps libsndfile for the renderer. InputFile opens a file and rejects it when it is not audio or
 * its length is unknown or overstated. It then hands out frames by deinterleaving them into a JUCE
 * buffer. OutputFile picks a WAV or FLAC encoding for a bit depth and writes interleaved frames to
 * a temporary file beside the destination. commit() then closes that file and moves it over the
 * destination. The header, which does not include sndfile.h, keeps handles as void*, which sf()
 * casts back, and each object reuses one interleave buffer across calls.
 */
#include "AudioFiles.h"

#include <sndfile.h>

namespace vesprel::render
{

namespace
{
SNDFILE* sf (void* h) noexcept
{
    return static_cast<SNDFILE*> (h);
}

// Given a null file, sf_strerror describes the last failed sf_open; this is how open() and
// create() report why opening failed.
juce::String libraryMessage (SNDFILE* f)
{
    return juce::String::fromUTF8 (sf_strerror (f));
}

/** libsndfile reads a WAV or AIFF file whose data chunk runs past the end of the file as a
    shorter file, and says so only in its log ("data : 705600 (should be 199920)"). A cut
    recording must not pass for a complete one. A length of 0 or 0xFFFFFFFF is what
    recorders leave when they stream and never come back to the header: not a cut file. */
bool headerPromisesMoreThanTheFileHolds (SNDFILE* f)
{
    // A 16 KB log buffer, filled with zeros, with one byte held back so the text always ends in a
    // zero even when the log fills the buffer.
    std::vector<char> log (16384, '\0');
    sf_command (f, SFC_GET_LOG_INFO, log.data(), (int) log.size() - 1);
    for (auto line : juce::StringArray::fromLines (juce::String::fromUTF8 (log.data())))
    {
        line = line.trim();
        // Only lines for the WAV data chunk or the AIFF SSND chunk that carry libsndfile's
        // correction are read. For "data : 1000 (should be 400)" the stated length is 1000 and the
        // actual length 400, so the file is cut.
        if (! (line.startsWith ("data ") || line.startsWith ("SSND ")) || ! line.contains ("(should be"))
            continue;
        const auto stated = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        const auto actual = line.fromFirstOccurrenceOf ("(should be", false, false).trim().getLargeIntValue();
        // A stated length of 0, or anything from 0xFFFFFFF0 up, counts as never filled in. A
        // stated length at or below the actual one does not mean a cut file.
        if (stated != 0 && stated < 0xFFFFFFF0LL && stated > actual)
            return true;
    }
    return false;
}

int encodingFor (OutputFormat format, int bits)
{
    // 0 marks a bit depth the format cannot take, which create() reports. FLAC takes 16 or 24
    // bits, and WAV also takes 32 as float.
    if (format == OutputFormat::flac)
        return bits == 16 ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_FLAC | SF_FORMAT_PCM_24 : 0;
    return bits == 16   ? SF_FORMAT_WAV | SF_FORMAT_PCM_16
           : bits == 24 ? SF_FORMAT_WAV | SF_FORMAT_PCM_24
           : bits == 32 ? SF_FORMAT_WAV | SF_FORMAT_FLOAT
                        : 0;
}
}

juce::String describeBits (OutputFormat format)
{
    return format == OutputFormat::flac ? "16 or 24 (integer)" : "16, 24 (integer) or 32 (float)";
}

//== InputFile ========================================================================================

InputFile::~InputFile()
{
    if (handle != nullptr)
        sf_close (sf (handle));
}

std::unique_ptr<InputFile> InputFile::open (const juce::File& file, juce::String& error)
{
    const auto name = file.getFullPathName();
    if (! file.existsAsFile())
    {
        error = "cannot read input file (it does not exist): " + name;
        return {};
    }

    SF_INFO info {};
    SNDFILE* f = sf_open (name.toRawUTF8(), SFM_READ, &info);
    if (f == nullptr)
    {
        error = "cannot read input file (not a readable audio file): " + name + " ("
                + libraryMessage (nullptr).trimCharactersAtEnd (". ") + ")";
        return {};
    }

    // The object takes f before the checks, so returning {} on a failed check destroys it, and its
    // destructor closes f.
    std::unique_ptr<InputFile> in (new InputFile());
    in->file = file;
    in->handle = f;
    in->sampleRate = (double) info.samplerate;
    in->channels = info.channels;
    in->frames = (juce::int64) info.frames;

    if (info.samplerate <= 0 || info.channels <= 0)
    {
        error = "cannot read input file (not a readable audio file): " + name;
        return {};
    }
    // An Ogg stream without its end, for one, has no known length.
    if (info.frames < 0 || info.frames == SF_COUNT_MAX || headerPromisesMoreThanTheFileHolds (f))
    {
        error = "cannot read input file (it is truncated): " + name;
        return {};
    }
    return in;
}

bool InputFile::readNext (juce::AudioBuffer<float>& dest, int startSample, int numFrames, juce::String& error)
{
    jassert (dest.getNumChannels() >= channels && startSample + numFrames <= dest.getNumSamples());
    // Resizes the reused buffer to numFrames × channels samples; 512 stereo frames need 1024
    // floats.
    interleaved.resize ((size_t) numFrames * (size_t) channels);

    const auto got = sf_readf_float (sf (handle), interleaved.data(), numFrames);
    // A short read with no library error means the data ended early, and the detail text tells
    // these two cases apart.
    if (got != numFrames || sf_error (sf (handle)) != SF_ERR_NO_ERROR)
    {
        const auto detail = sf_error (sf (handle)) != SF_ERR_NO_ERROR
                                ? libraryMessage (sf (handle))
                                : juce::String ("it ends before its stated length");
        error = "cannot read input file (it is truncated or damaged): " + file.getFullPathName() + " ("
                + detail.trimCharactersAtEnd (". ") + ")";
        return false;
    }

    for (int ch = 0; ch < channels; ++ch)
    {
        auto* out = dest.getWritePointer (ch, startSample);
        for (int i = 0; i < numFrames; ++i)
            out[i] = interleaved[(size_t) (i * channels + ch)];
    }
    return true;
}

//== OutputFile =======================================================================================

OutputFile::~OutputFile()
{
    close(); // an uncommitted temporary file is deleted with `temp`
}

bool OutputFile::close()
{
    // A null handle counts as closed. Clearing handle makes a second call, such as the
    // destructor's after commit(), do nothing.
    const bool ok = handle == nullptr || sf_close (sf (handle)) == 0;
    handle = nullptr;
    return ok;
}

std::unique_ptr<OutputFile> OutputFile::create (const juce::File& destination, OutputFormat format, int bits,
                                                double sampleRate, int channels, juce::String& error)
{
    const auto name = destination.getFullPathName();
    SF_INFO info {};
    // libsndfile takes an integer rate, so 44100.4 is rounded to 44100.
    info.samplerate = (int) std::lround (sampleRate);
    info.channels = channels;
    info.format = encodingFor (format, bits);
    // An unsupported bit depth gives 0 here, so it is refused before libsndfile is asked.
    if (info.format == 0 || ! sf_format_check (&info))
    {
        error = juce::String (format == OutputFormat::flac ? "FLAC" : "WAV") + " output takes " + describeBits (format)
                + " bits, not " + juce::String (bits) + ": " + name;
        return {};
    }
    if (! destination.getParentDirectory().isDirectory())
    {
        error = "cannot write output file (no such folder): " + name;
        return {};
    }

    std::unique_ptr<OutputFile> out (new OutputFile());
    out->destination = destination;
    out->channels = channels;
    // The temporary file belongs to the object, so any later early return that destroys the object
    // also deletes the file.
    out->temp = std::make_unique<juce::TemporaryFile> (destination);
    SNDFILE* f = sf_open (out->temp->getFile().getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (f == nullptr)
    {
        error = "cannot write output file: " + name + " (" + libraryMessage (nullptr).trimCharactersAtEnd (". ") + ")";
        return {};
    }
    out->handle = f;
    // Integer encodings clip what is beyond full scale instead of wrapping it round; no PEAK
    // chunk, whose time stamp would make two renders of the same sound differ.
    sf_command (f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_command (f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return out;
}

bool OutputFile::write (const juce::AudioBuffer<float>& source, int startSample, int numFrames, juce::String& error)
{
    // Channel ch of frame i goes to index i·channels + ch, the reverse of readNext.
    interleaved.resize ((size_t) numFrames * (size_t) channels);
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto* in = source.getReadPointer (ch, startSample);
        for (int i = 0; i < numFrames; ++i)
            interleaved[(size_t) (i * channels + ch)] = in[i];
    }

    if (sf_writef_float (sf (handle), interleaved.data(), numFrames) != numFrames)
    {
        error = "cannot write output file (write failed): " + destination.getFullPathName() + " ("
                + libraryMessage (sf (handle)).trimCharactersAtEnd (". ") + ")";
        return false;
    }
    return true;
}

bool OutputFile::commit (juce::String& error)
{
    // The error state is read while the handle is still open, because close() discards the handle.
    const bool written = handle != nullptr && sf_error (sf (handle)) == SF_ERR_NO_ERROR;
    const bool closed = close(); // the last of the data and the header's lengths go out here
    // The file is moved over the destination only when writing and closing both succeeded, so a
    // failed render leaves the destination as it was.
    if (! written || ! closed || ! temp->overwriteTargetFileWithTemporary())
    {
        error = "cannot write output file: " + destination.getFullPathName();
        return false;
    }
    return true;
}

} // namespace vesprel::render
