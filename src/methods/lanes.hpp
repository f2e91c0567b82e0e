#pragma once

// Lane types for the vector paths, on GCC's generic vector extensions: W doubles
// that are added, multiplied and compared lane by lane with the same IEEE
// operations as the scalar code. The kernels are templates over the lane type;
// a function carrying __attribute__((target(...))) instantiates them, so the
// compiler lowers the generic vectors to that instruction set, and a run-time
// check picks the function. Nothing here needs the instruction set at compile
// time, so the build stays portable.

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "methods/elementary.hpp"

// Every lane helper is forced inline: inlined into a function with a target
// attribute it is compiled for that instruction set; an out-of-line copy would
// be compiled for the baseline and pass vectors through memory.
#define VEXA_LANE_INLINE __attribute__((always_inline)) inline

namespace vexa::lanes {

// Instruction sets with a vector path.
enum class Isa { portable, avx2, avx512 };

// The best instruction set of the running processor.
inline Isa best_isa() {
    if (__builtin_cpu_supports("avx512f")) return Isa::avx512;
    if (__builtin_cpu_supports("avx2")) return Isa::avx2;
    return Isa::portable;
}

template <int W>
struct Raw {
    typedef double D __attribute__((vector_size(8 * W)));
    typedef std::int64_t I __attribute__((vector_size(8 * W)));
};

template <int W>
struct Mask {
    typename Raw<W>::I m;  // every bit set in a true lane, clear in a false one
};

template <int W>
struct Vec {
    using D = typename Raw<W>::D;
    using I = typename Raw<W>::I;
    static constexpr int width = W;
    D v;

    Vec() = default;
    VEXA_LANE_INLINE Vec(double x) : v(D{} + x) {}  // broadcast
    VEXA_LANE_INLINE explicit Vec(D d) : v(d) {}

    VEXA_LANE_INLINE static Vec load(const double* p) {
        Vec r;
        std::memcpy(&r.v, p, sizeof r.v);
        return r;
    }
    VEXA_LANE_INLINE void store(double* p) const { std::memcpy(p, &v, sizeof v); }
    VEXA_LANE_INLINE double operator[](int i) const { return v[i]; }
    VEXA_LANE_INLINE void set(int i, double x) { v[i] = x; }

    VEXA_LANE_INLINE friend Vec operator+(Vec a, Vec b) { return Vec(a.v + b.v); }
    VEXA_LANE_INLINE friend Vec operator-(Vec a, Vec b) { return Vec(a.v - b.v); }
    VEXA_LANE_INLINE friend Vec operator*(Vec a, Vec b) { return Vec(a.v * b.v); }
    VEXA_LANE_INLINE friend Vec operator/(Vec a, Vec b) { return Vec(a.v / b.v); }
    VEXA_LANE_INLINE friend Vec operator-(Vec a) { return Vec(-a.v); }
    VEXA_LANE_INLINE friend Mask<W> operator<(Vec a, Vec b) { return {a.v < b.v}; }
    VEXA_LANE_INLINE friend Mask<W> operator<=(Vec a, Vec b) { return {a.v <= b.v}; }
    VEXA_LANE_INLINE friend Mask<W> operator>=(Vec a, Vec b) { return {a.v >= b.v}; }
    VEXA_LANE_INLINE friend Mask<W> operator==(Vec a, Vec b) { return {a.v == b.v}; }
    VEXA_LANE_INLINE friend Mask<W> operator!=(Vec a, Vec b) { return {a.v != b.v}; }
};

template <int W>
VEXA_LANE_INLINE Mask<W> operator&(Mask<W> a, Mask<W> b) { return {a.m & b.m}; }
template <int W>
VEXA_LANE_INLINE Mask<W> operator|(Mask<W> a, Mask<W> b) { return {a.m | b.m}; }
template <int W>
VEXA_LANE_INLINE Mask<W> operator!=(Mask<W> a, Mask<W> b) { return {a.m ^ b.m}; }

// Whether any lane of a mask is true, with the instruction set's own test.
__attribute__((target("avx512f"))) inline bool any(Mask<8> a) {
    const auto m = reinterpret_cast<__m512i>(a.m);
    return _mm512_test_epi64_mask(m, m) != 0;
}

__attribute__((target("avx2"))) inline bool any(Mask<4> a) {
    const auto m = reinterpret_cast<__m256i>(a.m);
    return _mm256_testz_si256(m, m) == 0;
}

template <int W>
VEXA_LANE_INLINE bool lane(Mask<W> a, int i) { return a.m[i] != 0; }

template <int W>
VEXA_LANE_INLINE Vec<W> select(Mask<W> m, Vec<W> a, Vec<W> b) { return Vec<W>(m.m ? a.v : b.v); }

template <int W>
VEXA_LANE_INLINE Mask<W> is_nan(Vec<W> a) { return a != a; }

template <int W>
VEXA_LANE_INLINE Vec<W> abs(Vec<W> a) {
    using I = typename Raw<W>::I;
    using D = typename Raw<W>::D;
    return Vec<W>(reinterpret_cast<D>(reinterpret_cast<I>(a.v) & (I{} + INT64_MAX)));
}

// Integral doubles recovered exactly from their sum with 1.5 * 2^52, whose low
// mantissa bits then hold the integer in two's complement.
template <int W>
VEXA_LANE_INLINE typename Raw<W>::I integer_bits(Vec<W> k) {
    using I = typename Raw<W>::I;
    const Vec<W> biased = k + Vec<W>(elementary::round_magic);
    return reinterpret_cast<I>(biased.v) - (I{} + 0x4338000000000000LL);
}

template <int W>
VEXA_LANE_INLINE Vec<W> round_to_int(Vec<W> x) {
    return (x + Vec<W>(elementary::round_magic)) - Vec<W>(elementary::round_magic);
}

template <int W>
VEXA_LANE_INLINE Vec<W> pow2_of(Vec<W> k) {
    using D = typename Raw<W>::D;
    return Vec<W>(reinterpret_cast<D>((integer_bits(k) + 1023) << 52));
}

template <int W>
VEXA_LANE_INLINE Mask<W> quadrant_odd(Vec<W> q) { return {(integer_bits(q) & 1) != 0}; }

template <int W>
VEXA_LANE_INLINE Mask<W> quadrant_high(Vec<W> q) { return {(integer_bits(q) & 2) != 0}; }

// Lane i gets base[index[i]].
__attribute__((target("avx512f"))) inline Vec<8> gather(const double* base,
                                                                  Raw<8>::I index) {
    return Vec<8>(reinterpret_cast<Raw<8>::D>(
        _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xff, reinterpret_cast<__m512i>(index), base,
                                 8)));
}

__attribute__((target("avx2"))) inline Vec<4> gather(const double* base,
                                                               Raw<4>::I index) {
    return Vec<4>(reinterpret_cast<Raw<4>::D>(
        _mm256_mask_i64gather_pd(_mm256_setzero_pd(), base, reinterpret_cast<__m256i>(index),
                                 _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8)));
}

}  // namespace vexa::lanes
