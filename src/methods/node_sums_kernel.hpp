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

// Nodes per chunk: the terms of a chunk are formed first, into arrays, in a
// loop with no branch and no call (which a compiler can vectorise across the
// nodes where a lane is one time), the rare lanes that need the scalar code
// are redone, then the terms are added in order of k.
inline constexpr int chunk_nodes = 32;

// The term of node c of a chunk (s, ds and F from the chunk's first node, as
// doubles) for the lanes' times t.
template <class V>
VEXA_LANE_KERNEL lanes::CVec<V> node_term(V t, const double* s, const double* ds, const double* F,
                                          int c, lanes::Mask<V::width>& redo) {
    using C = lanes::CVec<V>;
    return lane_terms(t * V(s[2 * c]), t * V(s[2 * c + 1]), V(ds[2 * c]), V(ds[2 * c + 1]),
                      C{V(F[2 * c]), V(F[2 * c + 1])}, redo);
}

template <class V, bool WithParts>
VEXA_LANE_KERNEL void sums_lanes(const Complex* s, const Complex* ds, const Complex* F, int N,
                                 const double* t, double* sum_im, NodeSumParts* parts,
                                 WorkMeter* meter) {
    constexpr int W = V::width;
    using C = lanes::CVec<V>;
    const V tv = V::load(t);
    V im(0.0);
    PartSums<V> part;
    // The chunk's terms, node c's lanes at [c W, (c + 1) W).
    double term_re[chunk_nodes * W], term_im[chunk_nodes * W];
    int redo[chunk_nodes];
    for (int k0 = 0; k0 < N; k0 += WorkMeter::span) {
        const int k1 = span_end(k0, N);
        for (int c0 = k0; c0 < k1; c0 += chunk_nodes) {
            const int n = k1 - c0 < chunk_nodes ? k1 - c0 : chunk_nodes;
            // (The nodes and values read as doubles: a loop that copies
            // complex numbers whole is not vectorised.)
            const double* sc = reinterpret_cast<const double*>(s + c0);
            const double* dc = reinterpret_cast<const double*>(ds + c0);
            const double* Fc = reinterpret_cast<const double*>(F + c0);
            int any_redo = 0;
            for (int c = 0; c < n; ++c) {
                lanes::Mask<W> mask;
                const C term = node_term(tv, sc, dc, Fc, c, mask);
                term.re.store(term_re + c * W);
                term.im.store(term_im + c * W);
                redo[c] = lanes::any(mask) ? 1 : 0;
                any_redo |= redo[c];
            }
            if (__builtin_expect(any_redo, 0)) {
                for (int c = 0; c < n; ++c) {
                    if (!redo[c]) continue;
                    lanes::Mask<W> mask;
                    C term = node_term(tv, sc, dc, Fc, c, mask);
                    const Complex sk = s[c0 + c], dk = ds[c0 + c], Fk = F[c0 + c];
                    lanes::redo_lanes(
                        term, mask,
                        [&](const Complex* x, int) { return redone_term(sk, dk, x[0].real(), Fk); },
                        C{tv, V(0.0)});
                    term.re.store(term_re + c * W);
                    term.im.store(term_im + c * W);
                }
            }
            for (int c = 0; c < n; ++c) {
                const V re = V::load(term_re + c * W), tim = V::load(term_im + c * W);
                im = im + tim;
                if constexpr (WithParts) part.add(c0 + c, N, re, tim);
            }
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
