/*
 * Runs the signal chain in place on a JUCE buffer. Each block is cut into sub-blocks of at most
 * the prepared size. Every sub-block first copies its input into a dry delay ring, then runs in
 * place through the spectral nodes, the shimmer insert, two decoherence nodes, the pulsation and
 * the service filters, and finally crossfades the wet result with the delayed dry copy. The macros
 * the processor writes into targets are smoothed on a 64-sample tick grid that holds across block
 * boundaries, and a silence detector closes a gate on the shimmer and pulsation depths after four
 * silent seconds. prepare must run before process; it sums the node latencies into the dry delay
 * so both paths line up, and ends with reset.
 */
#include "Engine.h"

#include "lab/RealFft.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace vesprel
{

namespace
{
// Numbers the engines created in this process; the index staggers the decoherence nodes'
// second-level work between instances.
std::atomic<int> engineCounter { 0 };

/** Resizes keeping capacity; the contents are cleared by the caller's reset. */
void sizeChannel (std::vector<float>& v, size_t size)
{
    // Reallocates only when the length changes, so a repeated prepare with the same sizes keeps
    // the memory; new storage starts at zero and reset zeroes the rest.
    if (v.size() != size)
        v.assign (size, 0.0f);
}

size_t roundUpToFour (int n)
{
    // Adds 3 and clears the two low bits: 510 becomes 512, and 512 stays 512.
    return (size_t) ((n + 3) & ~3);
}

float clamp01 (float x) noexcept
{
    return std::clamp (x, 0.0f, 1.0f);
}

/** Output limiter of the standalone application: transparent below 0.9, then a tanh knee
    that never passes 1, so a speaker never sees more than full scale. */
float standaloneSoftClip (float x) noexcept
{
    constexpr float knee = 0.9f;
    constexpr float room = 1.0f - knee;
    const float a = std::abs (x);
    // Written as not-greater so a NaN passes through here unchanged; the finiteness check in
    // mixDryAndWet turns it into 0.
    if (! (a > knee))
        return x;
    // Maps the part above the knee into [0.9, 1): at |x| = 1.5, (1.5 - 0.9) / 0.1 = 6 and tanh(6)
    // is nearly 1, giving about 0.99999.
    const float shaped = knee + room * std::tanh ((a - knee) / room);
    return x < 0.0f ? -shaped : shaped;
}
}

Engine::Engine()
    : instance (engineCounter.fetch_add (1))
{
}

void Engine::prepare (int blockSize, int channels, const EngineOptions& options, double sampleRate)
{
    fs = sampleRate;
    // A count of 2 or more runs as stereo; 0 or 1 runs as mono.
    engineChannels = channels < 2 ? 1 : 2;
    // At least 1, so the sub-block loop in process always advances.
    maxBlockSize = std::max (1, blockSize);
    currentStructure = computeStructure (options.shortLatency, fs);

    lab::RealFft::setUseFastFft (true);
    // The nodes receive their size, overlap and partition parameters before their prepare calls
    // below.
    configureNodes();

    // The discrete controls as the nodes now hold them.
    startModeSent = targets.startFull ? 1 : 0;
    d1.setParam ("depart", (float) startModeSent);
    d2.setParam ("depart", (float) startModeSent);
    crossfadeTimeSent = targets.crossfadeTime;
    d1.setParam ("xf", crossfadeTimeSent);
    d2.setParam ("xf", crossfadeTimeSent);

    // A preparation never starts with a glide.
    lastAppliedVesprel = -1.0f;
    // Smoothed values start at the targets, so the ticks have nothing to glide towards right after
    // a preparation.
    smoothed.vesprel = clamp01 (targets.vesprel);
    smoothed.mix = clamp01 (targets.mix);
    applyVesprel (smoothed.vesprel);

    configureShimmer();
    shimmerInsert.prepare (fs, maxBlockSize);

    smoothed.pulsation = clamp01 (targets.pulsation);
    smoothed.shimmer = clamp01 (targets.shimmer);
    pulsation.prepare (fs);

    const auto chans = (juce::uint32) engineChannels;
    // No node sizes anything from the block size (they work in frames and partitions of their
    // own and take blocks of any length), so every node gets the same ProcessSpec.
    const juce::dsp::ProcessSpec spec { fs, (juce::uint32) maxBlockSize, chans };
    hpss.prepare (spec);
    tonal.prepare (spec);
    d1.prepare (spec);
    d2.prepare (spec);
    shimmer.prepare (spec);

    // The dry ring delays by exactly this many samples, so both paths reach mixDryAndWet aligned.
    latency = hpss.latencySamples() + tonal.latencySamples() + d1.latencySamples() + d2.latencySamples();

    // At least 1, so the ring index arithmetic never takes a modulo by zero; processSubBlock does
    // nothing while the latency is below 1.
    const size_t ringLength = (size_t) std::max (1, latency);
    // Holds one delayed sub-block per channel; process never hands delayDry more than maxBlockSize
    // samples.
    const size_t dryLength = roundUpToFour (maxBlockSize);
    for (int ch = 0; ch < 2; ++ch)
    {
        sizeChannel (dryRing[ch], ringLength);
        if (dryBuffer[ch].size() != dryLength)
            dryBuffer[ch].assign (dryLength, 0.0f);
    }
    // Makes the clearDryBuffer call inside reset zero both buffers.
    dryBufferClear = false;

    // Per-sample one-pole coefficient for a 20 ms time constant: at 48 kHz, 0.02 * 48000 = 960 and
    // c = 1 - exp(-1/960) ≈ 0.00104.
    smoothingCoefficient = 1.0f - std::exp (-1.0f / (float) (0.02 * fs));
    // Per-tick gate decrement: 64 / (2 * 48000) ≈ 0.000667 at 48 kHz, so 1500 ticks (two seconds)
    // take the gate from 1 to 0.
    gateStep = (float) (controlInterval / (2.0 * fs));
    silenceThreshold = (int64_t) (4.0 * fs);
    serviceFilters.prepare (fs, filterTargets());

    prepared = true;
    // reset uses the sizes, rates and filter settings made above, so it comes last.
    reset();
}

void Engine::configureNodes()
{
    const auto& s = currentStructure;

    hpss.setParam ("size", (float) s.hpssSize);
    hpss.setParam ("ovl", 2.0f);
    hpss.setParam ("look", (float) s.hpssLookAhead);
    hpss.setParam ("kt", 9.0f);
    hpss.setParam ("tkf", 17.0f);
    hpss.setParam ("tfloor", -12.0f);
    hpss.setParam ("tk", 0.0f);
    hpss.setParam ("even", 1.0f);

    tonal.setParam ("size", (float) s.tonalSize);
    tonal.setParam ("ovl", 2.0f);
    tonal.setParam ("even", 1.0f);
    tonal.setParam ("off", (float) s.tonalOffset);

    d1.setParam ("spread", 0.0f);
    d2.setParam ("spread", 0.0f);
    hpss.setParam ("spread", 0.0f);
    hpss.setParam ("fast", 0.0f);
    hpss.setParam ("vpow", 1.0f);
    tonal.setParam ("spread", 0.0f);
    // The decoherence tails are convolved on a second partition level of 4 P: the same output (to
    // float rounding) and the same latency for fewer products, measured cheaper with lower worst
    // blocks at every rate (at 192 kHz about half the CPU of one level).
    const float part2 = (float) (4 * s.partition);
    d1.setParam ("part2", part2);
    d2.setParam ("part2", part2);
    // The second level's phase and shift are set per instance so that several Vesprels in one
    // project do their level-2 work on different ticks.
    d1.setParam ("phase2", (float) (instance % 4));
    d2.setParam ("phase2", (float) ((instance + 2) % 4));
    d2.setParam ("shift2", fs <= 64000.0 ? 205.0f : 410.0f);

    d1.setParam ("part", (float) s.partition);
    d1.setParam ("off", (float) s.d1Offset);
    d1.setParam ("seed", 1.0f);
    d2.setParam ("part", (float) s.partition);
    d2.setParam ("off", (float) s.d2Offset);
    d2.setParam ("seed", 2.0f);
    d2.setParam ("t", 5.6f);
    d2.setParam ("rise", 0.3f);
    d2.setParam ("hop", 1.0f);
}

void Engine::configureShimmer()
{
    // Each name/value pair of the table is sent as is.
    for (const auto& [name, value] : shimmerLoopSettings)
        shimmer.setParam (name, value);
}

void Engine::applyVesprel (float x) noexcept
{
    // Skips the nine setParam calls while the smoothed knob stays within macroResendThreshold of
    // the last value sent; the first call after prepare always passes because lastAppliedVesprel
    // is -1.
    if (std::abs (x - lastAppliedVesprel) < macroResendThreshold)
        return;
    lastAppliedVesprel = x;

    const auto v = interpolateMacro (x);
    hpss.setParam ("mix", v.hpssMix);
    tonal.setParam ("k", v.tonalK);
    tonal.setParam ("top", v.tonalTop);
    tonal.setParam ("mix", v.tonalMix);
    d1.setParam ("t", v.d1Time);
    d1.setParam ("rise", v.d1Rise);
    d1.setParam ("hop", v.d1Hop);
    d1.setParam ("mix", v.d1Mix);
    d2.setParam ("mix", v.d2Mix);
}

void Engine::forwardDiscreteControls() noexcept
{
    // Compares with the last value sent, so the nodes only see a setParam when the processor's
    // choice actually changes.
    if (targets.crossfadeTime != crossfadeTimeSent)
    {
        crossfadeTimeSent = targets.crossfadeTime;
        d1.setParam ("xf", crossfadeTimeSent);
        d2.setParam ("xf", crossfadeTimeSent);
    }
    const int startMode = targets.startFull ? 1 : 0;
    if (startMode != startModeSent)
    {
        startModeSent = startMode;
        d1.setParam ("depart", (float) startMode);
        d2.setParam ("depart", (float) startMode);
    }
}

void Engine::reset()
{
    hpss.reset();
    tonal.reset();
    d1.reset();
    d2.reset();
    shimmer.reset();
    shimmerInsert.reset();

    // With the rings zeroed, the first latency samples of dry output after a reset are silence.
    for (auto& ring : dryRing)
        std::fill (ring.begin(), ring.end(), 0.0f);
    dryWrite = 0;
    // With the counter at 0, the next sub-block ticks on its first sample.
    tickCounter = 0;
    clearDryBuffer();

    pulsation.reset();
    silentSamples = 0;
    // A reset reopens the gate fully; only four more seconds of silence can close it again.
    gate = 1.0f;
    serviceFilters.reset (filterTargets());
}

ServiceFilters::Targets Engine::filterTargets() const noexcept
{
    return { targets.lowCutOn, targets.highCutOn, targets.lowCutHz, targets.highCutHz };
}

void Engine::clearDryBuffer() noexcept
{
    // The flag spares the fill when nothing has been written since the last clear; delayDry lowers
    // it.
    if (dryBufferClear)
        return;
    for (auto& ch : dryBuffer)
        std::fill (ch.begin(), ch.end(), 0.0f);
    dryBufferClear = true;
}

void Engine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! prepared)
        return;

    // The engine writes through raw pointers, so the buffer is told it may hold non-zero data.
    buffer.setNotClear();

    const int total = buffer.getNumSamples();
    // If the host has fewer channels than the engine, only those are processed; extra host
    // channels are cleared at the end of each sub-block.
    const int nch = std::min (buffer.getNumChannels(), engineChannels);

    for (int start = 0; start < total;)
    {
        // Sub-blocks never exceed maxBlockSize, because dryBuffer holds only that many samples
        // (rounded up to a multiple of four).
        const int n = std::min (total - start, maxBlockSize);
        processSubBlock (buffer, start, n, nch);
        start += n;
    }
}

