#pragma once

// The loop of node_sums.hpp, written once over the lane type (lanes.hpp):
// times in lanes, one time per lane, the nodes and values the same in every
// lane. Internal to node_sums.cpp and the tests that compare its paths.

#include <cstdint>

#include "methods/complex_lanes.hpp"
#include "methods/complex_ops.hpp"
#include "methods/contour_lanes.hpp"
#include "methods/lanes.hpp"
#include "methods/node_sums.hpp"

namespace vexa::node_sums_detail {

// One term exp(t s) F ds in scalar code, out of line: for the rare lanes that
// the loop sends back.
__attribute__((noinline, cold)) inline Complex redone_term(Complex s, Complex ds, double t,
                                                           Complex F) {
    return cmul(cmul(cexp({t * s.real(), t * s.imag()}), F), ds);
}

// The running parts of one time's sum that the estimates read.
template <class V>
struct PartSums {
    V third{0.0}, magnitude{0.0}, first{0.0}, last{0.0};

    VEXA_LANE_KERNEL void add(int k, int N, V term_re, V term_im) {
        const V size = lanes::abs(term_re) + lanes::abs(term_im);
        magnitude = magnitude + size;
        if (k % 3 == 1) third = third + term_im;
        if (k == 0) first = size;
        if (k == N - 1) last = size;
    }
};

template <class V, bool WithParts>
VEXA_LANE_KERNEL void sums_lanes(const Complex* s, const Complex* ds, const Complex* F, int N,
                                 const double* t, double* sum_im, NodeSumParts* parts,
                                 WorkMeter* meter) {
    constexpr int W = V::width;
    using C = lanes::CVec<V>;
    const V tv = V::load(t);
    V im(0.0);
    PartSums<V> part;
    for (int k0 = 0; k0 < N; k0 += WorkMeter::span) {
        const int k1 = span_end(k0, N);
        for (int k = k0; k < k1; ++k) {
            const Complex sk = s[k], dk = ds[k], Fk = F[k];
            lanes::Mask<W> redo;
            C term = lane_terms(tv * V(sk.real()), tv * V(sk.imag()), V(dk.real()), V(dk.imag()),
                                C{V(Fk.real()), V(Fk.imag())}, redo);
            lanes::redo_lanes(
                term, redo,
                [&](const Complex* x, int) { return redone_term(sk, dk, x[0].real(), Fk); },
                C{tv, V(0.0)});
            im = im + term.im;
            if constexpr (WithParts) part.add(k, N, term.re, term.im);
        }
        spend(meter, std::int64_t{W} * (k1 - k0));
    }
    im.store(sum_im);
    if constexpr (WithParts)
        for (int j = 0; j < W; ++j)
            parts[j] = {part.third[j], part.magnitude[j], part.first[j], part.last[j]};
}

template <class V>
VEXA_LANE_KERNEL void sums_group(const Complex* s, const Complex* ds, const Complex* F, int N,
                                 const double* t, double* sum_im, NodeSumParts* parts,
                                 WorkMeter* meter) {
    if (parts)
        sums_lanes<V, true>(s, ds, F, N, t, sum_im, parts, meter);
    else
        sums_lanes<V, false>(s, ds, F, N, t, sum_im, nullptr, meter);
}

// Groups of W consecutive times, then the rest one by one (paths.hpp).
struct NodeSums {
    template <class V>
    VEXA_LANE_KERNEL static void run(const Complex* s, const Complex* ds, const Complex* F, int N,
                                     const double* t, int m, double* sum_im, NodeSumParts* parts,
                                     WorkMeter* meter) {
        constexpr int W = V::width;
        int j = 0;
        for (; j + W <= m; j += W)
            sums_group<V>(s, ds, F, N, t + j, sum_im + j, parts ? parts + j : nullptr, meter);
        for (; j < m; ++j)
            sums_group<lanes::Vec<1>>(s, ds, F, N, t + j, sum_im + j, parts ? parts + j : nullptr,
                                      meter);
    }
};

}  // namespace vexa::node_sums_detail
