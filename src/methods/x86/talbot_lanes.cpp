// The vector paths of fixed Talbot: groups of times in lanes, one time per
// lane, each lane running the terms of talbot_terms.hpp with the same
// operations, so every lane gets the bits the portable code gives its time.

#include <cstddef>
#include <cstdint>

#include "methods/talbot.hpp"
#include "methods/talbot_terms.hpp"
#include "methods/x86/complex_lanes.hpp"
#include "methods/x86/contour_lanes.hpp"

namespace vexa {

using namespace talbot_detail;

namespace {

// One term in scalar code, out of line: for the rare lanes that the paths
// send back, whose code would otherwise crowd their loops. (Compiled with FMA,
// as the lanes are, so std::fma is the instruction.)
__attribute__((noinline, cold, target("fma"))) Complex redone_term(
    const ContourNode& z, const ExpAnchor* anchor, bool exact_middle, double c, double shift,
    double t, Complex F) {
    return scalar_term(z, anchor, exact_middle, c, shift, t, F);
}

// lane_terms with the exponential from the anchor (ax + i ay; e^ax, cos ay,
// sin ay) in every lane whose exponent lies near it, which is every lane as a
// rule: then clean is set, and redo is left empty. Where some lane strays (a
// NaN, an extreme t, an unusable anchor) or comes out NaN in both parts, the
// kernels run too where needed and each lane takes its own kind of term, as
// the scalar code picks it, with redo marking the lanes for the scalar code.
template <class V>
VEXA_LANE_KERNEL lanes::CVec<V> anchored_terms(V w_re, V w_im, V ds_re, V ds_im,
                                               lanes::CVec<V> F, V ax, V ay, V ae, V ac, V as,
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
// first + j stride. The loop over k runs in order, so that each lane sums its
// terms exactly as the scalar code does; the values of lane j are gathered
// from that time's row.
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
    // The nodes in spans, as in combine_times.
    for (int k0 = 0; k0 < N; k0 += WorkMeter::span) {
        const int k1 = span_end(k0, N);
        for (int k = k0; k < k1; ++k) {
            // The node is the same in every lane here, so it stays a broadcast operand.
            const ContourNode& node = z[k];
            const bool middle = k == contour.exact_middle();
            const V s_re = c * V(node.z_re) + shift;
            const V s_im = middle ? V(0.0) : c * V(node.z_im);
            const V ds_re = middle ? V(0.0) : c * V(node.dz_re);
            const V ds_im = c * V(node.dz_im);
            const C Fk{lanes::gather(F, at), lanes::gather(F + 1, at)};
            at += 2;
            lanes::Mask<W> redo;
            C term;
            bool clean = false;
            if (anchors) {
                const ExpAnchor& a = anchors[k];
                term = anchored_terms(tv * s_re, tv * s_im, ds_re, ds_im, Fk, V(a.x), V(a.y),
                                      V(a.exp_x), V(a.cos_y), V(a.sin_y), redo, clean);
            } else {
                term = lane_terms(tv * s_re, tv * s_im, ds_re, ds_im, Fk, redo);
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
            for (int r = 0; r < 4; ++r) {
                parts[first + j * stride].im[r] = part.im[r][j];
            }
            parts[first + j * stride].magnitude = part.magnitude[j];
            parts[first + j * stride].ends = part.ends[j];
        }
}

// The times are split into W stretches of equal length, and lane j walks
// stretch j, one time per group: each lane then reads its own rows of the
// values in order, W plain streams that the hardware prefetchers follow
// ahead of the loop. Lanes on W consecutive times would read W neighbouring
// rows side by side, a pattern the prefetchers do not follow, and the loop
// would wait on memory whenever the values are out of cache.
template <class V>
VEXA_LANE_KERNEL void combine_groups(const Talbot& opts, const TalbotContour& contour,
                                     const double* t, int n_times, const Complex* values,
                                     double* f, TalbotParts* parts, WorkMeter* meter) {
    constexpr int W = V::width;
    const int stretch = n_times / W;
    for (int g = 0; g < stretch; ++g) {
        if (parts)
            combine_lanes<V, true>(opts, contour, t, g, stretch, values, f, parts, meter);
        else
            combine_lanes<V, false>(opts, contour, t, g, stretch, values, f, nullptr, meter);
    }
    const int i = stretch * W;
    combine_times(opts, contour, t + i, n_times - i, values + std::ptrdiff_t{i} * contour.size(),
                  f + i, parts ? parts + i : nullptr, meter);
}

// Groups of W times in lanes, then the remaining times one by one in scalar
// code compiled for the same instruction set.
VEXA_AVX512 void combine_avx512(const Talbot& opts, const TalbotContour& contour,
                                const double* t, int n_times, const Complex* values, double* f,
                                TalbotParts* parts, WorkMeter* meter) {
    combine_groups<lanes::Vec<8>>(opts, contour, t, n_times, values, f, parts, meter);
}

VEXA_AVX2 void combine_avx2(const Talbot& opts, const TalbotContour& contour, const double* t,
                            int n_times, const Complex* values, double* f, TalbotParts* parts,
                            WorkMeter* meter) {
    combine_groups<lanes::Vec<4>>(opts, contour, t, n_times, values, f, parts, meter);
}

}  // namespace

void talbot_combine_lanes(int lanes, const Talbot& opts, const TalbotContour& contour,
                          const double* t, int n_times, const Complex* values, double* f,
                          TalbotParts* parts, WorkMeter* meter) {
    if (lanes == 8)
        combine_avx512(opts, contour, t, n_times, values, f, parts, meter);
    else
        combine_avx2(opts, contour, t, n_times, values, f, parts, meter);
}

}  // namespace vexa
