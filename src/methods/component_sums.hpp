#pragma once

// The sums of a contour rule for many components at once: one time's terms
//   term_{k,c} = exp(w_k) F_{k,c} ds_k
// summed over the nodes k in order, for every component c of values that
// hold K per point. exp(w_k) and ds_k are formed once per node, for all the
// components; the loop over the components, which are contiguous in a row of
// values, is innermost and runs in lanes (lanes.hpp), one component per lane.
// Each component's term runs the operations of the one-component kernels
// (contour_lanes.hpp) in the same order, and its sum adds them in order of k,
// so each component's result is that of its values alone, bit for bit.
// Internal to the methods whose combine is a contour sum (Talbot, Hyperbola).

#include <cmath>
#include <complex>
#include <cstdint>

#include "methods/complex_lanes.hpp"
#include "methods/complex_ops.hpp"
#include "methods/lanes.hpp"

namespace vexa::component_detail {

// Node k's sums for the components [c, c + W) of one row, from the
// node's exponential e and derivative factor ds; returns whether some term
// came out NaN in both parts (those need Annex G, see below).
template <class V, bool WithRe>
VEXA_LANE_KERNEL bool add_node(V e_re, V e_im, V ds_re, V ds_im, const double* row, double* sum_re,
                               double* sum_im) {
    using C = lanes::CVec<V>;
    C F;
    lanes::load_pairs(row, F.re, F.im);
    const C term = lanes::cmul_plain(lanes::cmul_plain(C{e_re, e_im}, F), C{ds_re, ds_im});
    if constexpr (WithRe) (V::load(sum_re) + term.re).store(sum_re);
    (V::load(sum_im) + term.im).store(sum_im);
    return lanes::any_both_nan(term.re, term.im);
}

// Component c's sums over the nodes [0, k] again in scalar code, each term
// with the Annex G products where the plain formula gives NaN in both parts:
// what the one-component kernels do for such a term (it is rare: an infinite
// or NaN value of F, an exponential that overflowed).
__attribute__((noinline, cold)) inline void redo_component(const Complex* e, const Complex* ds,
                                                           int k, const Complex* F, std::int64_t K,
                                                           std::int64_t c, double* sum_re,
                                                           double* sum_im) {
    double re = 0.0, im = 0.0;
    for (int j = 0; j <= k; ++j) {
        const Complex term = cmul(cmul(e[j], F[j * K + c]), ds[j]);
        re = re + term.real();
        im = im + term.imag();
    }
    if (sum_re) sum_re[c] = re;
    sum_im[c] = im;
}

// sum_re[c] (if given) and sum_im[c] = sum over k of the terms of component c,
// for the N nodes' e[k] = exp(w_k) and ds[k], and the rows F + k K of K
// values each (paths.hpp: lanes over the components, the rest one by one).
struct ComponentSums {
    template <class V>
    VEXA_LANE_KERNEL static void run(const Complex* e, const Complex* ds, int N, const Complex* F,
                                     std::int64_t K, double* sum_re, double* sum_im) {
        if (sum_re)
            sums<V, true>(e, ds, N, F, K, sum_re, sum_im);
        else
            sums<V, false>(e, ds, N, F, K, nullptr, sum_im);
    }

    template <class V, bool WithRe>
    VEXA_LANE_KERNEL static void sums(const Complex* e, const Complex* ds, int N, const Complex* F,
                                      std::int64_t K, double* sum_re, double* sum_im) {
        constexpr int W = V::width;
        using One = lanes::Vec<1>;
        for (std::int64_t c = 0; c < K; ++c) {
            if (WithRe) sum_re[c] = 0.0;
            sum_im[c] = 0.0;
        }
        const std::int64_t wide = K - K % W;
        for (int k = 0; k < N; ++k) {
            const double* row = reinterpret_cast<const double*>(F + k * K);
            const V e_re(e[k].real()), e_im(e[k].imag()), d_re(ds[k].real()), d_im(ds[k].imag());
            bool nan = false;
            for (std::int64_t c = 0; c < wide; c += W)
                nan |= add_node<V, WithRe>(e_re, e_im, d_re, d_im, row + 2 * c,
                                           WithRe ? sum_re + c : nullptr, sum_im + c);
            for (std::int64_t c = wide; c < K; ++c)
                nan |=
                    add_node<One, WithRe>(e[k].real(), e[k].imag(), ds[k].real(), ds[k].imag(),
                                          row + 2 * c, WithRe ? sum_re + c : nullptr, sum_im + c);
            if (__builtin_expect(nan, 0)) redo_row(e, ds, k, F, K, sum_re, sum_im);
        }
    }

    // The components whose term at node k came out NaN in both parts.
    __attribute__((noinline, cold)) static void redo_row(const Complex* e, const Complex* ds, int k,
                                                         const Complex* F, std::int64_t K,
                                                         double* sum_re, double* sum_im) {
        for (std::int64_t c = 0; c < K; ++c) {
            const Complex a = F[k * K + c];
            const double x = e[k].real() * a.real() - e[k].imag() * a.imag();
            const double y = e[k].real() * a.imag() + e[k].imag() * a.real();
            const double re = x * ds[k].real() - y * ds[k].imag();
            const double im = x * ds[k].imag() + y * ds[k].real();
            if (std::isnan(re) && std::isnan(im)) redo_component(e, ds, k, F, K, c, sum_re, sum_im);
        }
    }
};

}  // namespace vexa::component_detail

namespace vexa {

// ComponentSums on the widest path (every path gives the same bits).
void component_sums(const std::complex<double>* e, const std::complex<double>* ds, int N,
                    const std::complex<double>* F, std::int64_t K, double* sum_re, double* sum_im);

}  // namespace vexa
