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

// The lanes not in live are computed by the plain formula only and never
// taken to the scalar function: their results are meant to be discarded.
template <class V>
VEXA_LANE_KERNEL CVec<V> cmul(CVec<V> z, CVec<V> w, Mask<V::width> live) {
    const V a = z.re, b = z.im, c = w.re, d = w.im;
    CVec<V> r{a * c - b * d, a * d + b * c};
    const auto both_nan = is_nan(r.re) & is_nan(r.im) & live;
    if (any(both_nan)) {
        for (int j = 0; j < V::width; ++j) {
            if (!lane(both_nan, j)) continue;
            const Complex s = vexa::cmul({a[j], b[j]}, {c[j], d[j]});
            r.re.set(j, s.real());
            r.im.set(j, s.imag());
        }
    }
    return r;
}

template <class V>
VEXA_LANE_KERNEL CVec<V> cmul(CVec<V> z, CVec<V> w) {
    return cmul(z, w, ~(V(0.0) != V(0.0)));
}

template <class V>
VEXA_LANE_KERNEL CVec<V> cdiv(CVec<V> z, CVec<V> w, Mask<V::width> live) {
    const V a = z.re, b = z.im, c = w.re, d = w.im;
    const V ac = abs(c), ad = abs(d);
    const V m = select(ac >= ad, ac, ad);
    const V scale = inverse_pow2_of_exponent(m);
    const V cs = c * scale, ds = d * scale;
    const V denom = cs * cs + ds * ds;
    CVec<V> r{((a * cs + b * ds) / denom) * scale, ((b * cs - a * ds) / denom) * scale};
    // A NaN in c or d (where the scalar function goes straight to its general
    // path) makes the denominator and so both parts NaN: caught below.
    const auto redo = (~scalable_exponent(m) | (is_nan(r.re) & is_nan(r.im))) & live;
    if (any(redo)) {
        for (int j = 0; j < V::width; ++j) {
            if (!lane(redo, j)) continue;
            const Complex s = vexa::cdiv({a[j], b[j]}, {c[j], d[j]});
            r.re.set(j, s.real());
            r.im.set(j, s.imag());
        }
    }
    return r;
}

template <class V>
VEXA_LANE_KERNEL CVec<V> cdiv(CVec<V> z, CVec<V> w) {
    return cdiv(z, w, ~(V(0.0) != V(0.0)));
}

// The quotient-difference step x y / z in lanes, with one check for both
// operations: a product NaN in both parts (which may need Annex G recovery)
// makes the quotient NaN in both parts too, so every lane that needs any
// special case is caught by the quotient's check and recomputed whole by the
// scalar functions.
template <class V>
VEXA_LANE_KERNEL CVec<V> cmul_cdiv(CVec<V> x, CVec<V> y, CVec<V> z, Mask<V::width> live) {
    const V a = x.re * y.re - x.im * y.im;
    const V b = x.re * y.im + x.im * y.re;
    const V c = z.re, d = z.im;
    const V ac = abs(c), ad = abs(d);
    const V m = select(ac >= ad, ac, ad);
    const V scale = inverse_pow2_of_exponent(m);
    const V cs = c * scale, ds = d * scale;
    const V denom = cs * cs + ds * ds;
    CVec<V> r{((a * cs + b * ds) / denom) * scale, ((b * cs - a * ds) / denom) * scale};
    const auto redo = (~scalable_exponent(m) | (is_nan(r.re) & is_nan(r.im))) & live;
    if (any(redo)) {
        for (int j = 0; j < V::width; ++j) {
            if (!lane(redo, j)) continue;
            const Complex s = vexa::cdiv(vexa::cmul({x.re[j], x.im[j]}, {y.re[j], y.im[j]}),
                                         {c[j], d[j]});
            r.re.set(j, s.real());
            r.im.set(j, s.imag());
        }
    }
    return r;
}

template <class V>
VEXA_LANE_KERNEL CVec<V> cmul_cdiv(CVec<V> x, CVec<V> y, CVec<V> z) {
    return cmul_cdiv(x, y, z, ~(V(0.0) != V(0.0)));
}

}  // namespace vexa::lanes
