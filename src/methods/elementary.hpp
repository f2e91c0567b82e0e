#pragma once

// exp, sin and cos kernels written once, as templates over a lane type, so that
// the portable scalar code and the vector paths execute exactly the same IEEE
// operations in the same order and give the same bits. Each kernel covers a
// plain range of its argument; arguments outside it (and non-finite ones) are
// left to the caller's edge path, which uses the C library.
//
// A lane type L provides, besides + - * on values: select(mask, a, b), and
// round_to_int(x) / pow2_of(k) below, which are overloaded per lane type.
// Every operation is a single IEEE operation (the build forbids contraction
// into FMA), so every lane type rounds identically.

#include <cstdint>
#include <cstring>

namespace vexa::elementary {

// Rounding to the nearest integer by adding and subtracting 1.5 * 2^52: exact
// for |x| < 2^51, ties to even, and free of any conversion instruction.
inline constexpr double round_magic = 6755399441055744.0;

// exp: x = k ln2 + r, |r| <= ln2/2, with ln2 split into a 32-bit head (so that
// k * ln2_hi is exact for |k| < 2^21) and a tail; e^r by its Taylor series to
// degree 13 (truncation below 5e-18 relative), written 1 + (r + r^2 q(r)) so
// that the rounding of the small terms does not reach the leading 1, with q
// in Estrin's scheme to keep the dependency chain short; scaled by 2^k.
inline constexpr double log2e = 1.4426950408889634;
inline constexpr double ln2_hi = 6.93147180369123816490e-01;
inline constexpr double ln2_lo = 1.90821492927058770002e-10;
// Range of x on which the kernel is exact in its scaling: 2^k stays a normal
// number and p * 2^k neither overflows nor becomes subnormal.
inline constexpr double exp_lo = -708.0;
inline constexpr double exp_hi = 709.0;
inline constexpr double exp_taylor[14] = {
    1.0,
    1.0,
    0.5,
    0.16666666666666666,
    0.041666666666666664,
    0.008333333333333333,
    0.001388888888888889,
    0.0001984126984126984,
    2.48015873015873e-05,
    2.7557319223985893e-06,
    2.755731922398589e-07,
    2.505210838544172e-08,
    2.08767569878681e-09,
    1.6059043836821613e-10,
};

// sin and cos: y = q pi/2 + r, |r| <= pi/4 (about), with pi/2 split in three
// 33-bit parts so that q * part is exact for |q| < 2^20; then the minimax
// polynomials of the classic fdlibm kernels (error below 2^-58 on |r| <= pi/4).
inline constexpr double two_over_pi = 6.36619772367581382433e-01;
inline constexpr double pio2_1 = 1.57079632673412561417e+00;
inline constexpr double pio2_2 = 6.07710050630396597660e-11;
inline constexpr double pio2_3 = 2.02226624871116645580e-21;
inline constexpr double trig_max = 1.0e6;  // |y| beyond this goes to the edge path
inline constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                        S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                        S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
inline constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                        C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                        C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;

// Scalar lane helpers.
inline double select(bool m, double a, double b) { return m ? a : b; }

inline double round_to_int(double x) { return (x + round_magic) - round_magic; }

// An integral double |k| < 2^51 as an integer: after adding 1.5 * 2^52 the
// low mantissa bits hold k in two's complement (the vector paths do the same).
inline std::int64_t integer_bits(double k) {
    const double biased = k + round_magic;
    std::int64_t bits;
    std::memcpy(&bits, &biased, sizeof bits);
    return bits - 0x4338000000000000LL;
}

// 2^k for an integral k in [-1022, 1023].
inline double pow2_of(double k) {
    const auto bits = static_cast<std::uint64_t>(integer_bits(k) + 1023) << 52;
    double r;
    std::memcpy(&r, &bits, sizeof r);
    return r;
}

// Whether the quadrant q (an integral double) has bit 0 / bit 1 set.
inline bool quadrant_odd(double q) { return (integer_bits(q) & 1) != 0; }
inline bool quadrant_high(double q) { return (integer_bits(q) & 2) != 0; }

// e^x for exp_lo <= x <= exp_hi.
template <class L>
__attribute__((always_inline)) inline L exp_kernel(L x) {
    const L k = round_to_int(x * L(log2e));
    const L r = (x - k * L(ln2_hi)) - k * L(ln2_lo);
    const double* c = exp_taylor;
    const L r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const L b0 = (L(c[2]) + L(c[3]) * r) + (L(c[4]) + L(c[5]) * r) * r2;
    const L b1 = (L(c[6]) + L(c[7]) * r) + (L(c[8]) + L(c[9]) * r) * r2;
    const L b2 = (L(c[10]) + L(c[11]) * r) + (L(c[12]) + L(c[13]) * r) * r2;
    const L q = (b0 + b1 * r4) + b2 * r8;
    return (L(1.0) + (r + r2 * q)) * pow2_of(k);
}

// sin y and cos y for |y| <= trig_max.
template <class L>
__attribute__((always_inline)) inline void sincos_kernel(L y, L& sin_out, L& cos_out) {
    const L q = round_to_int(y * L(two_over_pi));
    const L r = ((y - q * L(pio2_1)) - q * L(pio2_2)) - q * L(pio2_3);
    const L z = r * r;
    const L sr = L(S2) + z * (L(S3) + z * (L(S4) + z * (L(S5) + z * L(S6))));
    const L s = r + (z * r) * (L(S1) + z * sr);
    const L cr = z * (L(C1) + z * (L(C2) + z * (L(C3) + z * (L(C4) + z * (L(C5) + z * L(C6))))));
    const L hz = L(0.5) * z;
    const L w = L(1.0) - hz;
    const L c = w + (((L(1.0) - w) - hz) + z * cr);
    // Quadrant q mod 4: (sin, cos) = (s, c), (c, -s), (-s, -c), (-c, s).
    const auto odd = quadrant_odd(q);
    const auto high = quadrant_high(q);
    const L sin_base = select(odd, c, s);
    const L cos_base = select(odd, s, c);
    sin_out = select(high, -sin_base, sin_base);
    cos_out = select(odd != high, -cos_base, cos_base);
}

}  // namespace vexa::elementary
