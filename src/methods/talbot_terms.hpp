#pragma once

// The terms of the fixed Talbot sum and the combine, written once over the
// lane type (lanes.hpp): every path, the portable one and the vector ones,
// is an instantiation of the same loop. Internal to the method.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "methods/complex_lanes.hpp"
#include "methods/complex_ops.hpp"
#include "methods/contour_lanes.hpp"
#include "methods/elementary.hpp"
#include "methods/lanes.hpp"
#include "methods/talbot.hpp"

namespace vexa::talbot_detail {

inline constexpr double two_pi = 6.283185307179586;

// The exponential near an anchor. With d = t s_k - (x + iy), to first order
//   e^(x + d_x) = e^x (1 + d_x),
//   cos(y + d_y) = cos y - d_y sin y,   sin(y + d_y) = sin y + d_y cos y.
// Within |d_x| + |d_y| <= anchor_reach = 2^-40 the neglected terms, d^2/2 of
// each factor (and d^2/2 against a cosine or sine no smaller than 2^-20), stay
// below 2^-60 of it, so a factor carries only the rounding of the library's
// value and of one multiply-add: within 1 ulp, where the exp/sin/cos kernels
// allow 2. The exponential is then their products, as cexp forms it. For the
// table's N, |x + iy| < 90 and d is a few ulp of it, about 2^-44; five
// operations replace the kernels' forty or so.
inline constexpr double anchor_reach = 0x1p-40;
inline constexpr double anchor_floor = 0x1p-20;

struct Scaled {
    Complex s, ds;
};

// Node z scaled to time t (c = N/t) and shifted: the sample point and the
// derivative factor of its term.
inline Scaled scale_node(const ContourNode& z, double c, double shift, bool exact_middle) {
    Scaled p{{c * z.z_re + shift, c * z.z_im}, {c * z.dz_re, c * z.dz_im}};
    if (exact_middle) {
        p.s.imag(0.0);
        p.ds.real(0.0);
    }
    return p;
}

// Whether an exponent lies near enough its anchor (a NaN anywhere says no).
inline bool near_anchor(double dx, double dy) {
    return std::fabs(dx) + std::fabs(dy) <= anchor_reach;
}

// e^(x + d_x), cos(y + d_y) and sin(y + d_y), each within 1 ulp.
template <class L>
VEXA_ALWAYS_INLINE void anchored_factors(L dx, L dy, L exp_x, L cos_y, L sin_y, L& r, L& c, L& s) {
    using elementary::madd;
    r = madd(exp_x, dx, exp_x);
    c = madd(-dy, sin_y, cos_y);  // -(dy sin_y) exactly, as -sin_y dy
    s = madd(cos_y, dy, sin_y);
}

// The exponential e^(x + d_x) (cos(y + d_y) + i sin(y + d_y)), as cexp
// forms it from its factors.
template <class L>
VEXA_ALWAYS_INLINE void anchored_exp(L dx, L dy, L exp_x, L cos_y, L sin_y, L& re, L& im) {
    L r, c, s;
    anchored_factors(dx, dy, exp_x, cos_y, sin_y, r, c, s);
    re = r * c;
    im = r * s;
}

// The factors of exp(w) from the anchor, if w lies near enough it.
VEXA_ALWAYS_INLINE bool factors_near_anchor(const ExpAnchor& a, Complex w, double* out) {
    const double dx = w.real() - a.x, dy = w.imag() - a.y;
    if (!near_anchor(dx, dy)) return false;
    anchored_factors(dx, dy, a.exp_x, a.cos_y, a.sin_y, out[0], out[1], out[2]);
    return true;
}

// The anchors a call's terms may use: with a non-zero SHIFT, t s_k moves by
// t SHIFT, a different amount for every time, and the kernels take them all.
inline const ExpAnchor* usable_anchors(const Talbot& opts, const TalbotContour& contour) {
    return opts.SHIFT == 0.0 ? contour.anchors() : nullptr;
}

// The exponential exp(s_k t) of a term, and in p its node scaled to t: from
// the node's anchor (null where SHIFT is not zero) if the exponent lies near
// it, else from the exp/sin/cos kernels.
VEXA_ALWAYS_INLINE Complex scalar_exp(const ContourNode& z, const ExpAnchor* anchor,
                                      bool exact_middle, double c, double shift, double t,
                                      Scaled& p) {
    p = scale_node(z, c, shift, exact_middle);
    const Complex w{t * p.s.real(), t * p.s.imag()};
    double factors[3];
    return anchor && factors_near_anchor(*anchor, w, factors)
               ? Complex{factors[0] * factors[1], factors[0] * factors[2]}
               : cexp(w);
}

// One term exp(s_k t) F_k s'_k of the sum.
VEXA_ALWAYS_INLINE Complex scalar_term(const ContourNode& z, const ExpAnchor* anchor,
                                       bool exact_middle, double c, double shift, double t,
                                       Complex F) {
    Scaled p;
    const Complex e = scalar_exp(z, anchor, exact_middle, c, shift, t, p);
    return cmul(cmul(e, F), p.ds);
}

// The factor h/(2 pi i) of the midpoint rule, h = 2 pi / N.
inline Complex rule_factor(int N) { return cdiv({two_pi / N, 0.0}, {0.0, two_pi}); }

// Node z scaled to the lanes' times (c = N/t) and shifted, scale_node's
// operations lane by lane (the node is the same in every lane, so it stays a
// broadcast operand): the exponent w = t s of the term and its derivative
// factor ds.
template <class V>
struct LaneNode {
    V w_re, w_im, ds_re, ds_im;
};

template <class V>
VEXA_LANE_KERNEL LaneNode<V> scale_lanes(const ContourNode& node, bool middle, V c, V t, V shift) {
    const V s_re = c * V(node.z_re) + shift;
    const V s_im = middle ? V(0.0) : c * V(node.z_im);
    return {t * s_re, t * s_im, middle ? V(0.0) : c * V(node.dz_re), c * V(node.dz_im)};
}

// The running parts of one time's sum that the error estimate reads: the
// imaginary parts of the sums of the nodes of each class k mod 4, the terms'
// magnitudes, and the magnitudes of the end terms (k = 0 and k = N-1).
template <class V>
struct PartSums {
    V im[4] = {V(0.0), V(0.0), V(0.0), V(0.0)};
    V magnitude{0.0};
    V ends{0.0};

