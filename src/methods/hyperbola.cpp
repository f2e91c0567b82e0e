#include "methods/hyperbola.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "methods/complex_ops.hpp"
#include "methods/component_sums.hpp"
#include "methods/estimates.hpp"
#include "methods/node_sums.hpp"

namespace vexa {

namespace {

inline std::size_t idx(int i) { return static_cast<std::size_t>(i); }

// The choice of the contour, after the analysis of Weideman and Trefethen
// (2007, sec. 4). With u -> u + iy the hyperbola of parameter alpha becomes
// that of parameter alpha + y, so the integrand is analytic in the strip
// |Im u| < d as long as the hyperbolas of parameters alpha - d and alpha + d
// keep F's singularities to their left: alpha + d below pi/2 (where the
// hyperbola closes onto the negative real axis) and alpha - d above 0 (where
// it opens into a vertical line), each with a margin of 0.1. For the times
// of a window, tau = mu t0 and Lambda = t1 / t0, the three errors are about
//   discretisation  exp(tau Lambda (1 - sin(alpha - d)) - 2 pi d / h)   (worst at t1),
//   truncation      exp(-tau (sin(alpha) cosh(N h) - 1))              (worst at t0),
//   rounding        u exp(tau Lambda (1 - sin alpha))                 (the largest term),
// with u the unit roundoff. The shape maximises the smallest of the three
// exponents: for given alpha and h each is linear in tau, so the best tau is
// where the truncation exponent meets the smaller of the other two, and
// golden-section searches find alpha and, inside, h. The margin keeps both
// bounding hyperbolas a tenth of a radian from degenerating, so that a
// singularity on the negative real axis never touches the strip.
constexpr double margin = 0.1;

struct Trial {
    double exponent, tau;
};

// What a trial needs of the angle alone, formed once for all the h that the
// inner search tries at that angle.
struct Angle {
    double d, sin_alpha, grow_d, grow_r, digits;
};

Angle angle(double alpha, double ratio) {
    const double d = std::min(0.5 * pi - margin - alpha, alpha - margin);
    return {d, std::sin(alpha), ratio * (1.0 - std::sin(alpha - d)),
            ratio * (1.0 - std::sin(alpha)), -std::log(unit_roundoff)};
}

Trial trial(const Angle& a, double h, int N) {
    const double grow_t = a.sin_alpha * std::cosh(h * N) - 1.0;
    if (!(a.d > 0) || !(grow_t > 0)) return {-std::numeric_limits<double>::infinity(), 0.0};
    const double tau =
        std::min((2.0 * pi * a.d / h) / (a.grow_d + grow_t), a.digits / (a.grow_r + grow_t));
    return {tau * grow_t, tau};
}

// The maximum of a unimodal function on [lo, hi] by golden-section search:
// 40 steps shrink the interval by 0.618^40, about 4e-9, far below what
// moves the exponents by a digit.
template <class Fn>
double golden_max(Fn fn, double lo, double hi) {
    const double g = 0.6180339887498949;
    double a = lo, b = hi, c = b - g * (b - a), d = a + g * (b - a);
    double fc = fn(c), fd = fn(d);
    for (int i = 0; i < 40; ++i) {
        if (fc > fd) {
            b = d;
            d = c;
            fd = fc;
            c = b - g * (b - a);
            fc = fn(c);
        } else {
            a = c;
            c = d;
            fc = fd;
            d = a + g * (b - a);
            fd = fn(d);
        }
    }
    return 0.5 * (a + b);
}

}  // namespace

void validate(const Hyperbola& opts) {
    if (opts.N < 1) throw std::invalid_argument("Hyperbola: N must be >= 1");
    if (!(opts.WINDOW > 1.0)) throw std::invalid_argument("Hyperbola: WINDOW must be > 1");
}

HyperbolaShape hyperbola_shape(int N, double ratio, double t0) {
    // Past N h = 18 the truncation term, exp(-tau (sin(alpha) cosh(N h) - 1)),
    // is below e^-(10^6 tau) for any alpha in range: a larger h only loses
    // discretisation accuracy. The search for h starts just above zero.
    const double h_hi = 18.0 / N;
    const auto best_h = [&](const Angle& a) {
        return golden_max([&](double h) { return trial(a, h, N).exponent; }, 1e-4, h_hi);
    };
    const double alpha = golden_max(
        [&](double x) {
            const Angle a = angle(x, ratio);
            return trial(a, best_h(a), N).exponent;
        },
        margin, 0.5 * pi - margin);
    const Angle a = angle(alpha, ratio);
    const double h = best_h(a);
    return {trial(a, h, N).tau / t0, alpha, h, a.d};
}

namespace {

// Positions in the sorted order where each window starts, by the greedy cover.
template <class Start>
void cover(const Hyperbola& opts, const double* t, const std::vector<int>& order, Start start) {
    const int n = static_cast<int>(order.size());
    for (int i = 0; i < n;) {
        const double t0 = t[order[idx(i)]];
        int j = i + 1;
        while (j < n && t[order[idx(j)]] <= opts.WINDOW * t0) ++j;
        start(i, j);
        i = j;
    }
}

std::vector<int> sorted_times(const double* t, int n_times) {
    std::vector<int> order;
    order.reserve(idx(n_times));
    for (int i = 0; i < n_times; ++i)
        if (std::isfinite(t[i])) order.push_back(i);
    // Ties broken by index, so that the order never depends on the sort.
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return t[a] < t[b] || (t[a] == t[b] && a < b); });
    return order;
}

}  // namespace

