#pragma once

// The lane types that the methods' core loops are written over. A kernel
// takes W times at once, one time per lane, and is written once as a
// template over its lane type V: V::width lanes of doubles with + - * /,
// comparisons giving a Mask<W>, select, fma and the few helpers below. The
// portable code is the instantiation on Vec<1>, one plain double; the vector
// paths (x86/lanes.hpp) instantiate the same template on Vec<4> and Vec<8>.
// Every lane type runs the same IEEE operations in the same order, so every
// path gives the same bits by construction.
//
// A kernel never branches per lane on its common path: it computes every
// lane, then sends the rare lane that needs a special case (Annex G
// recovery, an exponent outside the kernels' range) to the scalar function,
// which is the one-lane code of the same operations (complex_lanes.hpp).

#include <cmath>
#include <cstdint>
#include <cstring>

#include "methods/elementary.hpp"

namespace vexa::lanes {

// The raw storage of a lane type: D holds the doubles, I one 64-bit integer
// per lane (indices into the values, masks).
template <int W>
struct Raw;

template <int W>
struct Vec;

template <int W>
struct Mask;

// One lane: a double and a bool, with the operations of the wide types.
template <>
struct Raw<1> {
    using D = double;
    // An index per lane, with the arithmetic the kernels do on one.
    struct I {
        std::int64_t v = 0;
        std::int64_t& operator[](int) { return v; }
        std::int64_t operator[](int) const { return v; }
        I operator+(std::int64_t k) const { return {v + k}; }
        I& operator+=(std::int64_t k) {
            v += k;
            return *this;
        }
    };
};

template <>
struct Mask<1> {
    bool m;
};

template <>
struct Vec<1> {
    using D = double;
    static constexpr int width = 1;
    double v;
    Vec() = default;
    Vec(double x) : v(x) {}
    static Vec load(const double* p) { return {*p}; }
    void store(double* p) const { *p = v; }
    double operator[](int) const { return v; }
    void set(int, double x) { v = x; }
};

inline Vec<1> operator+(Vec<1> a, Vec<1> b) { return a.v + b.v; }
inline Vec<1> operator-(Vec<1> a, Vec<1> b) { return a.v - b.v; }
inline Vec<1> operator*(Vec<1> a, Vec<1> b) { return a.v * b.v; }
inline Vec<1> operator/(Vec<1> a, Vec<1> b) { return a.v / b.v; }
inline Vec<1> operator-(Vec<1> a) { return -a.v; }
inline Mask<1> operator<=(Vec<1> a, Vec<1> b) { return {a.v <= b.v}; }
inline Mask<1> operator>=(Vec<1> a, Vec<1> b) { return {a.v >= b.v}; }
inline Mask<1> operator!=(Vec<1> a, Vec<1> b) { return {a.v != b.v}; }
// (Both sides are always evaluated, as in the lanes: no branch.)
inline Mask<1> operator&(Mask<1> a, Mask<1> b) { return {static_cast<bool>(a.m & b.m)}; }
inline Mask<1> operator|(Mask<1> a, Mask<1> b) { return {static_cast<bool>(a.m | b.m)}; }
inline Mask<1> operator!=(Mask<1> a, Mask<1> b) { return {a.m != b.m}; }
inline Mask<1> operator~(Mask<1> a) { return {!a.m}; }
inline Vec<1> select(Mask<1> m, Vec<1> a, Vec<1> b) { return m.m ? a : b; }
inline Mask<1> is_nan(Vec<1> a) { return {std::isnan(a.v)}; }
inline Vec<1> abs(Vec<1> a) { return std::fabs(a.v); }
inline Vec<1> fma(Vec<1> a, Vec<1> b, Vec<1> c) { return std::fma(a.v, b.v, c.v); }
inline bool any(Mask<1> a) { return a.m; }
inline bool lane_set(Mask<1> a, int) { return a.m; }
inline bool all_le(Vec<1> a, Vec<1> b) { return a.v <= b.v; }
inline bool any_both_nan(Vec<1> a, Vec<1> b) { return std::isnan(a.v) && std::isnan(b.v); }
inline Vec<1> max_magnitude(Vec<1> c, Vec<1> d) {
    const double ac = std::fabs(c.v), ad = std::fabs(d.v);
    return ac >= ad ? ac : ad;
}
inline Vec<1> gather(const double* base, Raw<1>::I index) { return base[index.v]; }

// The helpers of elementary.hpp on biased values.
inline Vec<1> pow2_of_biased(Vec<1> biased) { return elementary::pow2_of_biased(biased.v); }
// (Bit 0 or 1 moved to the sign and tested by a comparison, which a compiler
// vectorises, where a bit tested as a truth value is not.)
inline Mask<1> odd_of_biased(Vec<1> b) {
    return {static_cast<std::int64_t>(elementary::bits_of_biased(b.v) << 63) < 0};
}
inline Mask<1> high_of_biased(Vec<1> b) {
    return {static_cast<std::int64_t>(elementary::bits_of_biased(b.v) << 62) < 0};
}

inline std::int64_t exponent_field(double x) {
    std::int64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits & 0x7ff0000000000000LL;
}

// Whether x is normal with binary exponent in [lo, hi] (lo >= -1022,
// hi <= 1023): so neither zero, subnormal, infinite nor NaN.
inline Mask<1> exponent_within(Vec<1> x, int lo, int hi) {
    const std::int64_t field = exponent_field(x.v);
    return {field >= (std::int64_t{lo + 1023} << 52) && field <= (std::int64_t{hi + 1023} << 52)};
}

// For m >= 0 with exponent e in [-1022, 1022], 2^-e (meaningless otherwise):
// with b the biased exponent, 2^-e has the field 2046 - b.
inline Vec<1> inverse_pow2_of_exponent(Vec<1> m) {
    const std::int64_t bits = (2046LL << 52) - exponent_field(m.v);
    double r;
    std::memcpy(&r, &bits, sizeof r);
    return r;
}

}  // namespace vexa::lanes

// For kernels over lane types: inlined into the function that instantiates
// them, so that an instantiation inside a function compiled for a vector
// instruction set is compiled for it too.
#define VEXA_LANE_KERNEL VEXA_ALWAYS_INLINE

// The wide lane types, where the build has them: declared before any kernel,
// so that the kernels' calls of the lane helpers see every overload.
#ifdef VEXA_VECTOR_PATHS
#include "methods/x86/lanes.hpp"
#endif
