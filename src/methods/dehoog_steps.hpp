#pragma once

// The steps of the de Hoog method, the quotient-difference table and the
// continued fraction written once over the lane type (lanes.hpp): every path
// is an instantiation of the same loops. Internal to the method.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "methods/common.hpp"
#include "methods/complex_lanes.hpp"
#include "methods/complex_ops.hpp"
#include "methods/dehoog.hpp"
#include "methods/elementary.hpp"
#include "methods/lanes.hpp"
#include "methods/paths.hpp"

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
inline double finish(Complex z, Complex d_last1, Complex d_last, Complex A1, Complex A2, Complex B1,
                     Complex B2, double t, const Line& line) {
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

// The work arrays of a table on W lanes, each of complex lane vectors held as
// two blocks, the real parts of every entry's W lanes and then the imaginary
// parts: two plain streams where a lane is one time, so that a compiler
// vectorising the column pass across the rows never pairs a real with an
// imaginary part (which GCC would fuse into one multiply-add/subtract
// whatever the flags say).
struct Column {
    double* re;
    double* im;
};

// q (2M entries), e and d (2M + 1 each), the next column's q (2M), and a
// flag per row.
struct TableWork {
    Column q, e, d, q_next;
    int* special;
};

inline std::size_t work_doubles(int M, int W) {
    return (std::size_t{8} * static_cast<std::size_t>(M) + 2) * 2 * static_cast<std::size_t>(W) +
           std::size_t{2} * static_cast<std::size_t>(M);
}

inline TableWork table_work(double* work, int M, int W) {
    TableWork t{};
    double* p = work;
    const auto column = [&](int n) {
        const std::ptrdiff_t entries = std::ptrdiff_t{n} * W;
        const Column c{p, p + entries};
        p += 2 * entries;
        return c;
    };
    t.q = column(2 * M);
    t.e = column(2 * M + 1);
    t.d = column(2 * M + 1);
    t.q_next = column(2 * M);
    // (The flags live in the doubles' room at the end: an int per double.)
    static_assert(sizeof(int) <= sizeof(double));
    t.special = reinterpret_cast<int*>(p);
    return t;
}

// Entry i of a column of complex lane vectors.
template <class V>
VEXA_LANE_KERNEL lanes::CVec<V> get_at(Column a, int i) {
    const std::ptrdiff_t at = std::ptrdiff_t{i} * V::width;
    return {V::load(a.re + at), V::load(a.im + at)};
}

template <class V>
VEXA_LANE_KERNEL void put_at(Column a, int i, lanes::CVec<V> z) {
    const std::ptrdiff_t at = std::ptrdiff_t{i} * V::width;
    z.re.store(a.re + at);
    z.im.store(a.im + at);
}

// Value k of every lane's time; at holds the index of each time's value 0.
template <class V>
VEXA_LANE_KERNEL lanes::CVec<V> value_at(const double* F, typename lanes::Raw<V::width>::I at,
                                         int k) {
    return {lanes::gather(F, at + 2 * k), lanes::gather(F + 1, at + 2 * k)};
}

// Rows 1..rows of one column of the table (see qd_table): e in place, the
// next column's q into q_next, special[i] set where a lane of row i needs the
// scalar functions; returns whether any row does. On wide lanes the old q_i
// and the new e_{i-1} are held over from the row before; on one lane they are
// read again and formed again (from the old e_i, before it is overwritten),
// so that no row waits on the one before it and a compiler can vectorise the
// pass across the rows.
template <class V>
VEXA_LANE_KERNEL int column_pass(int rows, const double* __restrict q_re,
                                 const double* __restrict q_im, double* __restrict e_re,
                                 double* __restrict e_im, double* __restrict next_re,
                                 double* __restrict next_im, int* __restrict special) {
    using C = lanes::CVec<V>;
    constexpr int W = V::width;
    C q_row{V::load(q_re + W), V::load(q_im + W)};
    C e_prev{V::load(e_re), V::load(e_im)};
    int any_special = 0;
    // No row reads what another row writes (row i reads rows i-1 to i+1 of q
    // and e_i, e_{i+1} before it writes e_i, and writes q_next alone): the
    // compiler need not check the arrays for overlap at run time.
#if defined(__clang__)
#pragma clang loop vectorize(assume_safety)
#elif defined(__GNUC__)
#pragma GCC ivdep
#endif
    for (int i = 1; i <= rows; ++i) {
        const std::ptrdiff_t at = std::ptrdiff_t{i} * W;
        if constexpr (W == 1) {
            q_row = C{V::load(q_re + at), V::load(q_im + at)};
            const C q_down{V::load(q_re + at - W), V::load(q_im + at - W)};
            e_prev =
                lanes::cadd(lanes::csub(q_row, q_down), C{V::load(e_re + at), V::load(e_im + at)});
        }
        const C q_up{V::load(q_re + at + W), V::load(q_im + at + W)};
        const C e_new = lanes::cadd(lanes::csub(q_up, q_row),
                                    C{V::load(e_re + at + W), V::load(e_im + at + W)});
        e_new.re.store(e_re + at);
        e_new.im.store(e_im + at);
        lanes::Mask<W> flag;
        const C xy = lanes::cmul_plain(q_row, e_new);
        const C quotient = lanes::cdiv_plain(xy.re, xy.im, e_prev.re, e_prev.im, flag);
        quotient.re.store(next_re + at - W);
        quotient.im.store(next_im + at - W);
        special[i] = lanes::any(flag) ? 1 : 0;
        any_special |= special[i];
        e_prev = e_new;
        q_row = q_up;
    }
    return any_special;
}

// The quotient-difference table of V::width times at once, one per lane (lane
// j takes the 2M+1 values at index at[j] of F, in doubles), into the
// coefficients d_0..d_2M of the work array. The table runs column by column,
// keeping only the current column of q and of e:
//   e_r^(i) = (q_r^(i+1) - q_r^(i)) + e_{r-1}^(i+1)
//   q_{r+1}^(i) = q_r^(i+1) e_r^(i+1) / e_r^(i)
// In ascending row order the first reads row i+1 before it is overwritten,
// so one array serves e; q's next column goes to a second array.
// It gives d_0 = a_0, d_{2r-1} = -q_r^(0), d_{2r} = -e_r^(0).
// Where F's values are all finite but the table breaks down, the continued
// fraction ends there: a series that is a rational function of low degree (F
// constant, or zero: every coefficient alike, the table's e exactly zero)
// has a finite fraction, whose next coefficient is exactly zero and whose
// quotients after it are 0/0; so has a polynomial (F's values underflowed to
// zero past some k), whose first quotient by a zero value is 0/0. From the
// first coefficient that is zero (or, where F's last value is zero, not
// finite) on, every coefficient is zero: the fraction is its convergent
// there, the series' exact sum. (Where a value of F is not finite, or the
// table overflowed on huge ones, the coefficients keep their NaN: the
// result cannot be had.)
template <class V>
VEXA_LANE_KERNEL void end_terminated_fractions(int M, const double* F,
                                               typename lanes::Raw<V::width>::I at, Column d) {
    constexpr int W = V::width;
    bool finite[W], zero[W];
    for (int j = 0; j < W; ++j) finite[j] = true, zero[j] = false;
    for (int i = 0; i <= 2 * M; ++i) {
        const lanes::CVec<V> a = value_at<V>(F, at, i);
        for (int j = 0; j < W; ++j) {
            finite[j] = finite[j] && std::isfinite(a.re[j]) && std::isfinite(a.im[j]);
            // (A tail: the last value zero, as where F underflowed.)
            if (i == 2 * M) zero[j] = a.re[j] == 0.0 && a.im[j] == 0.0;
        }
    }
    for (int j = 0; j < W; ++j) {
        if (!finite[j]) continue;
        bool ended = false;
        for (int n = 0; n <= 2 * M; ++n) {
            double& re = d.re[std::ptrdiff_t{n} * W + j];
            double& im = d.im[std::ptrdiff_t{n} * W + j];
            const bool broken = zero[j] && (!std::isfinite(re) || !std::isfinite(im));
            ended = ended || (re == 0.0 && im == 0.0) || broken;
            if (ended) re = im = 0.0;
        }
    }
}

template <class V>
VEXA_LANE_KERNEL void qd_table(int M, const double* F, typename lanes::Raw<V::width>::I at,
                               double* work, WorkMeter* meter) {
    using C = lanes::CVec<V>;
    constexpr int W = V::width;
    const TableWork w = table_work(work, M, W);
    Column q = w.q, q_next = w.q_next;
    const Column e = w.e, d = w.d;

    const C F0 = value_at<V>(F, at, 0);
    const C a0{F0.re * V(0.5), F0.im * V(0.5)};
    C prev = value_at<V>(F, at, 1);
    put_at<V>(q, 0, lanes::cdiv(prev, a0));
    for (int i = 1; i < 2 * M; ++i) {
        const C next = value_at<V>(F, at, i + 1);
        put_at<V>(q, i, lanes::cdiv(next, prev));
        prev = next;
    }
    for (int i = 0; i <= 2 * M; ++i) put_at<V>(e, i, C{V(0.0), V(0.0)});

    // One pass per column over its rows, with no branch and no call; a row
    // with a lane that the scalar functions must take is flagged and redone
    // after the pass, from the old q, before the arrays swap.
    put_at<V>(d, 0, a0);
    for (int r = 1; r <= M; ++r) {
        const int rows_e = 2 * M - 2 * r;
        put_at<V>(d, 2 * r - 1, lanes::cneg(get_at<V>(q, 0)));
        put_at<V>(e, 0,
                  lanes::cadd(lanes::csub(get_at<V>(q, 1), get_at<V>(q, 0)), get_at<V>(e, 1)));
        if (r < M) {
            if (__builtin_expect(
                    column_pass<V>(rows_e, q.re, q.im, e.re, e.im, q_next.re, q_next.im, w.special),
                    0)) {
                for (int i = 1; i <= rows_e; ++i)
                    if (w.special[i])
                        put_at<V>(q_next, i - 1,
                                  lanes::cmul_cdiv(get_at<V>(q, i), get_at<V>(e, i),
                                                   get_at<V>(e, i - 1)));
            }
            std::swap(q, q_next);
        }
        put_at<V>(d, 2 * r, lanes::cneg(get_at<V>(e, 0)));
        spend(meter, std::int64_t{rows_e} * W);
    }
    end_terminated_fractions<V>(M, F, at, d);
}

// Lane j of a complex lane vector.
template <class V>
VEXA_LANE_KERNEL Complex lane_of(const lanes::CVec<V>& x, int j) {
    return {x.re[j], x.im[j]};
}

// The continued fraction with the coefficients d_0..d_2M of the work array
// evaluated for each lane j at the point z = exp(i pi t_j / T_j) of line
// line[j], by the three-term recurrences A_n = A_{n-1} + d_n z A_{n-2} (B
// alike) and the remainder step: f[j] at t[j]. With parts, also the
// accelerated convergents of levels 2M-2 and 2M-4, from the states that the
// recurrence passes on its way. The remainder step runs per lane through
// finish(), in scalar code.
template <class V>
VEXA_LANE_KERNEL void continued_fraction(int M, const double* work, const double* t,
                                         const Line* line, double* f, DeHoogParts* parts) {
    using C = lanes::CVec<V>;
    constexpr int W = V::width;
    const Column d = table_work(const_cast<double*>(work), M, W).d;
    C z;
    for (int j = 0; j < W; ++j) {
        const Complex zj = evaluation_point(t[j], line[j].T);
        z.re.set(j, zj.real());
        z.im.set(j, zj.imag());
    }
    C A2{V(0.0), V(0.0)}, A1 = get_at<V>(d, 0), B2{V(1.0), V(0.0)}, B1{V(1.0), V(0.0)};
    C kept[2][4];  // A1, A2, B1, B2 after the mid and the coarse step
    for (int n = 1; n < 2 * M; ++n) {
        const C c = lanes::cmul(get_at<V>(d, n), z);
        const C A = lanes::cadd(A1, lanes::cmul(c, A2));
        const C B = lanes::cadd(B1, lanes::cmul(c, B2));
        A2 = A1;
        A1 = A;
        B2 = B1;
        B1 = B;
        if (parts && (n == mid_step(M) || n == coarse_step(M))) {
            C* k = kept[n == mid_step(M) ? 0 : 1];
            k[0] = A1, k[1] = A2, k[2] = B1, k[3] = B2;
        }
    }
    // Lane j of an entry of d as a complex number. (Scalars alone cross into
    // a lambda: it is compiled without the vector target.)
    const auto coefficient = [&](int i, int j) {
        return Complex{d.re[std::ptrdiff_t{i} * W + j], d.im[std::ptrdiff_t{i} * W + j]};
    };
    if (parts) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (int j = 0; j < W; ++j) {
            double level_value[2];
            for (int level = 0; level < 2; ++level) {
                const int m = level == 0 ? 2 * M - 2 : 2 * M - 4;
                const C* k = kept[level];
                level_value[level] =
                    m - 1 >= 1 ? finish(lane_of(z, j), coefficient(m - 1, j), coefficient(m, j),
                                        lane_of(k[0], j), lane_of(k[1], j), lane_of(k[2], j),
                                        lane_of(k[3], j), t[j], line[j])
                               : nan;
            }
            parts[j] = {level_value[0], level_value[1]};
        }
    }
    for (int j = 0; j < W; ++j)
        f[j] =
            finish(lane_of(z, j), coefficient(2 * M - 1, j), coefficient(2 * M, j), lane_of(A1, j),
                   lane_of(A2, j), lane_of(B1, j), lane_of(B2, j), t[j], line[j]);
}

