// STFT machinery shared by the mask nodes: framing, latency, mix, level compensation, silent
// skip, phase offset and the distributed frame.

#include "StftTestSignals.h"

#include "AllocationTrap.h"
#include "lab/HpssNode.h"
#include "lab/StftMaskBase.h"
#include "lab/TonalMaskNode.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <utility>

using namespace stfttest;

namespace
{
/** The base with a mask of one constant gain, delivered in three pieces when spread is on. */
class ConstantMask final : public lab::StftMaskBase
{
public:
    // The gain is applied to every bin, both by the whole-frame computation and by each of the
    // three slices.
    explicit ConstantMask (float maskGain)
        : gain (maskGain)
    {
    }

    const char* name() const override { return "constant"; }

    // "kt" and "look" go to the base's ring and look-ahead requests. Every other name goes to the
    // base's common parameters.
    void setParam (const std::string& paramName, float value) override
    {
        if (paramName == "kt")
            setRingRequest ((int) value);
        else if (paramName == "look")
            setLookRequest ((int) value);
        else
            setCommonParam (paramName, value);
    }

protected:
    void computeMask (float* maskOut) override { std::fill (maskOut, maskOut + binCount(), gain); }
    // Three slices, which the base uses when spread distributes the mask computation.
    int maskSliceCount() const override { return 3; }

    // Slice piece covers bins [piece·bins/3, (piece+1)·bins/3). With 1025 bins that is 0–341,
    // 341–683 and 683–1025, so the three slices meet exactly and cover every bin.
    void computeMaskSlice (float* maskOut, int piece) override
    {
        const int bins = binCount();
        std::fill (maskOut + piece * bins / 3, maskOut + (piece + 1) * bins / 3, gain);
    }

private:
    float gain;
};

/** The unit mask, whose own preparation fails on demand after the base has sized itself. */
class FailingMask final : public lab::StftMaskBase
{
public:
    const char* name() const override { return "failing"; }
    void setParam (const std::string& paramName, float value) override { setCommonParam (paramName, value); }
    bool failNextPreparation = false;

protected:
    void computeMask (float* maskOut) override { std::fill (maskOut, maskOut + binCount(), 1.0f); }
    // std::exchange clears the flag as it reads it, so only the next preparation throws and the
    // one after it succeeds.
    void prepareMask() override
    {
        if (std::exchange (failNextPreparation, false))
            throw std::bad_alloc();
    }
};

// One STFT configuration: the requested FFT size, the overlap setting, "kt", look-ahead frames,
// spread in samples, phase offset, and the block size used when processing.
struct Config
{
    float size;
    int ovl, kt, look, spread, off, block;
};

// Builds the instantiation name and the printed value from every field, so each configuration is
// identifiable in test output.
std::string describe (const Config& c)
{
    return "size" + std::to_string ((int) c.size) + "_ovl" + std::to_string (c.ovl) + "_kt" + std::to_string (c.kt)
           + "_look" + std::to_string (c.look) + "_spread" + std::to_string (c.spread) + "_off" + std::to_string (c.off)
           + "_block" + std::to_string (c.block);
}

// gtest calls this to print a Config in failure messages instead of dumping raw bytes.
void PrintTo (const Config& c, std::ostream* os)
{
    *os << describe (c);
}

void configure (lab::Node& node, const Config& c)
{
    node.setParam ("size", c.size);
    node.setParam ("ovl", (float) c.ovl);
    node.setParam ("kt", (float) c.kt);
    node.setParam ("look", (float) c.look);
    node.setParam ("spread", (float) c.spread);
    node.setParam ("off", (float) c.off);
    // "even" off keeps the level gain at 1, as the level compensation test shows, so a unit mask
    // passes the input at its own level.
    node.setParam ("even", 0.0f);
}

class StftMaskBaseIdentity : public testing::TestWithParam<Config>
{
};
} // namespace

