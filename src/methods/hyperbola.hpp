#pragma once

// Inversion along a hyperbola fixed for a window of times (Weideman and
// Trefethen, "Parabolic and hyperbolic contours for computing the Bromwich
// integral", Math. Comp. 76 (2007) 1341-1356; Lopez-Fernandez and Palencia,
// Appl. Numer. Math. 51 (2004)):
//   s(u) = mu (1 + sin(i u - alpha)) + SHIFT,  u real,
// which opens to the left around the negative real axis. F(conj s) = conj F(s)
// makes the integrand's two halves conjugate, so with the midpoint rule on
// u_k = (k + 1/2) h, k = 0..N-1,
//   f(t) = (h / pi) Im sum_k exp(s_k t) F(s_k) s'(u_k).
// One contour serves every time in a window [t0, t1] with t1 <= WINDOW t0:
// the call's distinct times are covered greedily from the smallest, and F is
// sampled at N points per window instead of per time.

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "methods/common.hpp"
#include "methods/method.hpp"
#include "methods/node_sums.hpp"

namespace vexa {

struct Hyperbola : DefaultedStorage<Hyperbola> {
    int N = 32;
    double WINDOW = 10.0;
    double SHIFT = 0.0;
};

// Throws std::invalid_argument unless N >= 1 and WINDOW > 1.
void validate(const Hyperbola& opts);

// The contour's parameters for N nodes and times t0 <= t <= ratio t0.
// d is the half-width of the strip of analyticity in u that the shape assumes.
struct HyperbolaShape {
    double mu, alpha, h, d;
};
HyperbolaShape hyperbola_shape(int N, double ratio, double t0);

// One window: its times (as positions in the plan's sorted order) and its shape.
struct HyperbolaWindow {
    int begin, end;
    HyperbolaShape shape;
};

// A window's N nodes s_k and derivative factors s'(u_k), formed where they
// are used (the fill, the combine, the check), so that a plan holds a few
// numbers per window and never more than the batch. meter, if given, counts
// the work.
void hyperbola_nodes(const Hyperbola& opts, const HyperbolaShape& shape,
                     std::vector<std::complex<double>>& s, std::vector<std::complex<double>>& ds,
                     WorkMeter* meter = nullptr);

// The windows of one call's times. NaN and infinite times have no window.
// The windows are counted first, and a batch of N points per window that
// does not fit the 32-bit count is refused (std::length_error) before any
// window's contour is formed. meter, if given, counts that work.
class HyperbolaPlan {
public:
    HyperbolaPlan(const Hyperbola& opts, const double* t, int n_times, WorkMeter* meter = nullptr);

