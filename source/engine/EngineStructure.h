#pragma once

namespace vesprel
{

/** Options the processor builds for each preparation of the engine. */
struct EngineOptions
{
    bool shortLatency = false; // the "Short" latency mode
};

/** Transform sizes and latency of one latency mode at one sample rate. Above 64 kHz every
    size doubles, so the latency stays the same in milliseconds. */
struct EngineStructure
{
    int hpssSize = 0;      // harmonic/percussive FFT size N
    int hpssLookAhead = 0; // frames of look-ahead of the temporal median
    int tonalSize = 0;     // tonal mask FFT size
    int tonalOffset = 0;   // tonal mask frame offset, in samples
    int partition = 0;     // decoherence partition P
    int d1Offset = 0;      // decoherence work offsets, in samples
    int d2Offset = 0;
    int predictedLatency = 0;
};

/** Pure: the sizes and the latency that a preparation in this mode will give. Any thread. */
EngineStructure computeStructure (bool shortLatency, double sampleRate) noexcept;

} // namespace vesprel
