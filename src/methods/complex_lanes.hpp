#pragma once

// The complex operations of complex_ops.hpp on lane types: W complex numbers
// held as a vector of real parts and a vector of imaginary parts. Each lane
// runs the same IEEE operations as the scalar function; a lane that needs a
// special case (Annex G recovery, a divisor outside the fast scaling range)
// is recomputed by the scalar function itself, so the bits always agree.

#include "methods/complex_ops.hpp"
#include "methods/lanes.hpp"

namespace vexa::lanes {

template <class V>
struct CVec {
    V re, im;
};

template <class V>
VEXA_LANE_KERNEL CVec<V> load_complex(const double* re, const double* im) {
    return {V::load(re), V::load(im)};
}

// W complex numbers stored as (re, im) pairs from p on.
template <class V>
VEXA_LANE_KERNEL CVec<V> load_pairs(const double* p) {
    const V lo = V::load(p), hi = V::load(p + V::width);
    return {even_lanes(lo, hi), odd_lanes(lo, hi)};
}

template <class V>
VEXA_LANE_KERNEL void store_complex(CVec<V> z, double* re, double* im) {
    z.re.store(re);
    z.im.store(im);
}

template <class V>
VEXA_LANE_KERNEL CVec<V> cadd(CVec<V> z, CVec<V> w) {
    return {z.re + w.re, z.im + w.im};
}

template <class V>
VEXA_LANE_KERNEL CVec<V> csub(CVec<V> z, CVec<V> w) {
    return {z.re - w.re, z.im - w.im};
}

template <class V>
VEXA_LANE_KERNEL CVec<V> cneg(CVec<V> z) {
    return {-z.re, -z.im};
}

template <int W>
VEXA_LANE_KERNEL CVec<Vec<W / 2>> low_half(CVec<Vec<W>> z) {
    return {low_half(z.re), low_half(z.im)};
}

template <int W>
VEXA_LANE_KERNEL CVec<Vec<2 * W>> widen(CVec<Vec<W>> z) {
    return {widen(z.re), widen(z.im)};
}

// Each operation below computes every lane by the plain formula, then sends
// the lanes that need a special case to the scalar functions. Lanes outside
// live are never sent: their results are meant to be discarded.

// Lane j of r recomputed as op(operands at lane j, j) wherever redo holds.
// The operands come by value and go to memory only inside the rare branch, so
// the common path keeps everything in registers. op is compiled without the
// vector target (a lambda does not inherit it), so it takes and captures only
// scalars: a lane type crossing into it would be passed by another convention.
template <class V, class Op, class... Operands>
VEXA_LANE_KERNEL void redo_lanes(CVec<V>& r, Mask<V::width> redo, Op op, Operands... operands) {
    if (__builtin_expect(!any(redo), 1)) return;
    constexpr int W = V::width;
    constexpr int K = sizeof...(Operands);
    double in[2 * K][W];
    int k = 0;
    ((operands.re.store(in[k++]), operands.im.store(in[k++])), ...);
    double out_re[W], out_im[W];
    r.re.store(out_re);
    r.im.store(out_im);
    std::int64_t flag[W];
    std::memcpy(flag, &redo.m, sizeof flag);
    for (int j = 0; j < W; ++j) {
        if (flag[j] == 0) continue;
        Complex args[K];
        for (int i = 0; i < K; ++i) args[i] = {in[2 * i][j], in[2 * i + 1][j]};
        const Complex s = op(args, j);
        out_re[j] = s.real();
        out_im[j] = s.imag();
    }
    r.re = V::load(out_re);
    r.im = V::load(out_im);
}

template <class V>
VEXA_LANE_KERNEL Mask<V::width> all_lanes() {
    return ~(V(0.0) != V(0.0));
}

// The plain formula of the product alone, for callers that check its result
// themselves (a NaN in both parts is where the scalar product may differ).
template <class V>
VEXA_LANE_KERNEL CVec<V> cmul_plain(CVec<V> z, CVec<V> w) {
    return {z.re * w.re - z.im * w.im, z.re * w.im + z.im * w.re};
}

template <class V>
VEXA_LANE_KERNEL CVec<V> cmul(CVec<V> z, CVec<V> w, Mask<V::width> live = all_lanes<V>()) {
    CVec<V> r = cmul_plain(z, w);
    redo_lanes(r, is_nan(r.re) & is_nan(r.im) & live,
               [](const Complex* x, int) { return vexa::cmul(x[0], x[1]); }, z, w);
    return r;
}

// The fast path of the scalar quotient a + bi over c + di, and the lanes
// where the scalar function would give something else: a divisor outside the
// scaling range, or both parts NaN. A NaN in c or d (where the scalar
// function goes straight to its general path) makes the denominator and so
// both parts NaN. The divisions set the pace here: everything else is meant
// to fit in their shadow.
template <class V>
VEXA_LANE_KERNEL CVec<V> cdiv_plain(V a, V b, V c, V d, Mask<V::width>& special) {
    const V m = max_magnitude(c, d);
    const V scale = inverse_pow2_of_exponent(m);
    const V cs = c * scale, ds = d * scale;
    const V denom = cs * cs + ds * ds;
    CVec<V> r{((a * cs + b * ds) / denom) * scale, ((b * cs - a * ds) / denom) * scale};
    special = ~scalable_exponent(m) | (is_nan(r.re) & is_nan(r.im));
    return r;
}

template <class V>
VEXA_LANE_KERNEL CVec<V> cdiv(CVec<V> z, CVec<V> w, Mask<V::width> live = all_lanes<V>()) {
    Mask<V::width> special;
    CVec<V> r = cdiv_plain(z.re, z.im, w.re, w.im, special);
    redo_lanes(
        r, special & live, [](const Complex* x, int) { return vexa::cdiv(x[0], x[1]); }, z, w);
    return r;
}

// Lanes of the quotient-difference step below recomputed by the scalar
// functions.
template <class V>
VEXA_LANE_KERNEL void redo_cmul_cdiv(CVec<V>& r, Mask<V::width> redo, CVec<V> x, CVec<V> y,
                                     CVec<V> z) {
    redo_lanes(r, redo,
               [](const Complex* v, int) { return vexa::cdiv(vexa::cmul(v[0], v[1]), v[2]); }, x, y,
               z);
}

// The quotient-difference step x y / z, with one check for both operations:
// a product NaN in both parts (which may need Annex G recovery) makes the
// quotient NaN in both parts too, so every lane that needs a special case is
// caught by the quotient's check and recomputed whole.
template <class V>
VEXA_LANE_KERNEL CVec<V> cmul_cdiv(CVec<V> x, CVec<V> y, CVec<V> z,
                                   Mask<V::width> live = all_lanes<V>()) {
    Mask<V::width> special;
    const CVec<V> xy = cmul_plain(x, y);
    CVec<V> r = cdiv_plain(xy.re, xy.im, z.re, z.im, special);
    redo_cmul_cdiv(r, special & live, x, y, z);
    return r;
}

// The same step on 8 lanes, with the check kept in mask registers: the
// divisor's exponent field is out of the scaling range when, less 1 << 52, it
// is above 2044 << 52 as an unsigned number (field 0, 2046 or 2047), and the
// two tests of the quotient are joined by the branch's own mask test. A time
// alone keeps the two ports that do 512-bit operations about as busy as the
// divider, so the generic form's mask arithmetic (a negation, an OR, a
// vector made of the mask and tested again) costs time there. (So does any
// trade of divisions for products: a reciprocal with two correction steps,
// which gives the quotient's bits with one division for both parts, made the
// table 12% slower, and 3% when one chunk in four took it.)
VEXA_AVX512 inline CVec<Vec<8>> cmul_cdiv_in_masks(CVec<Vec<8>> x, CVec<Vec<8>> y, CVec<Vec<8>> z,
                                                   __mmask8 live) {
    Mask<8> unused;  // the generic check, left for the compiler to drop
    const CVec<Vec<8>> xy = cmul_plain(x, y);
    CVec<Vec<8>> r = cdiv_plain(xy.re, xy.im, z.re, z.im, unused);
    const auto m = reinterpret_cast<__m512i>(max_magnitude(z.re, z.im).v);
    const __m512i field = _mm512_and_si512(m, _mm512_set1_epi64(0x7ff0000000000000LL));
    const __mmask8 unscalable = _mm512_mask_cmpgt_epu64_mask(
        live, _mm512_sub_epi64(field, _mm512_set1_epi64(1LL << 52)),
        _mm512_set1_epi64(2044LL << 52));
    const auto re = reinterpret_cast<__m512d>(r.re.v), im = reinterpret_cast<__m512d>(r.im.v);
    const __mmask8 both_nan = _mm512_mask_cmp_pd_mask(
        _mm512_mask_cmp_pd_mask(live, re, re, _CMP_UNORD_Q), im, im, _CMP_UNORD_Q);
    if (__builtin_expect(_kortestz_mask8_u8(unscalable, both_nan) == 0, 0))
        redo_cmul_cdiv(r,
                       Mask<8>{reinterpret_cast<Raw<8>::I>(
                           _mm512_movm_epi64(static_cast<__mmask8>(unscalable | both_nan)))},
                       x, y, z);
    return r;
}

VEXA_AVX512 inline CVec<Vec<8>> cmul_cdiv(CVec<Vec<8>> x, CVec<Vec<8>> y, CVec<Vec<8>> z) {
    return cmul_cdiv_in_masks(x, y, z, 0xff);
}

VEXA_AVX512 inline CVec<Vec<8>> cmul_cdiv(CVec<Vec<8>> x, CVec<Vec<8>> y, CVec<Vec<8>> z,
                                          Mask<8> live) {
    const auto m = reinterpret_cast<__m512i>(live.m);
    return cmul_cdiv_in_masks(x, y, z, _mm512_test_epi64_mask(m, m));
}

// The step with only its first `live` lanes in use (1 <= live <= W), run on
// the first N lanes; the others get zeros.
template <int N, int W>
VEXA_LANE_KERNEL CVec<Vec<W>> cmul_cdiv_low(CVec<Vec<W>> x, CVec<Vec<W>> y, CVec<Vec<W>> z,
                                            int live) {
    if constexpr (N == W) {
        typename Raw<W>::I lane;
        for (int j = 0; j < W; ++j) lane[j] = j;
        return cmul_cdiv(x, y, z, Mask<W>{lane < live});
    } else {
        static_assert(N < W && N >= 2, "the step runs on 2 or more lanes, fewer than W");
        return widen(cmul_cdiv_low<N, W / 2>(low_half(x), low_half(y), low_half(z), live));
    }
}

// The same on as few lanes as hold the ones in use: the divider takes a
// 4-lane division in half the time of an 8-lane one and a 2-lane one in a
// quarter, so where divisions set the pace, a group of lanes mostly unused
// is cheaper on fewer of them.
template <int W>
VEXA_LANE_KERNEL CVec<Vec<W>> cmul_cdiv_first(CVec<Vec<W>> x, CVec<Vec<W>> y, CVec<Vec<W>> z,
                                              int live) {
    if constexpr (W >= 8) {
        if (live <= W / 4) return cmul_cdiv_low<W / 4, W>(x, y, z, live);
    }
    if (live <= W / 2) return cmul_cdiv_low<W / 2, W>(x, y, z, live);
    return cmul_cdiv_low<W, W>(x, y, z, live);
}

}  // namespace vexa::lanes
