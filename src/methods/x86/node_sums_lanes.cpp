// The vector paths of node_sums.hpp: times in lanes, one time per lane, each
// running the same terms with the same operations, so every lane gets the
// bits the portable code gives its time. The nodes and values are the same
// in every lane.

#include <cstddef>

#include "methods/hyperbola.hpp"
#include "methods/node_sums.hpp"
#include "methods/x86/complex_lanes.hpp"
#include "methods/x86/contour_lanes.hpp"

namespace vexa {

using namespace node_sums_detail;

namespace {

__attribute__((noinline, cold, target("fma"))) Complex redone_term(Complex s, Complex ds,
                                                                   double t, Complex F) {
    return scalar_term(s, ds, t, F);
}

template <class V, bool WithParts>
VEXA_LANE_KERNEL void sums_lanes(const Complex* s, const Complex* ds, const Complex* F, int N,
                                 const double* t, double* sum_im, HyperbolaParts* parts,
                                 WorkMeter* meter) {
    constexpr int W = V::width;
    using C = lanes::CVec<V>;
    const V tv = V::load(t);
    V im(0.0);
    PartSums<V> part;
    // The nodes in spans, as in node_sums.
    for (int k0 = 0; k0 < N; k0 += WorkMeter::span) {
        const int k1 = span_end(k0, N);
        for (int k = k0; k < k1; ++k) {
            const Complex sk = s[k], dk = ds[k], Fk = F[k];
            lanes::Mask<W> redo;
            C term = lane_terms(tv * V(sk.real()), tv * V(sk.imag()), V(dk.real()),
                                V(dk.imag()), C{V(Fk.real()), V(Fk.imag())}, redo);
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
VEXA_LANE_KERNEL void sums_groups(const Complex* s, const Complex* ds, const Complex* F, int N,
                                  const double* t, int m, double* sum_im, HyperbolaParts* parts,
                                  WorkMeter* meter) {
    constexpr int W = V::width;
    int j = 0;
    for (; j + W <= m; j += W) {
        if (parts)
            sums_lanes<V, true>(s, ds, F, N, t + j, sum_im + j, parts + j, meter);
        else
            sums_lanes<V, false>(s, ds, F, N, t + j, sum_im + j, nullptr, meter);
    }
    node_sums(s, ds, F, N, t + j, m - j, sum_im + j, parts ? parts + j : nullptr, meter);
}

VEXA_AVX512 void sums_avx512(const Complex* s, const Complex* ds, const Complex* F, int N,
                             const double* t, int m, double* sum_im, HyperbolaParts* parts,
                             WorkMeter* meter) {
    sums_groups<lanes::Vec<8>>(s, ds, F, N, t, m, sum_im, parts, meter);
}

VEXA_AVX2 void sums_avx2(const Complex* s, const Complex* ds, const Complex* F, int N,
                         const double* t, int m, double* sum_im, HyperbolaParts* parts,
                         WorkMeter* meter) {
    sums_groups<lanes::Vec<4>>(s, ds, F, N, t, m, sum_im, parts, meter);
}

}  // namespace

void node_sums_lanes(int lanes, const Complex* s, const Complex* ds, const Complex* F, int N,
                          const double* t, int m, double* sum_im, HyperbolaParts* parts,
                          WorkMeter* meter) {
    if (lanes == 8)
        sums_avx512(s, ds, F, N, t, m, sum_im, parts, meter);
    else
        sums_avx2(s, ds, F, N, t, m, sum_im, parts, meter);
}

}  // namespace vexa
