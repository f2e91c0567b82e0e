#include "methods/stehfest.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "methods/common.hpp"
#include "methods/component_sums.hpp"
#include "methods/estimates.hpp"
#include "methods/lanes.hpp"
#include "methods/paths.hpp"
#include "methods/stehfest_table.hpp"

namespace vexa {

namespace {

// The term count is a compile-time constant in the loops below so that the
// compiler unrolls the k loop; the order of the additions stays that of k.
template <int N>
void fill_n(const double* t, int n_times, double* points) {
    for (int i = 0; i < n_times; ++i) {
        const double a = ln2 / t[i];
        double* p = points + std::ptrdiff_t{i} * N;
        for (int k = 0; k < N; ++k) p[k] = static_cast<double>(k + 1) * a;
    }
}

// Each time's sum is one chain of dependent additions, which alone would run
// at the adder's latency: groups of eight times keep that many chains going
// side by side, G lane vectors of W times each (G W = 8 on every path).
// Every time still adds its own terms in order of k, so the bits are those
// of a time alone, on every path.
//
// The times of a group lie a stretch apart, so that each of its chains walks
// its own stretch of the values in order: eight plain streams, which the
// hardware prefetchers follow ahead of the loop. Groups of neighbouring times
// would read their rows side by side, a node of each at a time, a pattern the
// prefetchers follow poorly once the values are out of cache.
template <class V, int N, int G>
VEXA_LANE_KERNEL void combine_lanes(const double* t, int first, int stride, const double* values,
                                    double* f) {
    constexpr int W = V::width;
    const double* weights = detail::stehfest_weights[N / 2 - 1];
    typename lanes::Raw<W>::I at[G];
    V sum[G];
    for (int g = 0; g < G; ++g) {
        typename lanes::Raw<W>::I row{};
        for (int j = 0; j < W; ++j)
            row[j] = (std::int64_t{first} + std::int64_t{g * W + j} * stride) * N;
        at[g] = row;
        sum[g] = V(0.0);
    }
    for (int k = 0; k < N; ++k) {
        const V w(weights[k]);
        for (int g = 0; g < G; ++g) sum[g] = sum[g] + w * lanes::gather(values, at[g] + k);
    }
    for (int g = 0; g < G; ++g)
        for (int j = 0; j < W; ++j) {
            const int i = first + (g * W + j) * stride;
            f[i] = (ln2 / t[i]) * sum[g][j];
        }
}

// Every time of a call at order N: groups of eight, the rest one by one.
template <int N>
struct CombineOrder {
    template <class V>
    VEXA_LANE_KERNEL static void run(const double* t, int n_times, const double* values,
                                     double* f) {
        constexpr int group = 8;
        const int stretch = n_times / group;
        for (int g = 0; g < stretch; ++g)
            combine_lanes<V, N, group / V::width>(t, g, stretch, values, f);
        for (int i = stretch * group; i < n_times; ++i)
            combine_lanes<lanes::Vec<1>, N, 1>(t, i, 1, values, f);
    }
};

template <template <int> class Op, class... Args>
void dispatch(int N, Args... args) {
    switch (N) {
        case 2: return Op<2>::run(args...);
        case 4: return Op<4>::run(args...);
        case 6: return Op<6>::run(args...);
        case 8: return Op<8>::run(args...);
        case 10: return Op<10>::run(args...);
        case 12: return Op<12>::run(args...);
        case 14: return Op<14>::run(args...);
        case 16: return Op<16>::run(args...);
        case 18: return Op<18>::run(args...);
        case 20: return Op<20>::run(args...);
        default: {
            Stehfest opts;
            opts.N = N;
            validate(opts);
        }
    }
}

template <int N>
struct Fill {
    static void run(const double* t, int n, double* p) { fill_n<N>(t, n, p); }
};

// On one lane everywhere: a wide lane would gather its times' values from
// rows N doubles apart, and on x86-64 such gathers cost more than the eight
// chains' plain loads; with eighteen terms a time there is little to gain.
template <int N>
struct Combine {
    static void run(const double* t, int n, const double* v, double* f) {
        CombineOrder<N>::template run<lanes::Vec<1>>(t, n, v, f);
    }
};

}  // namespace

void stehfest_combine_components(const Stehfest& opts, const double* t, int n_times,
                                 const double* values, std::int64_t K, double* f,
                                 WorkMeter* meter) {
    const int N = opts.N;
    const double* weights = detail::stehfest_weights[N / 2 - 1];
    for (int i = 0; i < n_times; ++i) {
        double* row = f + std::int64_t{i} * K;
        paths::run_widest<component_detail::WeightedSums>(weights, N,
                                                          values + std::int64_t{i} * N * K, K, row);
        const double a = ln2 / t[i];
        for (std::int64_t c = 0; c < K; ++c) row[c] = a * row[c];
        spend(meter, std::int64_t{N} * K);
    }
}

void validate(const Stehfest& opts) {
    if (opts.N % 2 != 0 || opts.N < 2 || opts.N > detail::stehfest_max_terms)
        throw std::invalid_argument("Invalid N: N must be even and between 2 and 20");
}

void stehfest_fill(const Stehfest& opts, const double* t, int n_times, double* points) {
    dispatch<Fill>(opts.N, t, n_times, points);
}

void stehfest_combine(const Stehfest& opts, const double* t, int n_times, const double* values,
                      double* f) {
    dispatch<Combine>(opts.N, t, n_times, values, f);
}

namespace {

// The estimate for every time at order N (a compile-time constant, as in
// combine_lanes, so that the loops unroll): the magnitudes and the sums of orders
// N-2 and N-4, which read a prefix of the values with their own weights (an
// order below 2 does not exist: NaN). As in combine_lanes, groups of times keep
// their sums side by side, so that the chains of additions overlap.
template <int N, int M>
void error_group(const double* t, const double* values, const double* f, double* err,
                 double value_roundoff) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr int mid_n = N - 2, coarse_n = N - 4;
    const double* V = detail::stehfest_weights[N / 2 - 1];
    const double* V_mid = detail::stehfest_weights[mid_n >= 2 ? mid_n / 2 - 1 : 0];
    const double* V_coarse = detail::stehfest_weights[coarse_n >= 2 ? coarse_n / 2 - 1 : 0];
    double magnitude[M] = {}, mid[M] = {}, coarse[M] = {};
    for (int k = 0; k < N; ++k)
        for (int j = 0; j < M; ++j) magnitude[j] += std::fabs(V[k] * values[j * N + k]);
    for (int k = 0; k < mid_n; ++k)
        for (int j = 0; j < M; ++j) mid[j] += V_mid[k] * values[j * N + k];
    for (int k = 0; k < coarse_n; ++k)
        for (int j = 0; j < M; ++j) coarse[j] += V_coarse[k] * values[j * N + k];
    for (int j = 0; j < M; ++j) {
        if (std::isnan(t[j])) {
            err[j] = t[j];
            continue;
        }
        const double a = ln2 / t[j];
        const double mid_f = mid_n >= 2 ? a * mid[j] : nan;
        const double coarse_f = coarse_n >= 2 ? a * coarse[j] : nan;
        err[j] = estimate_error(std::isfinite(f[j]), std::fabs(f[j] - mid_f),
                                std::fabs(mid_f - coarse_f), 1,
                                roundoff_floor(a * magnitude[j], value_roundoff));
    }
}

template <int N>
void error_n(const double* t, int n_times, const double* values, const double* f, double* err,
             double value_roundoff, WorkMeter* meter) {
    constexpr int group = 8;
    int i = 0;
    for (; i + group <= n_times; i += group) {
        error_group<N, group>(t + i, values + std::ptrdiff_t{i} * N, f + i, err + i,
                              value_roundoff);
        spend(meter, group * N);
    }
    for (; i < n_times; ++i)
        error_group<N, 1>(t + i, values + std::ptrdiff_t{i} * N, f + i, err + i, value_roundoff);
}

template <int N>
struct Error {
    static void run(const double* t, int n, const double* v, const double* f, double* err,
                    double value_roundoff, WorkMeter* meter) {
        error_n<N>(t, n, v, f, err, value_roundoff, meter);
    }
};

}  // namespace

void stehfest_error(const Stehfest& opts, const double* t, int n_times, const double* values,
                    const double* f, double* err, double value_roundoff, WorkMeter* meter) {
    dispatch<Error>(opts.N, t, n_times, values, f, err, value_roundoff, meter);
}

}  // namespace vexa
