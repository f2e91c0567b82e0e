#include "methods/dehoog.hpp"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "methods/common.hpp"
#include "methods/complex_ops.hpp"

namespace vexa {

namespace {

struct Line {
    double T, gamma;
};

inline Line sample_line(const DeHoog& opts, double t) {
    const double T = t * opts.T_FACTOR;
    return {T, (std::log(opts.TOL) * -0.5) / T};
}

inline std::size_t idx(int i) { return static_cast<std::size_t>(i); }

}  // namespace

void validate(const DeHoog& opts) {
    if (opts.M < 0) throw std::length_error("vector");
    if (opts.M == 0) throw std::invalid_argument("DeHoog: M must be >= 1");
    if (opts.M > dehoog_max_order)
        throw std::invalid_argument("DeHoog: M must be <= " + std::to_string(dehoog_max_order));
}

void dehoog_fill(const DeHoog& opts, const double* t, int n_times, Complex* points) {
    const int len = 2 * opts.M + 1;
    for (int i = 0; i < n_times; ++i) {
        const Line line = sample_line(opts, t[i]);
        Complex* p = points + std::ptrdiff_t{i} * len;
        for (int k = 0; k < len; ++k) p[k] = {line.gamma, (k * pi) / line.T};
    }
}

DeHoogWorkspace::DeHoogWorkspace(int M)
    : M_(M),
      q_(idx(2 * M)),
      e_(idx(2 * M + 1)),
      d_(idx(2 * M + 1)),
      A_(idx(2 * M + 2)),
      B_(idx(2 * M + 2)) {}

// The quotient-difference table is run column by column, keeping only the
// current column of q and of e: in ascending row order the update
//   e_r^(i) = (q_r^(i+1) - q_r^(i)) + e_{r-1}^(i+1)
//   q_{r+1}^(i) = q_r^(i+1) e_r^(i+1) / e_r^(i)
// reads row i+1 before it is overwritten, so one array per quantity serves.
double DeHoogWorkspace::evaluate(const DeHoog& opts, double t, const Complex* F) {
    const int M = M_;
    const Line line = sample_line(opts, t);
    Complex* q = q_.data();
    Complex* e = e_.data();
    Complex* d = d_.data();

    const Complex a0{F[0].real() * 0.5, F[0].imag() * 0.5};
    q[0] = cdiv(F[1], a0);
    for (int i = 1; i < 2 * M; ++i) q[i] = cdiv(F[i + 1], F[i]);
    for (int i = 0; i <= 2 * M; ++i) e[i] = {0.0, 0.0};

    d[0] = a0;
    for (int r = 1; r <= M; ++r) {
        const int rows_e = 2 * M - 2 * r;
        for (int i = 0; i <= rows_e; ++i) e[i] = cadd(csub(q[i + 1], q[i]), e[i + 1]);
        d[2 * r - 1] = {-q[0].real(), -q[0].imag()};
        d[2 * r] = {-e[0].real(), -e[0].imag()};
        if (r < M)
            for (int i = 0; i < rows_e; ++i) q[i] = cdiv(cmul(q[i + 1], e[i + 1]), e[i]);
    }

    const double theta = (t * pi) / line.T;
    const Complex z{std::cos(theta), std::sin(theta)};

    // A[j] holds A_{j-1}: A_{-1} = 0, A_0 = d_0, B_{-1} = 1, B_0 = 1.
    Complex* A = A_.data();
    Complex* B = B_.data();
    A[0] = {0.0, 0.0};
    A[1] = d[0];
    B[0] = {1.0, 0.0};
    B[1] = {1.0, 0.0};
    for (int n = 1; n < 2 * M; ++n) {
        const Complex c = cmul(d[n], z);
        A[n + 1] = cadd(A[n], cmul(c, A[n - 1]));
        B[n + 1] = cadd(B[n], cmul(c, B[n - 1]));
    }

    // Remainder estimate of the continued fraction's tail, in place of term 2M.
    const Complex w = cmul(z, csub(d[2 * M - 1], d[2 * M]));
    const Complex hh{(w.real() + 1.0) * 0.5, w.imag() * 0.5};
    const Complex h2{hh.real() * hh.real() - hh.imag() * hh.imag(),
                     hh.real() * hh.imag() + hh.real() * hh.imag()};
    const Complex u = cdiv(cmul(z, d[2 * M]), h2);
    const Complex S = csqrt({u.real() + 1.0, u.imag()});
    const Complex R = cmul({-hh.real(), -hh.imag()}, {1.0 - S.real(), -S.imag()});
    const Complex A_end = cadd(A[2 * M], cmul(R, A[2 * M - 1]));
    const Complex B_end = cadd(B[2 * M], cmul(R, B[2 * M - 1]));

    return ((1.0 / line.T) * std::exp(t * line.gamma)) * cdiv(A_end, B_end).real();
}

void dehoog_combine(const DeHoog& opts, const double* t, int n_times, const Complex* values,
                    double* f) {
    if (n_times == 0) return;
    const int len = 2 * opts.M + 1;
    DeHoogWorkspace work(opts.M);
    for (int i = 0; i < n_times; ++i)
        f[i] = work.evaluate(opts, t[i], values + std::ptrdiff_t{i} * len);
}

}  // namespace vexa