// With a unit mask, the wet path must reconstruct the input to within rounding. The dry path must
// be an exact delay. Both are offset by the latency, hop × look-ahead + FFT size + spread.
TEST_P (StftMaskBaseIdentity, UnitMaskAndDryMixReturnTheInputDelayedByTheLatency)
{
    const auto c = GetParam();
    for (float mix : { 1.0f, 0.0f })
    {
        ConstantMask node (1.0f);
        configure (node, c);
        node.setParam ("mix", mix);
        prepareNode (node, 2, c.block);

        const int n = node.fftSize(), h = node.hopSize();
        ASSERT_EQ (node.latencySamples(), h * node.lookAheadFrames() + n + node.spreadSamples());

        // The input length is the latency plus four frames, so the comparison covers steady output
        // well past the start.
        const auto in = stereoNoise (node.latencySamples() + 4 * n, 17u);
        const auto out = runNode (node, in, c.block);
        for (int ch = 0; ch < 2; ++ch)
        {
            const float error = largestDelayError (out[(size_t) ch], in[(size_t) ch], node.latencySamples());
            if (mix == 0.0f)
                EXPECT_EQ (error, 0.0f) << "the dry path is an exact delay";
            else
                EXPECT_LT (error, 1.0e-5f) << "overlap " << node.overlapFactor() << " size " << n;
        }
    }
}

// The configurations mix overlaps 2 and 4, FFT sizes from 512 to 8192, ring and look-ahead
// settings, spread, and phase offsets. Block sizes include ones that do not divide the hop, down
// to 1.
INSTANTIATE_TEST_SUITE_P (Configs, StftMaskBaseIdentity,
                          testing::Values (Config { 2048, 4, 1, 0, 0, 0, 512 }, Config { 2048, 2, 1, 0, 0, 0, 256 },
                                           Config { 512, 4, 1, 0, 0, 37, 97 }, Config { 4096, 2, 5, 3, 0, 0, 333 },
                                           Config { 1024, 4, 3, 2, 200, 100, 64 },
                                           Config { 8192, 2, 1, 0, 1000, 0, 480 }, Config { 600, 2, 2, 1, 64, 300, 1 }),
                          [] (const auto& info) { return describe (info.param); });

