#pragma once

// The shapes of poles' principal parts at sample points: what the package's
// audit of F's poles subtracts from a call's values and combines with a
// rule, evaluated here because a call may hold millions of points.
//
// A term is a pole c of order K, real (c on the real axis) or paired with
// its conjugate (F(conj s) = conj F(s)); its principal part with moments
// a_0..a_(K-1) is
//   P(s) = sum_k a_k / (s - c)^(k+1)                       (real: a_k real),
//   P(s) = sum_k a_k / (s - c)^(k+1) + conj(a_k) / (s - conj c)^(k+1),
// which is real-linear in the moments: P = sum_k Re(a_k) b_k1 + Im(a_k) b_k2
// with b_k1 = u_k + v_k and b_k2 = i (u_k - v_k), u_k = (s - c)^-(k+1),
// v_k = (s - conj c)^-(k+1). The shapes are those basis functions: one per
// order for a real term (u_k), two for a paired one (b_k1, b_k2), so that a
// rule linear in the values (and real-linear, as every rule's real result
// is) gives any term's combine from the shapes' combines and real moments.

#include <complex>
#include <cstdint>

namespace vexa {

// The number of shapes of n_terms terms of the given orders (>= 1).
std::int64_t pole_shape_count(const int* orders, const bool* real, int n_terms);

// out[i] = shape b of the terms at points[i] for each of the n_points
// points: one column of pole_shapes(), formed without the others.
void pole_shape_column(const std::complex<double>* points, std::int64_t n_points,
                       const std::complex<double>* centres, const int* orders, const bool* real,
                       int n_terms, std::int64_t b, std::complex<double>* out);

// out[p * B + b] for each of the n_points points and each shape b of the
// terms, B = pole_shape_count(...): row p holds every shape at point p.
// Quotients by the Annex G rules (complex_ops.hpp): a point at a pole gives
// infinities, a NaN point NaNs.
void pole_shapes(const std::complex<double>* points, std::int64_t n_points,
                 const std::complex<double>* centres, const int* orders, const bool* real,
                 int n_terms, std::complex<double>* out);

// The values of a call with terms' parts taken out and a step added, for
// values holding K components per point: out[i K + c] = values[i K + c] -
// P_c(s_i) + steps[c]/s_i, with P_c = sum_b coefficients[b K + c] shape_b
// (real coefficients, B of them a component) and steps[c] = lift max_i |P_c|
// (1 where P_c is zero), |P_c| taken as its larger part.
void reduce_by_poles(const std::complex<double>* points, std::int64_t n_points,
                     const std::complex<double>* centres, const int* orders, const bool* real,
                     int n_terms, const double* coefficients, const std::complex<double>* values,
                     std::int64_t K, double lift, std::complex<double>* out, double* steps);

// A rounding probe of values: out[i K + c] = unit (|Re| + |Im|)(v) times one
// of the eight directions e^(i pi j/4), j fixed pseudo-random per point (the
// same call gives the same probe, neighbouring points unrelated phases).
void rounding_probe(const std::complex<double>* values, std::int64_t n_points, std::int64_t K,
                    double unit, std::complex<double>* out);

}  // namespace vexa
