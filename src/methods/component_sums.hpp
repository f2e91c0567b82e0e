#pragma once

// The sums of a contour rule for many components at once: for each of a few
// times b, the terms
//   term_{b,k,c} = exp(w_{b,k}) F_{k,c} ds_{b,k}
// summed over the nodes k in order, for every component c of values that
// hold K per point. The exponentials and derivative factors are formed once
// per time and node, for all the components; the components run in lanes
// (lanes.hpp), one component per lane, their sums in registers over the
// nodes, and the times that share the rows (a window of Hyperbola's) go a few
// at a time, so that each row is read once for all of them.
//
// The rows are read as real and imaginary parts apart (ComponentRows), not
// as numpy's (re, im) pairs: on a loop over pairs, GCC's loop vectoriser
// fuses the two halves of a complex product into multiply-add/subtract
// instructions where the target has FMA (see CMakeLists.txt), which the one-
// lane code would then meet on an FMA baseline (aarch64, x86-64-v3).
//
// Each component's term runs the plain operations of the one-component
// kernels (contour_lanes.hpp) in the same order, and its sum adds them in
// order of k from +0, so each component's result is that of its values alone,
// bit for bit. Those kernels redo a term whose plain result is NaN in both
// parts with the Annex G products; here such a term leaves its sums NaN in
// both parts (NaN stays NaN under addition), so a component whose sums end
// NaN is summed again in scalar code with the Annex G products for every
// term, which is what those kernels give term by term. Internal to the
// methods whose combine is a contour sum (Talbot, Hyperbola).

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "methods/complex_lanes.hpp"
#include "methods/complex_ops.hpp"
#include "methods/contour_lanes.hpp"
#include "methods/lanes.hpp"

namespace vexa {

// A tile of the components of N rows of K values (row k at F + k K): the
// columns [first, first + size()) of every row, their real and imaginary
// parts apart, each row padded with zeros to stride() components, a multiple
// of every lane width. One object serves a call: load() takes each time's or
// window's tiles in turn into the same arrays, of at most `tile` components,
// so that what it holds stays small however many components there are.
class ComponentRows {
public:
    static constexpr int pad = 8;
    static constexpr std::int64_t tile = 1024;

    ComponentRows(int N, std::int64_t K)
        : N_(N),
          K_(K),
          stride_((std::min(K, tile) + pad - 1) / pad * pad),
          re_(static_cast<std::size_t>(N) * static_cast<std::size_t>(stride_)),
          im_(re_.size()) {}

    // The columns [first, first + count) of the rows at F, count <= tile.
    void load(const Complex* F, std::int64_t first, std::int64_t count) {
        F_ = F + first;
        count_ = count;
        for (int k = 0; k < N_; ++k) {
            const Complex* row = F_ + k * K_;
            double* re = re_.data() + k * stride_;
            double* im = im_.data() + k * stride_;
            for (std::int64_t c = 0; c < count; ++c) {
                re[c] = row[c].real();
                im[c] = row[c].imag();
            }
            for (std::int64_t c = count; c < stride_; ++c) re[c] = im[c] = 0.0;
        }
    }

    // The tile's first value of row 0, the rows K apart.
    const Complex* values() const { return F_; }
    std::int64_t row_stride() const { return K_; }
    std::int64_t size() const { return count_; }
    std::int64_t stride() const { return stride_; }
    const double* re(int k) const { return re_.data() + k * stride_; }
    const double* im(int k) const { return im_.data() + k * stride_; }

private:
    const Complex* F_ = nullptr;
    int N_;
    std::int64_t K_, count_ = 0, stride_;
    std::vector<double> re_, im_;
};

// What the sums of one call of the kernel come from and where they go: the
// times b < B each with N exponentials e + b e_step and derivative factors
// ds + b ds_step (ds_step 0 where the times share them), the rows of values,
// shared by the times, and the sums sum_im[b stride + c] (and sum_re, if not
// null) for c < stride, the rows' stride.
struct ComponentTerms {
    const Complex* e;
    std::int64_t e_step;
    const Complex* ds;
    std::int64_t ds_step;
    int B, N;
    const ComponentRows* rows;
    double* sum_re;
    double* sum_im;
};

// ComponentSums on the widest path (every path gives the same bits).
void component_sums(const ComponentTerms& terms);

// e[b N + k] = cexp(t[b] s[k]) for the B times and N nodes, bit for bit, on
// the widest path: the exponentials of the terms of nodes that the times
// share (a window of Hyperbola's).
void node_exps(const Complex* s, int N, const double* t, int B, Complex* e);

}  // namespace vexa

