#pragma once

// Fixed Talbot inversion: the Bromwich integral along Talbot's contour
//   z(theta) = mu theta cot(alpha theta) + sigma + i nu theta,  theta in (-pi, pi),
// (sigma = -0.6122, mu = 0.5017, alpha = 0.6407, nu = 0.2645: the parameters of
// Dingfelder and Weideman, "An improved Talbot method for numerical Laplace
// transform inversion", Numer. Algorithms 68 (2015) 167-183, chosen there to
// balance discretisation against truncation for an F analytic left of the
// origin), scaled by N/t and shifted by SHIFT, with the N-point midpoint rule
// in theta:
//   f(t) = Re[ h/(2 pi i) sum_k exp(s_k t) F(s_k) s'_k ],  h = 2 pi / N.

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "methods/common.hpp"
#include "methods/method.hpp"

namespace vexa {

// The contour's parameters, as the doubles nearest the decimals above (the
// table's generator, gen_talbot_table.py, uses the same).
namespace talbot_detail {
inline constexpr double contour_sigma = -0.6122;
inline constexpr double contour_mu = 0.5017;
inline constexpr double contour_alpha = 0.6407;
inline constexpr double contour_nu = 0.2645;
}  // namespace talbot_detail

struct Talbot : DefaultedStorage<Talbot> {
    int N = 50;
    double SHIFT = 0.0;
};

// Throws std::invalid_argument unless N >= 1.
void validate(const Talbot& opts);

// One unscaled contour node: z(theta_k) and z'(theta_k).
struct ContourNode {
    double z_re, z_im, dz_re, dz_im;
};

// Where the exponent t s_k of node k lies for every time when SHIFT = 0: since
// s_k = (N/t) z_k, the product t s_k is N z_k up to three roundings, whatever
// t is. The anchor holds x + iy = N z_k in doubles with e^x, cos y and sin y
// from the C library; a term then needs only the first-order correction in
// the tiny difference d = t s_k - (x + iy) (see talbot_terms.hpp). An anchor
// whose correction would not keep the accuracy has x = NaN, and its terms
// take the exp/sin/cos kernels.
struct ExpAnchor {
    double x, y, exp_x, cos_y, sin_y;
};

// The unscaled contour of one call. For 8 <= N <= 64 its nodes and anchors
// point into the static tables; for other N they are computed for the call
// (one joint sine and cosine, one exponential each) and shared by every time
// of the call. The unscaled contour does not depend on t, so a point is always
// c*z + SHIFT with c = N/t.
class TalbotContour {
public:
    // meter, if given, counts the nodes computed for N outside the tables.
    explicit TalbotContour(int N, WorkMeter* meter = nullptr);

