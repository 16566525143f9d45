// The spectrum step on synthetic rings, without an editor: what is sent, when, and at what level.

#include "editor/SpectrumAnalyser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace vesprel
{
namespace
{

using SA = SpectrumAnalyser;

// Stands in for the audio ring the analyser reads: ringSize samples, plus a write index that step
// reads through a callback.
struct Ring
{
    std::vector<float> samples = std::vector<float> ((size_t) SA::ringSize, 0.0f);
    int32_t writeIndex = 0;

    // The phase starts at ring sample 0 whatever writeIndex is, and the whole ring is filled.
    void sine (double hz, double rate, float amplitude = 1.0f)
    {
        for (size_t n = 0; n < samples.size(); ++n)
            samples[n] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) n / rate);
    }

    void noise (unsigned seed)
    {
        // A fixed seed makes the noise the same on every run.
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        for (auto& s : samples)
            s = uniform (random);
    }

    void silence() { std::fill (samples.begin(), samples.end(), 0.0f); }

    // The write index goes in as a function, so the analyser can read it more than once;
    // TornCopyIsDropped hands it values that change between calls.
    bool step (SA& analyser, double rate)
    {
        return analyser.step (
            samples.data(), [this] { return writeIndex; }, rate);
    }
};

float loudest (const SA& analyser)
{
    const auto& levels = analyser.output();
    return *std::max_element (levels.begin(), levels.end());
}

int bandOf (double hz, double rate)
{
    // Bands are spaced logarithmically from 20 Hz to 20 kHz.
    juce::ignoreUnused (rate);
    // Inverse of the band layout with a 1000:1 span, e.g. 1000 Hz gives numBands times
    // log(50)/log(1000), about 0.566 of the way up; rate is unused.
    return (int) std::floor (SA::numBands * std::log (hz / SA::lowestHz) / std::log (SA::highestHz / SA::lowestHz));
}

// With nothing but zeros from the first tick, step never reports a frame.
TEST (SpectrumAnalyser, SilenceFromTheStartSendsNothing)
{
    SA analyser;
    Ring ring;

    for (int tick = 0; tick < 50; ++tick)
        EXPECT_FALSE (ring.step (analyser, 48000.0)) << "tick " << tick;
}

TEST (SpectrumAnalyser, FullScaleSineRisesInItsBand)
{
    SA analyser;
    Ring ring;
    ring.sine (1000.0, 48000.0);

    ASSERT_TRUE (ring.step (analyser, 48000.0));
    const auto& levels = analyser.output();
    const auto band = bandOf (1000.0, 48000.0);

    // floorDb / 2 is -39 by this message, so the first frame has risen only part of the way.
    EXPECT_GT (levels[(size_t) band], SA::floorDb / 2) << "more than half way from -78 towards 0 dB on the first frame";
    EXPECT_EQ (loudest (analyser), levels[(size_t) band]);
    // Bands three away on either side sit at least 20 dB below the tone's band.
    EXPECT_LT (levels[(size_t) band - 3], levels[(size_t) band] - 20.0f);
    EXPECT_LT (levels[(size_t) band + 3], levels[(size_t) band] - 20.0f);

    // Each level times four is a whole number, so levels come in quarter-dB steps.
    for (auto level : levels)
        EXPECT_EQ (level * 4.0f, std::round (level * 4.0f)) << "quarter-dB steps";
}

TEST (SpectrumAnalyser, SineInsideOneBandSettlesAtItsLevelInDbfs)
{
    // A tone at the middle of a band wide enough to hold the window's whole main lobe.
    const int band = 100;
    // The centre of band 100 on the logarithmic scale that bandOf assumes.
    const auto hz = SA::lowestHz * std::pow (1000.0, (band + 0.5) / SA::numBands);

    for (const auto amplitude : { 1.0f, 0.1f })
    {
        SA analyser;
        Ring ring;
        ring.sine (hz, 48000.0, amplitude);
        // Forty ticks let the level climb to where it settles; full scale should read 0 dBFS and
        // 0.1 should read -20 dBFS, each within 0.5 dB.
        for (int tick = 0; tick < 40; ++tick)
            ring.step (analyser, 48000.0);

        EXPECT_NEAR (analyser.output()[(size_t) band], 20.0f * std::log10 (amplitude), 0.5f) << amplitude;
    }
}

TEST (SpectrumAnalyser, AfterSoundStopsOneSilentFrameThenNothing)
{
    SA analyser;
    Ring ring;
    ring.sine (1000.0, 48000.0);
    for (int tick = 0; tick < 10; ++tick)
        ASSERT_TRUE (ring.step (analyser, 48000.0));

    ring.silence();
    int sent = 0, silentFrames = 0;
    float previous = loudest (analyser);

    for (int tick = 0; tick < 400; ++tick)
    {
        if (! ring.step (analyser, 48000.0))
            continue;

        ++sent;
        // While decaying, no sent frame is louder than the one before.
        EXPECT_LE (loudest (analyser), previous) << "levels only fall";
        previous = loudest (analyser);
        // Only one frame at or below silenceDb is sent; after it, step keeps returning false.
        if (previous <= SA::silenceDb)
            ++silentFrames;
    }

    EXPECT_GE (sent, 4) << "the decay is shown";
    EXPECT_EQ (silentFrames, 1);

    // Sound coming back restarts the stream once its band has climbed back above the floor.
    ring.sine (1000.0, 48000.0);
    // Either of the first two steps may be the one that sends, since the band must climb back
    // above the floor first.
    const auto first = ring.step (analyser, 48000.0);
    const auto second = ring.step (analyser, 48000.0);
    EXPECT_TRUE (first || second);
}

