/*
 * Derives the node sizes and the predicted latency for one latency mode at one sample rate. At 48
 * kHz the long mode predicts 2048 + 1024 * 4 + 2 * 2048 + 4096 = 14336 samples, and the short mode
 * predicts 8192.
 */
#include "EngineStructure.h"

namespace vesprel
{

EngineStructure computeStructure (bool shortLatency, double sampleRate) noexcept
{
    const int scale = sampleRate > 64000.0 ? 2 : 1;

    EngineStructure s;
    s.hpssSize = 2048 * scale;
    s.hpssLookAhead = shortLatency ? 2 : 4;
    s.tonalSize = (shortLatency ? 2048 : 4096) * scale;
    s.tonalOffset = 384 * scale;
    s.partition = (shortLatency ? 1024 : 2048) * scale;
    s.d1Offset = 128 * scale;
    s.d2Offset = 768 * scale;
    s.predictedLatency = s.hpssSize + (s.hpssSize / 2) * s.hpssLookAhead + 2 * s.partition + s.tonalSize;
    return s;
}

} // namespace vesprel
