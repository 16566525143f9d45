#include "StftMaskBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace lab
{

namespace
{
// FFT sizes: the request is rounded to the nearest power of two in the log domain.
constexpr float smallestRequestedSize = 512.0f;
constexpr int smallestOrder = 9; // 512
constexpr int largestOrder = 14; // 16384

// Level compensation: a 2 s one-pole on both powers, a gain target refreshed every 64
// samples and reached linearly over the next 64, bounded to +/-6 dB.
constexpr int levelTick = 64;
constexpr double levelTimeConstantSeconds = 2.0;
constexpr float powerFloor = 1.0e-12f;
constexpr float smallestLevelRatio = 0.5f;
constexpr float largestLevelRatio = 2.0f;

constexpr float outputLimit = 8.0f;

// Spread is counted in whole 64-sample steps and always leaves 64 samples of the hop free.
constexpr int spreadQuantum = 64;

// The silent skip starts once more than R + O + 1 frames were silent: by then every frame that
// still carried signal has left both the ring and the overlap-add. The count saturates a little
// above that threshold.
constexpr int idleMarginFrames = 1;
constexpr int silentCountHeadroom = 8;

// Keeps magnitudes (and their squares in the masks) finite whatever the input level.
constexpr float largestMagnitude = 1.0e15f;

constexpr float largestFinite = std::numeric_limits<float>::max();

inline bool isFinite (float x) noexcept
{
    return std::abs (x) <= largestFinite;
}

void clearVector (std::vector<float>& v) noexcept
{
    std::fill (v.begin(), v.end(), 0.0f);
}

// The shared rows as the base applies them: the rules do not depend on how a node words the
// rows, and the FFT size, kept as given, on no documented range.
constexpr auto commonRules = StftMaskBase::commonRows ({ 16384.0f, 2048.0f, "", "", "", "" });

static_assert (paramtable::namesAreUnique (commonRules), "two shared parameters share a name");
static_assert (paramtable::defaultsWithinRange (commonRules), "a shared default lies outside its range");
static_assert (commonRules[StftMaskBase::commonSize].rule == ParamRule::kept,
               "the size a node stores must not depend on the range it documents");
static_assert (paramtable::sameName (commonRules[StftMaskBase::commonSize].name, "size")
                   && paramtable::sameName (commonRules[StftMaskBase::commonMix].name, "mix")
                   && paramtable::sameName (commonRules[StftMaskBase::commonEven].name, "even")
                   && paramtable::sameName (commonRules[StftMaskBase::commonOff].name, "off")
                   && paramtable::sameName (commonRules[StftMaskBase::commonOvl].name, "ovl")
                   && paramtable::sameName (commonRules[StftMaskBase::commonEco].name, "eco")
                   && paramtable::sameName (commonRules[StftMaskBase::commonSpread].name, "spread"),
               "a shared row moved");
}

StftMaskBase::StftMaskBase() = default;
StftMaskBase::~StftMaskBase() = default;

bool StftMaskBase::setCommonParam (const std::string& paramName, float value) noexcept
{
    const int index = paramtable::indexOf (commonRules, paramName);
    if (index < 0 || std::isnan (value))
        return index >= 0; // a NaN never replaces a setting

    // The whole-number rules store values the int conversion takes exactly; the toggle stores 0 or 1.
    const float stored = paramtable::apply (commonRules[(size_t) index], value);
    switch ((CommonRow) index)
    {
        case commonSize: settings.size = stored; break;
        case commonMix: settings.mix = stored; break;
        case commonEven: settings.even = stored; break;
        case commonOff: settings.offset = (int) stored; break;
        case commonOvl: settings.overlapSelect = (int) stored; break;
        case commonEco: settings.eco = stored >= 0.5f; break;
        case commonSpread: settings.spread = (int) stored; break;
        case commonRowCount: break;
    }
    return true;
}

float StftMaskBase::levelGain (int channel) const noexcept
{
    if (channel < 0 || channel >= (int) channelStates.size())
        return 1.0f;
    return channelStates[(size_t) channel].gain;
}

//==============================================================================================
void StftMaskBase::configure (const juce::dsp::ProcessSpec& spec)
{
    numChannels = preparedChannelCount (spec.numChannels);

    const double requested =
        std::isnan (settings.size) ? smallestRequestedSize : std::max (settings.size, smallestRequestedSize);
    const double log2Size = std::min (std::log2 (requested), (double) largestOrder);
    order = std::clamp ((int) std::lround (log2Size), smallestOrder, largestOrder);
    fftN = 1 << order;
    overlap = settings.overlapSelect >= 3 ? 4 : 2;
    hop = fftN / overlap;
    numBins = fftN / 2 + 1;

    ringFrames = std::max (1, settings.ring);
    lookAhead = std::clamp (settings.look, 0, ringFrames - 1);

    spread = settings.spread < spreadQuantum
                 ? 0
                 : std::min (spreadQuantum * (settings.spread / spreadQuantum), hop - spreadQuantum);
    latency = hop * lookAhead + fftN + spread;

    const double fs = spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0;
    levelCoefficient = (float) (1.0 - std::exp (-1.0 / (levelTimeConstantSeconds * fs)));

    // Overlap 4: periodic Hann on both sides, Hann^2 overlap-adds to 3/2 at hop N/4.
    // Overlap 2: its square root on both sides, so the product (Hann) adds to 1 at hop N/2.
    window.assign ((size_t) fftN, 0.0f);
    for (int n = 0; n < fftN; ++n)
    {
        const double hann = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * n / fftN);
        window[(size_t) n] = (float) (overlap == 4 ? hann : std::sqrt (hann));
    }
    outputGain = overlap == 4 ? 2.0f / 3.0f : 1.0f;
}

