// vesprel-make-demo OUTPUT.wav — writes the demo input: eight seconds at 48 kHz, stereo, a
// sustained chord over a drum pattern, so that the harmonic and percussive parts have
// something to separate and the smear has something to hold. Fully deterministic.
#include "lab/Xorshift32.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double seconds = 8.0;
constexpr double tempo = 100.0;                                        // beats per minute
constexpr double chordHz[] = { 220.0, 261.63, 329.63, 392.0, 523.25 }; // A minor seventh, with the octave
constexpr double peakLevel = 0.5;                                      // about -6 dBFS

/** A small deterministic noise source in [-1, 1], identical on every machine. */
struct Noise
{
    // A fixed seed makes every run produce the same noise, and so the same file.
    lab::Xorshift32 generator { 0x1234567u };
    // Dividing by 2^32 − 1 puts a 32-bit value in [0, 1]. Doubling and subtracting 1 moves it to
    // [-1, 1], so 0 gives -1.
    float next() { return (float) ((double) generator.next() / 4294967295.0 * 2.0 - 1.0); }
};

void addChord (std::vector<float>& l, std::vector<float>& r)
{
    const size_t n = l.size();
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / sampleRate;
        // Fades in linearly over the first 0.8 s and out over the last 0.5 s. At t = 0.4 the swell
        // is 0.5, and at t = 7.75 it is 0.5 again.
        const double swell = std::min (1.0, t / 0.8) * std::min (1.0, (seconds - t) / 0.5);
        double left = 0.0, right = 0.0;
        for (size_t k = 0; k < std::size (chordHz); ++k)
        {
            const double f = chordHz[k];
            // a few harmonics with a gentle roll-off, voices spread across the stereo field
            double voice = 0.0;
            for (int h = 1; h <= 4; ++h)
                voice += std::sin (2.0 * M_PI * f * h * t + 0.3 * k * h) / (h * h);
            // pan runs from 0 to 1 across the five voices. Voice 0 goes 1.0 left and 0.4 right,
            // the last voice 0.4 left and 1.0 right, and the middle voice 0.7 on each side.
            const double pan = (double) k / (double) (std::size (chordHz) - 1);
            left += voice * (1.0 - 0.6 * pan);
            right += voice * (0.4 + 0.6 * pan);
        }
        // 0.12 scales the summed voices down before the hits are added; the final level is set
        // later by normalisation.
        l[i] += (float) (0.12 * swell * left);
        r[i] += (float) (0.12 * swell * right);
    }
}

void addHit (std::vector<float>& l, std::vector<float>& r, size_t start, double length, Noise& noise, int kind)
{
    // Cuts a hit short at the buffer's end instead of writing past it. start must not exceed the
    // buffer size, or the subtraction wraps.
    const size_t n = std::min (l.size() - start, (size_t) (length * sampleRate));
    double phase = 0.0;
    float hp = 0.0f, previous = 0.0f;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / sampleRate;
        float s = 0.0f;
        if (kind == 0) // kick: a falling sine
        {
            // The pitch falls from 140 Hz at the onset toward 50 Hz. The phase is accumulated
            // rather than computed as f·t, so the changing frequency does not make it jump.
            const double f = 50.0 + 90.0 * std::exp (-t * 30.0);
            phase += 2.0 * M_PI * f / sampleRate;
            s = (float) (0.9 * std::sin (phase) * std::exp (-t * 9.0));
        }
        else if (kind == 1) // snare: noise and a short tone
        {
            // Snare and hat both draw from the one shared Noise, so their samples depend on the
            // order of the hits; reordering the hits changes the file.
            s = (float) ((0.5 * noise.next() + 0.3 * std::sin (2.0 * M_PI * 190.0 * t)) * std::exp (-t * 18.0));
        }
        else // closed hat: high-passed noise
        {
            const float x = noise.next();
            // This is a one-pole high-pass: differencing successive noise samples removes low
            // frequencies, and the 0.95 feedback sets the corner.
            hp = 0.95f * (hp + x - previous);
            previous = x;
            s = (float) (0.35 * hp * std::exp (-t * 60.0));
        }
        l[start + i] += s;
        r[start + i] += s;
    }
}
}

int main (int argc, char** argv)
{
    // Exit status is 2 for a usage error and 1 for a write failure.
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s OUTPUT.wav\n", argv[0]);
        return 2;
    }

    const size_t frames = (size_t) (seconds * sampleRate);
    std::vector<float> left (frames, 0.0f), right (frames, 0.0f);
    addChord (left, right);

    Noise noise;
    // At 100 bpm a beat lasts 0.6 s, so an eighth lasts 0.3 s. Steps 0 to 24 run, the last at 7.2
    // s, so no hit starts in the last half second.
    const double eighth = 60.0 / tempo / 2.0;
    for (int step = 0; step * eighth < seconds - 0.5; ++step)
    {
        const auto at = (size_t) (step * eighth * sampleRate);
        // Every step gets a hat. Steps 0, 4, 8… get a kick and steps 2, 6, 10… get a snare, so
        // kick and snare alternate on the beats.
        addHit (left, right, at, 0.08, noise, 2);
        if (step % 4 == 0)
            addHit (left, right, at, 0.5, noise, 0);
        if (step % 4 == 2)
            addHit (left, right, at, 0.25, noise, 1);
    }

    float peak = 0.0f;
    for (size_t i = 0; i < frames; ++i)
        peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });
    // Scales the mix so its largest sample reaches peakLevel; a peak of 1.25 gives a gain of 0.4.
    const float gain = (float) (peakLevel / peak);
    for (size_t i = 0; i < frames; ++i)
    {
        left[i] *= gain;
        right[i] *= gain;
    }

    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    out.getParentDirectory().createDirectory();
    // The audio goes to a temporary file that is swapped in only at the end, so a failed write
    // leaves any existing output file untouched.
    juce::TemporaryFile temp (out);
    {
        // The inner scope destroys the writer, finishing the file, before the temporary file is
        // moved over the target.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (temp.getFile()), sampleRate, 2, 24, {}, 0));
        if (writer == nullptr)
        {
            std::fprintf (stderr, "cannot write %s\n", out.getFullPathName().toRawUTF8());
            return 1;
        }
        const float* channels[] = { left.data(), right.data() };
        writer->writeFromFloatArrays (channels, 2, (int) frames);
    }
    if (! temp.overwriteTargetFileWithTemporary())
    {
        std::fprintf (stderr, "cannot write %s\n", out.getFullPathName().toRawUTF8());
        return 1;
    }
    std::printf ("%s\n", out.getFullPathName().toRawUTF8());
    return 0;
}
