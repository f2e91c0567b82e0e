#include "methods/talbot.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "methods/common.hpp"
#include "methods/component_sums.hpp"
#include "methods/estimates.hpp"
#include "methods/node_sums.hpp"
#include "methods/paths.hpp"
#include "methods/talbot_table.hpp"
#include "methods/talbot_terms.hpp"

namespace vexa {

using namespace talbot_detail;

namespace {

// z(0) = mu/alpha + sigma, the limit of mu theta cot(alpha theta) + sigma at
// theta = 0, and -mu alpha, the factor of the second term of
// z'(theta) = mu cot(alpha theta) - mu alpha theta / sin^2(alpha theta),
// each as the doubles of gen_talbot_table.py give them.
constexpr double z_at_zero = 0.1708497892929609;
constexpr double neg_mu_alpha = -0.32143919000000004;

// One node of the contour for N outside the table, the operations in the
// order the table's generator documents for double evaluation.
ContourNode computed_node(int N, int k) {
    const double h = two_pi / N;
    const double theta = (k + 0.5) * h - pi;
    const double phi = contour_alpha * theta;
    const double s = std::sin(phi), c = std::cos(phi);
    // (x + sigma, sigma < 0, is x - |sigma| to the bit.)
    return {(theta * contour_mu * c) / s + contour_sigma, theta * contour_nu,
            (c * contour_mu) / s + (theta * neg_mu_alpha) / (s * s), contour_nu};
}

// The anchor of a computed node, by the rule the table's generator applies to
// the table's nodes.
ExpAnchor make_anchor(int N, const ContourNode& z) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const double x = N * z.z_re, y = N * z.z_im;
    // e^x stays far from overflow and from subnormals. Beyond |x + iy| of
    // 2^11 (N in the thousands) the roundings of t s_k alone, a few ulp of
    // it, reach past anchor_reach, so such nodes skip the library calls.
    if (!(x >= -700.0 && x <= 700.0 && std::fabs(y) <= 2048.0)) return {nan, y, 0.0, 0.0, 0.0};
    // At y = 0 the sine is taken as -0, so that sin y + d_y keeps the sign of
    // a zero d_y: cexp gives a zero imaginary part the sign of the exponent's.
    ExpAnchor a{x, y, std::exp(x), y == 0 ? 1.0 : std::cos(y), y == 0 ? -0.0 : std::sin(y)};
    // A small cosine or sine would lose its relative accuracy to the correction.
    if (std::fabs(a.cos_y) < anchor_floor || (y != 0 && std::fabs(a.sin_y) < anchor_floor))
        a.x = nan;
    return a;
}

}  // namespace

void validate(const Talbot& opts) {
    if (opts.N < 1) throw std::invalid_argument("Talbot: N must be >= 1");
}

TalbotContour::TalbotContour(int N, WorkMeter* meter) : n_(N), exact_middle_(-1) {
    if (N >= detail::talbot_table_min_n && N <= detail::talbot_table_max_n) {
        static_assert(sizeof(ContourNode) == 4 * sizeof(double));
        static_assert(sizeof(ExpAnchor) == 5 * sizeof(double));
        nodes_ = reinterpret_cast<const ContourNode*>(
            detail::talbot_contour_table[N - detail::talbot_table_min_n]);
        anchors_ = reinterpret_cast<const ExpAnchor*>(
            detail::talbot_anchor_table[N - detail::talbot_table_min_n]);
    } else {
        // Reserved, not resized: for a huge N, zeroing the storage first would
        // be seconds of work with no look for Ctrl-C. A node and its anchor
        // cost a sine, a cosine and an exponential.
        node_storage_.reserve(static_cast<std::size_t>(N));
        anchor_storage_.reserve(static_cast<std::size_t>(N));
        in_spans(N, 4, meter, [&](int k0, int k1) {
            for (int k = k0; k < k1; ++k) node_storage_.push_back(computed_node(N, k));
        });
        if (N % 2 == 1) {
            exact_middle_ = N / 2;
            node_storage_[static_cast<std::size_t>(N / 2)] = {z_at_zero, 0.0, 0.0, contour_nu};
        }
        in_spans(N, 4, meter, [&](int k0, int k1) {
            for (int k = k0; k < k1; ++k)
                anchor_storage_.push_back(
                    make_anchor(N, node_storage_[static_cast<std::size_t>(k)]));
        });
        nodes_ = node_storage_.data();
        anchors_ = anchor_storage_.data();
    }
}