    VEXA_LANE_KERNEL void add(int k, int N, V term_re, V term_im) {
        const V size = lanes::abs(term_re) + lanes::abs(term_im);
        magnitude = magnitude + size;
        if (k == 0 || k == N - 1) ends = ends + size;
        im[k & 3] = im[k & 3] + term_im;
    }
};

// One term in scalar code, out of line: for the rare lanes that a kernel
// sends back, whose code would otherwise crowd its loop.
__attribute__((noinline, cold)) inline Complex redone_term(const ContourNode& z,
                                                           const ExpAnchor* anchor,
                                                           bool exact_middle, double c,
                                                           double shift, double t, Complex F) {
    return scalar_term(z, anchor, exact_middle, c, shift, t, F);
}

// lane_terms with the exponential from the anchor (ax + i ay; e^ax, cos ay,
// sin ay) in every lane whose exponent lies near it, which is every lane as a
// rule: then clean is set, and redo is left empty. Where some lane strays (a
// NaN, an extreme t, an unusable anchor) or comes out NaN in both parts, the
// kernels run too where needed and each lane takes its own kind of term, as
// the scalar code picks it, with redo marking the lanes for the scalar code.
template <class V>
VEXA_LANE_KERNEL lanes::CVec<V> anchored_terms(V w_re, V w_im, V ds_re, V ds_im, lanes::CVec<V> F,
                                               V ax, V ay, V ae, V ac, V as,
                                               lanes::Mask<V::width>& redo, bool& clean) {
    using C = lanes::CVec<V>;
    const V dx = w_re - ax, dy = w_im - ay;
    const V reach = lanes::abs(dx) + lanes::abs(dy);
    C e;
    anchored_exp(dx, dy, ae, ac, as, e.re, e.im);
    C term = lanes::cmul_plain(lanes::cmul_plain(e, F), C{ds_re, ds_im});
    clean = lanes::all_le(reach, V(anchor_reach)) && !lanes::any_both_nan(term.re, term.im);
    redo = lanes::Mask<V::width>{};
    if (__builtin_expect(clean, 1)) return term;
    const auto near = reach <= V(anchor_reach);
    redo = lanes::is_nan(term.re) & lanes::is_nan(term.im);
    if (lanes::any(~near)) {
        lanes::Mask<V::width> far_redo;
        const C far = lane_terms(w_re, w_im, ds_re, ds_im, F, far_redo);
        term = C{lanes::select(near, term.re, far.re), lanes::select(near, term.im, far.im)};
        redo = (near & redo) | (~near & far_redo);
    }
    return term;
}

// Combines V::width times at once, one lane per time: lane j takes time
// first + j stride. The loop over k runs in order, so that each lane sums
// its terms in order of k whatever the lane type; the values of lane j are
// gathered from that time's row. The nodes go in spans of WorkMeter::span,
// reported to the meter, so that a time with a huge N can still be stopped.
template <class V, bool WithParts>
VEXA_LANE_KERNEL void combine_lanes(const Talbot& opts, const TalbotContour& contour,
                                    const double* t, int first, int stride, const Complex* values,
                                    double* f, TalbotParts* parts, WorkMeter* meter) {
    constexpr int W = V::width;
    using C = lanes::CVec<V>;
    const int N = contour.size();
    const ContourNode* z = contour.nodes();
    V tv;
    for (int j = 0; j < W; ++j) tv.set(j, t[first + j * stride]);
    const V c = V(static_cast<double>(N)) / tv;
    const V shift(opts.SHIFT);
    const ExpAnchor* anchors = usable_anchors(opts, contour);
    // Index of the real part of value k of each lane's time.
    typename lanes::Raw<W>::I at;
    for (int j = 0; j < W; ++j) at[j] = (std::int64_t{first} + std::int64_t{j} * stride) * N * 2;
    const auto* F = reinterpret_cast<const double*>(values);
    V sum_re(0.0), sum_im(0.0);
    PartSums<V> part;
    for (int k0 = 0; k0 < N; k0 += WorkMeter::span) {
        const int k1 = span_end(k0, N);
        for (int k = k0; k < k1; ++k) {
            const ContourNode& node = z[k];
            const bool middle = k == contour.exact_middle();
            const LaneNode<V> p = scale_lanes(node, middle, c, tv, shift);
            const C Fk{lanes::gather(F, at), lanes::gather(F + 1, at)};
            at += 2;
            lanes::Mask<W> redo;
            C term;
            bool clean = false;
            if (anchors) {
                const ExpAnchor& a = anchors[k];
                term = anchored_terms(p.w_re, p.w_im, p.ds_re, p.ds_im, Fk, V(a.x), V(a.y),
                                      V(a.exp_x), V(a.cos_y), V(a.sin_y), redo, clean);
            } else {
                term = lane_terms(p.w_re, p.w_im, p.ds_re, p.ds_im, Fk, redo);
            }
            const ExpAnchor* anchor = anchors ? anchors + k : nullptr;
            // Operands of the scalar term: (c, t) of the lane's time, and its value.
            if (!clean) {
                lanes::redo_lanes(
                    term, redo,
                    [&](const Complex* x, int) {
                        return redone_term(node, anchor, middle, x[0].real(), opts.SHIFT,
                                           x[0].imag(), x[1]);
                    },
                    C{c, tv}, Fk);
            }
            sum_re = sum_re + term.re;
            sum_im = sum_im + term.im;
            if constexpr (WithParts) part.add(k, N, term.re, term.im);
        }
        spend(meter, std::int64_t{W} * (k1 - k0));
    }
    const Complex q = rule_factor(N);
    for (int j = 0; j < W; ++j) f[first + j * stride] = cmul(q, {sum_re[j], sum_im[j]}).real();
    if constexpr (WithParts)
        for (int j = 0; j < W; ++j) {
            for (int r = 0; r < 4; ++r) parts[first + j * stride].im[r] = part.im[r][j];
            parts[first + j * stride].magnitude = part.magnitude[j];
            parts[first + j * stride].ends = part.ends[j];
        }
}

template <class V>
VEXA_LANE_KERNEL void combine_group(const Talbot& opts, const TalbotContour& contour,
                                    const double* t, int first, int stride, const Complex* values,
                                    double* f, TalbotParts* parts, WorkMeter* meter) {
    if (parts)
        combine_lanes<V, true>(opts, contour, t, first, stride, values, f, parts, meter);
    else
        combine_lanes<V, false>(opts, contour, t, first, stride, values, f, nullptr, meter);
}

// Every time of a call (paths.hpp). The times are split into W stretches of
// equal length, and lane j walks stretch j, one time per group: each lane
// then reads its own rows of the values in order, W plain streams that the
// hardware prefetchers follow ahead of the loop. Lanes on W consecutive times
// would read W neighbouring rows side by side, a pattern the prefetchers do
// not follow, and the loop would wait on memory whenever the values are out
// of cache. The times left over go one by one.
struct Combine {
    template <class V>
    VEXA_LANE_KERNEL static void run(const Talbot& opts, const TalbotContour& contour,
                                     const double* t, int n_times, const Complex* values, double* f,
                                     TalbotParts* parts, WorkMeter* meter) {
        constexpr int W = V::width;
        const int stretch = n_times / W;
        for (int g = 0; g < stretch; ++g)
            combine_group<V>(opts, contour, t, g, stretch, values, f, parts, meter);
        for (int i = stretch * W; i < n_times; ++i)
            combine_group<lanes::Vec<1>>(opts, contour, t, i, 1, values, f, parts, meter);
    }
};

// The exponentials exp(s_k t) and derivative factors s'_k of every node for
// B times (rows of N each, time-major), as the terms of the combine form
// them: for the sums of many components (component_sums.hpp), which multiply
// them with every component's values. W times at once, one per lane, the
// rest one by one (paths.hpp); a lane whose exponent is neither near its
// anchor nor plain for the kernels takes scalar_exp.
struct Weights {
    template <class V>
    VEXA_LANE_KERNEL static void run(const Talbot& opts, const TalbotContour& contour,
                                     const double* t, int B, Complex* e, Complex* ds) {
        constexpr int W = V::width;
        const int N = contour.size();
        int b = 0;
        for (; b + W <= B; b += W) group<V>(opts, contour, t + b, e + b * N, ds + b * N);
        for (; b < B; ++b) group<lanes::Vec<1>>(opts, contour, t + b, e + b * N, ds + b * N);
    }

