#pragma once

// The complex operations of complex_ops.hpp on lane types (lanes.hpp): W
// complex numbers held as a vector of real parts and a vector of imaginary
// parts. Each lane runs the same IEEE operations as the scalar function; a
// lane that needs a special case (Annex G recovery, a divisor outside the
// fast scaling range) is recomputed by the scalar function itself, so the
// bits always agree.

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
    for (int j = 0; j < W; ++j) {
        if (!lane_set(redo, j)) continue;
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
    redo_lanes(
        r, is_nan(r.re) & is_nan(r.im) & live,
        [](const Complex* x, int) { return vexa::cmul(x[0], x[1]); }, z, w);
    return r;
}

// n / D rounded to nearest, as the division instruction gives it, from
// y = RN(1/D): q = RN(n y) is within an ulp of n/D, the residual n - D q is
// exact as one FMA, and RN(q + (n - D q) y) is the correctly rounded
// quotient (Markstein's correction; see Brisebarre, Muller and Raina,
// "Accelerating correctly rounded floating-point division when the divisor
// is known in advance", IEEE Trans. Computers 53, 2004). It holds while n
// and the quotient are normal and far from overflow, which the caller checks
// (exponent in [-900, 1000]); a zero n would lose its sign in the residual.
template <class V>
VEXA_LANE_KERNEL V divide_by_reciprocal(V n, V D, V y) {
    const V q = n * y;
    return fma(fma(-q, D, n), y, q);
}

// The fast path of the scalar quotient a + bi over c + di, and the lanes
// where the scalar function would give something else: a divisor outside the
// scaling range, or both parts NaN. A NaN in c or d (where the scalar
// function goes straight to its general path) makes the denominator and so
// both parts NaN.
//
// The two parts share their divisor, in [1, 8) after the scaling. On 8 lanes
// the divider sets the pace of the quotient-difference table, so there one
// division gives the reciprocal and each part takes the division's bits from
// divide_by_reciprocal; the lanes where that does not hold (a part of the
// numerator zero, non-finite or of extreme size) go to the scalar function
// as well. On 4 lanes the two divisions cost less than the operations that
// would replace them.
template <class V>
VEXA_LANE_KERNEL CVec<V> cdiv_plain(V a, V b, V c, V d, Mask<V::width>& special) {
    const V m = max_magnitude(c, d);
    const V scale = inverse_pow2_of_exponent(m);
    const V cs = c * scale, ds = d * scale;
    const V denom = cs * cs + ds * ds;
    const V re = a * cs + b * ds, im = b * cs - a * ds;
    if constexpr (V::width == 8) {
        const V y = V(1.0) / denom;
        special = ~(exponent_within(m, -1022, 1022) & exponent_within(re, -900, 1000) &
                    exponent_within(im, -900, 1000));
        return {divide_by_reciprocal(re, denom, y) * scale,
                divide_by_reciprocal(im, denom, y) * scale};
    } else {
        const CVec<V> r{(re / denom) * scale, (im / denom) * scale};
        special = ~exponent_within(m, -1022, 1022) | (is_nan(r.re) & is_nan(r.im));
        return r;
    }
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
    redo_lanes(
        r, redo, [](const Complex* v, int) { return vexa::cdiv(vexa::cmul(v[0], v[1]), v[2]); }, x,
        y, z);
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

}  // namespace vexa::lanes
