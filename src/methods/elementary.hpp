#pragma once

// exp, sin and cos kernels written once, as templates over a lane type, so that
// every lane type executes exactly the same IEEE operations in the same order
// and gives the same bits. Each kernel covers a plain range of its argument;
// arguments outside it (and non-finite ones) are left to the caller's edge
// path, which uses the C library.
//
// A lane type L provides, besides + - * on values: fma(a, b, c), select(mask,
// a, b), and the helpers on "biased" values below, overloaded per lane type.
//
// Where a formula has a product plus a term, the kernels take it as one fused
// multiply-add: rounded once, by IEEE's definition, so the result is the same
// on every platform and lane type (std::fma in scalar code, the instruction
// on the vector paths; the build forbids the compiler to fuse anything else).
// The kernels stay within 2 ulp.

#include <cmath>
#include <cstdint>
#include <cstring>

// Inlined into every caller, so that a caller compiled for a vector
// instruction set gets the kernel in that instruction set.
#if defined(__GNUC__)
#define VEXA_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define VEXA_ALWAYS_INLINE inline
#endif

namespace vexa::elementary {

// Rounding to the nearest integer by adding 1.5 * 2^52: for |x| < 2^51 the sum
// x + 1.5 * 2^52 (the "biased" value) is rounded to an integer, ties to even,
// and its low mantissa bits hold that integer in two's complement, so both the
// integer as a double (biased - 1.5 * 2^52) and its bits come without any
// conversion instruction.
inline constexpr double round_magic = 6755399441055744.0;
inline constexpr std::int64_t round_magic_bits = 0x4338000000000000LL;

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

inline double fma(double a, double b, double c) { return std::fma(a, b, c); }

// a * b + c, rounded once.
template <class L>
VEXA_ALWAYS_INLINE L madd(L a, L b, L c) {
    return fma(a, b, c);
}

inline std::uint64_t bits_of_biased(double biased) {
    std::uint64_t bits;
    std::memcpy(&bits, &biased, sizeof bits);
    return bits;
}

// 2^k for the integer k in [-1022, 1023] held by a biased value. (Unsigned
// arithmetic, the same bits as two's complement, is defined for any value.)
inline double pow2_of_biased(double biased) {
    const auto bits = (bits_of_biased(biased) - static_cast<std::uint64_t>(round_magic_bits) + 1023)
                      << 52;
    double r;
    std::memcpy(&r, &bits, sizeof r);
    return r;
}

// Whether the integer held by a biased value has bit 0 / bit 1 set.
inline bool odd_of_biased(double biased) { return (bits_of_biased(biased) & 1) != 0; }
inline bool high_of_biased(double biased) { return (bits_of_biased(biased) & 2) != 0; }

// c[0] z^(n-1) + ... + c[n-1] by Horner's rule, highest coefficient first.
// (Unrolled, so that a loop over the kernel's arguments has no inner loop
// and can be vectorised.)
template <class L, int n>
VEXA_ALWAYS_INLINE L horner(L z, const double (&c)[n]) {
    L acc(c[0]);
#pragma GCC unroll 16
    for (int i = 1; i < n; ++i) acc = madd(z, acc, L(c[i]));
    return acc;
}

// e^x for exp_lo <= x <= exp_hi.
template <class L>
VEXA_ALWAYS_INLINE L exp_kernel(L x) {
    const L biased = madd(x, L(log2e), L(round_magic));
    const L k = biased - L(round_magic);
    const L r = madd(-k, L(ln2_lo), madd(-k, L(ln2_hi), x));
    const double* c = exp_taylor;
    const L r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    // Estrin blocks c[j] + c[j+1] r + (c[j+2] + c[j+3] r) r^2, for j = 2, 6, 10.
    const L b0 = madd(madd(L(c[5]), r, L(c[4])), r2, madd(L(c[3]), r, L(c[2])));
    const L b1 = madd(madd(L(c[9]), r, L(c[8])), r2, madd(L(c[7]), r, L(c[6])));
    const L b2 = madd(madd(L(c[13]), r, L(c[12])), r2, madd(L(c[11]), r, L(c[10])));
    const L q = madd(b2, r8, madd(b1, r4, b0));
    return (L(1.0) + madd(r2, q, r)) * pow2_of_biased(biased);
}

// sin y and cos y for |y| <= trig_max.
template <class L>
VEXA_ALWAYS_INLINE void sincos_kernel(L y, L& sin_out, L& cos_out) {
    const L biased = madd(y, L(two_over_pi), L(round_magic));
    const L q = biased - L(round_magic);
    const L r1 = madd(-q, L(pio2_1), y);
    const L r = madd(-q, L(pio2_3), madd(-q, L(pio2_2), r1));
    const L z = r * r;
    const double sin_tail[] = {S6, S5, S4, S3, S2};
    const double cos_tail[] = {C6, C5, C4, C3, C2, C1};
    const L s = madd(z * r, madd(z, horner(z, sin_tail), L(S1)), r);
    const L cr = z * horner(z, cos_tail);
    const L hz = L(0.5) * z;
    const L w = L(1.0) - hz;
    const L c = w + madd(z, cr, (L(1.0) - w) - hz);
    // Quadrant q mod 4: (sin, cos) = (s, c), (c, -s), (-s, -c), (-c, s).
    const auto odd = odd_of_biased(biased);
    const auto high = high_of_biased(biased);
    const L sin_base = select(odd, c, s);
    const L cos_base = select(odd, s, c);
    sin_out = select(high, -sin_base, sin_base);
    cos_out = select(odd != high, -cos_base, cos_base);
}

}  // namespace vexa::elementary