void StftMaskBase::prepare (const juce::dsp::ProcessSpec& spec)
{
    // Unprepared until everything below is sized for the new configuration: if an allocation
    // or the transform's creation throws, process() passes blocks through instead of running
    // with the sizes of one preparation and the buffers of another.
    prepared = false;
    configure (spec);

    if (fft == nullptr || fft->order() != order || fft->usesFastPath() != RealFft::useFastFft())
    {
        fft.reset();
        fft = std::make_unique<RealFft> (order);
    }

    const auto bins = (size_t) numBins;
    const auto n = (size_t) fftN;
    scratch.assign (2 * n, 0.0f);
    mask.assign (bins, 1.0f);
    evicted.assign (bins, 0.0f);
    magnitudeRing.assign ((size_t) ringFrames * bins, 0.0f);
    spectrumRing.assign ((size_t) ringFrames * (size_t) numChannels * (n + 2), 0.0f);

    channelStates.resize ((size_t) numChannels);
    for (auto& ch : channelStates)
    {
        ch.inputFrame.assign (n, 0.0f);
        ch.accumulator.assign (n, 0.0f);
        ch.outputFifo.assign ((size_t) hop, 0.0f);
        ch.dryDelay.assign ((size_t) latency, 0.0f);
        ch.snapshot.assign (spread > 0 ? n : 0, 0.0f);
        ch.backFifo.assign (spread > 0 ? (size_t) hop : 0, 0.0f);
    }

    prepareMask();
    reset();
    prepared = true;
}

void StftMaskBase::reset()
{
    phase = std::min (std::max (settings.offset, 0), hop - 1);
    framePos = fftN - hop + phase;
    dryPos = 0;
    newest = -1;
    outputSlotIndex = 0;
    framesPushed = 0;
    framesTransformed = 0;
    levelCounter = 0;
    silentFrames = 0;
    zeroRun = fftN; // the cleared input frame counts as silent
    idle = false;
    sliceIndex = 0;
    sliceCount = 0;

    clearVector (evicted);
    clearVector (magnitudeRing);
    clearVector (spectrumRing);

    for (auto& ch : channelStates)
    {
        clearVector (ch.inputFrame);
        clearVector (ch.accumulator);
        clearVector (ch.outputFifo);
        clearVector (ch.dryDelay);
        clearVector (ch.snapshot);
        clearVector (ch.backFifo);
        ch.dryPower = 0.0f;
        ch.wetPower = 0.0f;
        ch.gain = 1.0f;
        ch.gainStep = 0.0f;
    }
}

