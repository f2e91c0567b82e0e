#pragma once

// The lane types of the x86-64 vector paths, on the generic vector extensions
// of GCC and clang: W doubles that are added, multiplied and compared lane by
// lane with the same IEEE operations as the one-lane type of methods/lanes.hpp,
// so every instantiation of a kernel gives the same bits.
//
// Each width is tied to one instruction set (8 lanes: AVX-512F/DQ, 4 lanes:
// AVX2 with FMA) and every operation on it carries that target attribute, so
// the compiler emits that instruction set for it whatever the build flags are.
// The kernels are instantiated on them only inside functions with the same
// target attribute (x86/paths.hpp), which a run-time check picks.

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "methods/elementary.hpp"
#include "methods/lanes.hpp"

namespace vexa::lanes {

template <int W>
struct WideRaw {
    typedef double D __attribute__((vector_size(8 * W)));
    typedef std::int64_t I __attribute__((vector_size(8 * W)));
    typedef std::uint64_t U __attribute__((vector_size(8 * W)));
};

template <>
struct Raw<4> : WideRaw<4> {};
template <>
struct Raw<8> : WideRaw<8> {};

// Defines Vec<W>, Mask<W> and their operations for one width and target.
#define VEXA_DEFINE_LANES(W, TARGET)                                                               \
    template <>                                                                                    \
    struct Mask<W> {                                                                               \
        Raw<W>::I m; /* all bits set in a true lane, clear in a false one */                       \
    };                                                                                             \
    template <>                                                                                    \
    struct Vec<W> {                                                                                \
        using D = Raw<W>::D;                                                                       \
        using I = Raw<W>::I;                                                                       \
        static constexpr int width = W;                                                            \
        D v;                                                                                       \
        Vec() = default;                                                                           \
        TARGET Vec(double x) : v(x - D{}) {} /* broadcast: x - (+0) is x, a -0 included */         \
        TARGET explicit Vec(D d) : v(d) {}                                                         \
        TARGET static Vec load(const double* p) {                                                  \
            Vec r;                                                                                 \
            std::memcpy(&r.v, p, sizeof r.v);                                                      \
            return r;                                                                              \
        }                                                                                          \
        TARGET void store(double* p) const { std::memcpy(p, &v, sizeof v); }                       \
        TARGET double operator[](int i) const { return v[i]; }                                     \
        TARGET void set(int i, double x) { v[i] = x; }                                             \
    };                                                                                             \
    TARGET inline Vec<W> operator+(Vec<W> a, Vec<W> b) { return Vec<W>(a.v + b.v); }               \
    TARGET inline Vec<W> operator-(Vec<W> a, Vec<W> b) { return Vec<W>(a.v - b.v); }               \
    TARGET inline Vec<W> operator*(Vec<W> a, Vec<W> b) { return Vec<W>(a.v * b.v); }               \
    TARGET inline Vec<W> operator/(Vec<W> a, Vec<W> b) { return Vec<W>(a.v / b.v); }               \
    TARGET inline Vec<W> operator-(Vec<W> a) { return Vec<W>(-a.v); }                              \
    TARGET inline Mask<W> operator<=(Vec<W> a, Vec<W> b) { return {a.v <= b.v}; }                  \
    TARGET inline Mask<W> operator>=(Vec<W> a, Vec<W> b) { return {a.v >= b.v}; }                  \
    TARGET inline Mask<W> operator!=(Vec<W> a, Vec<W> b) { return {a.v != b.v}; }                  \
    TARGET inline Mask<W> operator&(Mask<W> a, Mask<W> b) { return {a.m & b.m}; }                  \
    TARGET inline Mask<W> operator|(Mask<W> a, Mask<W> b) { return {a.m | b.m}; }                  \
    TARGET inline Mask<W> operator!=(Mask<W> a, Mask<W> b) { return {a.m ^ b.m}; }                 \
    TARGET inline Mask<W> operator~(Mask<W> a) { return {~a.m}; }                                  \
    TARGET inline Vec<W> select(Mask<W> m, Vec<W> a, Vec<W> b) { return Vec<W>(m.m ? a.v : b.v); } \
    TARGET inline bool lane_set(Mask<W> a, int j) { return a.m[j] != 0; }                          \
    TARGET inline Mask<W> is_nan(Vec<W> a) { return a != a; }                                      \
    TARGET inline Vec<W> abs(Vec<W> a) {                                                           \
        return Vec<W>(reinterpret_cast<Raw<W>::D>(reinterpret_cast<Raw<W>::I>(a.v) &               \
                                                  (Raw<W>::I{} + INT64_MAX)));                     \
    }                                                                                              \
    /* The helpers of elementary.hpp on biased values (x + 1.5 * 2^52). */                         \
    /* (In unsigned lanes: every lane is computed, and one whose argument is */                    \
    /* outside the kernel's range, recomputed later by the scalar code, */                         \
    /* would overflow a signed one.) */                                                            \
    TARGET inline Vec<W> pow2_of_biased(Vec<W> biased) {                                           \
        const Raw<W>::U k = reinterpret_cast<Raw<W>::U>(biased.v) -                                \
                            static_cast<std::uint64_t>(elementary::round_magic_bits);              \
        return Vec<W>(reinterpret_cast<Raw<W>::D>((k + 1023) << 52));                              \
    }                                                                                              \
    TARGET inline Mask<W> odd_of_biased(Vec<W> b) {                                                \
        return {(reinterpret_cast<Raw<W>::I>(b.v) & 1) != 0};                                      \
    }                                                                                              \
    TARGET inline Mask<W> high_of_biased(Vec<W> b) {                                               \
        return {(reinterpret_cast<Raw<W>::I>(b.v) & 2) != 0};                                      \
    }                                                                                              \
    /* Whether x is normal with binary exponent in [lo, hi] (lo >= -1022, */                       \
    /* hi <= 1023): so neither zero, subnormal, infinite nor NaN. */                               \
    TARGET inline Mask<W> exponent_within(Vec<W> x, int lo, int hi) {                              \
        const Raw<W>::I field = reinterpret_cast<Raw<W>::I>(x.v) & 0x7ff0000000000000LL;           \
        return Mask<W>{field >= (std::int64_t{lo + 1023} << 52)} &                                 \
               Mask<W>{field <= (std::int64_t{hi + 1023} << 52)};                                  \
    }                                                                                              \
    /* For m >= 0 with exponent e in [-1022, 1022], 2^-e (meaningless in the */                    \
    /* other lanes). (The exponent field is worked on in place: with b the */                      \
    /* biased exponent, 2^-e has the field 2046 - b.) */                                           \
    TARGET inline Vec<W> inverse_pow2_of_exponent(Vec<W> m) {                                      \
        const Raw<W>::I field = reinterpret_cast<Raw<W>::I>(m.v) & 0x7ff0000000000000LL;           \
        return Vec<W>(reinterpret_cast<Raw<W>::D>((2046LL << 52) - field));                        \
    }

// (FMA is named with AVX-512 too, which every processor with AVX-512 has and
// widest_lanes checks, so that the scalar helpers compiled for FMA inline into
// 8-lane kernels: GCC inlines only into a target that has all of the callee's
// features.)
#define VEXA_AVX512 __attribute__((target("avx512f,avx512dq,fma")))
#define VEXA_AVX2 __attribute__((target("avx2,fma")))

VEXA_DEFINE_LANES(8, VEXA_AVX512)
VEXA_DEFINE_LANES(4, VEXA_AVX2)

// Whether any lane of a mask is true.
VEXA_AVX512 inline bool any(Mask<8> a) {
    const auto m = reinterpret_cast<__m512i>(a.m);
    return _mm512_test_epi64_mask(m, m) != 0;
}

VEXA_AVX2 inline bool any(Mask<4> a) {
    const auto m = reinterpret_cast<__m256i>(a.m);
    return _mm256_testz_si256(m, m) == 0;
}

// Whether a <= b in every lane (false in a lane where either is NaN), and
// whether some lane has both a and b NaN: the checks of a common path, read
// straight from the comparison without forming a lane mask.
VEXA_AVX512 inline bool all_le(Vec<8> a, Vec<8> b) {
    return _mm512_cmp_pd_mask(reinterpret_cast<__m512d>(a.v), reinterpret_cast<__m512d>(b.v),
                              _CMP_LE_OQ) == 0xff;
}

VEXA_AVX2 inline bool all_le(Vec<4> a, Vec<4> b) {
    return _mm256_movemask_pd(_mm256_cmp_pd(reinterpret_cast<__m256d>(a.v),
                                            reinterpret_cast<__m256d>(b.v), _CMP_LE_OQ)) == 0xf;
}

VEXA_AVX512 inline bool any_both_nan(Vec<8> a, Vec<8> b) {
    const auto x = reinterpret_cast<__m512d>(a.v), y = reinterpret_cast<__m512d>(b.v);
    return (_mm512_cmp_pd_mask(x, x, _CMP_UNORD_Q) & _mm512_cmp_pd_mask(y, y, _CMP_UNORD_Q)) != 0;
}

VEXA_AVX2 inline bool any_both_nan(Vec<4> a, Vec<4> b) {
    const auto x = reinterpret_cast<__m256d>(a.v), y = reinterpret_cast<__m256d>(b.v);
    return _mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(x, x, _CMP_UNORD_Q),
                                            _mm256_cmp_pd(y, y, _CMP_UNORD_Q))) != 0;
}

