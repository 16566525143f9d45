#pragma once

#include <cstdint>

namespace lab
{

/** 32-bit xorshift generator (shifts 13, 17, 5) with a uniform draw in [0, 1).

    Small and fully deterministic, so that a node can restart the same random sequence on
    every reset. The state must not be 0 (it would stay 0). */
struct Xorshift32
{
    uint32_t state = 0x5EED1234u;

    uint32_t next() noexcept
    {
        uint32_t x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x;
        return x;
    }

    /** The top 24 bits of the next value, scaled to [0, 1): exact in float and double. */
    double uniform() noexcept { return (double) (next() >> 8) * (1.0 / 16777216.0); }
};

} // namespace lab