//==============================================================================================
// The per-sample description is followed exactly, but in runs of samples between events
// (frame boundary, level tick, slice trigger, FIFO swap, delay wrap), so that every run is one
// tight loop per channel.

void StftMaskBase::process (const juce::dsp::AudioBlock<float>& block)
{
    if (! prepared)
        return;

    juce::ScopedNoDenormals noDenormals;

    const int blockChannels = (int) block.getNumChannels();
    const int active = std::min (numChannels, blockChannels);
    const int total = (int) block.getNumSamples();

    for (int done = 0; done < total;)
    {
        const int n = nextRunLength (total - done);
        const bool refreshGain = levelCounter == 0;

        // Prepared channels the block does not carry are fed silence, so that their state stays
        // that of a silent input; their output goes nowhere. Channels run in pairs: the level
        // estimates are serial recursions, and two independent ones overlap in the pipeline.
        int lastNonZero = -1;
        for (int c = 0; c < numChannels; c += 2)
        {
            const bool pair = c + 1 < numChannels;
            ChannelState* states[2] = { &channelStates[(size_t) c], pair ? &channelStates[(size_t) c + 1] : nullptr };
            float* io[2] = { c < active ? block.getChannelPointer ((size_t) c) + done : nullptr,
                             c + 1 < active ? block.getChannelPointer ((size_t) c + 1) + done : nullptr };
            const int last =
                pair ? runChannels<2> (states, io, n, refreshGain) : runChannels<1> (states, io, n, refreshGain);
            lastNonZero = std::max (lastNonZero, last);
        }

        advance (n, lastNonZero);
        done += n;
    }
}

int StftMaskBase::nextRunLength (int remaining) const noexcept
{
    int n = std::min (remaining, fftN - framePos);
    n = std::min (n, levelTick - levelCounter);
    n = std::min (n, latency - dryPos);

    if (spread > 0)
    {
        const int refPos = dryPos >= spread ? dryPos - spread : dryPos - spread + latency;
        n = std::min (n, latency - refPos);

        const int q = framePos - (fftN - hop);
        if (q < spread)
            n = std::min (n, spread - q);

        if (sliceIndex < sliceCount)
        {
            const int trigger = sliceIndex * spread / sliceCount;
            if (trigger > q)
                n = std::min (n, trigger - q);
        }
    }

    return std::max (1, n);
}

template <int count>
int StftMaskBase::runChannels (ChannelState* const* states, float* const* io, int n, bool refreshGain) noexcept
{
    const int q = framePos - (fftN - hop);
    const int readPos = spread == 0 ? q : (q < spread ? q - spread + hop : q - spread);
    const int refPos = dryPos >= spread ? dryPos - spread : dryPos - spread + latency;
    const bool delayedReference = spread > 0;
    const float a = levelCoefficient;
    const float wetMix = settings.mix;

    float* frame[count];
    const float* wet[count];
    float* dry[count];
    const float* reference[count]; // only read when spread > 0
    float* out[count];
    float dryPower[count], wetPower[count], gain[count], gainStep[count];

    // A channel the block does not carry reads silence and writes nowhere (runs never exceed a
    // level tick, so one tick of storage is enough).
    static constexpr float silence[levelTick] = {};
    float discard[levelTick];

    for (int c = 0; c < count; ++c)
    {
        auto& ch = *states[c];
        frame[c] = ch.inputFrame.data() + framePos;
        wet[c] = ch.outputFifo.data() + readPos;
        dry[c] = ch.dryDelay.data() + dryPos;
        reference[c] = ch.dryDelay.data() + refPos;
        out[c] = io[c] != nullptr ? io[c] : discard;
        dryPower[c] = ch.dryPower;
        wetPower[c] = ch.wetPower;
        gain[c] = ch.gain;
        gainStep[c] = ch.gainStep;
    }
    const float* in[count];
    for (int c = 0; c < count; ++c)
        in[c] = io[c] != nullptr ? io[c] : silence;

    int lastNonZero = -1;
    for (int j = 0; j < n; ++j)
    {
        for (int c = 0; c < count; ++c)
        {
            const float x = finiteOrZero (in[c][j]);
            if (x != 0.0f)
                lastNonZero = j;
            frame[c][j] = x;

            const float v = wet[c][j];
            const float d = dry[c][j];
            dry[c][j] = x;
            const float r = delayedReference ? reference[c][j] : x;

            dryPower[c] += a * (r * r - dryPower[c]);
            wetPower[c] += a * (v * v - wetPower[c]);

            if (j == 0 && refreshGain)
                gainStep[c] = nextGainStep (dryPower[c], wetPower[c], gain[c]);

            gain[c] += gainStep[c];

            const float y = (v * gain[c] - d) * wetMix + d;
            out[c][j] = isFinite (y) ? std::clamp (y, -outputLimit, outputLimit) : 0.0f;
        }
    }

    for (int c = 0; c < count; ++c)
    {
        auto& ch = *states[c];
        ch.dryPower = dryPower[c];
        ch.wetPower = wetPower[c];
        ch.gain = gain[c];
        ch.gainStep = gainStep[c];
    }
    return lastNonZero;
}

