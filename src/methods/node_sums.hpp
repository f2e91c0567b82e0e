#pragma once

// Sums of a contour rule whose nodes are the same for several times: the
// window of times of a Hyperbola call, and the times that Talbot's error
// estimate checks on one partner's contour. Shared by the portable code and
// the vector paths (x86/node_sums_lanes.cpp), so that both form every term
// with the same operations.

#include <cmath>
#include <complex>

#include "methods/complex_ops.hpp"
#include "methods/elementary.hpp"
#include "methods/hyperbola.hpp"

namespace vexa::node_sums_detail {

// One term exp(t s) F ds.
VEXA_ALWAYS_INLINE Complex scalar_term(Complex s, Complex ds, double t, Complex F) {
    return cmul(cmul(cexp({t * s.real(), t * s.imag()}), F), ds);
}

// |x| of a double; for lane vectors, lanes::abs is found by argument lookup.
inline double abs(double x) { return std::fabs(x); }

// The running parts of one time's sum that the error estimate reads.
template <class L>
struct PartSums {
    L third{0.0}, magnitude{0.0}, first{0.0}, last{0.0};

    VEXA_ALWAYS_INLINE void add(int k, int N, L term_re, L term_im) {
        const L size = abs(term_re) + abs(term_im);
        magnitude = magnitude + size;
        if (k % 3 == 1) third = third + term_im;
        if (k == 0) first = size;
        if (k == N - 1) last = size;
    }
};

// For the times t[0..m): sum_im[j] = Im sum_k exp(t_j s_k) F_k ds_k,
// the terms added in order of k (and parts, if given), in spans of nodes
// reported to the meter, if given. Inlined, so that a caller compiled with
// FMA gets the multiply-adds as instructions.
VEXA_ALWAYS_INLINE void node_sums(const Complex* s, const Complex* ds, const Complex* F, int N,
                                    const double* t, int m, double* sum_im,
                                    HyperbolaParts* parts, WorkMeter* meter = nullptr) {
    for (int j = 0; j < m; ++j) {
        double im = 0.0;
        PartSums<double> part;
        for (int k0 = 0; k0 < N; k0 += WorkMeter::span) {
            const int k1 = span_end(k0, N);
            for (int k = k0; k < k1; ++k) {
                const Complex term = scalar_term(s[k], ds[k], t[j], F[k]);
                im = im + term.imag();
                if (parts) part.add(k, N, term.real(), term.imag());
            }
            spend(meter, k1 - k0);
        }
        sum_im[j] = im;
        if (parts) parts[j] = {part.third, part.magnitude, part.first, part.last};
    }
}

}  // namespace vexa::node_sums_detail
