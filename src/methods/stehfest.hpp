#pragma once

// Gaver-Stehfest inversion of a transform that is real on the positive axis:
//   f(t) ~ (ln 2 / t) sum_{k=1..N} V_k F(k ln 2 / t),  N even, 2 <= N <= 20.

#include <array>
#include <cstddef>
#include <cstdint>

#include "methods/common.hpp"
#include "methods/method.hpp"

namespace vexa {

struct Stehfest : DefaultedStorage<Stehfest> {
    int N = 18;
};

// Throws std::invalid_argument unless N is even and 2 <= N <= 20.
void validate(const Stehfest& opts);

// Writes the N points k ln2/t_i (k = 1..N) of every time, time-major:
// points[i*N + k-1]. opts must be valid.
void stehfest_fill(const Stehfest& opts, const double* t, int n_times, double* points);

// f[i] = (ln2/t_i) * sum_k V_k values[i*N + k-1], the sum taken in order of k.
void stehfest_combine(const Stehfest& opts, const double* t, int n_times, const double* values,
                      double* f);

// f[i K + c] for every time i and each of the K components c of values that
// hold K per point (row p of K values for point p), each component bit for
// bit as stehfest_combine gives it from that component's values alone.
// meter, if given, counts the terms.
void stehfest_combine_components(const Stehfest& opts, const double* t, int n_times,
                                 const double* values, std::int64_t K, double* f,
                                 WorkMeter* meter = nullptr);

// err[i] >= 0 estimating |f[i] - f(t_i)|, from the orders N-2 and N-4 on the
// same values (see estimates.hpp). value_roundoff: the relative rounding of
// the values. meter, if given, counts the work.
void stehfest_error(const Stehfest& opts, const double* t, int n_times, const double* values,
                    const double* f, double* err, double value_roundoff = 0x1p-53,
                    WorkMeter* meter = nullptr);

// The method as the driver and the binding see it.
template <>
struct Method<Stehfest> : PerTimeMethod<Stehfest, Method<Stehfest>> {
    static constexpr const char* name = "Stehfest";
    static constexpr const char* doc = "Gaver-Stehfest algorithm (real-valued F(s)).";
    // The papers, and an example that runs (the class's docstring).
    static constexpr const char* references =
        ".. [1] D. P. Gaver, \"Observing stochastic processes, and approximate transform\n"
        "   inversion\", Oper. Res. 14 (1966) 444-459.\n"
        ".. [2] H. Stehfest, \"Algorithm 368: Numerical inversion of Laplace transforms\",\n"
        "   Comm. ACM 13 (1970) 47-49.\n";
    static constexpr const char* example =
        ">>> import _vexa\n"
        ">>> m = _vexa.Stehfest(N=14)\n"
        ">>> m(lambda s: 1 / s**2, 2.0)  # f(t) = t\n"
        "2.0\n";
    static constexpr std::array<Option<Stehfest>, 1> options{{
        {"N", &Stehfest::N, nullptr, "Number of terms (must be even, 2-20, default 18)",
         "even int, 2-20; near 18 is best in double precision"},
    }};
    using Point = double;
    static constexpr bool options_before_times = true;
    static constexpr bool combines_components = true;
    static int points_per_time(const Stehfest& opts) { return opts.N; }
    struct Plan {
        Plan(const Stehfest&, const double*, int, WorkMeter*) {}
    };
    // Its estimate reads the values alone.
    struct Part {};
    static std::size_t parts_size(const Stehfest&, int) { return 0; }
    static Part* parts_at(const Stehfest&, Part* parts, int) { return parts; }
    static void fill_rows(const Stehfest& opts, const Plan&, const double* t, int n, Point* points,
                          WorkMeter&) {
        stehfest_fill(opts, t, n, points);
    }
    static void combine_rows(const Stehfest& opts, const Plan&, const double* t, int n,
                             const Point* values, double* f, Part*, WorkMeter&) {
        stehfest_combine(opts, t, n, values, f);
    }
    static void combine_components(const Stehfest& opts, const Plan&, const double* t, int n,
                                   const Point* values, std::int64_t K, double* f,
                                   WorkMeter& meter) {
        stehfest_combine_components(opts, t, n, values, K, f, &meter);
    }
    static void error(const Stehfest& opts, const Plan&, const double* t, int n,
                      const Point* values, const double* f, const Part*, double* err,
                      double value_roundoff, WorkMeter& meter) {
        stehfest_error(opts, t, n, values, f, err, value_roundoff, &meter);
    }
};

}  // namespace vexa
