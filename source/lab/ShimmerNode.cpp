/*
 * Runs a feedback delay-loop effect over one or two channels. Each channel's circular buffer is
 * read by eight windowed heads at random integer delays and by two pitch voices, each a crossfaded
 * pair of heads whose delay moves by (1 - ratio) samples per sample. The read is then filtered,
 * passed through six all-pass stages, and written back with the feedback gain, regulated input,
 * and a soft clip. The output mixes dry and wet through level regulators and a peak limiter.
 * processPerSample glides smoothers and evaluates everything at each sample. processFast, used
 * only under fastConditionsHold, renders segments that end at clock events and control points,
 * with gains ramped linearly. Both paths share the clocks, drawn delays, envelopes and write
 * index, and prepare must run before process.
 */
#include "ShimmerNode.h"

#include "Lagrange6.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <new>

namespace lab
{

using shimmer::Param;

namespace
{
constexpr double pi = 3.141592653589793238462643383279502884;

// Buffer and line sizes.
constexpr double bufferExtraMs = 4000.0 + 30.0; // room for the voices' ramps beyond `sizemax`
constexpr int bufferExtraSamples = 40;
constexpr double diffusionMs[ShimmerNode::diffusionStages] = { 13.7, 23.9, 41.3, 67.1, 97.3, 131.7 };
constexpr double rightDiffusionStretch = 1.17; // decorrelates the two channels' all-pass chains
// Each stage delay is at most longest + 1, so a line of longest + 5 floats keeps the read index
// apart from the write index.
constexpr int diffusionLinePadding = 5;

// Smoothing time constants (seconds).
constexpr double slowSmoothing = 0.25;   // grain, scat, size, win
constexpr double shareSmoothing = 0.1;   // fb, keep, shim, shim2
constexpr double pitchSmoothing = 0.05;  // ratios, xfade, diff, wide
constexpr double outputSmoothing = 0.02; // mix, gain

// Random heads.
constexpr uint32_t drawSeed = 0x5EED1234u;
constexpr double shortestLoopSeconds = 0.06; // d60: heads never sit closer than this when they can avoid it
constexpr double headReadMargin = 8.0;       // a drawn delay sits this far behind its range
// Drawn delays are clamped to length - 8, so a head never reads at the oldest end of the buffer.
constexpr int drawMarginEnd = 8;
// A grain shorter than 64 samples is treated as 64, so the grain clock advances by at most 1/64
// per sample.
constexpr double minGrainSamples = 64.0;

// Reads.
constexpr double readDelayMin = 4.0; // keeps the six interpolation taps behind the write index
constexpr int readMarginEnd = 6;     // and inside the buffer at the far end

// Loop filters.
constexpr int filterRefreshCalls = 64;
// The tolerance is relative. At 1000 Hz a move to 1001 Hz keeps the old design, while a move to
// 1003 Hz redesigns.
constexpr double filterRetuneTolerance = 0.002;
// The cutoff is capped at 0.49 fs, which keeps the tan() argument in designFilters below pi/2.
constexpr double maxCutoffFraction = 0.49;
constexpr double minCutoffHz = 0.1;

// Thresholds.
constexpr float shareFloor = 1e-6f;
constexpr float voiceGainFloor = 1e-7f;
constexpr double windowPowerFloor = 1e-12;
constexpr double hardSwitchBelow = 1e-12;

// Level control.
constexpr float ceilOffBelow = 1e-4f;
constexpr float uncappedLoopGainLimit = 0.995f; // without the output regulator the loop must decay
constexpr float feedOffBelow = 1e-4f;
constexpr float fullStrengthAbove = 0.999f;
// The input regulator aims for this envelope level: its gain is 0.05 / inEnv before the feed
// exponent.
constexpr double inputTargetLevel = 0.05;
constexpr double inputEnvelopeFloor = 5e-4; // caps the input gain at 100
constexpr double inputEnvelopeAfterReset = 0.05;
constexpr double outputEnvelopeFloor = 0.01; // fraction of `ceil`: caps the output gain at 100
constexpr double injectionFloor = 1e-4;
constexpr double peakAttackSeconds = 0.003;
constexpr double peakReleaseSeconds = 0.12;
// This is the floor, in samples, on a regulator time constant. A react or feedt of 0 gives a
// coefficient of 1 - exp(-1000), so the envelope follows its input at once.
constexpr double minRegulatorSamples = 0.001;

// Fast path conditions.
constexpr float octaveRatio = 2.0f;
constexpr double fastReadMargin = 64.0;
constexpr int fastBufferMargin = 16;
// Segments never exceed controlPeriod, so this keeps every diffusion delay longer than a segment,
// as filterAndDiffuse needs.
constexpr int fastMinDiffusionDelay = ShimmerNode::controlPeriod + 1;
constexpr double fastMinD60 = 48.0;

// The result lies in [0, 1) for finite x, including negative x: frac(-0.25) = 0.75. Voice phases
// go negative when their ratio is above 1.
inline double frac (double x) noexcept
{
    return x - std::floor (x);
}

/** Identity up to 1 in magnitude, then a tanh knee that never reaches 2; NaN gives 0. */
inline double softClip (double x) noexcept
{
    if (std::isnan (x))
        return 0.0;
    const double a = std::abs (x);
    return a <= 1.0 ? x : std::copysign (1.0 + std::tanh (a - 1.0), x);
}

// A NaN, infinite or negative envelope restarts from 0, so a bad sample cannot stick in a
// regulator.
inline double sanitiseEnvelope (double e) noexcept
{
    return (std::isfinite (e) && e >= 0.0) ? e : 0.0;
}

/** sin(x)^1.5 for x in [0, pi]: the head window shape. */
inline double window15 (double x) noexcept
{
    const double s = std::max (0.0, std::sin (x));
    return s * std::sqrt (s);
}

// Examples: 12 gives 2, -12 gives 0.5, and 7 gives about 1.498.
inline float semitoneRatio (float semitones) noexcept
{
    return (float) std::pow (2.0, (double) semitones / 12.0);
}

// The per-sample smoothing pole exp(-1 / (tau fs)). For 0.25 s at 48 kHz this is exp(-1/12000),
// about 0.99992.
inline double smoothingCoefficient (double seconds, double sampleRate) noexcept
{
    return std::exp (-1.0 / (seconds * sampleRate));
}

inline double onePoleCoefficient (double samples) noexcept
{
    return 1.0 - std::exp (-1.0 / std::max (samples, minRegulatorSamples));
}

// This corrects a single wrap only, so i must lie in [-n, 2n).
inline int wrapIndex (int i, int n) noexcept
{
    return i < 0 ? i + n : (i >= n ? i - n : i);
}

const char* const descriptionText =
    "Feedback circular buffer, transposed in semitones. Eight heads at speed 1 with integer "
    "offsets scatter the time axis without touching pitch; two constant-speed heads transpose "
    "by the octave, which keeps the pitch class and so never leaves the key. Level regulators "
    "at the input and at the output.";
} // namespace

ShimmerNode::ShimmerNode() = default;
ShimmerNode::~ShimmerNode() = default;

const char* ShimmerNode::description() const
{
    return descriptionText;
}

std::vector<ParamSpec> ShimmerNode::params() const
{
    return shimmer::ShimmerParams::specs();
}

// Values are stored at once. dirty is read only by processFast, which then jumps the smoothers at
// its next block.
void ShimmerNode::setParam (const std::string& name, float value)
{
    p.set (name, value);
    dirty = true;
}

// Returns NaN for a name ShimmerParams does not know.
float ShimmerNode::paramValue (const std::string& name) const noexcept
{
    const int index = shimmer::ShimmerParams::indexOf (name);
    return index < 0 ? std::numeric_limits<float>::quiet_NaN() : p[(Param) index];
}

// The buffer always holds two channels, even when only one is prepared, so channel 1 is returned
// for a mono node too.
const float* ShimmerNode::loopChannel (int channel) const noexcept
{
    return (loop != nullptr && channel >= 0 && channel < 2) ? channelData (channel) : nullptr;
}

//==============================================================================
// Preparation

void ShimmerNode::prepare (const juce::dsp::ProcessSpec& spec)
{
    // Any count of two or more prepares two channels; process leaves further channels untouched.
    channels = spec.numChannels < 2 ? 1 : 2;
    // This rejects zero, negative, NaN and infinite rates.
    if (! (spec.sampleRate > 0.0 && std::isfinite (spec.sampleRate)))
    {
        // No meaningful size exists: stay unprepared (process leaves blocks untouched).
        loop.reset();
        lines.reset();
        length = lineLength = 0;
        return;
    }
    fs = spec.sampleRate;

    // Per-channel length: (sizemax + 4030 ms) in samples plus 40. For example, a sizemax of 2000
    // ms at 48 kHz gives 6030 × 48 + 40 = 289480.
    const double wanted = std::trunc (((double) p[Param::sizemax] + bufferExtraMs) * 0.001 * fs) + bufferExtraSamples;
    // Written as a negated < so that a NaN size also throws. An oversized loop fails the same way
    // as a failed allocation.
    if (! (wanted < (double) (INT_MAX / 2)))
        throw std::bad_alloc();
    allocateLoop ((int) wanted);

    // Each stage delay is its time in samples truncated, plus one. At 48 kHz the 13.7 ms left
    // stage gives 658 samples. On the right, 13.7 × 1.17 = 16.029 ms gives 770.
    int longest = 0;
    for (int k = 0; k < 2; ++k)
        for (int s = 0; s < diffusionStages; ++s)
        {
            const double seconds = k == 0 ? diffusionMs[s] * 0.001 : diffusionMs[s] * rightDiffusionStretch * 0.001;
            const int whole = (int) std::trunc (fs * seconds);
            diffDelay[k][s] = whole + 1;
            longest = std::max (longest, whole);
        }
    allocateLines (longest + diffusionLinePadding);
    // The diffusion write indices restart at the start of their lines.
    for (auto& row : diffWrite)
        std::fill (std::begin (row), std::end (row), 0);

    // These entries follow the smoother slots in the order jumpSmoothersToParams lists them, from
    // grain through gain, and must move with that order.
    const double tau[smoothedCount] = {
        slowSmoothing,  slowSmoothing,  slowSmoothing,  slowSmoothing,   shareSmoothing,
        shareSmoothing, shareSmoothing, shareSmoothing, pitchSmoothing,  pitchSmoothing,
        pitchSmoothing, pitchSmoothing, pitchSmoothing, outputSmoothing, outputSmoothing
    };
    for (int i = 0; i < smoothedCount; ++i)
        smoothers[i].coeff = (float) smoothingCoefficient (tau[i], fs);

    // Shortest loop in samples, for example 2880 at 48 kHz.
    d60 = shortestLoopSeconds * fs;
    // The filters are designed here from the raw tone and low values; refreshFilters then checks
    // for changes every 64th call.
    filterCountdown = filterRefreshCalls;
    toneHz = p[Param::tone];
    lowHz = p[Param::low];
    designFilters();

    jumpSmoothersToParams();
    dirty = false;
    reset();
}

// This reallocates only when the size changes. The () value-initialises the new array, so a fresh
// buffer counts as clean; otherwise a dirty buffer is zeroed in place.
void ShimmerNode::allocateLoop (int newLength)
{
    if (loop == nullptr || newLength != length)
    {
        // Free first: a failed allocation must leave no stale pointer behind.
        loop.reset();
        length = 0;
        loop.reset (new float[(size_t) 2 * (size_t) newLength]());
        length = newLength;
        bufferClean = true;
    }
    if (! bufferClean)
        std::fill (loop.get(), loop.get() + (size_t) 2 * (size_t) length, 0.0f);
    bufferClean = true;
    // The whole loop buffer is zero now, so earlier resetAhead progress no longer counts.
    loopClearedAhead = 0;
}

// This follows the same rule as allocateLoop for the 2 × 6 diffusion lines, stored one after
// another.
void ShimmerNode::allocateLines (int newLineLength)
{
    const size_t total = (size_t) 2 * diffusionStages * (size_t) newLineLength;
    if (lines == nullptr || newLineLength != lineLength)
    {
        lines.reset();
        lineLength = 0;
        lines.reset (new float[total]());
        lineLength = newLineLength;
        linesClean = true;
    }
    if (! linesClean)
        std::fill (lines.get(), lines.get() + total, 0.0f);
    linesClean = true;
    linesClearedAhead = 0;
}

// One-pole low-pass and high-pass, each from a bilinear transform with the prewarped k = tan(pi fc
// / fs). At fc = 1000 Hz and fs = 48 kHz, k ≈ 0.0655, so the low-pass has b0 = b1 ≈ 0.0615 and a1
// ≈ -0.877.
void ShimmerNode::designFilters() noexcept
{
    auto warped = [this] (double f)
    {
        // NaN falls to 0.49 fs; any cutoff is kept within [0.1 Hz, 0.49 fs].
        double fc = std::isnan (f) ? maxCutoffFraction * fs : std::min (f, maxCutoffFraction * fs);
        fc = std::max (fc, minCutoffHz);
        return std::tan (pi * fc / fs);
    };

    const double kl = warped (toneHz);
    const double kh = warped (lowHz);
    for (int k = 0; k < 2; ++k)
    {
        auto& lp = lowPass[k];
        lp.b0 = lp.b1 = kl / (1.0 + kl);
        lp.a1 = (kl - 1.0) / (kl + 1.0);
        // Second-order terms are zero, so each biquad-shaped section runs as first order.
        lp.b2 = lp.a2 = 0.0;

        auto& hp = highPass[k];
        hp.b0 = 1.0 / (1.0 + kh);
        hp.b1 = -1.0 / (1.0 + kh);
        hp.a1 = (kh - 1.0) / (kh + 1.0);
        hp.b2 = hp.a2 = 0.0;
    }
}

void ShimmerNode::refreshFilters() noexcept
{
    // Re-deriving tan() every block would cost more than the filters; `tone` and `low` are not
    // smoothed, so a change is taken over within 64 calls.
    if (filterCountdown-- > 1)
        return;
    filterCountdown = filterRefreshCalls;

    const double tone = p[Param::tone], low = p[Param::low];
    if (std::abs (tone - toneHz) > filterRetuneTolerance * toneHz
        || std::abs (low - lowHz) > filterRetuneTolerance * lowHz)
    {
        toneHz = tone;
        lowHz = low;
        designFilters();
    }
}

void ShimmerNode::jumpSmoothersToParams() noexcept
{
    smoothers[sGrain].jump (p[Param::grain]);
    smoothers[sScat].jump (p[Param::scat]);
    smoothers[sSize].jump (p[Param::size]);
    smoothers[sWin].jump (p[Param::win]);
    smoothers[sFb].jump (p[Param::fb]);
    smoothers[sKeep].jump (p[Param::keep]);
    smoothers[sShim].jump (p[Param::shim]);
    smoothers[sShim2].jump (p[Param::shim2]);
    smoothers[sRatio1].jump (semitoneRatio (p[Param::semi]));
    smoothers[sRatio2].jump (semitoneRatio (p[Param::semi2]));
    smoothers[sXfade].jump (p[Param::xfade]);
    smoothers[sDiff].jump (p[Param::diff]);
    smoothers[sWide].jump (p[Param::wide]);
    smoothers[sMix].jump (p[Param::mix]);
    smoothers[sGain].jump (p[Param::gain]);
}

void ShimmerNode::setSmootherTargets() noexcept
{
    smoothers[sGrain].target = p[Param::grain];
    smoothers[sScat].target = p[Param::scat];
    smoothers[sSize].target = p[Param::size];
    smoothers[sWin].target = p[Param::win];
    smoothers[sFb].target = p[Param::fb];
    smoothers[sKeep].target = p[Param::keep];
    smoothers[sShim].target = p[Param::shim];
    smoothers[sShim2].target = p[Param::shim2];
    smoothers[sRatio1].target = semitoneRatio (p[Param::semi]);
    smoothers[sRatio2].target = semitoneRatio (p[Param::semi2]);
    smoothers[sXfade].target = p[Param::xfade];
    smoothers[sDiff].target = p[Param::diff];
    smoothers[sWide].target = p[Param::wide];
    smoothers[sMix].target = p[Param::mix];
    smoothers[sGain].target = p[Param::gain];
}

// react and feedt are seconds turned into samples. The crest is converted from dB to linear, so 6
// dB gives about 1.995.
void ShimmerNode::computeRegulatorCoefficients() noexcept
{
    outCoef = onePoleCoefficient ((double) p[Param::react] * fs);
    inCoef = onePoleCoefficient ((double) p[Param::feedt] * fs);
    peakAttack = 1.0 - std::exp (-1.0 / (peakAttackSeconds * fs));
    peakRelease = 1.0 - std::exp (-1.0 / (peakReleaseSeconds * fs));
    crestLin = std::pow (10.0, (double) p[Param::crest] / 20.0);
}

//==============================================================================
// Reset

void ShimmerNode::reset() noexcept
{
    // Only what resetAhead has not cleared yet.
    if (loop != nullptr && ! bufferClean)
        std::fill (loop.get() + loopClearedAhead, loop.get() + (size_t) 2 * (size_t) length, 0.0f);
    bufferClean = true;
    if (lines != nullptr && ! linesClean)
        std::fill (lines.get() + linesClearedAhead, lines.get() + (size_t) 2 * diffusionStages * (size_t) lineLength,
                   0.0f);
    linesClean = true;
    loopClearedAhead = linesClearedAhead = 0;
    writePos = 0;

    // outEnv starts at ceil, so outputGain starts at ceil / max(ceil, 0.01 ceil) = 1.
    outEnv = p[Param::ceil];
    loopLimiter = 1.0;
    peakEnv = 0.0;
    filled = 0.0;
    // inEnv starts at the target level 0.05, so inputGain starts at 0.05 / 0.05 = 1.
    inEnv = inputEnvelopeAfterReset;
    for (auto& row : diffWrite)
        std::fill (std::begin (row), std::end (row), 0);
    for (int k = 0; k < 2; ++k)
    {
        lowPass[k].z1 = lowPass[k].z2 = 0.0;
        highPass[k].z1 = highPass[k].z2 = 0.0;
    }

    clocks = Clocks {};
    controlCounter = 0;
    // Cleared so that the next fast block restarts the control counter.
    fastRunning = false;

    // The same 24 draws after every reset, both channels even on a mono node, so that a run
    // after reset is reproducible and does not depend on the channel count of earlier blocks.
    rng.state = drawSeed;
    // An unprepared node (length 0) keeps its old delays; drawDelay clamps to length - 8.
    if (length > 0)
        for (int k = 0; k < 2; ++k)
        {
            for (int h = 0; h < speedOneHeads; ++h)
                heads[k][h] = drawDelay (p[Param::size], p[Param::scat]);
            for (int v = 0; v < voiceSlots; ++v)
                voiceBases[k][v] = drawDelay (p[Param::size], p[Param::scat]);
        }

    jumpSmoothersToParams();
}

// While the node sits out, this zeroes up to idleClearPerSample floats per sample: the loop buffer
// first, then the lines. The progress counters let reset clear only the rest, and a part that
// finishes is marked clean with its counter back at 0, so reset skips it.
void ShimmerNode::resetAhead (int samples) noexcept
{
    if (samples < 1)
        return;
    auto budget = (size_t) samples * (size_t) idleClearPerSample;

    auto clearPart = [&budget] (float* data, size_t total, size_t& cleared, bool& clean)
    {
        // A part already clean, or an exhausted budget, does nothing, so the lines start only
        // after the loop is done.
        if (data == nullptr || clean || budget == 0)
            return;
        const size_t n = std::min (budget, total - cleared);
        std::fill (data + cleared, data + cleared + n, 0.0f);
        cleared += n;
        budget -= n;
        if (cleared == total)
        {
            clean = true;
            cleared = 0;
        }
    };
    clearPart (loop.get(), (size_t) 2 * (size_t) length, loopClearedAhead, bufferClean);
    clearPart (lines.get(), (size_t) 2 * diffusionStages * (size_t) lineLength, linesClearedAhead, linesClean);
}

//==============================================================================
// Decisions shared by both paths

int ShimmerNode::drawDelay (float sizeMs, float scat) noexcept
{
    const double sizeScaled = (double) sizeMs * 0.001 * fs;
    const double sizeL = sizeScaled > 1.0 ? sizeScaled : 1.0;
    // The upper end grows with filled, the samples written since reset, but is never below 2 d60
    // and never above the size.
    const double upper = std::min (std::max (2.0 * d60, filled), sizeL);
    // The lowest delay is d60 (but at most half the range, so that a short or freshly reset
    // buffer still scatters); `scat` then narrows the range toward `upper`, down to a single
    // fixed delay at scat 0.
    const double floorDelay = std::min (d60, 0.5 * upper);
    const double lower = std::min (std::max (floorDelay, (1.0 - (double) scat) * sizeL), upper);
    const double u = rng.uniform();
    // Adding 0.5 before trunc rounds the non-negative delay to the nearest sample.
    const double delay = std::trunc (lower + headReadMargin + (upper - lower) * u + 0.5);
    return (int) std::clamp (delay, 1.0, (double) (length - drawMarginEnd));
}

// Derives one sample's (or one fast block's) loop shape from the current smoother values.
ShimmerNode::LoopShape ShimmerNode::computeShape() const noexcept
{
    LoopShape s;
    const float keep = smoothers[sKeep].value, shim = smoothers[sShim].value, shim2 = smoothers[sShim2].value;
    // The three shares are normalised to sum 1: keep 1, shim 1, shim2 0 give 0.5, 0.5, 0. Shares
    // all near zero give zero everywhere.
    const float sum = keep + shim + shim2;
    const float norm = sum > shareFloor ? 1.0f / sum : 0.0f;
    s.keepShare = keep * norm;
    s.share[0] = shim * norm;
    s.share[1] = shim2 * norm;

    const double toSamples = 0.001 * fs;
    const double grainS = (double) smoothers[sGrain].value * toSamples;
    const double xfadeS = (double) smoothers[sXfade].value * toSamples;
    const double winS = (double) smoothers[sWin].value * toSamples;
    // Example: win 50 ms at 48 kHz gives ramp = 4800. A ratio of 2 gives dp = -1/4800, so the
    // delay base + 8 + ramp × phase falls one sample per sample and the head reads two samples per
    // output sample. A ratio of 1 gives dp = 0.
    s.xfadeL = xfadeS > 1.0 ? xfadeS : 1.0;
    s.ramp = winS > 1.0 ? 2.0 * winS : 2.0;
    // A grain of 100 ms at 48 kHz gives inc = 1/4800.
    s.inc = grainS > minGrainSamples ? 1.0 / grainS : 1.0 / minGrainSamples;
    s.dp[0] = (1.0 - (double) smoothers[sRatio1].value) / s.ramp;
    s.dp[1] = (1.0 - (double) smoothers[sRatio2].value) / s.ramp;

    float k = smoothers[sFb].value;
    // The cap applies only with the output regulator off (ceil at or below 1e-4).
    if (p[Param::ceil] <= ceilOffBelow && k >= uncappedLoopGainLimit)
        k = uncappedLoopGainLimit;
    s.loopGain = k;
    s.wide = smoothers[sWide].value;
    s.mix = smoothers[sMix].value;
    s.gain = smoothers[sGain].value;
    s.diff = smoothers[sDiff].value;
    return s;
}

// Advances the grain phase by inc and each voice phase by dp[v]. It returns which heads wrapped,
// and which voices wrapped or crossed 0.5.
ShimmerNode::ClockEvents ShimmerNode::stepClocks (Clocks& c, double inc, const double* dp) noexcept
{
    ClockEvents ev;

    const double old = c.grain;
    double phase = old + inc;
    const bool grainWrapped = phase >= 1.0;
    // With inc at most 1/64, this keeps the phase in [0, 1).
    if (grainWrapped)
        phase -= std::trunc (phase);
    c.grain = phase;

    // A head h wraps when the grain phase passes a multiple of 1/8. Far from those points no head
    // can wrap (adding h/8 is exact and rounding is monotonic), so the exact test runs only near them.
    // Truncating casts stand in for floor (a library call on baseline x86-64): the phases are not
    // negative, and just above 0 only head 0 can wrap, which the grain wrap already reports.
    constexpr double margin = 1e-9;
    // Example: from 0.3 to 0.3002 both sides give 2, so the exact test is skipped. From 0.3749 to
    // 0.3751 they give 2 and 3; head 5 then goes from frac 0.9999 to 0.0001 and is reported.
    if (grainWrapped || (int) ((old - margin) * speedOneHeads) != (int) ((phase + margin) * speedOneHeads))
        for (int h = 0; h < speedOneHeads; ++h)
        {
            const double offset = (double) h / speedOneHeads;
            if (frac (old + offset) > frac (phase + offset))
                ev.headWraps |= 1u << h;
        }

    // dp may be negative (ratio above 1) or positive, so a wrap is detected in either direction.
    // Head B's phase sits half a cycle away, so a crossing of 0.5 is its wrap; it is reported only
    // when head A did not wrap in the same step.
    for (int v = 0; v < voiceCount; ++v)
    {
        const double oldPhase = c.voice[v];
        const double pv = oldPhase + dp[v];
        const bool wrapped = pv < 0.0 || pv >= 1.0;
        const double pa = wrapped ? frac (pv) : pv;
        ev.voiceWrapped[v] = wrapped;
        ev.voiceCrossed[v] = ! wrapped && ((pa < 0.5) != (oldPhase < 0.5));
        c.voice[v] = pa;
    }
    return ev;
}

// A head is redrawn as its phase wraps, where its window gain is zero or close to it, so the jump
// in delay is not heard. Slot 2v belongs to voice head A and slot 2v + 1 to head B.
void ShimmerNode::applyDraws (const ClockEvents& ev, int channelsToDraw) noexcept
{
    const float sizeMs = smoothers[sSize].value, scat = smoothers[sScat].value;
    for (int h = 0; h < speedOneHeads; ++h)
        if ((ev.headWraps >> h) & 1u)
            for (int k = 0; k < channelsToDraw; ++k)
                heads[k][h] = drawDelay (sizeMs, scat);

    for (int v = 0; v < voiceCount; ++v)
    {
        if (ev.voiceWrapped[v])
            for (int k = 0; k < channelsToDraw; ++k)
                voiceBases[k][2 * v] = drawDelay (sizeMs, scat);
        if (ev.voiceCrossed[v])
            for (int k = 0; k < channelsToDraw; ++k)
                voiceBases[k][2 * v + 1] = drawDelay (sizeMs, scat);
    }
}

// Example at grain phase 0: the squared windows sin^3(pi h / 8) sum to about 3.396, so norm ≈
// 0.543 and head 4, with window 1, gets a gain of 0.543.
void ShimmerNode::headGains (double grainPhase, float* gains) noexcept
{
    double w[speedOneHeads];
    double power = 0.0;
    for (int h = 0; h < speedOneHeads; ++h)
    {
        w[h] = window15 (pi * frac (grainPhase + (double) h / speedOneHeads));
        power += w[h] * w[h];
    }
    // Power-normalised, so that the cloud's level does not pulse with the grain clock.
    const double norm = power > windowPowerFloor ? 1.0 / std::sqrt (power) : 0.0;
    for (int h = 0; h < speedOneHeads; ++h)
        gains[h] = (float) (w[h] * norm);
}

// Each head has gain 0 at phase 0, rises over [0, m], holds 1 up to 0.5, falls over [0.5, 0.5 + m]
// and is 0 after. m is the crossfade in phase units. Example: xfadeL 480 samples with dp = -1/4800
// gives m = 0.1; at pA = 0.05 and pB = 0.55 both gains are sin(pi/4)^1.5 ≈ 0.595.
void ShimmerNode::voiceGains (double pA, double dp, double xfadeL, float share, float& gA, float& gB) noexcept
{
    if (share <= shareFloor)
    {
        gA = gB = 0.0f;
        return;
    }
    const double pB = pA < 0.5 ? pA + 0.5 : pA - 0.5;
    const double m = std::min (0.5, xfadeL * std::abs (dp));
    // With dp at or near 0 (ratio 1) there is no crossfade, and each head is on for the first half
    // of its cycle.
    if (m <= hardSwitchBelow)
    {
        gA = pA <= 0.5 ? 1.0f : 0.0f;
        gB = pB <= 0.5 ? 1.0f : 0.0f;
        return;
    }
    auto shape = [m] (double q)
    {
        if (q <= m)
            return window15 (q / m * (pi * 0.5));
        if (q <= 0.5)
            return 1.0;
        if (q <= 0.5 + m)
            return window15 ((0.5 + m - q) / m * (pi * 0.5));
        return 0.0;
    };
    gA = (float) shape (pA);
    gB = (float) shape (pB);
}

// A feed at or below 1e-4, or NaN, turns the regulator off. Otherwise the gain is (0.05 /
// inEnv)^feed: inEnv 0.2 with feed 0.5 gives 0.5.
float ShimmerNode::inputGain() const noexcept
{
    const float feed = p[Param::feed];
    if (! (feed > feedOffBelow))
        return 1.0f;
    double g = inputTargetLevel / std::max (inEnv, inputEnvelopeFloor);
    if (feed < fullStrengthAbove)
        g = std::pow (g, (double) feed);
    return (float) g;
}

// Example: ceil 0.3, outEnv 0.6, hold 1 give 0.5. A hold below 1 softens this toward 1.
float ShimmerNode::outputGain() const noexcept
{
    const double ceil = p[Param::ceil];
    double g = ceil / std::max (outEnv, outputEnvelopeFloor * ceil);
    if (p[Param::hold] < fullStrengthAbove)
        g = std::pow (g, (double) p[Param::hold]);
    return (float) g;
}

// Scales the loop write rather than the output: 1 until outEnv exceeds ceil, then ceil / outEnv.
float ShimmerNode::limitFromEnvelope() const noexcept
{
    const double ceil = p[Param::ceil];
    return outEnv > ceil ? (float) (ceil / outEnv) : 1.0f;
}

// Checks the raw stored parameters rather than the smoothed ones, in line with processFast jumping
// its smoothers. A voice with a near-zero share does not block the fast path whatever its ratio.
bool ShimmerNode::fastConditionsHold() const noexcept
{
    if (! p.fastOn() || length <= 0)
        return false;

    const float keep = p[Param::keep], shim = p[Param::shim], shim2 = p[Param::shim2];
    const float sum = keep + shim + shim2;
    const float norm = sum > shareFloor ? 1.0f / sum : 0.0f;
    if (shim * norm > shareFloor && semitoneRatio (p[Param::semi]) != octaveRatio)
        return false;
    if (shim2 * norm > shareFloor && semitoneRatio (p[Param::semi2]) != octaveRatio)
        return false;

    // The longest voice read, 2 win + size in samples plus 64, must stay 16 samples inside the
    // buffer.
    const double longestRead = (2.0 * p[Param::win] + p[Param::size]) * 0.001 * fs + fastReadMargin;
    if (! (longestRead < (double) (length - fastBufferMargin)))
        return false;

    for (const auto& row : diffDelay)
        for (int d : row)
            if (d < fastMinDiffusionDelay)
                return false;

    return d60 > fastMinD60;
}

//==============================================================================
// Processing

void ShimmerNode::process (const juce::dsp::AudioBlock<float>& block) noexcept
{
    if (loop == nullptr || lines == nullptr)
        return;
    const int n = std::min (channels, (int) block.getNumChannels());
    const int numSamples = (int) block.getNumSamples();
    if (n < 1 || numSamples < 1)
        return;

    juce::ScopedNoDenormals noDenormals;
    float* io[2] = { block.getChannelPointer (0), n > 1 ? block.getChannelPointer (1) : nullptr };

    // The block is about to write into both buffers, so any resetAhead progress is void.
    bufferClean = false;
    linesClean = false;
    loopClearedAhead = linesClearedAhead = 0;

    if (fastConditionsHold())
        processFast (io, n, numSamples);
    else
    {
        // Leaving the fast path clears fastRunning, so re-entering it restarts the control
        // counter.
        fastRunning = false;
        processPerSample (io, n, numSamples);
    }
}

void ShimmerNode::processPerSample (float* const* io, int n, int numSamples) noexcept
{
    // Targets are set once per block; the values then glide toward them sample by sample through
    // step().
    setSmootherTargets();
    refreshFilters();
    computeRegulatorCoefficients();

    SegmentGains gains;
    // exactSlowGains makes writeBackAndOutput evaluate the regulators at each sample instead of
    // reading ramps.
    gains.exactSlowGains = true;
    gains.position = 0;

    for (int t = 0; t < numSamples; ++t)
    {
        for (auto& s : smoothers)
            s.step();
        const LoopShape shape = computeShape();

        const ClockEvents ev = stepClocks (clocks, shape.inc, shape.dp);
        if (ev.any())
            applyDraws (ev, n);

        float g[speedOneHeads];
        headGains (clocks.grain, g);
        for (int h = 0; h < speedOneHeads; ++h)
            gains.head[h] = Ramp::flat (g[h]);
        for (int v = 0; v < voiceCount; ++v)
        {
            float gA, gB;
            voiceGains (clocks.voice[v], shape.dp[v], shape.xfadeL, shape.share[v], gA, gB);
            gains.voice[v][0] = Ramp::flat (gA);
            gains.voice[v][1] = Ramp::flat (gB);
        }

        renderSegment (io, n, t, 1, shape, clocks.voice, gains);
    }
}

// The shape is computed once per block. Each segment is bounded by the rest of the control period,
// the block, readSafeLength, and the next clock event.
void ShimmerNode::processFast (float* const* io, int n, int numSamples) noexcept
{
    if (dirty)
    {
        // No glides here: a change is taken over at the next block, as a jump.
        jumpSmoothersToParams();
        dirty = false;
        fastRunning = false;
    }
    refreshFilters();
    // A zero counter also makes evaluateControlPoint start its slow-gain ramps from the current
    // values.
    if (! fastRunning)
        controlCounter = 0;
    computeRegulatorCoefficients();
    fastRunning = true;

    const LoopShape shape = computeShape();

    int t = 0;
    while (t < numSamples)
    {
        const int position = (int) (controlCounter % controlPeriod);
        if (position == 0)
            evaluateControlPoint (shape, controlGains);
        controlGains.position = position;

        const int limit = std::min ({ controlPeriod - position, numSamples - t, readSafeLength (shape, n) });

        // Walk the clocks ahead to the next event; the segment stops just before it.
        Clocks probe = clocks;
        double firstVoice[voiceCount] = { 0.0, 0.0 };
        int len = 0;
        while (len < limit)
        {
            Clocks next = probe;
            if (stepClocks (next, shape.inc, shape.dp).any())
                break;
            probe = next;
            // These are the phases at the segment's first sample, after one step, matching the
            // per-sample path, which steps its clocks before reading.
            if (len == 0)
                std::copy (std::begin (probe.voice), std::end (probe.voice), firstVoice);
            ++len;
        }

        // The very next sample carries an event, so it runs alone: the clocks are stepped and the
        // delays redrawn before it reads.
        if (len == 0)
        {
            // The event sample runs alone, with the reference path's decisions and draws.
            applyDraws (stepClocks (clocks, shape.inc, shape.dp), n);
            std::copy (std::begin (clocks.voice), std::end (clocks.voice), firstVoice);
            len = 1;
        }
        else
            clocks = probe;

        renderSegment (io, n, t, len, shape, firstVoice, controlGains);
        t += len;
        // Counts samples since the fast path last restarted; its remainder by controlPeriod is the
        // position within the period.
        controlCounter += len;
    }
}

// Clocks are stepped before a sample reads, so a sample at position 0 sees clocks + inc. The first
// sample of the next control point sees clocks + (controlPeriod + 1) × inc. The ramps run between
// those two evaluations.
void ShimmerNode::evaluateControlPoint (const LoopShape& shape, SegmentGains& gains) noexcept
{
    // Windows and voice gains: at this control point's sample and at the next one's, from the
    // phases the clocks will have there (exactly predictable, the rates are constant).
    constexpr double ahead = controlPeriod + 1;
    float now[speedOneHeads], next[speedOneHeads];
    headGains (frac (clocks.grain + shape.inc), now);
    headGains (frac (clocks.grain + ahead * shape.inc), next);
    for (int h = 0; h < speedOneHeads; ++h)
        gains.head[h] = Ramp::between (now[h], next[h]);

    for (int v = 0; v < voiceCount; ++v)
    {
        float aNow, bNow, aNext, bNext;
        voiceGains (frac (clocks.voice[v] + shape.dp[v]), shape.dp[v], shape.xfadeL, shape.share[v], aNow, bNow);
        voiceGains (frac (clocks.voice[v] + ahead * shape.dp[v]), shape.dp[v], shape.xfadeL, shape.share[v], aNext,
                    bNext);
        gains.voice[v][0] = Ramp::between (aNow, aNext);
        gains.voice[v][1] = Ramp::between (bNow, bNext);
    }

    // Slow gains: the envelopes of the future control point are not known yet, so each period
    // ramps from the value reached at the previous control point to the one evaluated now.
    // The lag of one period is tiny against the regulators' time constants (seconds).
    const bool ceilOn = p[Param::ceil] > ceilOffBelow;
    const SlowGainState current { inputGain(), ceilOn ? outputGain() : 1.0f, ceilOn ? limitFromEnvelope() : 1.0f };
    // Right after a restart there is no earlier control point, so the ramp is flat.
    const SlowGainState from = controlCounter == 0 ? current : lastSlowGains;
    gains.in = Ramp::between (from.in, current.in);
    gains.out = Ramp::between (from.out, current.out);
    gains.limit = Ramp::between (from.limit, current.limit);
    gains.exactSlowGains = false;
    lastSlowGains = current;
}

// Example: a voice base of 100 gives nearest = 108 and allows (105 / 2) + 1 = 53 samples. The
// result never exceeds controlPeriod.
int ShimmerNode::readSafeLength (const LoopShape& shape, int n) const noexcept
{
    // A segment reads everything before it writes, so no read may reach a sample the segment
    // itself writes. Speed-one heads move with the write index: a delay D allows D samples.
    // An octave head closes in by one sample per sample from at least base + 8 (its ramp term is
    // never negative), and its newest tap lies two samples ahead of the integer delay.
    int safe = controlPeriod;
    if (shape.keepShare > shareFloor)
        for (int k = 0; k < n; ++k)
            for (int h = 0; h < speedOneHeads; ++h)
                safe = std::min (safe, heads[k][h]);

    for (int v = 0; v < voiceCount; ++v)
    {
        if (shape.share[v] <= shareFloor)
            continue;
        for (int k = 0; k < n; ++k)
            for (int head = 0; head < 2; ++head)
            {
                const int base = voiceBases[k][2 * v + head];
                const double nearest = base + headReadMargin;
                safe = std::min (safe, (int) ((nearest - 3.0) / 2.0) + 1);
                // Near the far end the read is clamped sample by sample.
                if (nearest + shape.ramp > (double) (length - readMarginEnd))
                    safe = 1;
            }
    }
    // At least one sample, so a segment always makes progress.
    return std::max (1, safe);
}

void ShimmerNode::renderSegment (float* const* io, int n, int t0, int len, const LoopShape& shape,
                                 const double* firstVoicePhase, const SegmentGains& gains) noexcept
{
    // All channels are read and diffused before any write, because the wide mix in
    // writeBackAndOutput takes both channels' reads.
    for (int k = 0; k < n; ++k)
    {
        readLoop (k, len, shape, firstVoicePhase, gains, acc[k]);
        filterAndDiffuse (k, len, shape.diff, acc[k]);
    }
    writeBackAndOutput (io, n, t0, len, shape, gains);
}

void ShimmerNode::readLoop (int k, int len, const LoopShape& shape, const double* firstVoicePhase,
                            const SegmentGains& gains, float* out) const noexcept
{
    std::fill (out, out + len, 0.0f);
    const float* buf = channelData (k);
    const int pos = gains.position;

    // Each speed-one head reads at writePos - delay, with its gain ramping as g0 + slope × j. Runs
    // split where the read wraps past the buffer's end.
    if (shape.keepShare > shareFloor)
    {
        for (int h = 0; h < speedOneHeads; ++h)
        {
            const float g0 = shape.keepShare * gains.head[h].at (pos);
            const float slope = shape.keepShare * gains.head[h].slope;
            int idx = wrapIndex (writePos - heads[k][h], length);
            int j = 0;
            while (j < len)
            {
                const int run = std::min (len - j, length - idx);
                const float* src = buf + idx;
                for (int r = 0; r < run; ++r)
                    out[j + r] += (g0 + slope * (float) (j + r)) * src[r];
                j += run;
                idx = 0;
            }
        }
    }

    for (int v = 0; v < voiceCount; ++v)
    {
        if (shape.share[v] <= shareFloor)
            continue;
        const double pA = firstVoicePhase[v];
        const double pB = pA < 0.5 ? pA + 0.5 : pA - 0.5;

        for (int head = 0; head < 2; ++head)
        {
            const Ramp& ramp = gains.voice[v][head];
            const float gFirst = ramp.at (pos), gLast = ramp.at (pos + len - 1);
            // A head whose gain is at or below the floor at both ends of the segment is skipped.
            if (! (gFirst > voiceGainFloor || gLast > voiceGainFloor))
                continue;

            const float g0 = shape.share[v] * gFirst;
            const float slope = shape.share[v] * ramp.slope;
            const double phase = head == 0 ? pA : pB;
            double d = voiceBases[k][2 * v + head] + headReadMargin + shape.ramp * phase;
            float w[Lagrange6::taps];

            if (len == 1)
            {
                // Example: d = 100.25 gives i = 100 and tau = 0.75. The six taps cover delays 103
                // down to 98, and the result lies a quarter of the way from delay 100 toward 101.
                // The minimum of 4 keeps the newest tap at delay 2 or more, which is already
                // written.
                d = std::clamp (d, readDelayMin, (double) (length - readMarginEnd));
                const int i = (int) d;
                Lagrange6::weights (1.0 - (d - i), w);
                float taps[Lagrange6::taps];
                int idx = wrapIndex (writePos - i - 3, length);
                for (int m = 0; m < Lagrange6::taps; ++m)
                {
                    taps[m] = buf[idx];
                    if (++idx == length)
                        idx = 0;
                }
                out[0] += g0 * Lagrange6::apply (taps, w);
                continue;
            }

            // Octave: the delay falls by exactly one sample per sample, so the fractional part and
            // the weights hold over the segment and the taps advance two samples at a time.
            const int i0 = (int) d;
            Lagrange6::weights (1.0 - (d - i0), w);
            // Sized for the longest fast segment, controlPeriod samples.
            float taps[2 * controlPeriod + Lagrange6::taps];
            const int count = 2 * (len - 1) + Lagrange6::taps;
            int idx = wrapIndex (writePos - i0 - 3, length);
            for (int m = 0; m < count; ++m)
            {
                taps[m] = buf[idx];
                if (++idx == length)
                    idx = 0;
            }
            for (int j = 0; j < len; ++j)
                out[j] += (g0 + slope * (float) j) * Lagrange6::apply (taps + 2 * j, w);
        }
    }
}

// Filters, then six all-pass stages: u = x + g v is written and v - g u comes out, where v is the
// line's delayed value. With g = 0 each stage is a pure delay of diffDelay samples.
void ShimmerNode::filterAndDiffuse (int k, int len, float g, float* x) noexcept
{
    auto& lp = lowPass[k];
    auto& hp = highPass[k];
    for (int j = 0; j < len; ++j)
    {
        const double y = lp.run ((double) x[j]);
        x[j] = (float) hp.run ((double) (float) y);
    }

    // Every stage delay exceeds a segment, so each stage can run over the whole segment in turn,
    // in runs that stop only where the write or the read index wraps.
    for (int s = 0; s < diffusionStages; ++s)
    {
        float* line = lineData (k, s);
        int wi = diffWrite[k][s];
        int ri = wrapIndex (wi - diffDelay[k][s], lineLength);
        int j = 0;
        while (j < len)
        {
            // A run ends at the segment's end or wherever the write or read index reaches its line
            // end.
            const int run = std::min ({ len - j, lineLength - wi, lineLength - ri });
            const float* src = line + ri;
            float* dst = line + wi;
            float* io = x + j;
            for (int r = 0; r < run; ++r)
            {
                const float v = src[r];
                const float u = io[r] + g * v;
                dst[r] = u;
                io[r] = v - g * u;
            }
            j += run;
            wi = wrapIndex (wi + run, lineLength);
            ri = wrapIndex (ri + run, lineLength);
        }
        diffWrite[k][s] = wi;
    }

    // Keeps NaN and infinity out of what is written back into the loop.
    for (int j = 0; j < len; ++j)
        x[j] = finiteOrZero (x[j]);
}

void ShimmerNode::writeBackAndOutput (float* const* io, int n, int t0, int len, const LoopShape& shape,
                                      const SegmentGains& gains) noexcept
{
    const bool ceilOn = p[Param::ceil] > ceilOffBelow;
    const bool peakOn = p[Param::crest] > 0.0f && ceilOn;
    // A positive in is used as it is. Otherwise the injection is sqrt(1 - k^2), floored: k = 0.8
    // gives 0.6, and k >= 1 gives 0.01.
    const double injection =
        p[Param::in] > 0.0f ? (double) p[Param::in]
                            : std::sqrt (std::max (1.0 - (double) shape.loopGain * shape.loopGain, injectionFloor));
    const double threshold = (double) shape.gain * p[Param::ceil] * crestLin;
    const double invN = 1.0 / n;
    // With one channel on a two-channel node, the right loop channel is kept as a copy of the
    // left.
    const bool copyToRight = n == 1 && channels == 2;
    float* left = channelData (0);
    float* right = channelData (1);

    for (int j = 0; j < len; ++j)
    {
        const int t = t0 + j;
        const int position = gains.position + j;

        double x[2] = { 0.0, 0.0 };
        double level = 0.0;
        for (int k = 0; k < n; ++k)
        {
            x[k] = finiteOrZero (io[k][t]);
            level += std::abs (x[k]);
        }
        // The input envelope is a one-pole follower of the mean absolute input across channels.
        inEnv = sanitiseEnvelope (inEnv + (level * invN - inEnv) * inCoef);
        const double gIn = gains.exactSlowGains ? inputGain() : gains.in.at (position);

        double gOut = 1.0, limit = 1.0;
        if (ceilOn)
        {
            double loopLevel = 0.0;
            for (int k = 0; k < n; ++k)
                loopLevel += std::abs (acc[k][j]);
            // The output envelope follows the loop read, acc, not the mixed output.
            outEnv = sanitiseEnvelope (outEnv + (loopLevel * invN - outEnv) * outCoef);
            gOut = gains.exactSlowGains ? outputGain() : gains.out.at (position);
            limit = gains.exactSlowGains ? limitFromEnvelope() : gains.limit.at (position);
            loopLimiter = limit;
        }

        double out[2] = { 0.0, 0.0 };
        double peak = 0.0;
        for (int k = 0; k < n; ++k)
        {
            const double d = acc[k][j];
            // With one channel there is nothing to exchange: the loop keeps exactly its own signal.
            const double mixed = n == 2 ? (1.0 - shape.wide) * d + (double) shape.wide * acc[1 - k][j] : d;
            const double loopIn = limit * shape.loopGain * mixed + injection * gIn * x[k];
            // Written at writePos only after every read of the segment, which readSafeLength keeps
            // clear of the samples written here.
            channelData (k)[writePos] = (float) softClip (loopIn);

            double o = (1.0 - shape.mix) * x[k] + (double) shape.gain * gOut * shape.mix * d;
            if (! std::isfinite (o))
                o = 0.0;
            out[k] = o;
            peak = std::max (peak, std::abs (o));
        }

        if (peakOn)
        {
            // Attack is used while the peak rises above the envelope, release otherwise.
            peakEnv = sanitiseEnvelope (peakEnv + (peak - peakEnv) * (peak > peakEnv ? peakAttack : peakRelease));
            if (peakEnv > threshold)
            {
                // Example: threshold 0.5 against peakEnv 0.8 scales both channels by 0.625.
                const double scale = threshold / peakEnv;
                for (int k = 0; k < n; ++k)
                    out[k] *= scale;
            }
        }

        for (int k = 0; k < n; ++k)
            io[k][t] = (float) softClip (out[k]);

        if (copyToRight)
            right[writePos] = left[writePos];
        // filled stops at the buffer length; drawDelay reads it to bound its upper delay.
        if (filled < length)
            filled += 1.0;
        if (++writePos == length)
            writePos = 0;
    }
}

} // namespace lab