void Engine::processSubBlock (juce::AudioBuffer<float>& buffer, int start, int n, int nch) noexcept
{
    // Leaves the samples untouched for an empty range, a buffer without channels or a chain
    // without latency.
    if (n < 1 || nch < 1 || latency < 1)
        return;

    forwardDiscreteControls();
    // Runs before the ticks, so sound in this sub-block reopens the gate and resets the silence
    // count they read.
    detectSilence (buffer, start, n, nch);
    runControlTicks (n);

    // The ticks move each value a fraction of the way towards a target that may lie outside [0,
    // 1]; the clamps keep the smoothed values in range.
    smoothed.vesprel = clamp01 (smoothed.vesprel);
    smoothed.mix = clamp01 (smoothed.mix);
    smoothed.pulsation = clamp01 (smoothed.pulsation);
    smoothed.shimmer = clamp01 (smoothed.shimmer);
    applyVesprel (smoothed.vesprel);

    // Must precede the nodes: they overwrite the buffer in place, and delayDry reads its input
    // from that buffer.
    delayDry (buffer, start, n, nch);

    // How far the wet path is engaged: it fades in over the first 5 % of the big knob.
    const float engagement = std::clamp (smoothed.vesprel / 0.05f, 0.0f, 1.0f);

    const auto block = juce::dsp::AudioBlock<float> (buffer).getSubBlock ((size_t) start, (size_t) n);
    hpss.process (block);
    tonal.process (block);
    // Shimmer depth is scaled by the gate and the engagement: at a smoothed Vesprel of 0.02 the
    // engagement is 0.4, so a shimmer of 0.5 with the gate open gives 0.2.
    shimmerInsert.process (block, nch, gate * smoothed.shimmer * engagement, shimmer);
    d1.process (block);
    d2.process (block);

    // A mono engine passes a null second pointer; the stages below read only nch of them.
    float* wet[2] = { buffer.getWritePointer (0, start), nch > 1 ? buffer.getWritePointer (1, start) : nullptr };
    // Pulsation depth tops out at 0.7 when the knob, the gate and the engagement are all at 1.
    pulsation.process (wet, nch, n, gate * smoothed.pulsation * 0.7f * engagement);

    // The spectrum ring sees the wet signal after the pulsation and before the service filters and
    // the dry mix.
    feedSpectrum (buffer, start, n, nch);
    serviceFilters.process (wet, nch, n, filterTargets(), engagement);
    mixDryAndWet (buffer, start, n, nch, engagement);

    // Channels the engine does not process are silenced in this sub-block rather than passed
    // through.
    for (int ch = nch; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, start, n);
}

