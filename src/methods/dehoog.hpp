#pragma once

// Inversion by the method of de Hoog, Knight and Stokes (1982): 2M+1 samples
// on the line Re s = gamma, spaced pi/T apart (T = T_FACTOR t), taken as the
// coefficients of a power series in z = exp(i pi t / T); the quotient-
// difference algorithm turns the series into a continued fraction, evaluated
// at z with the accelerated remainder estimate in place of its last term:
//   f(t) = e^{gamma t} / T * Re(A_2M / B_2M),  gamma = SHIFT - ln(TOL) / (2T).
// SHIFT is the rightmost real part of F's singularities (0 where they all lie
// in the closed left half-plane): the line must pass to their right.

#include <complex>
#include <vector>

#include "methods/common.hpp"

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

}  // namespace vexa
