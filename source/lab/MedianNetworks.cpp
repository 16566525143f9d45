/*
 * Implements the two median selection networks declared in the header. Each function walks the
 * bins from begin to end and, for each bin, loads every input into locals. It then runs a fixed
 * sequence of compare-exchanges and stores the single value left at the middle position. The loop
 * has no data-dependent branch, and each bin is independent of its neighbours. Callers can
 * therefore split a frame into bin ranges and run them in any order.
 */
#include "MedianNetworks.h"

namespace lab::medians
{

namespace
{
// Written as compares rather than std::min/max so each maps onto one minps/maxps.
inline float lower (float a, float b) noexcept
{
    // On a tie this returns a; with NaN-free inputs, either choice gives the same value.
    return b < a ? b : a;
}
inline float upper (float a, float b) noexcept
{
    return a < b ? b : a;
}

// Leaves a <= b. Both lower and upper read the original pair before b is overwritten, so lo must
// be taken first.
inline void order (float& a, float& b) noexcept
{
    const float lo = lower (a, b);
    b = upper (a, b);
    a = lo;
}
}

// The networks below are Batcher's odd-even merge sort cut down to the wires that reach the
// middle output; comparators whose other half is never read became a single min or max. Both
// were checked on every 0/1 input (the 0-1 principle makes that a proof for all inputs).

void medianOf9Rows (const float* const* rows, float* out, int begin, int end) noexcept
{
    // The row pointers are read once outside the loop. As far as the compiler knows, out could
    // alias the row array, so reading rows[i] inside the loop would force a reload after every
    // store.
    const float* r0 = rows[0];
    const float* r1 = rows[1];
    const float* r2 = rows[2];
    const float* r3 = rows[3];
    const float* r4 = rows[4];
    const float* r5 = rows[5];
    const float* r6 = rows[6];
    const float* r7 = rows[7];
    const float* r8 = rows[8];

    // Each k touches only column k of the nine rows and out[k], so any split of [begin, end) gives
    // the same result.
    for (int k = begin; k < end; ++k)
    {
        float v0 = r0[k], v1 = r1[k], v2 = r2[k], v3 = r3[k], v4 = r4[k];
        float v5 = r5[k], v6 = r6[k], v7 = r7[k], v8 = r8[k];

        order (v0, v1);
        order (v2, v3);
        order (v4, v5);
        order (v6, v7);
        order (v0, v2);
        order (v1, v3);
        order (v4, v6);
        order (v5, v7);
        order (v1, v2);
        order (v5, v6);
        order (v0, v4);
        order (v1, v5);
        order (v2, v6);
        // v7 is not read again after this point, so only the smaller side of this comparator is
        // kept.
        v3 = lower (v3, v7);
        order (v2, v4);
        order (v3, v5);
        v2 = upper (v1, v2);
        order (v3, v4);
        v5 = lower (v5, v6);
        // The ninth input first meets the network here, against v0, which by now is the minimum of
        // the first eight. For inputs 5, 1, 9, 3, 7, 2, 8, 4, 6 the result is 5.
        v8 = upper (v0, v8);
        v4 = lower (v4, v8);
        v4 = upper (v2, v4);
        v3 = lower (v3, v5);
        // The larger of v3 and v4 is the fifth smallest of the nine values, which is the median.
        v4 = upper (v3, v4);

        out[k] = v4;
    }
}

// The window starts at padded + k, so padded must hold end + 16 readable floats.
void medianOf17Window (const float* padded, float* out, int begin, int end) noexcept
{
    for (int k = begin; k < end; ++k)
    {
        const float* w = padded + k;
        float v0 = w[0], v1 = w[1], v2 = w[2], v3 = w[3], v4 = w[4], v5 = w[5];
        float v6 = w[6], v7 = w[7], v8 = w[8], v9 = w[9], v10 = w[10], v11 = w[11];
        float v12 = w[12], v13 = w[13], v14 = w[14], v15 = w[15], v16 = w[16];

        // The first sixteen values go through the pruned merge sort. v16 stays out until v0 has
        // become the minimum of those sixteen.
        order (v0, v1);
        order (v2, v3);
        order (v4, v5);
        order (v6, v7);
        order (v8, v9);
        order (v10, v11);
        order (v12, v13);
        order (v14, v15);
        order (v0, v2);
        order (v1, v3);
        order (v4, v6);
        order (v5, v7);
        order (v8, v10);
        order (v9, v11);
        order (v12, v14);
        order (v13, v15);
        order (v1, v2);
        order (v5, v6);
        order (v9, v10);
        order (v13, v14);
        order (v0, v4);
        order (v1, v5);
        order (v2, v6);
        order (v3, v7);
        order (v8, v12);
        order (v9, v13);
        order (v10, v14);
        order (v11, v15);
        order (v2, v4);
        order (v3, v5);
        order (v10, v12);
        order (v11, v13);
        order (v1, v2);
        order (v3, v4);
        order (v5, v6);
        order (v9, v10);
        order (v11, v12);
        order (v13, v14);
        order (v0, v8);
        v9 = upper (v1, v9);
        order (v2, v10);
        order (v3, v11);
        order (v4, v12);
        order (v5, v13);
        v6 = lower (v6, v14);
        v7 = lower (v7, v15);
        order (v4, v8);
        order (v5, v9);
        order (v6, v10);
        order (v7, v11);
        v4 = upper (v2, v4);
        order (v3, v5);
        order (v6, v8);
        order (v7, v9);
        order (v10, v12);
        v11 = lower (v11, v13);
        v4 = upper (v3, v4);
        order (v5, v6);
        order (v7, v8);
        order (v9, v10);
        v11 = lower (v11, v12);
        v16 = upper (v0, v16);
        v8 = lower (v8, v16);
        v8 = upper (v4, v8);
        v9 = upper (v5, v9);
        v6 = lower (v6, v10);
        v7 = lower (v7, v11);
        v8 = upper (v6, v8);
        v7 = lower (v7, v9);
        v8 = upper (v7, v8);

        // v8 now holds the ninth smallest of the seventeen values.
        out[k] = v8;
    }
}

} // namespace lab::medians
