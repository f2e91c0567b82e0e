#include "methods/stehfest.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

#include "methods/common.hpp"
#include "methods/estimates.hpp"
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
// at the adder's latency: groups of times keep that many chains going side by
// side (and give the compiler a loop across times to vectorise). Every time
// still adds its own terms in order of k, so the bits are those of a time
// alone.
//
// The times of a group lie a stretch apart (n / group of them), so that each
// of its chains walks its own stretch of the values in order: `group` plain
// streams, which the hardware prefetchers follow ahead of the loop. Groups of
// neighbouring times would read their rows side by side, a node of each at a
// time, a pattern the prefetchers follow poorly once the values are out of
// cache.
template <int N>
void combine_n(const double* t, int n_times, const double* values, double* f) {
    constexpr int group = 8;
    const double* V = detail::stehfest_weights[N / 2 - 1];
    const int stretch = n_times / group;
    for (int g = 0; g < stretch; ++g) {
        const double* F[group];
        for (int j = 0; j < group; ++j) F[j] = values + std::ptrdiff_t{g + j * stretch} * N;
        double sum[group] = {};
        for (int k = 0; k < N; ++k)
            for (int j = 0; j < group; ++j) sum[j] = sum[j] + V[k] * F[j][k];
        for (int j = 0; j < group; ++j) f[g + j * stretch] = (ln2 / t[g + j * stretch]) * sum[j];
    }
    for (int i = stretch * group; i < n_times; ++i) {
        const double* F = values + std::ptrdiff_t{i} * N;
        double sum = 0.0;
        for (int k = 0; k < N; ++k) sum = sum + V[k] * F[k];
        f[i] = (ln2 / t[i]) * sum;
    }
}

template <template <int> class Op, class... Args>
void dispatch(int N, Args... args) {
    switch (N) {
        case 2:
            return Op<2>::run(args...);
        case 4:
            return Op<4>::run(args...);
        case 6:
            return Op<6>::run(args...);
        case 8:
            return Op<8>::run(args...);
        case 10:
            return Op<10>::run(args...);
        case 12:
            return Op<12>::run(args...);
        case 14:
            return Op<14>::run(args...);
        case 16:
            return Op<16>::run(args...);
        case 18:
            return Op<18>::run(args...);
        case 20:
            return Op<20>::run(args...);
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

template <int N>
struct Combine {
    static void run(const double* t, int n, const double* v, double* f) {
        combine_n<N>(t, n, v, f);
    }
};

}  // namespace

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
// combine_n, so that the loops unroll): the magnitudes and the sums of orders
// N-2 and N-4, which read a prefix of the values with their own weights (an
// order below 2 does not exist: NaN). As in combine_n, groups of times keep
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
