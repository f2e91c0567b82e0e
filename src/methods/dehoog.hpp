#pragma once

// Inversion by the method of de Hoog, Knight and Stokes (1982): 2M+1 samples
// on the line Re s = gamma, spaced pi/T apart (T = T_FACTOR t), taken as the
// coefficients of a power series in z = exp(i pi t / T); the quotient-
// difference algorithm turns the series into a continued fraction, evaluated
// at z with the accelerated remainder estimate in place of its last term:
//   f(t) = e^{gamma t} / T * Re(A_2M / B_2M),  gamma = -ln(TOL) / (2T).

#include <complex>
#include <cstddef>
#include <vector>

#include "methods/lanes.hpp"

namespace vexa {

struct DeHoog {
    int M = 40;
    double T_FACTOR = 4.0;
    double TOL = 1e-16;
};

// Largest order whose per-time table, (M+1)(2M+1) entries, fits 32 bits.
inline constexpr int dehoog_max_order = 46340;

// Throws std::length_error("vector") for M < 0, the allocator's refusal of a
// negative size, and std::invalid_argument for M = 0 (the remainder step needs
// d_{2M-1}, which does not exist) or M above dehoog_max_order.
void validate(const DeHoog& opts);

// Writes the 2M+1 points gamma_i + i k pi / T_i of every time, time-major.
void dehoog_fill(const DeHoog& opts, const double* t, int n_times, std::complex<double>* points);

namespace detail {

// Rows past the last in use that the vector passes of the table may read (up
// to three vectors of 8 lanes).
inline constexpr int dehoog_spare_rows = 3 * 8;

// The work block of one order: q and e as separate real and imaginary parts,
// each with room for the spare rows, then d as complex numbers.
constexpr std::size_t dehoog_block_size(int M) {
    return 4 * static_cast<std::size_t>(2 * M + 1 + dehoog_spare_rows) +
           2 * static_cast<std::size_t>(2 * M + 1);
}

}  // namespace detail

// Work arrays of the per-time evaluation, sized for one order and reused
// from one time to the next. Orders up to local_order keep them inside the
// object, on the caller's stack: a time alone then pays no allocation.
class DeHoogWorkspace {
public:
    explicit DeHoogWorkspace(int M);
    DeHoogWorkspace(const DeHoogWorkspace&) = delete;
    DeHoogWorkspace& operator=(const DeHoogWorkspace&) = delete;

    // f(t) from the 2M+1 values of one time; the quotient-difference table
    // runs on the given instruction set (several rows at once).
    double evaluate(const DeHoog& opts, double t, const std::complex<double>* F,
                    lanes::Isa isa = lanes::Isa::portable);

    // The same with -ln(TOL) / 2 worked out by the caller, once for many times.
    double evaluate(const DeHoog& opts, double gamma_numerator, double t,
                    const std::complex<double>* F, lanes::Isa isa);

private:
    static constexpr int local_order = 64;

    int M_;
    std::vector<double> heap_;  // for orders above local_order
    double* block_;             // the work block (the constructor zeroes what is read first)
    double local_[detail::dehoog_block_size(local_order)];
};

// f[i] for every time from its 2M+1 values, on the best vector path of the
// processor (several times at once); every path gives the same bits.
void dehoog_combine(const DeHoog& opts, const double* t, int n_times,
                    const std::complex<double>* values, double* f);

// The same on a chosen path (which the processor must support).
void dehoog_combine(const DeHoog& opts, const double* t, int n_times,
                    const std::complex<double>* values, double* f, lanes::Isa isa);

}  // namespace vexa
