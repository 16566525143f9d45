/*
 * Tests the parameter interface of lab::ShimmerNode. The tests check the order, ranges, defaults
 * and units of the listed parameters, and how setParam clamps values and ignores NaN and unknown
 * names. They also check that "sizemax" bounds "size", and that the loop buffer length and
 * diffusion delays are derived only when prepare runs. Each test builds its own node, so no state
 * carries over between tests.
 */
#include "ShimmerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using lab::ShimmerNode;

namespace
{
// One row of the expected parameter table: the name, the inclusive clamp range, the value a fresh
// node reports, and the unit string, which is empty for unitless parameters.
struct ExpectedParam
{
    const char* name;
    float minValue, maxValue, defaultValue;
    const char* unit;
};

// The parameter table a development host lists, in its order.
const ExpectedParam expected[] = {
    { "size", 20, 16000, 6000, "ms" },
    { "fb", 0, 4, 0.995f, "" },
    { "keep", 0, 1, 0.7f, "" },
    { "shim", 0, 1, 0.3f, "" },
    { "shim2", 0, 1, 0, "" },
    { "semi", -24, 24, 12, "demi-tons" },
    { "semi2", -24, 24, 19, "demi-tons" },
    { "tone", 200, 16000, 6000, "Hz" },
    { "low", 20, 800, 220, "Hz" },
    { "diff", 0, 0.85f, 0.5f, "" },
    { "win", 20, 2000, 700, "ms" },
    { "xfade", 2, 4000, 900, "ms" },
    { "wide", 0, 0.5f, 0.35f, "" },
    { "mix", 0, 1, 1, "" },
    { "in", 0, 1, 0.08f, "" },
    { "scat", 0, 1, 1, "" },
    { "grain", 40, 4000, 1400, "ms" },
    { "ceil", 0, 1, 0.006f, "" },
    { "react", 0.02f, 20, 4, "s" },
    { "feed", 0, 1, 1, "" },
    { "feedt", 0.02f, 10, 2.5f, "s" },
    { "hold", 0, 1, 0.7f, "" },
    { "crest", 0, 30, 8, "dB" },
    { "gain", 0, 32, 12, "" },
    { "sizemax", 20, 16000, 16000, "ms" },
    { "fast", 0, 1, 0, "" },
};
} // namespace

// A fresh node must list exactly these parameters in this order, and paramValue must already
// return each default before any setParam or prepare.
TEST (ShimmerParams, ListsTheTwentySixParametersInOrderWithTheirDefaults)
{
    ShimmerNode node;
    const auto specs = node.params();
    // ASSERT rather than EXPECT, so the loop below never indexes past the end of either array when
    // the counts differ.
    ASSERT_EQ (specs.size(), std::size (expected));
    for (size_t i = 0; i < specs.size(); ++i)
    {
        // Names the parameter in any failure inside this iteration, since the index alone is hard
        // to map back to the table.
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (specs[i].name, expected[i].name);
        EXPECT_FLOAT_EQ (specs[i].minValue, expected[i].minValue);
        EXPECT_FLOAT_EQ (specs[i].maxValue, expected[i].maxValue);
        EXPECT_FLOAT_EQ (specs[i].defaultValue, expected[i].defaultValue);
        EXPECT_EQ (specs[i].unit, expected[i].unit);
        EXPECT_FALSE (specs[i].description.empty());
        EXPECT_FLOAT_EQ (node.paramValue (expected[i].name), expected[i].defaultValue);
    }
    // Index 24 is "sizemax" in the table above, so its description must contain the word
    // "STRUCTURE".
    EXPECT_NE (specs[24].description.find ("STRUCTURE"), std::string::npos);
    EXPECT_STREQ (node.name(), "shimmer");
    EXPECT_GT (std::string (node.description()).size(), 40u);
    // The node reports no latency, so a host needs no delay compensation for it.
    EXPECT_EQ (node.latencySamples(), 0);
}

TEST (ShimmerParams, SetParamClampsEachValue)
{
    struct Case
    {
        const char* name;
        float in, expected;
    };
    // Each case is a requested value and the value read back. Out-of-range values land on the
    // nearer bound: "fb" 5 gives 4, and "tone" 100 gives 200. "semi2" 7.5 stays 7.5, so semitone
    // values are not rounded. "fast" switches only above one half: 0.5 gives 0 and 0.51 gives 1.
    // Infinities clamp like any other value.
    const Case cases[] = {
        { "fb", -1, 0 },
        { "fb", 5, 4 },
        { "gain", -2, 0 },
        { "gain", 40, 32 },
        { "crest", -3, 0 },
        { "crest", 31, 30 },
        { "wide", -1, 0 },
        { "wide", 0.7f, 0.5f },
        { "diff", -1, 0 },
        { "diff", 0.9f, 0.85f },
        { "keep", -1, 0 },
        { "keep", 1.5f, 1 },
        { "shim", 2, 1 },
        { "shim2", -0.5f, 0 },
        { "mix", 3, 1 },
        { "in", 1.2f, 1 },
        { "scat", -1, 0 },
        { "ceil", 1.5f, 1 },
        { "hold", 2, 1 },
        { "feed", -1, 0 },
        { "semi", -30, -24 },
        { "semi", 30, 24 },
        { "semi2", 7.5f, 7.5f },
        { "tone", 100, 200 },
        { "tone", 20000, 16000 },
        { "low", 10, 20 },
        { "low", 900, 800 },
        { "win", 10, 20 },
        { "win", 3000, 2000 },
        { "xfade", 1, 2 },
        { "xfade", 5000, 4000 },
        { "grain", 30, 40 },
        { "grain", 5000, 4000 },
        { "react", 0.01f, 0.02f },
        { "react", 25, 20 },
        { "feedt", 0.01f, 0.02f },
        { "feedt", 11, 10 },
        { "sizemax", 10, 20 },
        { "sizemax", 20000, 16000 },
        { "size", 5, 20 },
        { "fast", 0.5f, 0 },
        { "fast", 0.51f, 1 },
        { "fb", -INFINITY, 0 },
        { "gain", INFINITY, 32 },
        { "fb", NAN, 0.995f }, // a NaN is ignored: the value stays where it was
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + " <- " + std::to_string (c.in));
        // A fresh node per case, so the NaN case compares against the default 0.995 and not
        // against a value left by an earlier case.
        ShimmerNode node;
        node.setParam (c.name, c.in);
        EXPECT_FLOAT_EQ (node.paramValue (c.name), c.expected);
    }
}

