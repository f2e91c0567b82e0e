#pragma once

// The term exp(w) F ds of a contour rule in lanes, shared by Talbot's combine
// and the node sums (Hyperbola, Talbot's check): the scalar code's operations
// lane by lane, with the lanes that need the edge path sent back to the
// caller.

#include "methods/complex_lanes.hpp"
#include "methods/elementary.hpp"

namespace vexa {

// Whether the exponential of w_re + i w_im is plain for the kernels (cexp's
// own test, lane by lane).
template <class V>
VEXA_LANE_KERNEL lanes::Mask<V::width> plain_exponent(V w_re, V w_im) {
    return (w_re >= V(elementary::exp_lo)) & (w_re <= V(elementary::exp_hi)) &
           (lanes::abs(w_im) <= V(elementary::trig_max)) & (w_im != V(0.0));
}

// W exponentials exp(w) at once by cexp's plain path, lane by lane; edge is set
// in the lanes whose exponent needs cexp's edge path instead.
template <class V>
VEXA_LANE_KERNEL lanes::CVec<V> lane_exp(V w_re, V w_im, lanes::Mask<V::width>& edge) {
    V sn, cs;
    elementary::sincos_kernel(w_im, sn, cs);
    const V r = elementary::exp_kernel(w_re);
    edge = ~plain_exponent(w_re, w_im);
    return {r * cs, r * sn};
}

// W terms exp(w) F ds at once, from w = t s and ds of each lane. The plain path
// is the scalar one written in lanes, with a single check at the end: a lane
// whose exponential needs the edge path, or whose result came out NaN in both
// parts, is set in redo, for the caller to recompute whole by scalar_term (the
// products may need Annex G recovery exactly there: a first product NaN in
// both parts makes the second one so too).
template <class V>
VEXA_LANE_KERNEL lanes::CVec<V> lane_terms(V w_re, V w_im, V ds_re, V ds_im, lanes::CVec<V> F,
                                           lanes::Mask<V::width>& redo) {
    using C = lanes::CVec<V>;
    lanes::Mask<V::width> edge;
    const C e = lane_exp(w_re, w_im, edge);
    const C term = lanes::cmul_plain(lanes::cmul_plain(e, F), C{ds_re, ds_im});
    redo = edge | (lanes::is_nan(term.re) & lanes::is_nan(term.im));
    return term;
}

}  // namespace vexa