namespace vexa::component_detail {

// The sums of time b and component c again in scalar code, with the Annex G
// products where the plain formula gives NaN in both parts.
__attribute__((noinline, cold)) inline void redo_component(const ComponentTerms& x, int b,
                                                           std::int64_t c) {
    const Complex* e = x.e + b * x.e_step;
    const Complex* ds = x.ds + b * x.ds_step;
    const Complex* F = x.rows->values();
    const std::int64_t K = x.rows->row_stride();
    double re = 0.0, im = 0.0;
    for (int k = 0; k < x.N; ++k) {
        const Complex term = cmul(cmul(e[k], F[k * K + c]), ds[k]);
        re = re + term.real();
        im = im + term.imag();
    }
    const std::int64_t at = b * x.rows->stride() + c;
    if (x.sum_re) x.sum_re[at] = re;
    x.sum_im[at] = im;
}

// Times [b0, b0 + B) and the components [c, c + V::width): the sums run in
// registers over the nodes, each row's values loaded once for the B times.
template <class V, int B, bool WithRe>
VEXA_LANE_KERNEL void sum_block(const ComponentTerms& x, int b0, std::int64_t c) {
    using C = lanes::CVec<V>;
    V re[B], im[B];
    for (int b = 0; b < B; ++b) re[b] = im[b] = V(0.0);
    const Complex* e = x.e + b0 * x.e_step;
    const Complex* ds = x.ds + b0 * x.ds_step;
    for (int k = 0; k < x.N; ++k) {
        const C F = lanes::load_complex<V>(x.rows->re(k) + c, x.rows->im(k) + c);
        for (int b = 0; b < B; ++b) {
            const Complex eb = e[b * x.e_step + k], db = ds[b * x.ds_step + k];
            const C term = lanes::cmul_plain(lanes::cmul_plain(C{V(eb.real()), V(eb.imag())}, F),
                                             C{V(db.real()), V(db.imag())});
            if constexpr (WithRe) re[b] = re[b] + term.re;
            im[b] = im[b] + term.im;
        }
    }
    for (int b = 0; b < B; ++b) {
        const std::int64_t at = (b0 + b) * x.rows->stride() + c;
        if constexpr (WithRe) re[b].store(x.sum_re + at);
        im[b].store(x.sum_im + at);
    }
}

// Times per block: each row's values are loaded once for this many times.
inline constexpr int times_per_block = 4;

// Every time of x, for the components [c, c + V::width).
template <class V, bool WithRe>
VEXA_LANE_KERNEL void sum_column(const ComponentTerms& x, std::int64_t c) {
    constexpr int T = times_per_block;
    int b = 0;
    for (; b + T <= x.B; b += T) sum_block<V, T, WithRe>(x, b, c);
    switch (x.B - b) {
        case 3: return sum_block<V, 3, WithRe>(x, b, c);
        case 2: return sum_block<V, 2, WithRe>(x, b, c);
        case 1: return sum_block<V, 1, WithRe>(x, b, c);
        default: return;
    }
}

// The sums of every time and component of x (paths.hpp: lanes over the
// components, the padding included), then the scalar redo of any that ended
// NaN in every part it has.
struct ComponentSums {
    template <class V>
    VEXA_LANE_KERNEL static void run(const ComponentTerms& x) {
        const std::int64_t stride = x.rows->stride(), K = x.rows->size();
        for (std::int64_t c = 0; c < stride; c += V::width) {
            if (x.sum_re)
                sum_column<V, true>(x, c);
            else
                sum_column<V, false>(x, c);
        }
        for (int b = 0; b < x.B; ++b)
            for (std::int64_t c = 0; c < K; ++c) {
                const std::int64_t at = b * stride + c;
                if (std::isnan(x.sum_im[at]) && (!x.sum_re || std::isnan(x.sum_re[at])))
                    redo_component(x, b, c);
            }
    }
};

// node_exps: W times at once, one per lane, the rest one by one (paths.hpp);
// a lane whose exponent is not plain for the kernels takes cexp's edge path.
struct NodeExps {
    template <class V>
    VEXA_LANE_KERNEL static void run(const Complex* s, int N, const double* t, int B, Complex* e) {
        constexpr int W = V::width;
        int b = 0;
        for (; b + W <= B; b += W) group<V>(s, N, t + b, e + b * N);
        for (; b < B; ++b) group<lanes::Vec<1>>(s, N, t + b, e + b * N);
    }

    template <class V>
    VEXA_LANE_KERNEL static void group(const Complex* s, int N, const double* t, Complex* e) {
        constexpr int W = V::width;
        const V tv = V::load(t);
        for (int k = 0; k < N; ++k) {
            lanes::Mask<W> edge;
            const lanes::CVec<V> x = lane_exp(tv * V(s[k].real()), tv * V(s[k].imag()), edge);
            double re[W], im[W];
            x.re.store(re);
            x.im.store(im);
            for (int j = 0; j < W; ++j) e[j * N + k] = {re[j], im[j]};
            if (__builtin_expect(lanes::any(edge), 0))
                for (int j = 0; j < W; ++j)
                    if (lanes::lane_set(edge, j)) e[j * N + k] = edge_exp(s[k], t[j]);
        }
    }

    __attribute__((noinline, cold)) static Complex edge_exp(Complex s, double t) {
        return cexp({t * s.real(), t * s.imag()});
    }
};

// The sums of a rule with real weights (Stehfest's) for many components:
// sum[c] = sum_k weights[k] F[k K + c] in order of k, from +0, for the N rows
// F + k K of K real values; the components in lanes (paths.hpp), the rest one
// by one. Each component's sum is the one-component combine's, bit for bit.
// (No complex products here: nothing for the loop vectoriser to fuse.)
struct WeightedSums {
    template <class V>
    VEXA_LANE_KERNEL static void run(const double* weights, int N, const double* F, std::int64_t K,
                                     double* sum) {
        constexpr int W = V::width;
        const std::int64_t wide = K - K % W;
        for (std::int64_t c = 0; c < K; ++c) sum[c] = 0.0;
        for (int k = 0; k < N; ++k) {
            const double* row = F + k * K;
            const V w(weights[k]);
            for (std::int64_t c = 0; c < wide; c += W)
                (V::load(sum + c) + w * V::load(row + c)).store(sum + c);
            for (std::int64_t c = wide; c < K; ++c) sum[c] = sum[c] + weights[k] * row[c];
        }
    }
};

}  // namespace vexa::component_detail