TEST (SpectrumAnalyser, RateChangeRebuildsAndRestartsTheLevels)
{
    SA analyser;
    Ring ring;
    ring.sine (1000.0, 48000.0);
    for (int tick = 0; tick < 30; ++tick)
        ring.step (analyser, 48000.0);
    ASSERT_GT (loudest (analyser), -2.0f);

    ring.sine (1000.0, 96000.0);
    // A new rate still sends a frame, but the levels restart from the floor, so one frame reaches
    // less than -30 dB.
    ASSERT_TRUE (ring.step (analyser, 96000.0));
    EXPECT_EQ (analyser.getSampleRate(), 96000.0);
    EXPECT_LT (loudest (analyser), -30.0f) << "levels restarted from -78";

    // A rate of 0 makes the analyser fall back to 48000.
    ring.step (analyser, 0.0); // no rate known: 48000
    EXPECT_EQ (analyser.getSampleRate(), 48000.0);
}

TEST (SpectrumAnalyser, BandsAboveNyquistReadTheFloor)
{
    // At 44100 Hz the top edge (20 kHz) is still below Nyquist, so every band reads the noise;
    // lower rates clamp the top bands to the last bin, where nothing is left.
    for (const auto rate : { 44100.0, 32000.0, 22050.0 })
    {
        struct
        {
            double rate;
        } c { rate };
        SA analyser;
        Ring ring;
        ring.noise (7);
        for (int tick = 0; tick < 10; ++tick)
            ASSERT_TRUE (ring.step (analyser, c.rate));

        const auto nyquist = c.rate / 2.0;
        for (int j = 0; j < SA::numBands; ++j)
        {
            const auto lowEdgeHz = SA::lowestHz * std::pow (1000.0, (double) j / SA::numBands);
            // At 22050 Hz, for example, the Nyquist limit is 11025 Hz, and any band starting at or
            // above it must read exactly floorDb.
            if (lowEdgeHz >= nyquist)
                EXPECT_EQ (analyser.output()[(size_t) j], SA::floorDb) << c.rate << " Hz, band " << j;
            else
                EXPECT_GT (analyser.output()[(size_t) j], SA::floorDb) << c.rate << " Hz, band " << j;
        }
    }
}

// The write index is read before and after the copy; the copy is used only when the index moved by
// at most fftSize (16384) around the 32768-sample ring, wrapping included.
TEST (SpectrumAnalyser, TornCopyIsDropped)
{
    struct Case
    {
        int32_t before, after;
        bool used;
    };
    const Case cases[] {
        { 0, 16384, true },
        { 0, 16385, false },
        { 30000, 30000 + 16384 - 32768, true }, // across the end of the ring
        { 30000, 30001 + 16384 - 32768, false },
        { 100, 99, false }, // a whole lap, less one sample
    };

    for (const auto& c : cases)
    {
        SA analyser;
        Ring ring;
        ring.sine (1000.0, 48000.0);
        bool first = true;
        const auto sent = analyser.step (
            ring.samples.data(),
            [&]
            {
            // The first read returns before and every later read returns after.
            const auto i = first ? c.before : c.after;
            first = false;
            return i;
            },
            48000.0);
        EXPECT_EQ (sent, c.used) << c.before << " -> " << c.after;
        EXPECT_EQ (loudest (analyser) > SA::floorDb, c.used) << "a dropped frame leaves the levels alone";
    }
}

TEST (SpectrumAnalyser, CopiesTheSamplesBeforeTheWriteIndex)
{
    // Only the 16384 samples before the write position hold the tone; the rest is silent.
    SA analyser;
    Ring ring;
    ring.writeIndex = 5000;
    for (int i = 0; i < SA::fftSize; ++i)
    {
        // With writeIndex 5000, the tone fills samples 21384 through 32767 and 0 through 4999,
        // since -11384 masked with 32767 gives 21384.
        const auto n = (ring.writeIndex - SA::fftSize + i) & (SA::ringSize - 1);
        ring.samples[(size_t) n] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 48000.0);
    }

    ASSERT_TRUE (ring.step (analyser, 48000.0));
    EXPECT_GT (analyser.output()[(size_t) bandOf (1000.0, 48000.0)], SA::floorDb / 2);

    SA other;
    // From 21384 the 16384 samples before the index are 5000 through 21383, all silent; a fresh
    // analyser sends nothing for them.
    ring.writeIndex = (5000 + SA::fftSize) & (SA::ringSize - 1); // now it reads the silent half
    EXPECT_FALSE (ring.step (other, 48000.0));
}

} // namespace
} // namespace vesprel
