#include "methods/dehoog.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "methods/dehoog_steps.hpp"
#include "methods/estimates.hpp"
#include "methods/lanes.hpp"
#include "methods/paths.hpp"

namespace vexa {

using namespace dehoog_detail;

namespace {

// The coefficients of one time's continued fraction: its table on one lane.
class TimeTable {
public:
    explicit TimeTable(int M) : M_(M), work_(work_doubles(M, 1)) {}

    void form(const Complex* F, WorkMeter* meter) {
        qd_table<lanes::Vec<1>>(M_, reinterpret_cast<const double*>(F), {0}, work_.data(), meter);
    }

    // The fraction of the last table formed, evaluated at t on a line.
    double evaluate(double t, const Line& line, DeHoogParts* parts) const {
        double f;
        continued_fraction<lanes::Vec<1>>(M_, work_.data(), &t, &line, &f, parts);
        return f;
    }

private:
    int M_;
    std::vector<double> work_;
};

}  // namespace

void validate(const DeHoog& opts) {
    if (opts.M < 0) throw std::length_error("vector");
    if (opts.M == 0) throw std::invalid_argument("DeHoog: M must be >= 1");
    if (opts.M > dehoog_max_order)
        throw std::invalid_argument("DeHoog: M must be <= " + std::to_string(dehoog_max_order));
}

void dehoog_fill(const DeHoog& opts, const double* t, int n_times, Complex* points) {
    // With no times the order is unchecked and may be anything: form no size from it.
    if (n_times == 0) return;
    const int len = 2 * opts.M + 1;
    const double numerator = gamma_numerator(opts);
    for (int i = 0; i < n_times; ++i) {
        const Line line = sample_line(opts, numerator, t[i]);
        Complex* p = points + std::ptrdiff_t{i} * len;
        for (int k = 0; k < len; ++k) p[k] = {line.gamma, (k * pi) / line.T};
    }
}

void dehoog_combine(const DeHoog& opts, const double* t, int n_times, const Complex* values,
                    double* f, WorkMeter* meter, DeHoogParts* parts) {
    combine_on(paths::widest(), opts, t, n_times, values, f, meter, parts);
}

namespace {

// The roundoff floor of a result f at t from samples F on a line: the terms
// of the series, |F_0|/2 + sum |F_k|, carry about a unit of roundoff each,
// which the factor e^(gamma t)/T multiplies; the quotient-difference table, a
// recurrence M columns deep, adds about a unit of the result per column.
// (|Re| + |Im| for the modulus: within a factor sqrt 2, and no hypot.)
double rounding_floor(const DeHoog& opts, const Complex* F, double t, const Line& line, double f,
                      double value_roundoff) {
    double sum = 0.5 * (std::fabs(F[0].real()) + std::fabs(F[0].imag()));
    for (int k = 1; k < 2 * opts.M + 1; ++k) sum += std::fabs(F[k].real()) + std::fabs(F[k].imag());
    return roundoff_floor(sum * ((1.0 / line.T) * exp_of(t * line.gamma)) + opts.M * std::fabs(f),
                          value_roundoff);
}

// The estimate of a result f at t from its convergents and the samples F
// on the line it was formed from.
double fraction_error(const DeHoog& opts, const Complex* F, double t, const Line& line, double f,
                      const DeHoogParts& parts, double value_roundoff) {
    return estimate_error(std::isfinite(f), std::fabs(f - parts.mid),
                          std::fabs(parts.mid - parts.coarse), 1,
                          rounding_floor(opts, F, t, line, f, value_roundoff));
}

// The aliases, which no convergent sees: on the line gamma the series sums
// f(t) + sum_(k >= 1) e^(-2 k gamma T) f(t + 2kT), and e^(-2 gamma T) is
// TOL e^(-2 SHIFT T). For an f that grows no faster than C e^(SHIFT t), as
// SHIFT promises, the aliases come to at most C e^(SHIFT t) TOL / (1 - TOL).
// C is read from the call itself: the largest |f_j| e^(-SHIFT t_j) of its
// finite results (and |f(t)| e^(-SHIFT t) of the time itself), an f that
// keeps its scale past the call's last time being the usual case. At the
// default TOL = 1e-16 the term is rounding; at TOL = 1e-6 it is a millionth
// of f's scale, as the results show.
void add_aliasing(const DeHoog& opts, const double* t, int n_times, const double* f, double* err) {
    // log C, so that e^(SHIFT t) need not be formed apart (it may overflow
    // where C e^(SHIFT t) does not).
    double log_c = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < n_times; ++i)
        if (std::isfinite(f[i]) && f[i] != 0.0)
            log_c = std::max(log_c, std::log(std::fabs(f[i])) - opts.SHIFT * t[i]);
    const double ratio = opts.TOL / (1.0 - opts.TOL);
    for (int i = 0; i < n_times; ++i) {
        if (!std::isfinite(f[i])) continue;  // its estimate is infinite already
        const double scale = std::max(std::fabs(f[i]), std::exp(log_c + opts.SHIFT * t[i]));
        err[i] += ratio * scale;
    }
}

// A time that no partner's line checks (a call of one time, or one far from
// the others) has only its own fraction's convergents, which can agree on a
// fraction that has not converged (sin t at t = 79 with M = 80: 4.69 for
// -0.551, the convergents 1e-11 apart). Its even samples, F at gamma +
// 2 i k pi / T, are de Hoog's samples of the same line for the period T (a
// fraction of order M/2, T_FACTOR halved, TOL square-rooted): f(t) once more,
// from a fraction that fails differently. A difference far beyond both
// estimates and that fraction's aliasing (sqrt TOL of f) raises the estimate
// to twice it, as the check between lines does.
void check_alone(const DeHoog& opts, const double* t, int n_times, const Complex* values,
                 const double* f, double* err, double value_roundoff, WorkMeter* meter) {
    if (opts.M < 2) return;
    const Partners partners(t, n_times);
    DeHoog half = opts;
    half.M = opts.M / 2;
    half.T_FACTOR = opts.T_FACTOR * 0.5;
    half.TOL = std::sqrt(opts.TOL);
    const double aliasing = half.TOL / (1.0 - half.TOL);
    const int len = 2 * opts.M + 1;
    const double numerator = gamma_numerator(opts);
    TimeTable table(half.M);
    std::vector<Complex> even(static_cast<std::size_t>(2 * half.M + 1));
    for (int i = 0; i < n_times; ++i) {
        if (partners.of(i) >= 0 || !std::isfinite(f[i]) || !std::isfinite(err[i])) continue;
        const Complex* F = values + std::ptrdiff_t{i} * len;
        for (std::size_t k = 0; k < even.size(); ++k) even[k] = F[2 * k];
        table.form(even.data(), meter);
        const Line line = sample_line(opts, numerator, t[i]);
        const Line half_line{line.T * 0.5, line.gamma};
        DeHoogParts parts;
        const double again = table.evaluate(t[i], half_line, &parts);
        if (!std::isfinite(again)) continue;
        const double again_err =
            fraction_error(half, even.data(), t[i], half_line, again, parts, value_roundoff) +
            aliasing * std::max(std::fabs(f[i]), std::fabs(again));
        if (grossly_apart(f[i], again, err[i], again_err, std::fabs(f[i])))
            err[i] = std::max(err[i], 2.0 * std::fabs(f[i] - again));
        spend(meter, len);
    }
}

}  // namespace