float StftMaskBase::nextGainStep (float& dryPower, float& wetPower, float gain) const noexcept
{
    // A burst beyond float range would leave the powers infinite or NaN for good: start over.
    if (! isFinite (dryPower) || ! isFinite (wetPower))
    {
        dryPower = 0.0f;
        wetPower = 0.0f;
    }

    float target = 1.0f;
    if (settings.even > 0.0f)
    {
        const float ratio = std::sqrt ((dryPower + powerFloor) / (wetPower + powerFloor));
        target = 1.0f + settings.even * (std::min (std::max (ratio, smallestLevelRatio), largestLevelRatio) - 1.0f);
    }
    return (target - gain) / (float) levelTick;
}

void StftMaskBase::advance (int n, int lastNonZero) noexcept
{
    levelCounter = (levelCounter + n) % levelTick;
    dryPos += n;
    if (dryPos >= latency)
        dryPos -= latency;

    zeroRun = lastNonZero >= 0 ? (int64_t) (n - 1 - lastNonZero) : std::min<int64_t> (zeroRun + n, fftN);
    framePos += n;

    if (spread == 0)
    {
        if (framePos == fftN)
            frameStep();
        return;
    }

    if (framePos == fftN)
        frameBoundary();

    const int q = framePos - (fftN - hop);
    while (sliceIndex < sliceCount && q >= sliceIndex * spread / sliceCount)
        runSlice (sliceIndex++);

    if (q == spread)
        swapFifos();
}

//==============================================================================================
void StftMaskBase::frameStep() noexcept
{
    advanceRing();

    if (frameIsIdle())
    {
        // Every frame still carrying signal has left the ring and the overlap-add: the full
        // computation would output zeros, so skip the FFTs. The mask still sees the frame, so
        // that a subclass's history stays in step with the ring.
        clearNewestSpectra();
        setOutputSlot();
        computeMask (mask.data());
        for (auto& ch : channelStates)
        {
            clearVector (ch.accumulator);
            clearVector (ch.outputFifo);
        }
    }
    else
    {
        analyse (false);
        setOutputSlot();
        computeMask (mask.data());
        synthesise (false);
    }

    shiftInputFrames();
    framePos = fftN - hop;
}

void StftMaskBase::frameBoundary() noexcept
{
    while (sliceIndex < sliceCount)
        runSlice (sliceIndex++);

    advanceRing();
    idle = frameIsIdle();

    for (auto& ch : channelStates)
        std::copy (ch.inputFrame.begin(), ch.inputFrame.end(), ch.snapshot.begin());
    shiftInputFrames();
    framePos = fftN - hop;

    if (! idle)
    {
        latchMaskParams();
        sliceCount = maskSliceCount() + 2;
        sliceIndex = 0;
        runSlice (sliceIndex++);
        return;
    }

    clearNewestSpectra();
    setOutputSlot();
    for (auto& ch : channelStates)
    {
        clearVector (ch.backFifo);
        clearVector (ch.accumulator);
    }
    sliceIndex = 0;
    sliceCount = 0;
}

void StftMaskBase::runSlice (int slice) noexcept
{
    const int pieces = sliceCount - 2;

    if (slice == 0)
    {
        analyse (true);
        setOutputSlot();
    }
    else if (slice <= pieces)
    {
        computeMaskSlice (mask.data(), slice - 1);
    }
    else
    {
        synthesise (true);
    }
}

