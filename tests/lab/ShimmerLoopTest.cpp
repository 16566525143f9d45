/*
 * Runs ShimmerNode end to end and checks its output against exact or bounded expectations. It
 * covers how the keep, shim and mix shares combine, how loop gain is capped with ceil 0 and
 * regulated otherwise, and that loud, silent, NaN and infinite input or NaN parameters do no harm.
 * It also covers which pitches the octave voice and the speed-one heads give, mono and
 * extra-channel handling, and the countdown before tone and low are retuned. Most checks run both
 * the per-sample and fast paths, and run() builds a fresh node per call so runs share no state.
 */
#include "ShimmerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using lab::ShimmerNode;
using namespace shimmertest;

namespace
{
// Stops at the first mismatch; the ASSERT returns only from this helper, not from the calling
// test.
void expectIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "channel " << c << " sample " << i;
}

// Non-asserting form for checks where a difference is the expected result; it assumes both buffers
// have the same shape.
bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) != b.getSample (c, i))
                return false;
    return true;
}

// Builds and prepares a new node at 48 kHz with the input's channel count, so identical overrides
// always give identical output.
juce::AudioBuffer<float> run (const Overrides& overrides, const juce::AudioBuffer<float>& input, int blockSize = 512)
{
    ShimmerNode node;
    configureAndPrepare (node, overrides, 48000.0, input.getNumChannels());
    auto out = input;
    processInBlocks (node, out, blockSize);
    return out;
}
} // namespace

//==============================================================================
TEST (ShimmerShares, WithNoShareTheOutputIsOnlyTheDryShare)
{
    // Kept below the peak ceiling (gain x ceil x 10^(8/20) = 0.18) and the soft clip.
    const auto input = noise (2, 24000, 0.1f, 3);
    // With no share heard, the output must be exactly (1 − mix)·input, computed in double and
    // rounded to float: mix 0 passes the input through and mix 1 gives silence.
    for (float mix : { 1.0f, 0.5f, 0.25f, 0.0f })
        for (float fast : { 0.0f, 1.0f })
        {
            SCOPED_TRACE ("mix " + std::to_string (mix) + (fast > 0 ? " fast" : ""));
            const auto out =
                run ({ { "keep", 0 }, { "shim", 0 }, { "shim2", 0 }, { "mix", mix }, { "fast", fast } }, input);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    ASSERT_EQ (out.getSample (c, i), (float) ((1.0 - (double) mix) * input.getSample (c, i))) << i;
        }
}

TEST (ShimmerShares, WithoutTransposingSharesOnlyTheSpeedOneHeadsAreHeard)
{
    // `xfade` only shapes the voices' crossfades: it cannot matter when no voice is read.
    const auto input = musicLike (48000, 48000.0, 8);
    // Keep 1 with both voice shares at 0 leaves only the speed-one heads heard.
    const Overrides untransposed { { "size", 300 }, { "keep", 1 }, { "shim", 0 }, { "shim2", 0 } };
    auto shortFades = untransposed;
    shortFades.push_back ({ "xfade", 20 });
    expectIdentical (run (untransposed, input), run (shortFades, input));

    // The same change is heard as soon as a voice has a share.
    const Overrides transposed { { "size", 300 }, { "keep", 0.5f }, { "shim", 0.5f }, { "shim2", 0 } };
    auto transposedShortFades = transposed;
    transposedShortFades.push_back ({ "xfade", 20 });
    // With a voice share of 0.5, the shorter crossfade must change at least one sample.
    EXPECT_FALSE (identical (run (transposed, input), run (transposedShortFades, input)));
}

//==============================================================================
TEST (ShimmerStability, WithoutTheRegulatorTheLoopGainIsHeldAt0995)
{
    const auto input = musicLike (48000, 48000.0, 4);
    // The reference uses fb exactly at the cap; fb values 1, 1.5 and 4 must then produce
    // bit-identical output.
    const Overrides capped { { "ceil", 0 }, { "size", 400 }, { "fb", 0.995f } };
    const auto reference = run (capped, input);
    for (float fb : { 1.0f, 1.5f, 4.0f })
    {
        SCOPED_TRACE ("fb " + std::to_string (fb));
        expectIdentical (run ({ { "ceil", 0 }, { "size", 400 }, { "fb", fb } }, input), reference);
    }
    // Below the cap the gain is used as set.
    EXPECT_FALSE (identical (run ({ { "ceil", 0 }, { "size", 400 }, { "fb", 0.9f } }, input), reference));
}