    const ContourNode* nodes() const { return nodes_; }
    const ExpAnchor* anchors() const { return anchors_; }
    int size() const { return n_; }
    // The node at theta = 0 of a computed odd-N contour: its point has an
    // imaginary part of exactly +0 and its derivative a real part of +0.
    int exact_middle() const { return exact_middle_; }

private:
    std::vector<ContourNode> node_storage_;
    std::vector<ExpAnchor> anchor_storage_;
    const ContourNode* nodes_;
    const ExpAnchor* anchors_;
    int n_;
    int exact_middle_;
};

// The factors e^Re w, cos Im w and sin Im w of exp(w) as a term takes them
// from its node's anchor (exp(w) is then their products e^Re w cos Im w and
// e^Re w sin Im w); false where w is not near enough the anchor, and the term
// takes the exp/sin/cos kernels instead. For tests.
bool factors_from_anchor(const ExpAnchor& anchor, std::complex<double> w, double (&out)[3]);

// Writes the N points of every time, time-major: points[i*N + k].
// meter, if given, counts the points written.
void talbot_fill(const Talbot& opts, const TalbotContour& contour, const double* t, int n_times,
                 std::complex<double>* points, WorkMeter* meter = nullptr);

// What the error estimate needs of a time's sum besides f, gathered as the
// terms go by: the imaginary parts of the sums of the terms of the nodes
// k = r mod 4, r = 0..3 (f is Im(sum) / N), the sum of |Re| + |Im| of all
// terms, and that of the two end terms alone.
struct TalbotParts {
    double im[4], magnitude, ends;
};

// f[i] from the N values of time i; the points and derivative factors are
// formed again from the contour, bit for bit as talbot_fill forms them. Runs
// on the widest path (paths.hpp); every path gives the same bits, for a time
// alone and in any batch. parts, if given,
// receives each time's TalbotParts (f is the same either way). meter, if
// given, counts the terms.
void talbot_combine(const Talbot& opts, const TalbotContour& contour, const double* t, int n_times,
                    const std::complex<double>* values, double* f, TalbotParts* parts = nullptr,
                    WorkMeter* meter = nullptr);

// f[i K + c] for every time i and each of the K components c of values that
// hold K per point (row p of K values for point p), each component bit for
// bit as talbot_combine gives it from that component's values alone. meter,
// if given, counts the terms.
void talbot_combine_components(const Talbot& opts, const TalbotContour& contour, const double* t,
                               int n_times, const std::complex<double>* values, std::int64_t K,
                               double* f, WorkMeter* meter = nullptr);

// err[i] >= 0 estimating |f[i] - f(t_i)| from the parts of each time (see
// estimates.hpp), and a check between the contours of the call's times.
// value_roundoff: the relative rounding of the values (that of the type F
// answered in, if coarser than double's). meter, if given, counts the terms.
void talbot_error(const Talbot& opts, const TalbotContour& contour, const double* t, int n_times,
                  const std::complex<double>* values, const double* f, const TalbotParts* parts,
                  double* err, double value_roundoff = 0x1p-53, WorkMeter* meter = nullptr);

// The method as the driver and the binding see it.
template <>
struct Method<Talbot> : PerTimeMethod<Talbot, Method<Talbot>> {
    static constexpr const char* name = "Talbot";
    static constexpr const char* doc = "Fixed Talbot algorithm (complex-valued F(s)).";
    // The papers, and an example that runs (the class's docstring).
    static constexpr const char* references =
        ".. [1] A. Talbot, \"The accurate numerical inversion of Laplace transforms\",\n"
        "   IMA J. Appl. Math. 23 (1979) 97-120.\n"
        ".. [2] J. Abate, P. P. Valko, \"Multi-precision Laplace transform inversion\",\n"
        "   Int. J. Numer. Meth. Engng 60 (2004) 979-993.\n";
    static constexpr const char* example =
        ">>> import numpy as np\n"
        ">>> import _vexa\n"
        ">>> f, err = _vexa.Talbot(N=40).with_error(lambda s: 1 / (s + 1), np.array([1.0, 2.0]))\n"
        ">>> f  # exp(-t)\n"
        "array([0.36787944, 0.13533528])\n";
    static constexpr std::array<Option<Talbot>, 2> options{{
        {"N", &Talbot::N, nullptr,
         "Number of quadrature points (default 50, table-accelerated 8-64)",
         "int >= 1; about 0.6 N digits, until rounding wins past N ~ 60-100"},
        {"SHIFT", nullptr, &Talbot::SHIFT, "Real-axis contour shift (default 0.0)",
         "float; the largest real part of F's singularities where any lie right of 0"},
    }};
    using Point = std::complex<double>;
    static constexpr bool options_before_times = true;
    static constexpr bool combines_components = true;
    static int points_per_time(const Talbot& opts) { return opts.N; }
    // The unscaled contour; with no times nothing reads it, so none is formed.
    struct Plan {
        Plan(const Talbot& opts, const double*, int n_times, WorkMeter* meter)
            : contour(n_times > 0 ? opts.N : 0, meter) {}
        TalbotContour contour;
    };
    using Part = TalbotParts;
    static std::size_t parts_size(const Talbot&, int n) { return static_cast<std::size_t>(n); }
    static Part* parts_at(const Talbot&, Part* parts, int begin) { return parts + begin; }
    static void fill_rows(const Talbot& opts, const Plan& plan, const double* t, int n,
                          Point* points, WorkMeter& meter) {
        talbot_fill(opts, plan.contour, t, n, points, &meter);
    }
    static void combine_rows(const Talbot& opts, const Plan& plan, const double* t, int n,
                             const Point* values, double* f, Part* parts, WorkMeter& meter) {
        talbot_combine(opts, plan.contour, t, n, values, f, parts, &meter);
    }
    static void combine_components(const Talbot& opts, const Plan& plan, const double* t, int n,
                                   const Point* values, std::int64_t K, double* f,
                                   WorkMeter& meter) {
        talbot_combine_components(opts, plan.contour, t, n, values, K, f, &meter);
    }
    static void error(const Talbot& opts, const Plan& plan, const double* t, int n,
                      const Point* values, const double* f, const Part* parts, double* err,
                      double value_roundoff, WorkMeter& meter) {
        talbot_error(opts, plan.contour, t, n, values, f, parts, err, value_roundoff, &meter);
    }
};

}  // namespace vexa
