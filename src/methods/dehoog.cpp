#include "methods/dehoog.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

#include "methods/dehoog_steps.hpp"
#include "methods/estimates.hpp"

namespace vexa {

using namespace dehoog_detail;

namespace {

inline std::size_t idx(int i) { return static_cast<std::size_t>(i); }

// The continued fraction with coefficients d_0..d_2M evaluated at the point
// z = exp(i pi t / T) of a line, by the three-term recurrences
// A_n = A_{n-1} + d_n z A_{n-2} (B alike) and the remainder step: f at t.
// With parts, also the accelerated convergents of levels 2M-2 and 2M-4, from
// the states that the recurrence passes on its way.
double evaluate_fraction(int M, const Complex* d, double t, const Line& line,
                         DeHoogParts* parts) {
    const Complex z = evaluation_point(t, line.T);
    Complex A2{0.0, 0.0}, A1 = d[0], B2{1.0, 0.0}, B1{1.0, 0.0};
    Complex kept[2][4];  // A1, A2, B1, B2 after the mid and the coarse step
    for (int n = 1; n < 2 * M; ++n) {
        const Complex c = cmul(d[n], z);
        const Complex A = cadd(A1, cmul(c, A2));
        const Complex B = cadd(B1, cmul(c, B2));
        A2 = A1;
        A1 = A;
        B2 = B1;
        B1 = B;
        if (parts && (n == mid_step(M) || n == coarse_step(M))) {
            Complex* k = kept[n == mid_step(M) ? 0 : 1];
            k[0] = A1, k[1] = A2, k[2] = B1, k[3] = B2;
        }
    }
    if (parts) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const auto level = [&](int m, const Complex* k) {
            return finish(z, d[m - 1], d[m], k[0], k[1], k[2], k[3], t, line);
        };
        parts->mid = mid_step(M) >= 1 ? level(2 * M - 2, kept[0]) : nan;
        parts->coarse = coarse_step(M) >= 1 ? level(2 * M - 4, kept[1]) : nan;
    }
    return finish(z, d[2 * M - 1], d[2 * M], A1, A2, B1, B2, t, line);
}

// The quotient-difference table of one time and its continued fraction. The
// table runs column by column, keeping only the current column of q and of e:
// in ascending row order the updates
//   e_r^(i) = (q_r^(i+1) - q_r^(i)) + e_{r-1}^(i+1)
//   q_{r+1}^(i) = q_r^(i+1) e_r^(i+1) / e_r^(i)
// read row i+1 before it is overwritten, so one array per quantity serves.
// It gives d_0 = a_0, d_{2r-1} = -q_r^(0), d_{2r} = -e_r^(0), the fraction's
// coefficients. The arrays are sized for one order and reused from one time
// to the next.
class TimeTable {
public:
    explicit TimeTable(int M) : M_(M), q_(idx(2 * M)), e_(idx(2 * M + 1)), d_(idx(2 * M + 1)) {}

    double evaluate(const DeHoog& opts, double numerator, double t, const Complex* F,
                    WorkMeter* meter, DeHoogParts* parts) {
        const int M = M_;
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
            if (r == M) break;
            for (int i = 0; i < rows_e; ++i) q[i] = cdiv(cmul(q[i + 1], e[i + 1]), e[i]);
            spend(meter, rows_e);
        }

        return evaluate_fraction(M, d, t, sample_line(opts, numerator, t), parts);
    }

    // The fraction's coefficients d_0..d_2M from the last evaluate.
    const Complex* coefficients() const { return d_.data(); }

private:
    int M_;
    std::vector<Complex> q_, e_, d_;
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
                    double* f, WorkMeter* meter, int lanes, DeHoogParts* parts) {
    if (n_times == 0) return;
    const int len = 2 * opts.M + 1;
    const double numerator = gamma_numerator(opts);
    const int done = lanes > 0 ? dehoog_combine_lanes(lanes, opts, numerator, t, n_times, values,
                                                      f, meter, parts)
                               : 0;
    if (done == n_times) return;
    TimeTable table(opts.M);
    for (int i = done; i < n_times; ++i)
        f[i] = table.evaluate(opts, numerator, t[i], values + std::ptrdiff_t{i} * len, meter,
                              parts ? parts + i : nullptr);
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
    return roundoff_floor(sum * ((1.0 / line.T) * exp_of(t * line.gamma)) +
                              opts.M * std::fabs(f),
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
void add_aliasing(const DeHoog& opts, const double* t, int n_times, const double* f,
                  double* err) {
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
                                sample_line(opts, numerator, t[i]), f[i], parts[i],
                                value_roundoff);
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
    // The check between lines (estimates.hpp): f(t_i) once more from the
    // continued fraction of the partner t_j, evaluated at t_i. The partner's
    // coefficients are formed again here, once per partner (a handful per
    // octave of times).
    TimeTable table(M);
    int tabled = -1;
    cross_check(t, n_times, f, err, true, [&](int i, int j, double& cross, double& cross_err) {
        const Complex* F = values + std::ptrdiff_t{j} * len;
        if (tabled != j) {
            table.evaluate(opts, numerator, t[j], F, meter, nullptr);
            tabled = j;
        }
        const Line line = sample_line(opts, numerator, t[j]);
        DeHoogParts cross_parts;
        cross = evaluate_fraction(M, table.coefficients(), t[i], line, &cross_parts);
        cross_err = fraction_error(opts, F, t[i], line, cross, cross_parts, value_roundoff);
        spend(meter, len);
    });
    add_aliasing(opts, t, n_times, f, err);
}

}  // namespace vexa