TEST (ShimmerStability, WithTheRegulatorAHighLoopGainIsScaledDownToCeil)
{
    for (float fast : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (fast > 0 ? "fast" : "per-sample");
        ShimmerNode node;
        // Fb 4 makes the loop grow until the regulator scales it down; react 0.5 sets how fast it
        // responds.
        configureAndPrepare (node, { { "fb", 4 }, { "size", 500 }, { "react", 0.5f }, { "fast", fast } });
        auto loud = noise (2, 4 * 48000, 0.8f, 17);
        processInBlocks (node, loud, 512);

        // Taken as the ceil the node runs with, since ceil is not overridden here.
        const double ceil = 0.006;
        ASSERT_GT (node.outputEnvelope(), ceil);
        EXPECT_LT (node.outputEnvelope(), 4.0 * ceil); // held near ceil, far from the soft clip
        // The loop limit should be about ceil divided by the output envelope; for example, an
        // envelope of 0.012 gives a limit of 0.5.
        EXPECT_NEAR (node.loopLimit(), ceil / node.outputEnvelope(), 0.02);
        EXPECT_LT (node.loopLimit(), 1.0);

        // The output settles near gain x ceil.
        const double rms = std::sqrt (energy (loud, 3 * 48000, 4 * 48000) / (2.0 * 48000));
        // With gain 12 and ceil 0.006, gain·ceil = 0.072, so the RMS must fall between 0.0144 and
        // 0.36.
        EXPECT_GT (rms, 0.2 * 12 * ceil);
        EXPECT_LT (rms, 5.0 * 12 * ceil);
    }
}

TEST (ShimmerStability, LoudSilentAndNonFiniteInputKeepEveryOutputFiniteAndBounded)
{
    const double fs = 48000.0;
    for (float fast : { 0.0f, 1.0f })
        for (float mix : { 1.0f, 0.3f })
        {
            SCOPED_TRACE ((fast > 0 ? "fast, mix " : "per-sample, mix ") + std::to_string (mix));
            ShimmerNode node;
            configureAndPrepare (node, { { "fast", fast }, { "mix", mix }, { "size", 500 }, { "feedt", 0.2f } }, fs);

            // An amplitude of 40 is far beyond full scale, to drive the regulator and soft clip
            // hard.
            auto loud = noise (2, 48000, 40.0f, 1);
            juce::AudioBuffer<float> silence (2, 48000);
            silence.clear();
            auto broken = noise (2, 9600, 0.5f, 2);
            const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                       -std::numeric_limits<float>::infinity() };
            // Every seventh sample is replaced, alternating channels, with NaN, +inf and −inf in
            // turn: i = 0 gets NaN on channel 0, i = 7 gets +inf on channel 1, and i = 14 gets
            // −inf on channel 0.
            for (int i = 0; i < broken.getNumSamples(); i += 7)
                broken.setSample (i % 2, i, specials[(i / 7) % 3]);
            auto normal = noise (2, 48000, 0.2f, 3);

            // The parts run in sequence on one node, so each starts from the state the previous
            // part left; processing writes the output in place.
            for (auto* part : { &loud, &silence, &broken, &normal })
            {
                processInBlocks (node, *part, 333);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < part->getNumSamples(); ++i)
                    {
                        const float y = part->getSample (c, i);
                        ASSERT_TRUE (std::isfinite (y)) << "sample " << i;
                        ASSERT_LE (std::abs (y), 2.0f) << "sample " << i;
                    }
                for (double e : { node.inputEnvelope(), node.outputEnvelope(), node.peakEnvelope() })
                {
                    EXPECT_TRUE (std::isfinite (e));
                    EXPECT_GE (e, 0.0);
                }
            }

            // Recovered: the input envelope tracks the normal material again (mean |x| = 0.1),
            // and the loop still sounds.
            EXPECT_NEAR (node.inputEnvelope(), 0.1, 0.02);
            // The second half of the final part must still carry loop output after the broken
            // input.
            EXPECT_GT (energy (normal, 24000, 48000), 1e-6);
        }
}