bool factors_from_anchor(const ExpAnchor& anchor, Complex w, double (&out)[3]) {
    return factors_near_anchor(anchor, w, out);
}

void talbot_fill(const Talbot& opts, const TalbotContour& contour, const double* t, int n_times,
                 Complex* points, WorkMeter* meter) {
    // scale_node's points, as one loop over the doubles of a time's row:
    //   row[2k] = c z_re + SHIFT,  row[2k+1] = c z_im + (-0),
    // adding -0, which leaves every value as it is (a -0 included), so that
    // both parts take the same operations and the compiler can vectorise.
    const int N = contour.size();
    const ContourNode* z = contour.nodes();
    // Left uninitialised until written: for a huge N, zeroing them first
    // would be seconds of work with no look for Ctrl-C.
    const auto doubles = 2 * static_cast<std::size_t>(N);
    const std::unique_ptr<double[]> node(new double[doubles]), shift(new double[doubles]);
    in_spans(N, 1, meter, [&](int k0, int k1) {
        for (int k = k0; k < k1; ++k) {
            const auto j = 2 * static_cast<std::size_t>(k);
            node[j] = z[k].z_re;
            node[j + 1] = z[k].z_im;
            shift[j] = opts.SHIFT;
            shift[j + 1] = -0.0;
        }
    });
    const double* zk = node.get();
    const double* sk = shift.get();
    const int middle = contour.exact_middle();
    for (int i = 0; i < n_times; ++i) {
        const double c = N / t[i];
        double* row = reinterpret_cast<double*>(points + std::ptrdiff_t{i} * N);
        in_spans(N, 1, meter, [&](int k0, int k1) {
            for (int j = 2 * k0; j < 2 * k1; ++j) row[j] = c * zk[j] + sk[j];
        });
        if (middle >= 0) row[2 * middle + 1] = 0.0;
    }
}

void talbot_combine(const Talbot& opts, const TalbotContour& contour, const double* t, int n_times,
                    const Complex* values, double* f, TalbotParts* parts, WorkMeter* meter) {
    paths::run_widest<Combine>(opts, contour, t, n_times, values, f, parts, meter);
}

void talbot_combine_components(const Talbot& opts, const TalbotContour& contour, const double* t,
                               int n_times, const Complex* values, std::int64_t K, double* f,
                               WorkMeter* meter) {
    const int N = contour.size();
    const Complex q = rule_factor(N);
    // The exponentials and derivative factors of a block of times, formed
    // once for all the components, with the times in lanes; then each time's
    // sums over its own rows.
    constexpr int block = 8;
    std::vector<Complex> e(static_cast<std::size_t>(block) * static_cast<std::size_t>(N)),
        ds(e.size());
    ComponentRows rows(N, K);
    std::vector<double> re(static_cast<std::size_t>(rows.stride())), im(re.size());
    for (int i0 = 0; i0 < n_times; i0 += block) {
        const int B = std::min(block, n_times - i0);
        paths::run_widest<Weights>(opts, contour, t + i0, B, e.data(), ds.data());
        for (int b = 0; b < B; ++b) {
            const int i = i0 + b;
            for (std::int64_t c0 = 0; c0 < K; c0 += ComponentRows::tile) {
                const std::int64_t kc = std::min(ComponentRows::tile, K - c0);
                rows.load(values + std::int64_t{i} * N * K, c0, kc);
                component_sums(
                    {e.data() + b * N, 0, ds.data() + b * N, 0, 1, N, &rows, re.data(), im.data()});
                double* row = f + std::int64_t{i} * K + c0;
                for (std::int64_t j = 0; j < kc; ++j)
                    row[j] =
                        cmul(q, {re[static_cast<std::size_t>(j)], im[static_cast<std::size_t>(j)]})
                            .real();
                spend(meter, std::int64_t{N} * kc);
            }
        }
    }
}

