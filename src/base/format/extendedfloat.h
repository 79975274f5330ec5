#pragma once

#include <cstdint>

namespace kelvora {

// The 80-bit extended floats of base files: ten bytes, a 64-bit mantissa
// with its integer bit, a 15-bit exponent biased by 16383 and the sign.

// The extended value at `bytes`, rounded to the nearest double (ties to
// even), subnormal results included.
double extendedToDouble(const std::uint8_t* bytes);

// Writes `value` to `bytes` exactly: every double is an extended value.
void doubleToExtended(double value, std::uint8_t* bytes);

} // namespace kelvora
