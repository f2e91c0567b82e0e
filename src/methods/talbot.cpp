#include "methods/talbot.hpp"

#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "methods/common.hpp"
#include "methods/complex_ops.hpp"
#include "methods/talbot_table.hpp"

namespace vexa {

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double z_at_zero = 0.1708497892929609;  // mu/alpha + sigma in doubles
constexpr double neg_mu_alpha = -0.32143919000000004;

// One node of the contour for N outside the table, the operations in the
// order the table's generator documents for double evaluation.
ContourNode computed_node(int N, int k) {
    const double h = two_pi / N;
    const double theta = (k + 0.5) * h - pi;
    const double phi = 0.6407 * theta;
    const double s = std::sin(phi), c = std::cos(phi);
    return {(theta * 0.5017 * c) / s - 0.6122, theta * 0.2645,
            (c * 0.5017) / s + (theta * neg_mu_alpha) / (s * s), 0.2645};
}

struct Scaled {
    Complex s, ds;
};

inline Scaled scale_node(const ContourNode& z, double c, double shift, bool exact_middle) {
    Scaled p{{c * z.z_re + shift, c * z.z_im}, {c * z.dz_re, c * z.dz_im}};
    if (exact_middle) {
        p.s.imag(0.0);
        p.ds.real(0.0);
    }
    return p;
}

}  // namespace

void validate(const Talbot& opts) {
    if (opts.N < 1) throw std::invalid_argument("Talbot: N must be >= 1");
}

TalbotContour::TalbotContour(int N) : n_(N), exact_middle_(-1) {
    if (N >= detail::talbot_table_min_n && N <= detail::talbot_table_max_n) {
        static_assert(sizeof(ContourNode) == 4 * sizeof(double));
        nodes_ = reinterpret_cast<const ContourNode*>(
            detail::talbot_contour_table[N - detail::talbot_table_min_n]);
        return;
    }
    storage_.resize(static_cast<std::size_t>(N));
    for (int k = 0; k < N; ++k) storage_[static_cast<std::size_t>(k)] = computed_node(N, k);
    if (N % 2 == 1) {
        exact_middle_ = N / 2;
        storage_[static_cast<std::size_t>(N / 2)] = {z_at_zero, 0.0, 0.0, 0.2645};
    }
    nodes_ = storage_.data();
}

void talbot_fill(const Talbot& opts, const TalbotContour& contour, const double* t, int n_times,
                 Complex* points) {
    const int N = contour.size();
    const ContourNode* z = contour.nodes();
    for (int i = 0; i < n_times; ++i) {
        const double c = N / t[i];
        Complex* p = points + std::ptrdiff_t{i} * N;
        for (int k = 0; k < N; ++k)
            p[k] = scale_node(z[k], c, opts.SHIFT, k == contour.exact_middle()).s;
    }
}

void talbot_combine(const Talbot& opts, const TalbotContour& contour, const double* t, int n_times,
                    const Complex* values, double* f) {
    const int N = contour.size();
    const ContourNode* z = contour.nodes();
    const double h = two_pi / N;
    const Complex q = cdiv({h, 0.0}, {0.0, two_pi});
    for (int i = 0; i < n_times; ++i) {
        const double ti = t[i];
        const double c = N / ti;
        const Complex* F = values + std::ptrdiff_t{i} * N;
        double sum_re = 0.0, sum_im = 0.0;
        for (int k = 0; k < N; ++k) {
            const Scaled p = scale_node(z[k], c, opts.SHIFT, k == contour.exact_middle());
            const Complex e = cexp({ti * p.s.real(), ti * p.s.imag()});
            const Complex term = cmul(cmul(e, F[k]), p.ds);
            sum_re = sum_re + term.real();
            sum_im = sum_im + term.imag();
        }
        f[i] = cmul(q, {sum_re, sum_im}).real();
    }
}

}  // namespace vexa
