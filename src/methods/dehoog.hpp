#pragma once

// Inversion by the method of de Hoog, Knight and Stokes (1982): 2M+1 samples
// on the line Re s = gamma, spaced pi/T apart (T = T_FACTOR t), taken as the
// coefficients of a power series in z = exp(i pi t / T); the quotient-
// difference algorithm turns the series into a continued fraction, evaluated
// at z with the accelerated remainder estimate in place of its last term:
//   f(t) = e^{gamma t} / T * Re(A_2M / B_2M),  gamma = SHIFT - ln(TOL) / (2T).
// SHIFT is the rightmost real part of F's singularities (0 where they all lie
// in the closed left half-plane): the line must pass to their right.

#include <array>
#include <complex>
#include <cstddef>
#include <vector>

#include "methods/common.hpp"
#include "methods/method.hpp"

namespace vexa {

struct DeHoog : DefaultedStorage<DeHoog> {
    int M = 40;
    double T_FACTOR = 4.0;
    double TOL = 1e-16;
    double SHIFT = 0.0;
};

// Largest order whose per-time table, (M+1)(2M+1) entries, fits 32 bits.
inline constexpr int dehoog_max_order = 46340;

// Throws std::length_error("vector") for M < 0, the allocator's refusal of a
// negative size, and std::invalid_argument for M = 0 (the remainder step needs
// d_{2M-1}, which does not exist) or M above dehoog_max_order.
void validate(const DeHoog& opts);

// Writes the 2M+1 points gamma_i + i k pi / T_i of every time, time-major.
void dehoog_fill(const DeHoog& opts, const double* t, int n_times, std::complex<double>* points);

// What the error estimate needs of a time besides f: the accelerated
// convergents of levels 2M-2 and 2M-4 (NaN where M is too small for them).
struct DeHoogParts {
    double mid, coarse;
};

// f[i] for every time from its 2M+1 values, on the widest path (paths.hpp);
// every path gives the same bits. A table takes about M^2 complex divisions
// per time, seconds for the largest orders: meter, if given, counts that
// work. parts, if given, receives each time's DeHoogParts (f is the same
// either way).
void dehoog_combine(const DeHoog& opts, const double* t, int n_times,
                    const std::complex<double>* values, double* f, WorkMeter* meter = nullptr,
                    DeHoogParts* parts = nullptr);

// err[i] >= 0 estimating |f[i] - f(t_i)| from the parts of each time (see
// estimates.hpp), and a check between the lines of the call's times, which
// forms partners' tables again (meter, if given, counts that work).
// value_roundoff: the relative rounding of the values.
void dehoog_error(const DeHoog& opts, const double* t, int n_times,
                  const std::complex<double>* values, const double* f, const DeHoogParts* parts,
                  double* err, double value_roundoff = 0x1p-53, WorkMeter* meter = nullptr);

// The method as the driver and the binding see it.
template <>
struct Method<DeHoog> : PerTimeMethod<DeHoog, Method<DeHoog>> {
    static constexpr const char* name = "DeHoog";
    static constexpr const char* doc = "De Hoog et al. algorithm (complex-valued F(s)).";
    // The papers, and an example that runs (the class's docstring).
    static constexpr const char* references =
        ".. [1] F. R. de Hoog, J. H. Knight, A. N. Stokes, \"An improved method for\n"
        "   numerical inversion of Laplace transforms\", SIAM J. Sci. Stat. Comput. 3\n"
        "   (1982) 357-366.\n";
    static constexpr const char* example =
        ">>> import _vexa\n"
        ">>> _vexa.DeHoog(M=30)(lambda s: 1 / (s * s + 1), 3.0)  # sin t\n"
        "0.1411200080598672\n";
    static constexpr std::array<Option<DeHoog>, 4> options{{
        {"M", &DeHoog::M, nullptr, "Order of approximation (default 40)",
         "int, 1-46340; 2M+1 samples per time"},
        {"T_FACTOR", nullptr, &DeHoog::T_FACTOR, "Period factor T = T_FACTOR * t (default 4.0)",
         "float > 0.5 (the period 2T must reach past t); smaller (2) suits oscillating f"},
        {"TOL", nullptr, &DeHoog::TOL, "Contour damping tolerance (default 1e-16)",
         "float in (0, 1); the line Re s = SHIFT - ln(TOL)/(2T): larger, less rounding, "
         "more aliasing"},
        {"SHIFT", nullptr, &DeHoog::SHIFT, "Rightmost real part of F's singularities (default 0.0)",
         "float"},
    }};
    using Point = std::complex<double>;
    // The order is checked after the times, and not at all without times.
    static constexpr bool options_before_times = false;
    static int points_per_time(const DeHoog& opts) { return 2 * opts.M + 1; }
    struct Plan {
        Plan(const DeHoog&, const double*, int, WorkMeter*) {}
    };
    using Part = DeHoogParts;
    static std::size_t parts_size(const DeHoog&, int n) { return static_cast<std::size_t>(n); }
    static Part* parts_at(const DeHoog&, Part* parts, int begin) { return parts + begin; }
    static void fill_rows(const DeHoog& opts, const Plan&, const double* t, int n, Point* points,
                          WorkMeter&) {
        dehoog_fill(opts, t, n, points);
    }
    // One time's table alone can take seconds: it reports its work as it goes.
    static void combine_rows(const DeHoog& opts, const Plan&, const double* t, int n,
                             const Point* values, double* f, Part* parts, WorkMeter& meter) {
        dehoog_combine(opts, t, n, values, f, &meter, parts);
    }
    static void error(const DeHoog& opts, const Plan&, const double* t, int n, const Point* values,
                      const double* f, const Part* parts, double* err, double value_roundoff,
                      WorkMeter& meter) {
        dehoog_error(opts, t, n, values, f, parts, err, value_roundoff, &meter);
    }
};

}  // namespace vexa