// a * b + c rounded once, as std::fma does it in the scalar code.
VEXA_AVX512 inline Vec<8> fma(Vec<8> a, Vec<8> b, Vec<8> c) {
    return Vec<8>(reinterpret_cast<Raw<8>::D>(_mm512_fmadd_pd(reinterpret_cast<__m512d>(a.v),
                                                              reinterpret_cast<__m512d>(b.v),
                                                              reinterpret_cast<__m512d>(c.v))));
}

VEXA_AVX2 inline Vec<4> fma(Vec<4> a, Vec<4> b, Vec<4> c) {
    return Vec<4>(reinterpret_cast<Raw<4>::D>(_mm256_fmadd_pd(reinterpret_cast<__m256d>(a.v),
                                                              reinterpret_cast<__m256d>(b.v),
                                                              reinterpret_cast<__m256d>(c.v))));
}

// The larger of |c| and |d| lane by lane, as the scalar code picks it
// (|c| >= |d| ? |c| : |d|). (Where either is NaN, the lane's value does not
// matter: the divisor's scaled parts, its squared magnitude and so both parts
// of the quotient come out NaN, and the callers send such lanes to the scalar
// function.)
VEXA_AVX512 inline Vec<8> max_magnitude(Vec<8> c, Vec<8> d) {
    return select(abs(c) >= abs(d), abs(c), abs(d));
}

VEXA_AVX2 inline Vec<4> max_magnitude(Vec<4> c, Vec<4> d) {
    return select(abs(c) >= abs(d), abs(c), abs(d));
}

// Lane i gets base[index[i]].
VEXA_AVX512 inline Vec<8> gather(const double* base, Raw<8>::I index) {
    return Vec<8>(reinterpret_cast<Raw<8>::D>(_mm512_mask_i64gather_pd(
        _mm512_setzero_pd(), 0xff, reinterpret_cast<__m512i>(index), base, 8)));
}

VEXA_AVX2 inline Vec<4> gather(const double* base, Raw<4>::I index) {
    return Vec<4>(reinterpret_cast<Raw<4>::D>(
        _mm256_mask_i64gather_pd(_mm256_setzero_pd(), base, reinterpret_cast<__m256i>(index),
                                 _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8)));
}

}  // namespace vexa::lanes