void Engine::detectSilence (const juce::AudioBuffer<float>& buffer, int start, int n, int nch) noexcept
{
    // Each channel is searched backwards, stopping at the latest non-zero index found so far, so
    // the result is the last index where any channel has sound.
    int lastNonZero = -1;
    for (int ch = 0; ch < nch; ++ch)
    {
        const float* x = buffer.getReadPointer (ch, start);
        for (int i = n - 1; i > lastNonZero; --i)
        {
            if (x[i] != 0.0f) // NaN compares unequal, so it counts as sound
            {
                lastNonZero = i;
                break;
            }
        }
    }

    if (lastNonZero < 0)
    {
        silentSamples += n;
    }
    else
    {
        // Counts only the trailing zeros: with n = 512 and the last sound at index 500, 11 silent
        // samples remain.
        silentSamples = n - 1 - lastNonZero;
        gate = 1.0f;
    }
}

void Engine::runControlTicks (int n) noexcept
{
    // Ticks fall on every 64th sample of the stream, whatever the block boundaries.
    for (int i = (controlInterval - tickCounter) % controlInterval; i < n; i += controlInterval)
        controlTick();
    // Carries the phase: after n = 100 from 10 the counter is 46, and the next sub-block ticks at
    // index 18, which is 64 samples after the tick at 54.
    tickCounter = (tickCounter + n) % controlInterval;
}