// "size" is bounded by the current "sizemax". Names must match exactly, and a rejected name
// changes no parameter.
TEST (ShimmerParams, SizeNeverExceedsSizemaxAndUnknownNamesChangeNothing)
{
    ShimmerNode node;
    node.setParam ("sizemax", 2000);
    node.setParam ("size", 30000);
    // 30000 is above both the table maximum of 16000 and the "sizemax" of 2000, and reads back as
    // the smaller bound, 2000.
    EXPECT_FLOAT_EQ (node.paramValue ("size"), 2000);

    node.setParam ("sizemax", 1000); // lowering the bound pulls `size` down with it
    EXPECT_FLOAT_EQ (node.paramValue ("size"), 1000);
    node.setParam ("sizemax", 4000); // raising it leaves `size` alone
    EXPECT_FLOAT_EQ (node.paramValue ("size"), 1000);

    // Snapshots every current value so that any change made by the bad names below shows up
    // parameter by parameter.
    const auto before = node.params();
    std::vector<float> values;
    for (const auto& s : before)
        values.push_back (node.paramValue (s.name));
    // Names are matched case-sensitively, with no trimming of trailing spaces, and the empty name
    // matches nothing.
    node.setParam ("Size", 50);
    node.setParam ("sizemax ", 50);
    node.setParam ("", 50);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ (node.paramValue (before[i].name), values[i]) << before[i].name;
    // Reading an unknown name returns NaN rather than a default or zero.
    EXPECT_TRUE (std::isnan (node.paramValue ("nope")));
}

// The loop buffer length is computed from "sizemax" and the sample rate at prepare. Changing
// "sizemax" later does not resize it.
TEST (ShimmerParams, BufferLengthFollowsSizemaxAtPrepareOnly)
{
    struct Case
    {
        float sizemax;
        double fs;
    };
    for (const auto& c : { Case { 2000, 48000 }, Case { 16000, 44100 }, Case { 20, 96000 }, Case { 777, 22050 } })
    {
        SCOPED_TRACE (std::to_string (c.sizemax) + " ms at " + std::to_string (c.fs));
        ShimmerNode node;
        node.setParam ("sizemax", c.sizemax);
        node.prepare ({ c.fs, 256, 2 });
        // The length is (sizemax + 4030) ms at fs, truncated, plus 40. For 777 ms at 22050 Hz:
        // 4807 × 22.05 = 105994.35, truncated to 105994, plus 40 gives 106034.
        const int expected = (int) std::trunc (((double) c.sizemax + 4030.0) * 0.001 * c.fs) + 40;
        EXPECT_EQ (node.bufferLength(), expected);

        // bufferLength still reports the length fixed by the last prepare, so the buffer is not
        // reallocated outside prepare.
        node.setParam ("sizemax", c.sizemax + 1000); // takes effect at the next prepare only
        EXPECT_EQ (node.bufferLength(), expected);
    }

    ShimmerNode node;
    node.setParam ("sizemax", 2000);
    node.prepare ({ 48000.0, 512, 2 });
    // A fixed worked value for the formula: (2000 + 4030) × 0.001 × 48000 = 289440, plus 40 gives
    // 289480.
    EXPECT_EQ (node.bufferLength(), 289480);
}

// Each diffusion stage delay is its stage time in samples, truncated, plus one. Channel 1 uses the
// times scaled by 1.17.
TEST (ShimmerParams, DiffusionDelaysFollowTheStageTimes)
{
    ShimmerNode node;
    node.prepare ({ 48000.0, 512, 2 });
    const double ms[] = { 13.7, 23.9, 41.3, 67.1, 97.3, 131.7 };
    for (int s = 0; s < ShimmerNode::diffusionStages; ++s)
    {
        // Stage 0 at 48 kHz: 13.7 ms is 657.6 samples, giving 657 + 1 = 658. For channel 1: 13.7 ×
        // 1.17 = 16.029 ms is 769.39 samples, giving 770.
        EXPECT_EQ (node.diffusionDelay (0, s), (int) std::trunc (48000.0 * (ms[s] * 0.001)) + 1);
        EXPECT_EQ (node.diffusionDelay (1, s), (int) std::trunc (48000.0 * (ms[s] * 1.17 * 0.001)) + 1);
    }
}