void dehoog_error(const DeHoog& opts, const double* t, int n_times, const Complex* values,
                  const double* f, const DeHoogParts* parts, double* err, double value_roundoff,
                  WorkMeter* meter) {
    if (n_times == 0) return;
    const int M = opts.M;
    const int len = 2 * M + 1;
    const double numerator = gamma_numerator(opts);
    for (int i = 0; i < n_times; ++i) {
        if (std::isnan(t[i])) {
            err[i] = t[i];
            continue;
        }
        err[i] = fraction_error(opts, values + std::ptrdiff_t{i} * len, t[i],
                                sample_line(opts, numerator, t[i]), f[i], parts[i], value_roundoff);
        spend(meter, len);
    }
    // The series has period 2T = 2 T_FACTOR t: at T_FACTOR <= 1/2 the time
    // lies outside its first period, and the result is the aliased
    // e^(2 gamma T) f(t - 2T), on which every convergent agrees.
    // And at TOL >= 1 (or not positive) the line lies at or left of SHIFT:
    // the aliases are not damped at all, and nothing bounds them.
    if (!(opts.T_FACTOR > 0.5) || !(opts.TOL > 0.0 && opts.TOL < 1.0)) {
        for (int i = 0; i < n_times; ++i)
            if (!std::isnan(t[i])) err[i] = std::numeric_limits<double>::infinity();
        return;
    }
    check_alone(opts, t, n_times, values, f, err, value_roundoff, meter);
    // The check between lines (estimates.hpp): f(t_i) once more from the
    // continued fraction of the partner t_j, evaluated at t_i. The partner's
    // coefficients are formed again here, once per partner (a handful per
    // octave of times).
    TimeTable table(M);
    int tabled = -1;
    cross_check(t, n_times, f, err, true, [&](int i, int j, double& cross, double& cross_err) {
        const Complex* F = values + std::ptrdiff_t{j} * len;
        if (tabled != j) {
            table.form(F, meter);
            tabled = j;
        }
        const Line line = sample_line(opts, numerator, t[j]);
        DeHoogParts cross_parts;
        cross = table.evaluate(t[i], line, &cross_parts);
        cross_err = fraction_error(opts, F, t[i], line, cross, cross_parts, value_roundoff);
        spend(meter, len);
    });
    add_aliasing(opts, t, n_times, f, err);
}

}  // namespace vexa