void Engine::controlTick() noexcept
{
    // Sixty-four per-sample one-pole steps folded into one linear step per tick: about 0.067 at 48
    // kHz.
    const float step = (float) controlInterval * smoothingCoefficient;
    smoothed.vesprel += step * (targets.vesprel - smoothed.vesprel);
    smoothed.mix += step * (targets.mix - smoothed.mix);
    smoothed.pulsation += step * (targets.pulsation - smoothed.pulsation);
    smoothed.shimmer += step * (targets.shimmer - smoothed.shimmer);

    // After more than four seconds of silence, the gate closes by gateStep per tick; otherwise it
    // jumps straight back to 1.
    const float delta = silentSamples > silenceThreshold ? -gateStep : 1.0f;
    gate = std::clamp (gate + delta, 0.0f, 1.0f);
}

void Engine::delayDry (juce::AudioBuffer<float>& buffer, int start, int n, int nch) noexcept
{
    // Both rings have the same length and share dryWrite, so one position serves every channel.
    const int length = (int) dryRing[0].size();

    for (int ch = 0; ch < nch; ++ch)
    {
        const float* in = buffer.getReadPointer (ch, start);
        float* ring = dryRing[ch].data();
        float* out = dryBuffer[ch].data();
        int p = dryWrite;

        for (int done = 0; done < n;)
        {
            // Splits at the ring's end so each memcpy is contiguous: with length 3, p = 2 and n =
            // 5, the chunks are 1, 3 and 1.
            const int chunk = std::min (n - done, length - p);
            // Reads the old sample before overwriting it, so each output is the input from exactly
            // length samples earlier.
            std::memcpy (out + done, ring + p, sizeof (float) * (size_t) chunk);
            std::memcpy (ring + p, in + done, sizeof (float) * (size_t) chunk);
            done += chunk;
            p += chunk;
            if (p == length)
                p = 0;
        }
    }

    // Advanced once after all channels, since every channel moved the same n positions.
    dryWrite = (int) (((int64_t) dryWrite + n) % length);
    // Marks the dry buffer as holding data, so the next clearDryBuffer fills it again.
    dryBufferClear = false;
}