TEST (StftMaskBase, PrepareDerivesSizesWindowAndLatency)
{
    struct Case
    {
        Config config;
        int n, hop, look, spread, phase;
    };
    // Expected derivations. The FFT size is the power of two nearest in log2, never below 512, so
    // 100 gives 512. The hop is n/4 or n/2. Look-ahead is limited to the ring minus one. Spread is
    // whole 64-sample steps up to hop − 64, so 1000 gives 448 with a hop of 512. The phase offset
    // is kept below the hop, so 700 gives 511. Negative requests give 0.
    const Case cases[] = {
        { { 3000, 4, 1, 0, 0, 0, 512 }, 4096, 1024, 0, 0, 0 }, // nearest power of two in the log domain
        { { 100, 4, 1, 0, 0, 0, 512 }, 512, 128, 0, 0, 0 },
        { { 20000, 4, 1, 0, 0, 0, 512 }, 16384, 4096, 0, 0, 0 },
        { { 724, 2, 1, 0, 0, 0, 512 }, 512, 256, 0, 0, 0 },   // log2 724 = 9.4998
        { { 725, 2, 1, 0, 0, 0, 512 }, 1024, 512, 0, 0, 0 },  // log2 725 = 9.5018
        { { 2048, 3, 1, 0, 0, 0, 512 }, 2048, 512, 0, 0, 0 }, // "ovl" 3 or more selects overlap 4
        { { 2048, 0, 1, 0, 0, 0, 512 }, 2048, 1024, 0, 0, 0 },
        { { 2048, 4, 17, 40, 0, 0, 512 }, 2048, 512, 16, 0, 0 }, // look limited to R - 1
        { { 2048, 4, 17, -3, 0, 0, 512 }, 2048, 512, 0, 0, 0 },
        { { 2048, 4, 1, 0, 100, 0, 512 }, 2048, 512, 0, 64, 0 },   // whole 64-sample steps
        { { 2048, 4, 1, 0, 1000, 0, 512 }, 2048, 512, 0, 448, 0 }, // at most H - 64
        { { 2048, 4, 1, 0, 63, 0, 512 }, 2048, 512, 0, 0, 0 },
        { { 2048, 4, 1, 0, -70, 0, 512 }, 2048, 512, 0, 0, 0 },
        { { 2048, 4, 1, 0, 0, 700, 512 }, 2048, 512, 0, 0, 511 }, // phase below the hop
        { { 2048, 4, 1, 0, 0, -5, 512 }, 2048, 512, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        ConstantMask node (1.0f);
        configure (node, c.config);
        prepareNode (node, 2);
        SCOPED_TRACE (testing::Message() << "size " << c.config.size << " ovl " << c.config.ovl << " look "
                                         << c.config.look << " spread " << c.config.spread << " off " << c.config.off);
        EXPECT_EQ (node.fftSize(), c.n);
        EXPECT_EQ (node.hopSize(), c.hop);
        EXPECT_EQ (node.binCount(), c.n / 2 + 1);
        EXPECT_EQ (node.lookAheadFrames(), c.look);
        EXPECT_EQ (node.spreadSamples(), c.spread);
        EXPECT_EQ (node.phaseOffset(), c.phase);
        // The phase offset never enters the latency. Only look-ahead, FFT size and spread do.
        EXPECT_EQ (node.latencySamples(), c.hop * c.look + c.n + c.spread);

        // Overlap 4: Hann and 2/3; overlap 2: its square root and 1.
        const bool four = node.overlapFactor() == 4;
        // These gains normalise overlap-add with the same window on analysis and synthesis. Hann
        // squared at hop n/4 sums to 3/2, which needs 2/3. The square-root Hann squared at hop n/2
        // sums to 1.
        EXPECT_FLOAT_EQ (node.synthesisGain(), four ? 2.0f / 3.0f : 1.0f);
        EXPECT_FLOAT_EQ (node.analysisWindow()[c.n / 4], four ? 0.5f : std::sqrt (0.5f));
        EXPECT_FLOAT_EQ (node.analysisWindow()[c.n / 2], 1.0f);
        // Zero at index 0 and one at n/2, so the window is the periodic form.
        EXPECT_EQ (node.analysisWindow()[0], 0.0f);
    }
}

// The offset shifts where frame boundaries fall without changing the latency.
TEST (StftMaskBase, PhaseOffsetMovesTheFirstFrameButNotTheLatency)
{
    for (int off : { 0, 300 })
    {
        ConstantMask node (1.0f);
        configure (node, { 2048, 4, 1, 0, 0, off, 512 });
        prepareNode (node, 1);

        // 512 − off − 1 samples stop one sample short of the first boundary: 211 samples with an
        // offset of 300, or 511 with none.
        Channels one { std::vector<float> ((size_t) (512 - off - 1), 0.1f) };
        runNode (node, one, 64);
        EXPECT_EQ (node.transformedFrames(), 0);
        Channels more { std::vector<float> (1, 0.1f) };
        runNode (node, more, 1);
        EXPECT_EQ (node.transformedFrames(), 1) << "the first boundary comes H - off samples after the start";
        EXPECT_EQ (node.latencySamples(), 2048);
    }
}

// The silent skip ("eco") must stop running FFTs on silence and yet produce output bit-identical
// to a node that keeps computing.
TEST (StftMaskBase, SilentSkipOutputsWhatTheFullComputationWould)
{
    for (int spread : { 0, 256 })
    {
        SCOPED_TRACE (testing::Message() << "spread " << spread);
        // R 9, overlap 2: idle after more than 12 silent frames of 1024 samples.
        auto make = [spread] (bool eco)
        {
            auto node = std::make_unique<lab::HpssNode>();
            for (auto [name, value] : { std::pair { "size", 2048.0f },
                                        { "ovl", 2.0f },
                                        { "kt", 9.0f },
                                        { "look", 4.0f },
                                        { "spread", (float) spread },
                                        { "even", 1.0f },
                                        { "eco", eco ? 1.0f : 0.0f } })
                node->setParam (name, value);
            prepareNode (*node, 2);
            return node;
        };
        // Two nodes with identical settings apart from "eco", fed the same blocks in the same
        // order.
        auto eco = make (true), full = make (false);
        const int hop = eco->hopSize();

        // Noise, 30 hops of silence, noise again.
        auto noise = stereoNoise (20 * hop, 5u);
        Channels signal (2);
        for (int ch = 0; ch < 2; ++ch)
        {
            signal[(size_t) ch] = noise[(size_t) ch];
            // Zero-padding to 50 hops leaves 30 silent hops between the two bursts of 20 hops of
            // noise.
            signal[(size_t) ch].resize ((size_t) 50 * hop, 0.0f);
            signal[(size_t) ch].insert (signal[(size_t) ch].end(), noise[(size_t) ch].begin(),
                                        noise[(size_t) ch].end());
        }

        Channels first (2), rest (2);
        for (int ch = 0; ch < 2; ++ch)
        {
            // The split at 45 hops includes 25 silent hops, more than the 12 needed for the eco
            // node to go idle.
            first[(size_t) ch].assign (signal[(size_t) ch].begin(), signal[(size_t) ch].begin() + 45 * hop);
            rest[(size_t) ch].assign (signal[(size_t) ch].begin() + 45 * hop, signal[(size_t) ch].end());
        }

        const auto ecoFirst = runNode (*eco, first, 256);
        const auto fullFirst = runNode (*full, first, 256);
        const auto framesBeforeSkip = eco->transformedFrames();
        // The eco node has skipped frames by now, yet its output matches exactly on the next
        // check.
        EXPECT_LT (framesBeforeSkip, full->transformedFrames());
        EXPECT_EQ (ecoFirst, fullFirst);

        // During the skip, no FFT runs and the output is exactly zero.
        Channels silence { std::vector<float> ((size_t) 2 * hop, 0.0f), std::vector<float> ((size_t) 2 * hop, 0.0f) };
        const auto quiet = runNode (*eco, silence, 256);
        runNode (*full, silence, 256);
        EXPECT_EQ (eco->transformedFrames(), framesBeforeSkip);
        EXPECT_EQ (quiet, silence);

        // A single non-zero sample brings the FFTs back at the next frame.
        Channels click { std::vector<float> ((size_t) hop, 0.0f), std::vector<float> ((size_t) hop, 0.0f) };
        click[0][0] = 0.5f;
        const auto ecoClick = runNode (*eco, click, 256);
        const auto fullClick = runNode (*full, click, 256);
        // The click is one hop long, so exactly one frame is transformed on the eco node.
        EXPECT_EQ (eco->transformedFrames(), framesBeforeSkip + 1);

        // Both nodes receive the silence, the click and then the rest in the same order, so their
        // full histories stay identical.
        EXPECT_EQ (runNode (*eco, rest, 256), runNode (*full, rest, 256));
        EXPECT_EQ (ecoClick, fullClick);
    }
}

// A mask of 0.5 removes 6 dB. With "even" on, the level gain must approach 2 and restore the
// output level. With it off, the gain must stay at 1 and the output stay at half level.
TEST (StftMaskBase, LevelCompensationRestoresWhatTheMaskRemovesWithinSixDecibels)
{
    for (float even : { 1.0f, 0.0f })
    {
        ConstantMask node (0.5f);
        configure (node, { 2048, 4, 1, 0, 0, 0, 512 });
        node.setParam ("even", even);
        prepareNode (node, 2);

        const int seconds = 4;
        const auto in = stereoNoise (seconds * (int) sampleRate, 3u);
        Channels out (2);
        float largestGain = 0.0f, gainAfterTwoSeconds = 0.0f;
        const int block = 480;
        for (int start = 0; start < (int) in[0].size(); start += block)
        {
            Channels chunk (2);
            for (int ch = 0; ch < 2; ++ch)
                chunk[(size_t) ch].assign (in[(size_t) ch].begin() + start, in[(size_t) ch].begin() + start + block);
            chunk = runNode (node, chunk, block);
            for (int ch = 0; ch < 2; ++ch)
            {
                out[(size_t) ch].insert (out[(size_t) ch].end(), chunk[(size_t) ch].begin(), chunk[(size_t) ch].end());
                // Tracks the largest gain seen on either channel, to confirm the gain never
                // overshoots its target of 2.
                largestGain = std::max (largestGain, node.levelGain (ch));
            }
            if (start + block == 2 * (int) sampleRate)
                gainAfterTwoSeconds = node.levelGain (0);
        }

        const size_t lastSecond = (size_t) (seconds - 1) * (size_t) sampleRate;
        // RMS ratio of the last second of output to the input shifted back by 2048 samples, which
        // is this configuration's latency (FFT size 2048, no look-ahead, no spread).
        const double ratio = std::sqrt (energy (out[0], lastSecond, out[0].size())
                                        / energy (in[0], lastSecond - 2048, in[0].size() - 2048));
        if (even > 0.0f)
        {
            EXPECT_LE (largestGain, 2.0f * (1.0f + 1.0e-6f)); // the linear ramp may round a hair past its target
            EXPECT_GT (gainAfterTwoSeconds, 1.9f);
            EXPECT_NEAR (ratio, 1.0, 0.05);
        }
        else
        {
            EXPECT_EQ (largestGain, 1.0f);
            EXPECT_NEAR (ratio, 0.5, 0.01);
        }
    }
}

TEST (StftMaskBase, NonFiniteAndHugeInputLeaveTheOutputFiniteAndTheNodeWorking)
{
    ConstantMask node (1.0f);
    configure (node, { 1024, 4, 1, 0, 0, 0, 256 });
    node.setParam ("even", 1.0f);
    prepareNode (node, 1);

    auto in = whiteNoise (48000, 8u);
    // NaN, both infinities and values near the float limit, repeated through a 600-sample burst at
    // samples 2000–2599.
    const float nasty[] = { std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            3.0e38f,
                            -3.0e38f,
                            1.0e30f };
    for (int i = 0; i < 600; ++i)
        in[(size_t) (2000 + i)] = nasty[i % 6];

    const auto out = runNode (node, { in }, 256);
    for (float y : out[0])
        ASSERT_TRUE (std::isfinite (y) && std::abs (y) <= 8.0f);

    // Once the burst has left the frame, the delay line and the level estimate, the wet signal is
    // back to the delayed input (the gain follows the level within a 64-sample refresh).
    const size_t settled = 2600 + 2 * 1024;
    double error = 0.0, reference = 0.0;
    for (size_t i = settled + 30000; i < out[0].size(); ++i)
    {
        // Compared with the input delayed by 1024, the latency for an FFT size of 1024 with no
        // look-ahead or spread. The 30000 extra samples give the level estimate time to recover.
        error += std::pow (out[0][i] - in[i - 1024], 2.0);
        reference += std::pow (in[i - 1024], 2.0);
    }
    EXPECT_LT (error / reference, 0.01);
}

// Only the prepared channels are processed. A third channel passes through unchanged, and a block
// with fewer channels than prepared still works, with the missing channels reading as silence.
TEST (StftMaskBase, ChannelsBeyondThePreparedOnesPassAndMissingOnesReadAsSilence)
{
    ConstantMask node (1.0f);
    configure (node, { 1024, 2, 1, 0, 0, 0, 256 });
    prepareNode (node, 2);

    const auto three = Channels { whiteNoise (4096, 1u), whiteNoise (4096, 2u), whiteNoise (4096, 3u) };
    const auto out = runNode (node, three, 256);
    // Channel 2 is beyond the two prepared ones, so it must come back identical to its input.
    EXPECT_EQ (out[2], three[2]);
    EXPECT_LT (largestDelayError (out[1], three[1], 1024), 1.0e-5f);

    node.reset();
    // After a reset, a mono block goes through the first channel path with the same 1024-sample
    // delay.
    const auto mono = runNode (node, { three[0] }, 256);
    EXPECT_LT (largestDelayError (mono[0], three[0], 1024), 1.0e-5f);
}

namespace
{
// A label for failure messages, plus a maker that returns a freshly configured node every time it
// is called, so each test starts from an untouched node.
struct NodeFactory
{
    const char* label;
    std::function<std::unique_ptr<lab::StftMaskBase>()> make;
};

std::unique_ptr<lab::StftMaskBase> hpssWith (std::initializer_list<std::pair<const char*, float>> settings)
{
    auto node = std::make_unique<lab::HpssNode>();
    for (auto [name, value] : settings)
        node->setParam (name, value);
    return node;
}

std::unique_ptr<lab::StftMaskBase> tonalWith (std::initializer_list<std::pair<const char*, float>> settings)
{
    auto node = std::make_unique<lab::TonalMaskNode>();
    for (auto [name, value] : settings)
        node->setParam (name, value);
    return node;
}

// Three HPSS setups and one tonal setup, covering different overlaps, ring sizes, level
// compensation, fast mode and a phase offset.
const NodeFactory nodeFactories[] = {
    { "hpss engine",
      [] { return hpssWith ({ { "ovl", 2 }, { "look", 4 }, { "kt", 9 }, { "even", 1 }, { "vpow", 1 } }); } },
    { "hpss fused p1.5",
      [] { return hpssWith ({ { "tk", 3 }, { "p", 1.5f }, { "kf", 9 }, { "tkf", 33 }, { "even", 1 } }); } },
    { "hpss fused",
      [] { return hpssWith ({ { "tk", 1.5f }, { "vpow", 1 }, { "kt", 9 }, { "fast", 1 }, { "tkf", 17 } }); } },
    { "tonal", [] { return tonalWith ({ { "ovl", 2 }, { "even", 1 }, { "off", 384 }, { "k", 1.5f } }); } },
};
} // namespace

// Spread must add exactly spreadSamples to the latency and delay the undistributed output by
// exactly that many samples, bit for bit.
TEST (StftMaskBase, SpreadDelaysTheOutputOfTheUndistributedFrameBySSamples)
{
    for (const auto& factory : nodeFactories)
    {
        auto plain = factory.make();
        auto spread = factory.make();
        // Spread 1000 is a request. spreadSamples reads back the amount actually used after
        // clamping to 64-sample steps below the hop.
        spread->setParam ("spread", 1000.0f);
        prepareNode (*plain, 2);
        prepareNode (*spread, 2);
        const int s = spread->spreadSamples();
        ASSERT_GT (s, 0);
        EXPECT_EQ (spread->latencySamples(), plain->latencySamples() + s) << factory.label;

        const auto in = stereoNoise (6 * plain->latencySamples(), 21u);
        const auto a = runNode (*plain, in, 480);
        const auto b = runNode (*spread, in, 480);
        for (int ch = 0; ch < 2; ++ch)
        {
            float worst = 0.0f;
            // Starts at s, because the first s output samples of the spread node have no
            // counterpart in the plain output.
            for (size_t i = (size_t) s; i < b[(size_t) ch].size(); ++i)
                worst = std::max (worst, std::abs (b[(size_t) ch][i] - a[(size_t) ch][i - (size_t) s]));
            EXPECT_EQ (worst, 0.0f) << factory.label;
        }
    }
}

// Processing, resetting and processing the same input again must give identical output. This shows
// the reset clears all state that affects output, including level gain, look-ahead frames and any
// skip state.
TEST (StftMaskBase, ResetReturnsToTheFreshState)
{
    for (const auto& factory : nodeFactories)
    {
        auto node = factory.make();
        prepareNode (*node, 2);
        const auto in = stereoNoise (3 * node->latencySamples(), 4u);
        const auto first = runNode (*node, in, 512);
        node->reset();
        EXPECT_EQ (runNode (*node, in, 512), first) << factory.label;
    }
}

// A preparation that throws leaves the node passing audio untouched, so it never works with a mix
// of the old and new sizes. The next successful preparation restores normal processing.
TEST (StftMaskBase, AFailedPreparationLeavesTheNodeUnpreparedUntilOneSucceeds)
{
    FailingMask node;
    node.setParam ("size", 512.0f);
    prepareNode (node, 2);
    ASSERT_EQ (node.fftSize(), 512);

    // The sizes change to those of the new preparation before it fails.
    node.setParam ("size", 4096.0f);
    node.failNextPreparation = true;
    // The base has already resized to 4096 when prepareMask throws, so the earlier 512 state is no
    // longer usable either.
    EXPECT_THROW (prepareNode (node, 2), std::bad_alloc);

    // Unprepared: blocks pass untouched, nothing is read or written with the sizes of neither.
    const auto in = stereoNoise (3 * 4096, 8u);
    // The output equals the input exactly: no delay and no processing while unprepared.
    EXPECT_EQ (runNode (node, in, 512), in);

    prepareNode (node, 2);
    ASSERT_EQ (node.fftSize(), 4096);
    const auto out = runNode (node, in, 512);
    for (size_t ch = 0; ch < 2; ++ch)
        EXPECT_LT (largestDelayError (out[ch], in[ch], node.latencySamples()), 1.0e-4f) << "channel " << ch;
}

// Processing in 512-sample blocks, reset and parameter changes must allocate nothing, for every
// node setup, with spread both off and on.
TEST (StftMaskBase, ProcessAndResetAllocateNothing)
{
    for (const auto& factory : nodeFactories)
    {
        for (int spread : { 0, 300 })
        {
            auto node = factory.make();
            node->setParam ("spread", (float) spread);
            prepareNode (*node, 2);
            auto in = stereoNoise (4 * node->latencySamples(), 6u);
            std::vector<float*> pointers { in[0].data(), in[1].data() };
            const int total = (int) in[0].size();

            vesprel::test::AllocationTrap trap;
            for (int start = 0; start < total; start += 512)
                node->process (juce::dsp::AudioBlock<float> (pointers.data(), 2, (size_t) start,
                                                             (size_t) std::min (512, total - start)));
            node->reset();
            node->setParam ("mix", 0.5f);
            node->setParam ("kf", 21.0f);
            EXPECT_EQ (trap.count(), 0u) << factory.label << " spread " << spread;
        }
    }
}

// Sum of the HPSS and tonal latencies at the engine's settings. For the first case, the HPSS hop
// is 1024 and its latency is 1024 × 4 + 2048 = 6144. The tonal latency is 4096, giving 10240. The
// tonal offset adds nothing.
TEST (StftMaskBase, EngineSettingsGiveTheLatenciesOfBothModes)
{
    struct Case
    {
        float hpssSize, look, tonalSize, tonalOffset;
        int expected; // HPSS + tonal
    };
    const Case cases[] = {
        { 2048, 4, 4096, 384, 10240 }, // normal, up to 64 kHz
        { 2048, 2, 2048, 384, 6144 },  // short
        { 4096, 4, 8192, 768, 20480 }, // normal, above 64 kHz
        { 4096, 2, 4096, 768, 12288 },
    };
    for (const auto& c : cases)
    {
        lab::HpssNode hpss;
        lab::TonalMaskNode tonal;
        for (auto [name, value] : { std::pair { "size", c.hpssSize },
                                    { "ovl", 2.0f },
                                    { "look", c.look },
                                    { "kt", 9.0f },
                                    { "tkf", 17.0f },
                                    { "tfloor", -12.0f },
                                    { "tk", 0.0f },
                                    { "even", 1.0f } })
            hpss.setParam (name, value);
        for (auto [name, value] :
             { std::pair { "size", c.tonalSize }, { "ovl", 2.0f }, { "even", 1.0f }, { "off", c.tonalOffset } })
            tonal.setParam (name, value);
        prepareNode (hpss, 2);
        prepareNode (tonal, 2);
        EXPECT_EQ (hpss.latencySamples() + tonal.latencySamples(), c.expected);
        // The offset is below the tonal hop in every case, so it is kept as given.
        EXPECT_EQ (tonal.phaseOffset(), (int) c.tonalOffset);
    }
}

// Random block sizes with a random parameter change before each block, on loud noise with silent
// stretches, must never produce a non-finite sample or one beyond ±8.
TEST (StftMaskBase, LiveChangesAndRandomBlocksKeepTheOutputFiniteAndBounded)
{
    // A fixed seed, so every run draws the same blocks and the same parameter changes.
    std::mt19937 rng (2024u);
    struct Change
    {
        const char* name;
        float low, high;
    };
    // Each entry is a name and the range its random values are drawn from. Every name is sent to
    // every factory's node.
    const Change changes[] = { { "mix", 0, 1 },      { "even", 0, 1 },    { "eco", 0, 1 },  { "kf", 1, 140 },
                               { "p", 0, 5 },        { "out", 0, 1 },     { "tk", 0, 5 },   { "tkf", 1, 140 },
                               { "tfloor", -40, 5 }, { "ttop", 0, 45 },   { "fast", 0, 1 }, { "vpow", 0, 1 },
                               { "k", 0, 5 },        { "floor", -40, 5 }, { "top", 0, 45 } };

    for (const auto& factory : nodeFactories)
    {
        for (int spread : { 0, 300 })
        {
            auto node = factory.make();
            node->setParam ("spread", (float) spread);
            prepareNode (*node, 2);

            // Loud noise with stretches of silence, so that the silent skip comes and goes.
            auto in = stereoNoise (120000, 31u);
            for (auto& ch : in)
                for (size_t i = 0; i < ch.size(); ++i)
                    ch[i] *= (i / 20000) % 3 == 1 ? 0.0f : 4.0f;

            std::vector<float*> pointers { in[0].data(), in[1].data() };
            std::uniform_int_distribution<int> blockSize (1, 700), pick (0, (int) std::size (changes) - 1);
            std::uniform_real_distribution<float> unit (0.0f, 1.0f);
            for (int start = 0; start < (int) in[0].size();)
            {
                const auto& change = changes[(size_t) pick (rng)];
                node->setParam (change.name, change.low + (change.high - change.low) * unit (rng));
                // Blocks of 1 to 700 samples. The last block is shortened to what remains.
                const int n = std::min (blockSize (rng), (int) in[0].size() - start);
                node->process (juce::dsp::AudioBlock<float> (pointers.data(), 2, (size_t) start, (size_t) n));
                start += n;
            }

            for (const auto& ch : in)
                for (float y : ch)
                    ASSERT_TRUE (std::isfinite (y) && std::abs (y) <= 8.0f) << factory.label;
        }
    }
}