HyperbolaPlan::HyperbolaPlan(const Hyperbola& opts, const double* t, int n_times, WorkMeter* meter)
    : order_(sorted_times(t, n_times)) {
    const int N = opts.N;
    std::vector<std::pair<int, int>> bounds;
    cover(opts, t, order_, [&](int begin, int end) { bounds.emplace_back(begin, end); });
    batch_length("Hyperbola", static_cast<int>(bounds.size()), N);
    windows_.reserve(bounds.size());
    for (const auto& [begin, end] : bounds) {
        // A shape's searches take a few thousand evaluations of the exponents.
        spend(meter, std::int64_t{1} << 14);
        const double t0 = t[order_[idx(begin)]], t1 = t[order_[idx(end - 1)]];
        windows_.push_back({begin, end, hyperbola_shape(N, t1 / t0, t0)});
    }
}

std::vector<std::pair<int, int>> hyperbola_window_ends(const Hyperbola& opts, const double* t,
                                                       int n_times) {
    const std::vector<int> order = sorted_times(t, n_times);
    std::vector<std::pair<int, int>> ends;
    cover(opts, t, order,
          [&](int begin, int end) { ends.emplace_back(order[idx(begin)], order[idx(end - 1)]); });
    return ends;
}

void hyperbola_nodes(const Hyperbola& opts, const HyperbolaShape& shape, std::vector<Complex>& s,
                     std::vector<Complex>& ds, WorkMeter* meter) {
    const int N = opts.N;
    const double mu = shape.mu, ca = std::cos(shape.alpha), sa = std::sin(shape.alpha);
    s.resize(idx(N));
    ds.resize(idx(N));
    in_spans(N, 2, meter, [&](int k0, int k1) {
        for (int k = k0; k < k1; ++k) {
            // sin(iu - alpha) = -sin(alpha) cosh(u) + i cos(alpha) sinh(u).
            const double u = (k + 0.5) * shape.h;
            const double ch = std::cosh(u), sh = std::sinh(u);
            s[idx(k)] = {mu * (1.0 - sa * ch) + opts.SHIFT, mu * (ca * sh)};
            ds[idx(k)] = {-mu * (sa * sh), mu * (ca * ch)};
        }
    });
}

void hyperbola_fill(const Hyperbola& opts, const HyperbolaPlan& plan, Complex* points,
                    WorkMeter* meter) {
    const int N = opts.N;
    std::vector<Complex> s, ds;
    for (const HyperbolaWindow& w : plan.windows()) {
        hyperbola_nodes(opts, w.shape, s, ds, meter);
        std::copy(s.begin(), s.end(), points);
        points += N;
    }
}