void Engine::feedSpectrum (const juce::AudioBuffer<float>& buffer, int start, int n, int nch) noexcept
{
    // Skips unless a ring is attached and its feed flag is set.
    if (spectrum.samples == nullptr || spectrum.feedEnabled == nullptr
        || ! spectrum.feedEnabled->load (std::memory_order_relaxed))
        return;

    // Averages the processed channels into one mono sample.
    const float scale = 1.0f / (float) nch;
    int index = spectrum.writeIndex->load (std::memory_order_relaxed);

    for (int i = 0; i < n; ++i)
    {
        float sum = 0.0f;
        for (int ch = 0; ch < nch; ++ch)
            sum += buffer.getReadPointer (ch, start)[i];

        spectrum.samples[index] = sum * scale;
        // Wraps at SpectrumRing::size, a multiple of publishEvery, so publishes fall on fixed ring
        // positions.
        index = (index + 1) % SpectrumRing::size;

        if (index % SpectrumRing::publishEvery == 0)
            spectrum.writeIndex->store (index, std::memory_order_release);
    }

    // Stores the final position even when the block ended between publish points.
    spectrum.writeIndex->store (index, std::memory_order_release);
}

void Engine::mixDryAndWet (juce::AudioBuffer<float>& buffer, int start, int n, int nch, float engagement) noexcept
{
    const float m = smoothed.mix;
    // At zero engagement the output is the delayed dry signal alone, whatever the mix.
    const bool wetEngaged = engagement > 0.0f;

    for (int ch = 0; ch < nch; ++ch)
    {
        float* w = buffer.getWritePointer (ch, start);
        const float* y = dryBuffer[ch].data();

        for (int i = 0; i < n; ++i)
        {
            // Linear crossfade: m = 0 gives dry, m = 1 gives wet, and m = 0.25 gives 0.75 dry plus
            // 0.25 wet.
            float out = wetEngaged ? y[i] + (w[i] - y[i]) * m : y[i];
            if (standalone)
                out = standaloneSoftClip (out);
            // NaN or infinite samples are written as 0.
            w[i] = std::isfinite (out) ? out : 0.0f;
        }
    }
}

} // namespace vesprel