// The table and the fraction of the W times from first on.
template <class V>
VEXA_LANE_KERNEL void evaluate_lanes(const DeHoog& opts, double numerator, const double* t,
                                     int first, const Complex* values, double* f, double* work,
                                     WorkMeter* meter, DeHoogParts* parts) {
    constexpr int W = V::width;
    const int len = 2 * opts.M + 1;
    typename lanes::Raw<W>::I at;
    for (int j = 0; j < W; ++j) at[j] = (std::int64_t{first} + j) * len * 2;
    qd_table<V>(opts.M, reinterpret_cast<const double*>(values), at, work, meter);
    Line line[W];
    for (int j = 0; j < W; ++j) line[j] = sample_line(opts, numerator, t[first + j]);
    continued_fraction<V>(opts.M, work, t + first, line, f + first,
                          parts ? parts + first : nullptr);
}

// Every time of a call (paths.hpp): groups of W consecutive times, then the
// rest one by one. work holds work_doubles(M, W) doubles.
struct Combine {
    template <class V>
    VEXA_LANE_KERNEL static void run(const DeHoog& opts, double numerator, const double* t,
                                     int n_times, const Complex* values, double* f, double* work,
                                     WorkMeter* meter, DeHoogParts* parts) {
        int i = 0;
        for (; i + V::width <= n_times; i += V::width)
            evaluate_lanes<V>(opts, numerator, t, i, values, f, work, meter, parts);
        for (; i < n_times; ++i)
            evaluate_lanes<lanes::Vec<1>>(opts, numerator, t, i, values, f, work, meter, parts);
    }
};

// Every time of a call on the path of that many lanes (paths.hpp), with
// work arrays sized for it.
inline void combine_on(int lanes, const DeHoog& opts, const double* t, int n_times,
                       const Complex* values, double* f, WorkMeter* meter, DeHoogParts* parts) {
    if (n_times == 0) return;
    std::vector<double> work(work_doubles(opts.M, lanes));
    paths::run<Combine>(lanes, opts, gamma_numerator(opts), t, n_times, values, f, work.data(),
                        meter, parts);
}

}  // namespace vexa::dehoog_detail
