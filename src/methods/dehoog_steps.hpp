#pragma once

// Steps of the de Hoog method shared by the portable code (dehoog.cpp) and the
// vector paths (x86/dehoog_lanes.cpp). Internal to the method.

#include <cmath>
#include <limits>

#include "methods/common.hpp"
#include "methods/complex_ops.hpp"
#include "methods/dehoog.hpp"
#include "methods/elementary.hpp"

namespace vexa::dehoog_detail {

struct Line {
    double T, gamma;
};

// -ln(TOL) / 2, the numerator of every time's gamma: one logarithm per call,
// not one per time.
inline double gamma_numerator(const DeHoog& opts) { return std::log(opts.TOL) * -0.5; }

inline Line sample_line(const DeHoog& opts, double numerator, double t) {
    const double T = t * opts.T_FACTOR;
    const double gamma = numerator / T;
    // Tested, not added blindly: adding +0 would turn a gamma of -0 into +0.
    return {T, opts.SHIFT == 0.0 ? gamma : gamma + opts.SHIFT};
}

// e^x and (cos y, sin y) by the library's own kernels where they cover the
// argument, the C library beyond: the C library's results differ in the last
// bit between platforms, the kernels' do not.
inline double exp_of(double x) {
    return x >= elementary::exp_lo && x <= elementary::exp_hi ? elementary::exp_kernel<double>(x)
                                                              : std::exp(x);
}

// The evaluation point z = exp(i pi t / T) of the continued fraction.
inline Complex evaluation_point(double t, double T) {
    const double theta = (t * pi) / T;
    if (!(std::fabs(theta) <= elementary::trig_max)) return {std::cos(theta), std::sin(theta)};
    double s, c;
    elementary::sincos_kernel<double>(theta, s, c);
    return {c, s};
}

// The last step, shared by every path: the remainder estimate of the
// continued fraction's tail replaces its term 2M, then
//   f = (e^{gamma t} / T) Re(A_2M / B_2M).
// d_last1 = d_{2M-1}, d_last = d_{2M}; A1, A2 = A_{2M-1}, A_{2M-2} (B alike).
inline double finish(Complex z, Complex d_last1, Complex d_last, Complex A1, Complex A2,
                     Complex B1, Complex B2, double t, const Line& line) {
    const Complex w = cmul(z, csub(d_last1, d_last));
    const Complex h{(w.real() + 1.0) * 0.5, w.imag() * 0.5};
    const Complex h2{h.real() * h.real() - h.imag() * h.imag(),
                     h.real() * h.imag() + h.real() * h.imag()};
    const Complex u = cdiv(cmul(z, d_last), h2);
    const Complex S = csqrt({u.real() + 1.0, u.imag()});
    const Complex R = cmul({-h.real(), -h.imag()}, {1.0 - S.real(), -S.imag()});
    const Complex A_end = cadd(A1, cmul(R, A2));
    const Complex B_end = cadd(B1, cmul(R, B2));
    const double f = ((1.0 / line.T) * exp_of(t * line.gamma)) * cdiv(A_end, B_end).real();
    // A NaN's sign depends on which operand carried it into each operation,
    // and the paths order their operands differently (the processor makes a
    // new NaN negative); every path gives the one quiet NaN instead.
    return std::isnan(f) ? std::numeric_limits<double>::quiet_NaN() : f;
}

// The recurrence step after which the state (A1, A2) = (A_n, A_{n-1}) is
// what the accelerated convergent of level m reads: n = m - 1. The error
// estimate keeps the states for the levels 2M-2 and 2M-4.
inline int mid_step(int M) { return 2 * M - 3; }
inline int coarse_step(int M) { return 2 * M - 5; }

}  // namespace vexa::dehoog_detail
