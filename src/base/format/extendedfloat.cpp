#include "extendedfloat.h"

#include <bit>
#include <cstring>

namespace kelvora {

// The 80-bit extended value, rounded to the nearest double (ties to even),
// subnormal results included.
double extendedToDouble(const std::uint8_t* bytes)
{
    std::uint64_t mantissa = 0;
    std::memcpy(&mantissa, bytes, 8);
    const unsigned signExponent = unsigned(bytes[8]) | unsigned(bytes[9]) << 8;
    const std::uint64_t sign = std::uint64_t(signExponent & 0x8000u) << 48;
    const int exponent = int(signExponent & 0x7FFFu);

    std::uint64_t bits = 0;
    if (exponent == 0x7FFF) {
        const std::uint64_t fraction = mantissa & 0x7FFFFFFFFFFFFFFFull;
        bits = sign | 0x7FF0000000000000ull;
        if (fraction != 0)
            bits |= 0x0008000000000000ull | (fraction >> 11);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // value = mantissa * 2^(e - 16383 - 63); exponent 0 is denormal (e = 1).
        int e = exponent == 0 ? 1 : exponent;
        const int shiftLeft = std::countl_zero(mantissa);
        mantissa <<= shiftLeft;
        e -= shiftLeft;
        int unbiased = e - 16383; // the exponent of the leading bit
        if (unbiased > 1023) {
            bits = sign | 0x7FF0000000000000ull;
        } else {
            const int keep = unbiased >= -1022 ? 53 : 1075 + unbiased;
            std::uint64_t kept = 0;
            if (keep == 0) {
                // Just above half the smallest subnormal rounds up; exactly half is a tie to 0.
                kept = (mantissa << 1) != 0 ? 1 : 0;
            } else if (keep > 0) {
                const int shift = 64 - keep;
                kept = mantissa >> shift;
                const std::uint64_t rest = mantissa & ((std::uint64_t(1) << shift) - 1);
                const std::uint64_t half = std::uint64_t(1) << (shift - 1);
                if (rest > half || (rest == half && (kept & 1)))
                    ++kept;
            }
            if (unbiased >= -1022) {
                if (kept == (std::uint64_t(1) << 53)) {
                    kept >>= 1;
                    ++unbiased;
                }
                if (unbiased > 1023)
                    bits = sign | 0x7FF0000000000000ull;
                else
                    bits =
                        sign | std::uint64_t(unbiased + 1023) << 52 | (kept & 0xFFFFFFFFFFFFFull);
            } else {
                // In units of the smallest subnormal; a carry into bit 52 is the smallest normal.
                bits = sign | kept;
            }
        }
    }
    double value = 0;
    std::memcpy(&value, &bits, 8);
    return value;
}

// Every double is exactly an extended value.
void doubleToExtended(double value, std::uint8_t* bytes)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    const unsigned sign = (bits >> 63) ? 0x8000u : 0u;
    const int exponent = int((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & 0xFFFFFFFFFFFFFull;
    std::uint64_t mantissa = 0;
    unsigned signExponent = sign;
    if (exponent == 0x7FF) {
        mantissa = 0x8000000000000000ull | fraction << 11;
        signExponent |= 0x7FFF;
    } else if (exponent == 0) {
        if (fraction != 0) {
            const int shiftLeft = std::countl_zero(fraction);
            mantissa = fraction << shiftLeft;
            signExponent |= unsigned(63 - shiftLeft - 1074 + 16383);
        }
    } else {
        mantissa = 0x8000000000000000ull | fraction << 11;
        signExponent |= unsigned(exponent - 1023 + 16383);
    }
    std::memcpy(bytes, &mantissa, 8);
    bytes[8] = std::uint8_t(signExponent);
    bytes[9] = std::uint8_t(signExponent >> 8);
}

} // namespace kelvora