namespace {

// The estimate of a time's result from the sums of its terms by node class
// k mod 4 (estimates.hpp). The rule on every node is q S, q = h / (2 pi i) =
// -i/N, with f = Re(q S) = Im(S) / N; the nodes k even form the rule of step
// 2h (factor 2q), the nodes k = 0 mod 4 the rule of step 4h (factor 4q):
//   Re(fine - mid)   = (Im S_odd - Im S_even) / N,
//   Re(mid - coarse) = 2 (Im S_2 - Im S_0) / N   (S_r: the sum over k = r mod 4).
// A limit of these rules, and why the check between contours carries the
// truncation estimate: the subsets sit off the centre of the interval by a
// quarter of their step. By Poisson's summation formula the leading aliasing
// term of the half rule (the integrand's transform at N/2 cycles, which is
// real for Talbot's conjugate-symmetric integrand) then lands wholly in its
// imaginary part, and its next term is the full rule's own leading one. So
// the real parts of the full and the half rule agree to the rounding even
// where both are off (a pole close to the contour), and their difference
// measures only rounding and outright failure (terms that overflow, or
// cancel past the floor). The imaginary part does show the half rule's
// aliasing, but the contour is scaled for N nodes, so at N/2 that term is
// the contour's own under-resolution, of order f whatever F is, and says
// nothing about what N nodes achieve.
double parts_error(int N, bool fine_finite, const TalbotParts& p, double value_roundoff) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double scale = 1.0 / N;
    const double d1 = N >= 2 ? scale * std::fabs((p.im[1] + p.im[3]) - (p.im[0] + p.im[2])) : nan;
    const double d2 = N >= 4 ? 2.0 * scale * std::fabs(p.im[2] - p.im[0]) : nan;
    // The contour is open: it stops at theta = +-pi, where Talbot's choice of
    // parameters makes e^(s t) negligible for a transform that does not
    // grow to the left. Where it does (e^(-s a) at t < a, say), the end
    // terms are not negligible, the tails beyond them are of their size, and
    // no rule on the nodes can account for them.
    const double tails = scale * p.ends;
    return std::max(
        estimate_error(fine_finite, d1, d2, 2, roundoff_floor(scale * p.magnitude, value_roundoff)),
        tails);
}

}  // namespace

void talbot_error(const Talbot& opts, const TalbotContour& contour, const double* t, int n_times,
                  const Complex* values, const double* f, const TalbotParts* parts, double* err,
                  double value_roundoff, WorkMeter* meter) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const int N = contour.size();
    // The largest |Re z| + |Im z| of the nodes: a time's points c z + SHIFT
    // are all finite where c times this, plus |SHIFT|, is.
    const ContourNode* z = contour.nodes();
    double reach = 0.0;
    in_spans(N, 1, meter, [&](int k0, int k1) {
        for (int k = k0; k < k1; ++k)
            reach = std::max(reach, std::fabs(z[k].z_re) + std::fabs(z[k].z_im));
    });
    for (int i = 0; i < n_times; ++i) {
        if (std::isnan(t[i])) {
            err[i] = t[i];
            continue;
        }
        err[i] = parts_error(N, std::isfinite(f[i]), parts[i], value_roundoff);
        // Points that are not finite (an infinite SHIFT, a time so small
        // that N/t overflows), or terms that all underflowed, give a sum of
        // zeros on which every rule agrees: no estimate can be formed.
        const bool finite_points = std::isfinite((N / t[i]) * reach + std::fabs(opts.SHIFT));
        if (!finite_points || terms_vanished(parts[i].magnitude, values + std::ptrdiff_t{i} * N, N))
            err[i] = inf;
    }
    // The check between contours (estimates.hpp): f(t_i) once more along the
    // contour of the partner t_j, from t_j's values, on its fixed nodes
    // (node_sums.hpp). The rules on the partner's nodes are as blind as on a
    // time's own (see parts_error); its floor and its end terms remain.
    std::vector<Complex> s(static_cast<std::size_t>(N)), ds(s.size());
    cross_check(t, n_times, f, err, true, [&](int i, int j, double& cross, double& cross_err) {
        const double c = N / t[j];
        in_spans(N, 1, meter, [&](int k0, int k1) {
            for (int k = k0; k < k1; ++k) {
                const Scaled p = scale_node(z[k], c, opts.SHIFT, k == contour.exact_middle());
                s[static_cast<std::size_t>(k)] = p.s;
                ds[static_cast<std::size_t>(k)] = p.ds;
            }
        });
        double sum_im = 0.0;
        NodeSumParts p{};
        const Complex* F = values + std::ptrdiff_t{j} * N;
        node_sums(s.data(), ds.data(), F, N, t + i, 1, &sum_im, &p, meter);
        cross = sum_im / N;
        const double ends = (p.first + (N > 1 ? p.last : 0.0)) / N;
        cross_err = std::isfinite(cross)
                        ? std::max(roundoff_floor(p.magnitude / N, value_roundoff), ends)
                        : inf;
    });
}

}  // namespace vexa
