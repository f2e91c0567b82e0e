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

// Lane j recomputed as fn(j) wherever redo holds.
template <class V, class Fn>
VEXA_LANE_KERNEL void redo_lanes(CVec<V>& r, Mask<V::width> redo, Fn fn) {
    if (!any(redo)) return;
    for (int j = 0; j < V::width; ++j) {
        if (!lane(redo, j)) continue;
        const Complex s = fn(j);
        r.re.set(j, s.real());
        r.im.set(j, s.imag());
    }
}

template <class V>
VEXA_LANE_KERNEL Mask<V::width> all_lanes() {
    return ~(V(0.0) != V(0.0));
}

template <class V>
VEXA_LANE_KERNEL CVec<V> cmul(CVec<V> z, CVec<V> w, Mask<V::width> live = all_lanes<V>()) {
    const V a = z.re, b = z.im, c = w.re, d = w.im;
    CVec<V> r{a * c - b * d, a * d + b * c};
    redo_lanes(r, is_nan(r.re) & is_nan(r.im) & live,
               [&](int j) { return vexa::cmul({a[j], b[j]}, {c[j], d[j]}); });
    return r;
}

// The fast path of the scalar quotient a + bi over c + di, and the lanes
// where the scalar function would give something else: a divisor outside the
// scaling range, or both parts NaN. A NaN in c or d (where the scalar
// function goes straight to its general path) makes the denominator and so
// both parts NaN.
template <class V>
VEXA_LANE_KERNEL CVec<V> cdiv_plain(V a, V b, V c, V d, Mask<V::width>& special) {
    const V ac = abs(c), ad = abs(d);
    const V m = select(ac >= ad, ac, ad);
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
    redo_lanes(r, special & live, [&](int j) {
        return vexa::cdiv({z.re[j], z.im[j]}, {w.re[j], w.im[j]});
    });
    return r;
}

// The quotient-difference step x y / z, with one check for both operations:
// a product NaN in both parts (which may need Annex G recovery) makes the
// quotient NaN in both parts too, so every lane that needs a special case is
// caught by the quotient's check and recomputed whole.
template <class V>
VEXA_LANE_KERNEL CVec<V> cmul_cdiv(CVec<V> x, CVec<V> y, CVec<V> z,
                                   Mask<V::width> live = all_lanes<V>()) {
    Mask<V::width> special;
    CVec<V> r = cdiv_plain(x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re, z.re, z.im,
                           special);
    redo_lanes(r, special & live, [&](int j) {
        return vexa::cdiv(vexa::cmul({x.re[j], x.im[j]}, {y.re[j], y.im[j]}), {z.re[j], z.im[j]});
    });
    return r;
}

}  // namespace vexa::lanes