TEST (ShimmerStability, NaNParameterValuesAreIgnored)
{
    // A NaN reaching the interval, the loop size or the ramp would end in a NaN read position;
    // it is dropped instead, so the node runs exactly as if the call had not been made.
    const auto input = musicLike (9600, 48000.0, 30);
    // The reference run makes no NaN setParam calls.
    const auto reference = run ({ { "fast", 0 } }, input);

    ShimmerNode node;
    configureAndPrepare (node, { { "fast", 0 } });
    for (const auto& spec : node.params())
        node.setParam (spec.name, std::numeric_limits<float>::quiet_NaN());
    // Every engine configuration value must survive the NaN calls except fast, which the overrides
    // already set to 0.
    for (const auto& [name, value] : engineConfiguration())
        if (std::string (name) != "fast")
        {
            EXPECT_EQ (node.paramValue (name), value) << name;
        }
    auto out = input;
    processInBlocks (node, out, 512);
    expectIdentical (out, reference);
}

//==============================================================================
TEST (ShimmerPitch, TheOctaveVoiceAddsTheOctaveAndTheSpeedOneHeadsKeepThePitch)
{
    // One pass through the loop (fb 0), so each row hears exactly what its heads read.
    const double fs = 48000.0;
    // 1.6 seconds of a 440 Hz sine on both channels.
    const auto input = sine (2, (int) (1.6 * fs), 440.0, 0.3f, fs);
    struct Case
    {
        float keep, shim, fast;
        bool octave;
    };
    for (const auto& c :
         { Case { 0, 1, 0, true }, Case { 0, 1, 1, true }, Case { 1, 0, 0, false }, Case { 1, 0, 1, false } })
    {
        SCOPED_TRACE (std::string (c.octave ? "octave voice" : "speed-one heads") + (c.fast > 0 ? ", fast" : ""));
        const auto out = run ({ { "keep", c.keep },
                                { "shim", c.shim },
                                { "shim2", 0 },
                                { "fb", 0 },
                                { "win", 100 },
                                { "size", 500 },
                                { "fast", c.fast } },
                              input);
        // Analysis runs from 1.0 s to 1.6 s (28800 samples), once the loop has been read; the
        // wanted tone must exceed the other by more than 30 dB.
        const int from = (int) (1.0 * fs), count = (int) (0.6 * fs);
        const float* y = out.getReadPointer (0) + from;
        const double fundamental = tonePower (y, count, 440.0, fs);
        const double octave = tonePower (y, count, 880.0, fs);
        if (c.octave)
            EXPECT_GT (octave, 1000.0 * fundamental);
        else
            EXPECT_GT (fundamental, 1000.0 * octave);
    }
}

//==============================================================================
TEST (ShimmerMono, AMonoBlockOnAStereoNodeFeedsBothLoopChannelsAndIgnoresWide)
{
    const auto input = musicLike (24000, 48000.0, 12);
    juce::AudioBuffer<float> mono (1, input.getNumSamples());
    // The mono block carries channel 0 of the stereo material.
    mono.copyFrom (0, 0, input, 0, 0, input.getNumSamples());

    for (float fast : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (fast > 0 ? "fast" : "per-sample");
        juce::AudioBuffer<float> outputs[2];
        const float wides[] = { 0.0f, 0.5f };
        for (int r = 0; r < 2; ++r)
        {
            ShimmerNode node;
            configureAndPrepare (node, { { "fast", fast }, { "size", 300 }, { "wide", wides[r] } }, 48000.0, 2);
            outputs[r] = mono;
            processInBlocks (node, outputs[r], 256);

            // Both loop channels must hold the same nonzero samples, showing that the single input
            // channel fed each of them.
            const float* left = node.loopChannel (0);
            const float* right = node.loopChannel (1);
            bool anyNonZero = false;
            for (int i = 0; i < node.bufferLength(); ++i)
            {
                ASSERT_EQ (left[i], right[i]) << i;
                anyNonZero = anyNonZero || left[i] != 0.0f;
            }
            EXPECT_TRUE (anyNonZero);
        }
        // Wide 0 and 0.5 must give identical output for a mono block.
        expectIdentical (outputs[0], outputs[1]);
    }
}

