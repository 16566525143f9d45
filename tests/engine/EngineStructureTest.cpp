/*
 * Checks computeStructure's block sizes, look-ahead, offsets and predicted latency against a
 * hand-written table, for both modes across sample rates.
 */
#include "engine/EngineStructure.h"

#include <gtest/gtest.h>

using vesprel::computeStructure;

TEST (EngineStructure, SizesAndLatencyPerModeAndRate)
{
    struct Row
    {
        double rate;
        bool shortMode;
        int hpss, look, tonal, tonalOffset, partition, d1, d2, latency;
    };
    // 64000 and 64001 bracket the switch: above 64 kHz every size, offset and latency doubles.
    // Short mode halves look-ahead, tonal size and partition, while HPSS size and offsets stay the
    // same. Latency is 14336 = 7 × 2048 in normal mode and 8192 = 4 × 2048 in short mode at the
    // lower rates.
    const Row rows[] = {
        { 44100.0, false, 2048, 4, 4096, 384, 2048, 128, 768, 14336 },
        { 44100.0, true, 2048, 2, 2048, 384, 1024, 128, 768, 8192 },
        { 48000.0, false, 2048, 4, 4096, 384, 2048, 128, 768, 14336 },
        { 48000.0, true, 2048, 2, 2048, 384, 1024, 128, 768, 8192 },
        { 64000.0, false, 2048, 4, 4096, 384, 2048, 128, 768, 14336 },
        { 64000.0, true, 2048, 2, 2048, 384, 1024, 128, 768, 8192 },
        { 64001.0, false, 4096, 4, 8192, 768, 4096, 256, 1536, 28672 },
        { 64001.0, true, 4096, 2, 4096, 768, 2048, 256, 1536, 16384 },
        { 96000.0, false, 4096, 4, 8192, 768, 4096, 256, 1536, 28672 },
        { 96000.0, true, 4096, 2, 4096, 768, 2048, 256, 1536, 16384 },
        { 192000.0, false, 4096, 4, 8192, 768, 4096, 256, 1536, 28672 },
        { 192000.0, true, 4096, 2, 4096, 768, 2048, 256, 1536, 16384 },
    };
    for (const auto& r : rows)
    {
        const auto s = computeStructure (r.shortMode, r.rate);
        SCOPED_TRACE (std::to_string (r.rate) + (r.shortMode ? " short" : " normal"));
        EXPECT_EQ (s.hpssSize, r.hpss);
        EXPECT_EQ (s.hpssLookAhead, r.look);
        EXPECT_EQ (s.tonalSize, r.tonal);
        EXPECT_EQ (s.tonalOffset, r.tonalOffset);
        EXPECT_EQ (s.partition, r.partition);
        EXPECT_EQ (s.d1Offset, r.d1);
        EXPECT_EQ (s.d2Offset, r.d2);
        EXPECT_EQ (s.predictedLatency, r.latency);
    }
}