    const std::vector<HyperbolaWindow>& windows() const { return windows_; }
    // Time indices sorted by time; window w holds order()[begin..end).
    const std::vector<int>& order() const { return order_; }

private:
    std::vector<int> order_;
    std::vector<HyperbolaWindow> windows_;
};

// The windows of one call's times without their contours: for each window,
// in the order of the plan's, the indices of its first and last time (the
// plan's, with the same cover). NaN and infinite times have no window.
std::vector<std::pair<int, int>> hyperbola_window_ends(const Hyperbola& opts, const double* t,
                                                       int n_times);

// What the error estimate needs of a time's sum besides f: the parts of its
// window's node sums (node_sums.hpp).
using HyperbolaParts = NodeSumParts;

// The N points of every window, window by window.
void hyperbola_fill(const Hyperbola& opts, const HyperbolaPlan& plan, std::complex<double>* points,
                    WorkMeter* meter = nullptr);

// f[i] for every time from the N values of its window; NaN for a time with no
// window. parts, if given, receives each time's HyperbolaParts. Every path
// gives the same bits. meter, if given, counts the terms.
void hyperbola_combine(const Hyperbola& opts, const HyperbolaPlan& plan, const double* t,
                       int n_times, const std::complex<double>* values, double* f,
                       HyperbolaParts* parts = nullptr, WorkMeter* meter = nullptr);

// f[i K + c] for every time i and each of the K components c of values that
// hold K per point (row p of K values for point p), each component bit for
// bit as hyperbola_combine gives it from that component's values alone.
void hyperbola_combine_components(const Hyperbola& opts, const HyperbolaPlan& plan, const double* t,
                                  int n_times, const std::complex<double>* values, std::int64_t K,
                                  double* f, WorkMeter* meter = nullptr);

// err[i] >= 0 estimating |f[i] - f(t_i)| (see estimates.hpp and hyperbola.cpp).
// value_roundoff: the relative rounding of the values. meter, if given,
// counts the work.
void hyperbola_error(const Hyperbola& opts, const HyperbolaPlan& plan, const double* t, int n_times,
                     const std::complex<double>* values, const double* f,
                     const HyperbolaParts* parts, double* err, double value_roundoff = 0x1p-53,
                     WorkMeter* meter = nullptr);

// The method as the driver and the binding see it.
template <>
struct Method<Hyperbola> {
    static constexpr const char* name = "Hyperbola";
    static constexpr const char* doc =
        "Hyperbolic contour shared by a window of times (complex-valued F(s)).";
    // The papers, and an example that runs (the class's docstring).
    static constexpr const char* references =
        ".. [1] M. Lopez-Fernandez, C. Palencia, A. Schadle, \"A spectral order method\n"
        "   for inverting sectorial Laplace transforms\", SIAM J. Numer. Anal. 44 (2006)\n"
        "   1332-1350.\n"
        ".. [2] J. A. C. Weideman, L. N. Trefethen, \"Parabolic and hyperbolic contours\n"
        "   for computing the Bromwich integral\", Math. Comp. 76 (2007) 1341-1356.\n";
    static constexpr const char* example =
        ">>> import numpy as np\n"
        ">>> import _vexa\n"
        ">>> t = np.geomspace(0.1, 10, 50)\n"
        ">>> _vexa.Hyperbola(N=32).points(t).size  # N points per window of times, not per time\n"
        "64\n";
    static constexpr std::array<Option<Hyperbola>, 3> options{{
        {"N", &Hyperbola::N, nullptr, "Nodes per window of times (default 32)",
         "int >= 1; F is sampled N times per window"},
        {"WINDOW", nullptr, &Hyperbola::WINDOW,
         "Largest ratio t_max/t_min of one window, > 1 (default 10.0)",
         "float > 1; a narrower window gains digits, a wider one saves evaluations"},
        {"SHIFT", nullptr, &Hyperbola::SHIFT, "Real-axis contour shift (default 0.0)",
         "float; the largest real part of F's singularities where any lie right of 0"},
    }};
    using Point = std::complex<double>;
    static constexpr bool options_before_times = true;
    // The batch holds N points per window, and the windows come from the times.
    static constexpr bool sized_by_times = true;
    static constexpr bool combines_components = true;
    static constexpr bool shares_windows = true;
    using Plan = HyperbolaPlan;
    // The plan refuses a batch too large for the count before it forms any
    // window's contour.
    static int batch_size(const Hyperbola& opts, const double* t, int n, std::optional<Plan>& plan,
                          WorkMeter& meter) {
        plan.emplace(opts, t, n, &meter);
        return batch_length(name, static_cast<int>(plan->windows().size()), opts.N);
    }
    using Part = HyperbolaParts;
    static std::size_t parts_size(const Hyperbola&, int n) { return static_cast<std::size_t>(n); }
    static void fill(const Hyperbola& opts, const Plan& plan, const double*, int, Point* points,
                     WorkMeter& meter) {
        hyperbola_fill(opts, plan, points, &meter);
    }
    static void combine(const Hyperbola& opts, const Plan& plan, const double* t, int n,
                        const Point* values, double* f, Part* parts, WorkMeter& meter) {
        hyperbola_combine(opts, plan, t, n, values, f, parts, &meter);
    }
    static void combine_components(const Hyperbola& opts, const Plan& plan, const double* t, int n,
                                   const Point* values, std::int64_t K, double* f,
                                   WorkMeter& meter) {
        hyperbola_combine_components(opts, plan, t, n, values, K, f, &meter);
    }
    static void error(const Hyperbola& opts, const Plan& plan, const double* t, int n,
                      const Point* values, const double* f, const Part* parts, double* err,
                      double value_roundoff, WorkMeter& meter) {
        hyperbola_error(opts, plan, t, n, values, f, parts, err, value_roundoff, &meter);
    }
    static std::vector<std::pair<int, int>> window_ends(const Hyperbola& opts, const double* t,
                                                        int n) {
        return hyperbola_window_ends(opts, t, n);
    }
};

}  // namespace vexa