void hyperbola_combine(const Hyperbola& opts, const HyperbolaPlan& plan, const double* t,
                       int n_times, const Complex* values, double* f, HyperbolaParts* parts,
                       WorkMeter* meter) {
    const int N = opts.N;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < n_times; ++i)
        if (!std::isfinite(t[i])) f[i] = nan;
    const std::vector<int>& order = plan.order();
    std::vector<double> times, sums;
    std::vector<HyperbolaParts> window_parts;
    std::vector<Complex> s, ds;
    const Complex* F = values;
    for (const HyperbolaWindow& w : plan.windows()) {
        hyperbola_nodes(opts, w.shape, s, ds, meter);
        const int m = w.end - w.begin;
        times.resize(idx(m));
        sums.resize(idx(m));
        if (parts) window_parts.resize(idx(m));
        for (int j = 0; j < m; ++j) times[idx(j)] = t[order[idx(w.begin + j)]];
        HyperbolaParts* wp = parts ? window_parts.data() : nullptr;
        node_sums(s.data(), ds.data(), F, N, times.data(), m, sums.data(), wp, meter);
        const double scale = w.shape.h / pi;
        for (int j = 0; j < m; ++j) {
            const int i = order[idx(w.begin + j)];
            f[i] = scale * sums[idx(j)];
            if (parts) parts[i] = window_parts[idx(j)];
        }
        F += N;
    }
}

void hyperbola_combine_components(const Hyperbola& opts, const HyperbolaPlan& plan, const double* t,
                                  int n_times, const Complex* values, std::int64_t K, double* f,
                                  WorkMeter* meter) {
    const int N = opts.N;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < n_times; ++i)
        if (!std::isfinite(t[i]))
            std::fill(f + std::int64_t{i} * K, f + std::int64_t{i + 1} * K, nan);
    const std::vector<int>& order = plan.order();
    // A window's components go a tile at a time (ComponentRows), and its
    // times a block at a time, their exponentials formed with the times in
    // lanes; the sums take the block's times together, so that each row of
    // the tile is read once for a few of them.
    constexpr int block = 16;
    std::vector<Complex> s, ds, e(idx(block * N));
    double times[block];
    ComponentRows rows(N, K);
    const std::int64_t stride = rows.stride();
    std::vector<double> im(static_cast<std::size_t>(block * stride));
    const Complex* F = values;
    for (const HyperbolaWindow& w : plan.windows()) {
        hyperbola_nodes(opts, w.shape, s, ds, meter);
        const double scale = w.shape.h / pi;
        for (std::int64_t c0 = 0; c0 < K; c0 += ComponentRows::tile) {
            const std::int64_t kc = std::min(ComponentRows::tile, K - c0);
            rows.load(F, c0, kc);
            for (int j0 = w.begin; j0 < w.end; j0 += block) {
                const int B = std::min(block, w.end - j0);
                // The exponentials of the times' terms, once for all the
                // components of the tile: the node sums' operations.
                for (int b = 0; b < B; ++b) times[b] = t[order[idx(j0 + b)]];
                node_exps(s.data(), N, times, B, e.data());
                component_sums({e.data(), N, ds.data(), 0, B, N, &rows, nullptr, im.data()});
                for (int b = 0; b < B; ++b) {
                    double* row = f + std::int64_t{order[idx(j0 + b)]} * K + c0;
                    const double* sums = im.data() + b * stride;
                    for (std::int64_t c = 0; c < kc; ++c) row[c] = scale * sums[c];
                }
                spend(meter, std::int64_t{B} * N * kc);
            }
        }
        F += std::int64_t{N} * K;
    }
}