void StftMaskBase::swapFifos() noexcept
{
    for (auto& ch : channelStates)
        std::swap (ch.outputFifo, ch.backFifo);
}

//==============================================================================================
void StftMaskBase::advanceRing() noexcept
{
    newest = (newest + 1) % ringFrames;

    if (zeroRun >= fftN)
        silentFrames = std::min (silentFrames + 1, ringFrames + overlap + silentCountHeadroom);
    else
        silentFrames = 0;

    float* slot = magnitudeRing.data() + (size_t) newest * (size_t) numBins;
    std::copy (slot, slot + numBins, evicted.begin());
    ++framesPushed;
    std::fill (slot, slot + numBins, 0.0f);
}

bool StftMaskBase::frameIsIdle() const noexcept
{
    return settings.eco && silentFrames > ringFrames + overlap + idleMarginFrames;
}

float* StftMaskBase::spectrumSlot (int slot, int channel) noexcept
{
    return spectrumRing.data() + ((size_t) slot * (size_t) numChannels + (size_t) channel) * (size_t) (fftN + 2);
}

void StftMaskBase::analyse (bool fromSnapshot) noexcept
{
    float* magnitude = magnitudeRing.data() + (size_t) newest * (size_t) numBins;
    const float channels = (float) numChannels;
    const float* w = window.data();

    for (int c = 0; c < numChannels; ++c)
    {
        const auto& ch = channelStates[(size_t) c];
        const float* src = fromSnapshot ? ch.snapshot.data() : ch.inputFrame.data();
        float* spectrum = spectrumSlot (newest, c);

        // The slot has room for N + 2 floats: the transform runs in place there.
        for (int n = 0; n < fftN; ++n)
            spectrum[n] = src[n] * w[n];
        fft->forward (spectrum);

        for (int k = 0; k < numBins; ++k)
        {
            const float re = spectrum[2 * k], im = spectrum[2 * k + 1];
            const float m = std::sqrt (re * re + im * im) / channels;
            magnitude[k] += m < largestMagnitude ? m : largestMagnitude; // NaN reads as the bound too
        }
    }

    ++framesTransformed;
}

void StftMaskBase::setOutputSlot() noexcept
{
    outputSlotIndex = newest - lookAhead;
    if (outputSlotIndex < 0)
        outputSlotIndex += ringFrames;
}

void StftMaskBase::synthesise (bool intoBackFifo) noexcept
{
    const float* m = mask.data();
    const float* w = window.data();
    float* s = scratch.data();
    const float g = outputGain;

    for (int c = 0; c < numChannels; ++c)
    {
        auto& ch = channelStates[(size_t) c];
        const float* spectrum = spectrumSlot (outputSlotIndex, c);

        for (int k = 0; k < numBins; ++k)
        {
            s[2 * k] = spectrum[2 * k] * m[k];
            s[2 * k + 1] = spectrum[2 * k + 1] * m[k];
        }
        s[1] = 0.0f;
        s[fftN + 1] = 0.0f;
        fft->inverse (s);

        float* acc = ch.accumulator.data();
        for (int n = 0; n < fftN; ++n)
        {
            const float product = s[n] * w[n] * g;
            acc[n] += isFinite (product) ? product : 0.0f;
        }

        auto& fifo = intoBackFifo ? ch.backFifo : ch.outputFifo;
        std::copy (acc, acc + hop, fifo.begin());
        std::memmove (acc, acc + hop, sizeof (float) * (size_t) (fftN - hop));
        std::fill (acc + fftN - hop, acc + fftN, 0.0f);
    }
}

void StftMaskBase::clearNewestSpectra() noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        float* spectrum = spectrumSlot (newest, c);
        std::fill (spectrum, spectrum + fftN + 2, 0.0f);
    }
}

void StftMaskBase::shiftInputFrames() noexcept
{
    // Positions N - H .. N - 1 keep stale values: the next H input samples overwrite them.
    for (auto& ch : channelStates)
        std::memmove (ch.inputFrame.data(), ch.inputFrame.data() + hop, sizeof (float) * (size_t) (fftN - hop));
}

} // namespace lab
