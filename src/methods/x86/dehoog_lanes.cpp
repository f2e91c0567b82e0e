// The vector paths of de Hoog's method: groups of times in lanes, one time per
// lane. The quotient-difference table, the continued-fraction coefficients and
// the recurrences run in lanes with the operations of the portable code; the
// remainder step runs per lane through the shared finish().

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "methods/dehoog.hpp"
#include "methods/dehoog_steps.hpp"
#include "methods/x86/complex_lanes.hpp"

namespace vexa {

using namespace dehoog_detail;

namespace {

// Entry i of a work array of complex lane vectors: W real parts, W imaginary parts.
template <class V>
VEXA_LANE_KERNEL lanes::CVec<V> get_at(const double* a, int i) {
    const double* p = a + std::ptrdiff_t{2} * i * V::width;
    return lanes::load_complex<V>(p, p + V::width);
}

template <class V>
VEXA_LANE_KERNEL void put_at(double* a, int i, lanes::CVec<V> z) {
    double* p = a + std::ptrdiff_t{2} * i * V::width;
    lanes::store_complex<V>(z, p, p + V::width);
}

// Value k of every lane's time; at holds the index of each time's value 0.
template <class V>
VEXA_LANE_KERNEL lanes::CVec<V> value_at(const double* F, typename lanes::Raw<V::width>::I at,
                                         int k) {
    return {lanes::gather(F, at + 2 * k), lanes::gather(F + 1, at + 2 * k)};
}

// Row i's new e of a column, e_i = (q_{i+1} - q_i) + e_{i+1}, stored and returned.
template <class V>
VEXA_LANE_KERNEL lanes::CVec<V> new_e(double* e, int i, lanes::CVec<V> q_row,
                                      lanes::CVec<V> q_next) {
    const lanes::CVec<V> e_new = lanes::cadd(lanes::csub(q_next, q_row), get_at<V>(e, i + 1));
    put_at<V>(e, i, e_new);
    return e_new;
}

// Several times at once, one per lane: the quotient-difference table, the
// continued-fraction coefficients and the recurrences run in lanes with the
// scalar operations; the remainder step runs per lane through finish().
// work holds room for (6M + 2) complex lane vectors.
template <class V>
VEXA_LANE_KERNEL void evaluate_lanes(const DeHoog& opts, double numerator, const double* t,
                                     int first, const Complex* values, double* f, double* work,
                                     WorkMeter* meter, DeHoogParts* parts) {
    using C = lanes::CVec<V>;
    constexpr int W = V::width;
    const int M = opts.M;
    const int len = 2 * M + 1;
    double* q = work;                                  // 2M entries
    double* e = q + std::ptrdiff_t{4} * M * W;         // 2M + 1 entries
    double* d = e + std::ptrdiff_t{2} * len * W;       // 2M + 1 entries

    typename lanes::Raw<W>::I at;
    for (int j = 0; j < W; ++j) at[j] = (std::int64_t{first} + j) * len * 2;
    const auto* F = reinterpret_cast<const double*>(values);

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

    // One pass per column: row i gets its new e, then row i-1, whose row one
    // on now has its new e, gets its new q; both from values held over from
    // the previous row, so each row is loaded once and stored once.
    put_at<V>(d, 0, a0);
    for (int r = 1; r <= M; ++r) {
        const int rows_e = 2 * M - 2 * r;
        put_at<V>(d, 2 * r - 1, lanes::cneg(get_at<V>(q, 0)));
        new_e<V>(e, 0, get_at<V>(q, 0), get_at<V>(q, 1));
        if (r < M) {
            // Row i needs the old q_i, which row i+1 overwrites, and the new
            // e_i and e_{i-1}: all in memory until then. A row with a lane
            // that needs the scalar functions leaves the inner loop and is
            // redone whole outside it, so that the loop itself holds no call
            // (a call would make the compiler keep nothing in vector registers
            // across it, constants included).
            int i = 1;
            while (i <= rows_e) {
                C q_row = get_at<V>(q, i);
                C e_prev = get_at<V>(e, i - 1);
                for (; i <= rows_e; ++i) {
                    const C q_next = get_at<V>(q, i + 1);
                    const C e_new = new_e<V>(e, i, q_row, q_next);
                    lanes::Mask<V::width> special;
                    const C xy = lanes::cmul_plain(q_row, e_new);
                    const C quotient =
                        lanes::cdiv_plain(xy.re, xy.im, e_prev.re, e_prev.im, special);
                    if (lanes::any(special)) break;
                    put_at<V>(q, i - 1, quotient);
                    e_prev = e_new;
                    q_row = q_next;
                }
                if (i > rows_e) break;
                put_at<V>(q, i - 1, lanes::cmul_cdiv(get_at<V>(q, i), get_at<V>(e, i),
                                                     get_at<V>(e, i - 1)));
                ++i;
            }
        }
        put_at<V>(d, 2 * r, lanes::cneg(get_at<V>(e, 0)));
        spend(meter, std::int64_t{rows_e} * W);
    }

    Line line[W];
    C z;
    for (int j = 0; j < W; ++j) {
        line[j] = sample_line(opts, numerator, t[first + j]);
        const Complex zj = evaluation_point(t[first + j], line[j].T);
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
    if (parts) {
        // Through memory, lane by lane: scalar code must not take lane types
        // (a function without the vector target would pass them by another
        // convention).
        double kept_re[2][4][W], kept_im[2][4][W], z_re[W], z_im[W];
        for (int level = 0; level < 2; ++level)
            for (int q = 0; q < 4; ++q) {
                kept[level][q].re.store(kept_re[level][q]);
                kept[level][q].im.store(kept_im[level][q]);
            }
        z.re.store(z_re);
        z.im.store(z_im);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (int j = 0; j < W; ++j) {
            const auto coefficient = [&](int i) {
                const double* p = d + std::ptrdiff_t{2} * i * W;
                return Complex{p[j], p[W + j]};
            };
            double level_value[2];
            for (int level = 0; level < 2; ++level) {
                const int m = level == 0 ? 2 * M - 2 : 2 * M - 4;
                const auto& kr = kept_re[level];
                const auto& ki = kept_im[level];
                level_value[level] =
                    m - 1 >= 1 ? finish({z_re[j], z_im[j]}, coefficient(m - 1), coefficient(m),
                                        {kr[0][j], ki[0][j]}, {kr[1][j], ki[1][j]},
                                        {kr[2][j], ki[2][j]}, {kr[3][j], ki[3][j]}, t[first + j],
                                        line[j])
                               : nan;
            }
            parts[first + j] = {level_value[0], level_value[1]};
        }
    }
    const C dl1 = get_at<V>(d, 2 * M - 1), dl = get_at<V>(d, 2 * M);
    for (int j = 0; j < W; ++j)
        f[first + j] = finish({z.re[j], z.im[j]}, {dl1.re[j], dl1.im[j]}, {dl.re[j], dl.im[j]},
                              {A1.re[j], A1.im[j]}, {A2.re[j], A2.im[j]}, {B1.re[j], B1.im[j]},
                              {B2.re[j], B2.im[j]}, t[first + j], line[j]);
}

// The leading whole groups of W times; returns how many times it combined.
template <class V>
VEXA_LANE_KERNEL int combine_groups(const DeHoog& opts, double numerator, const double* t,
                                    int n_times, const Complex* values, double* f, double* work,
                                    WorkMeter* meter, DeHoogParts* parts) {
    int i = 0;
    for (; i + V::width <= n_times; i += V::width)
        evaluate_lanes<V>(opts, numerator, t, i, values, f, work, meter, parts);
    return i;
}

VEXA_AVX512 int combine_avx512(const DeHoog& opts, double numerator, const double* t, int n_times,
                               const Complex* values, double* f, double* work,
                               WorkMeter* meter, DeHoogParts* parts) {
    return combine_groups<lanes::Vec<8>>(opts, numerator, t, n_times, values, f, work, meter,
                                         parts);
}

VEXA_AVX2 int combine_avx2(const DeHoog& opts, double numerator, const double* t, int n_times,
                           const Complex* values, double* f, double* work, WorkMeter* meter,
                           DeHoogParts* parts) {
    return combine_groups<lanes::Vec<4>>(opts, numerator, t, n_times, values, f, work, meter,
                                         parts);
}

}  // namespace

int dehoog_combine_lanes(int lanes, const DeHoog& opts, double numerator, const double* t,
                         int n_times, const Complex* values, double* f, WorkMeter* meter,
                         DeHoogParts* parts) {
    if (n_times < lanes) return 0;
    // q, e and d of every lane: (6M + 2) complex vectors of up to 8 lanes.
    std::vector<double> work((std::size_t{6} * static_cast<std::size_t>(opts.M) + 2) * 2 * 8);
    if (lanes == 8)
        return combine_avx512(opts, numerator, t, n_times, values, f, work.data(), meter, parts);
    return combine_avx2(opts, numerator, t, n_times, values, f, work.data(), meter, parts);
}

}  // namespace vexa
