#pragma once

namespace lab
{

/** Fixed min/max selection networks for the two median widths the spectral nodes use most.

    Each network is branch-free and the loops run across bins, so the compiler keeps one bin
    per vector lane. A network returns one of its inputs, never a mixture, so the result is
    bit-for-bit the median a sort would give (inputs must not be NaN). */
namespace medians
{
constexpr int framesOf9 = 9;
constexpr int binsOf17 = 17;

/** out[k] = median of rows[0][k] .. rows[8][k] for k in [begin, end). */
void medianOf9Rows (const float* const* rows, float* out, int begin, int end) noexcept;

/** out[k] = median of padded[k] .. padded[k + 16] for k in [begin, end). */
void medianOf17Window (const float* padded, float* out, int begin, int end) noexcept;
}

} // namespace lab
