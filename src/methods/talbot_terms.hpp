#pragma once

// The terms of the fixed Talbot sum, shared by the portable code (talbot.cpp)
// and the vector paths (x86/talbot_lanes.cpp), so that both form every term
// with the same operations. Internal to the method.

#include <cmath>
#include <cstddef>

#include "methods/complex_ops.hpp"
#include "methods/elementary.hpp"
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
VEXA_ALWAYS_INLINE void anchored_factors(L dx, L dy, L exp_x, L cos_y, L sin_y, L& r, L& c,
                                         L& s) {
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

// One term exp(s_k t) F_k s'_k of the sum: the exponential from the node's
// anchor (null where SHIFT is not zero) if the exponent lies near it, else
// from the exp/sin/cos kernels.
VEXA_ALWAYS_INLINE Complex scalar_term(const ContourNode& z, const ExpAnchor* anchor,
                                       bool exact_middle, double c, double shift, double t,
                                       Complex F) {
    const Scaled p = scale_node(z, c, shift, exact_middle);
    const Complex w{t * p.s.real(), t * p.s.imag()};
    double factors[3];
    const Complex e = anchor && factors_near_anchor(*anchor, w, factors)
                          ? Complex{factors[0] * factors[1], factors[0] * factors[2]}
                          : cexp(w);
    return cmul(cmul(e, F), p.ds);
}

// The factor h/(2 pi i) of the midpoint rule, h = 2 pi / N.
inline Complex rule_factor(int N) { return cdiv({two_pi / N, 0.0}, {0.0, two_pi}); }

// |x| of a double; for lane vectors, lanes::abs is found by argument lookup.
inline double abs(double x) { return std::fabs(x); }

// The running parts of one time's sum that the error estimate reads: the
// imaginary parts of the sums of the nodes of each class k mod 4, the terms'
// magnitudes, and the magnitudes of the end terms (k = 0 and k = N-1).
template <class L>
struct PartSums {
    L im[4] = {L(0.0), L(0.0), L(0.0), L(0.0)};
    L magnitude{0.0};
    L ends{0.0};

    VEXA_ALWAYS_INLINE void add(int k, int N, L term_re, L term_im) {
        const L size = abs(term_re) + abs(term_im);
        magnitude = magnitude + size;
        if (k == 0 || k == N - 1) ends = ends + size;
        im[k & 3] = im[k & 3] + term_im;
    }
};

// Combines each time on its own, summing its terms in order of k (and, with
// parts, gathering them too). Inlined, so that a caller compiled with FMA gets
// the multiply-adds as instructions.
// The nodes go in spans of WorkMeter::span, reported to the meter, so that a
// time with a huge N can still be stopped.
VEXA_ALWAYS_INLINE void combine_times(const Talbot& opts, const TalbotContour& contour,
                                      const double* t, int n_times, const Complex* values,
                                      double* f, TalbotParts* parts = nullptr,
                                      WorkMeter* meter = nullptr) {
    const int N = contour.size();
    const ContourNode* z = contour.nodes();
    const ExpAnchor* anchors = usable_anchors(opts, contour);
    const Complex q = rule_factor(N);
    for (int i = 0; i < n_times; ++i) {
        const double ti = t[i];
        const double c = N / ti;
        const Complex* F = values + std::ptrdiff_t{i} * N;
        double sum_re = 0.0, sum_im = 0.0;
        PartSums<double> part;
        for (int k0 = 0; k0 < N; k0 += WorkMeter::span) {
            const int k1 = span_end(k0, N);
            for (int k = k0; k < k1; ++k) {
                const Complex term =
                    scalar_term(z[k], anchors ? anchors + k : nullptr,
                                k == contour.exact_middle(), c, opts.SHIFT, ti, F[k]);
                sum_re = sum_re + term.real();
                sum_im = sum_im + term.imag();
                if (parts) part.add(k, N, term.real(), term.imag());
            }
            spend(meter, k1 - k0);
        }
        f[i] = cmul(q, {sum_re, sum_im}).real();
        if (parts) {
            for (int r = 0; r < 4; ++r) {
                parts[i].im[r] = part.im[r];
            }
            parts[i].magnitude = part.magnitude;
            parts[i].ends = part.ends;
        }
    }
}

}  // namespace vexa::talbot_detail