TEST (ShimmerMono, ChannelsBeyondThePreparedOnesPassUntouched)
{
    struct Case
    {
        int prepared, block;
    };
    for (const auto& c : { Case { 1, 2 }, Case { 2, 3 } })
    {
        SCOPED_TRACE (std::to_string (c.block) + " channels on a node prepared for " + std::to_string (c.prepared));
        ShimmerNode node;
        configureAndPrepare (node, {}, 48000.0, c.prepared);
        const auto input = noise (c.block, 4800, 0.3f, 9);
        auto out = input;
        processInBlocks (node, out, 480);
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (c.block - 1, i), input.getSample (c.block - 1, i));
        EXPECT_FALSE (identical (out, input)); // the prepared channels did change
    }
}

TEST (ShimmerMono, EmptyBlocksAndUnpreparedNodesLeaveEverythingUntouched)
{
    ShimmerNode unprepared;
    auto input = noise (2, 64, 0.3f, 1);
    auto out = input;
    // A node never prepared must leave the buffer unchanged.
    processInBlocks (unprepared, out, 64);
    expectIdentical (out, input);

    ShimmerNode node;
    configureAndPrepare (node);
    const int w = node.writeIndex();
    juce::AudioBuffer<float> empty (2, 0);
    // A zero-sample block must not advance the write index.
    node.process (juce::dsp::AudioBlock<float> (empty));
    EXPECT_EQ (node.writeIndex(), w);
}

//==============================================================================
TEST (ShimmerFilters, ToneAndLowAreRetunedEvery64CallsAfterAChangeAbove02Percent)
{
    struct Case
    {
        const char* name;
        float value;
        bool retuned;
    };
    // 300 and 700 are large changes. The other two lie 0.15 % from 6000 and 220, under the 0.2 %
    // threshold, so they must never retune.
    for (const auto& c : { Case { "tone", 300.0f, true }, Case { "low", 700.0f, true },
                           Case { "tone", 6000.0f * 1.0015f, false }, Case { "low", 220.0f * 0.9985f, false } })
    {
        SCOPED_TRACE (std::string (c.name) + " " + std::to_string (c.value));
        ShimmerNode changed, reference;
        configureAndPrepare (changed, { { "size", 20 }, { "fast", 0 } });
        configureAndPrepare (reference, { { "size", 20 }, { "fast", 0 } });
        changed.setParam (c.name, c.value);
        // The reference also goes through setParam, with its current value, so only the value
        // differs between the two nodes.
        reference.setParam (c.name, reference.paramValue (c.name));

        // Room for 200 calls of 16 samples each.
        const auto input = noise (2, 16 * 200, 0.3f, 6);
        auto a = input, b = input;
        juce::dsp::AudioBlock<float> blockA (a), blockB (b);
        int firstDifferentCall = -1;
        // Stops at the first call whose channel-0 output differs between the two nodes.
        for (int call = 0; call < 200 && firstDifferentCall < 0; ++call)
        {
            auto subA = blockA.getSubBlock ((size_t) call * 16, 16);
            auto subB = blockB.getSubBlock ((size_t) call * 16, 16);
            changed.process (subA);
            reference.process (subB);
            for (int i = 0; i < 16; ++i)
                if (subA.getSample (0, i) != subB.getSample (0, i))
                    firstDifferentCall = call;
        }
        // The countdown set by prepare runs out on the 64th call.
        EXPECT_EQ (firstDifferentCall, c.retuned ? 63 : -1);
    }
}