    template <class V>
    VEXA_LANE_KERNEL static void group(const Talbot& opts, const TalbotContour& contour,
                                       const double* t, Complex* e, Complex* ds) {
        constexpr int W = V::width;
        using C = lanes::CVec<V>;
        const int N = contour.size();
        const V tv = V::load(t);
        const V c = V(static_cast<double>(N)) / tv;
        const V shift(opts.SHIFT);
        const ExpAnchor* anchors = usable_anchors(opts, contour);
        for (int k = 0; k < N; ++k) {
            const LaneNode<V> p =
                scale_lanes(contour.nodes()[k], k == contour.exact_middle(), c, tv, shift);
            const V w_re = p.w_re, w_im = p.w_im;
            lanes::Mask<W> redo;
            C x;
            if (anchors) {
                const ExpAnchor& a = anchors[k];
                const V dx = w_re - V(a.x), dy = w_im - V(a.y);
                anchored_exp(dx, dy, V(a.exp_x), V(a.cos_y), V(a.sin_y), x.re, x.im);
                const auto near = lanes::abs(dx) + lanes::abs(dy) <= V(anchor_reach);
                redo = lanes::Mask<W>{};
                if (__builtin_expect(lanes::any(~near), 0)) {
                    lanes::Mask<W> edge;
                    const C far = lane_exp(w_re, w_im, edge);
                    x = C{lanes::select(near, x.re, far.re), lanes::select(near, x.im, far.im)};
                    redo = ~near & edge;
                }
            } else {
                x = lane_exp(w_re, w_im, redo);
            }
            double re[W], im[W], dre[W], dim[W];
            x.re.store(re);
            x.im.store(im);
            p.ds_re.store(dre);
            p.ds_im.store(dim);
            for (int j = 0; j < W; ++j) {
                e[j * N + k] = {re[j], im[j]};
                ds[j * N + k] = {dre[j], dim[j]};
            }
            if (__builtin_expect(lanes::any(redo), 0))
                for (int j = 0; j < W; ++j)
                    if (lanes::lane_set(redo, j)) e[j * N + k] = redone_exp(opts, contour, k, t[j]);
        }
    }

    __attribute__((noinline, cold)) static Complex redone_exp(const Talbot& opts,
                                                              const TalbotContour& contour, int k,
                                                              double t) {
        const ExpAnchor* anchors = usable_anchors(opts, contour);
        Scaled p;
        return scalar_exp(contour.nodes()[k], anchors ? anchors + k : nullptr,
                          k == contour.exact_middle(), static_cast<double>(contour.size()) / t,
                          opts.SHIFT, t, p);
    }
};

}  // namespace vexa::talbot_detail