namespace {

// The estimate of a result at time t from its parts on window w's contour.
// Every third node is the midpoint rule of step 3h. Its error and that of the
// full rule are discretisation errors of the same integrand, of size
// G exp(-2 pi d / step) for the strip |Im u| < d that the shape assumed;
// their ratio, exp(-4 pi d / (3h)), takes the difference d1 ~ E(3h) down to
// E(h). (Every ninth node, a handful of nodes, lies outside that law.) All
// the rules share the truncation at u_N, beyond which the terms fall off
// faster than geometrically: the last term bounds the tail. Where F has a
// singularity inside the strip the law does not hold; the check between
// windows looks for the gross case, a singularity that a window's contour
// leaves outside.
double window_error(const Hyperbola& opts, const HyperbolaWindow& w, double f,
                    const HyperbolaParts& p, const Complex* values, double value_roundoff) {
    const int N = opts.N;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double scale = w.shape.h / pi;
    // Points that are not finite (an infinite SHIFT), or terms that all
    // underflowed (a contour shifted far to the left), give a sum of zeros on
    // which every rule agrees: no estimate can be formed. (|s_k| is at most
    // mu (1 + cosh u_k) + |SHIFT|, largest at the last node.)
    const double reach = w.shape.mu * (1.0 + std::cosh((N - 0.5) * w.shape.h));
    if (!std::isfinite(reach + std::fabs(opts.SHIFT)) || terms_vanished(p.magnitude, values, N))
        return std::numeric_limits<double>::infinity();
    const double mid = N >= 2 ? 3.0 * scale * p.third : nan;
    const double d1 = std::fabs(f - mid) * std::exp(-4.0 * pi * w.shape.d / (3.0 * w.shape.h));
    const double rules = estimate_error(std::isfinite(f), d1, nan, 1,
                                        roundoff_floor(scale * p.magnitude, value_roundoff));
    return std::max(rules, scale * p.last);
}

// Whether a window's contour still resolves f at a time t past the times it
// was shaped for. Its discretisation and rounding errors grow from there as
// exp(mu t (1 - sin(alpha - d))) and exp(mu t (1 - sin alpha)) (the laws
// above, with the window's own mu); the check between windows looks for
// differences of 1% of the call's scale, so both must stay below 1e-4 of it.
// A window of one time or two close ones has a contour shaped for little
// more than its own times: 1 and 15 at N = 32 puts the discretisation
// exponent at +3, and the value there is noise.
bool reaches(const HyperbolaShape& shape, double t) {
    const double discretisation =
        shape.mu * t * (1.0 - std::sin(shape.alpha - shape.d)) - 2.0 * pi * shape.d / shape.h;
    const double rounding = std::log(unit_roundoff) + shape.mu * t * (1.0 - std::sin(shape.alpha));
    return std::max(discretisation, rounding) <= std::log(1e-4);
}

}  // namespace

void hyperbola_error(const Hyperbola& opts, const HyperbolaPlan& plan, const double* t, int n_times,
                     const Complex* values, const double* f, const HyperbolaParts* parts,
                     double* err, double value_roundoff, WorkMeter* meter) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const int N = opts.N;
    for (int i = 0; i < n_times; ++i) err[i] = std::isnan(t[i]) ? t[i] : inf;
    const std::vector<int>& order = plan.order();
    const std::vector<HyperbolaWindow>& windows = plan.windows();
    std::vector<int> window_of(static_cast<std::size_t>(n_times), -1);
    for (std::size_t v = 0; v < windows.size(); ++v)
        for (int j = windows[v].begin; j < windows[v].end; ++j) {
            const int i = order[idx(j)];
            window_of[idx(i)] = static_cast<int>(v);
            err[i] = window_error(opts, windows[v], f[i], parts[i],
                                  values + static_cast<std::ptrdiff_t>(v) * N, value_roundoff);
        }
    // The check between contours (estimates.hpp): the smallest time of each
    // window once more on the contour of the window before, whose partner
    // time is that window's largest. That contour was shaped for its own
    // window's times; a time far past them (a gap in the times: 1 and 50) is
    // beyond its reach, and its value there says nothing of either window.
    // Reach is at most twice WINDOW times the window's smallest time, and
    // less where the contour's own error laws say so.
    const auto partner = [&](int i) {
        const int v = window_of[idx(i)];
        if (v < 1 || order[idx(windows[idx(v)].begin)] != i) return -1;
        const HyperbolaWindow& before = windows[idx(v - 1)];
        const double reach = 2.0 * opts.WINDOW * t[order[idx(before.begin)]];
        if (!(t[i] <= reach) || !reaches(before.shape, t[i])) return -1;
        return order[idx(before.end - 1)];
    };
    std::vector<Complex> s, ds;
    gross_check(t, n_times, f, err, partner, [&](int i, int j, double& cross, double& cross_err) {
        const HyperbolaWindow& w = windows[idx(window_of[idx(j)])];
        hyperbola_nodes(opts, w.shape, s, ds, meter);
        double sum_im = 0.0;
        HyperbolaParts p{};
        const Complex* F = values + std::ptrdiff_t{window_of[idx(j)]} * N;
        node_sums(s.data(), ds.data(), F, N, t + i, 1, &sum_im, &p, meter);
        cross = (w.shape.h / pi) * sum_im;
        cross_err = window_error(opts, w, cross, p, F, value_roundoff);
    });
}

}  // namespace vexa
