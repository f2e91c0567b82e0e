#include "methods/talbot.hpp"

#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "methods/common.hpp"
#include "methods/complex_ops.hpp"
#include "methods/complex_lanes.hpp"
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

namespace {

// Combines the times [first, first + count) one at a time, in plain scalar
// arithmetic. The vector paths below run the very same operations in lanes.
void combine_scalar(const Talbot& opts, const TalbotContour& contour, const double* t, int first,
                    int count, const Complex* values, double* f) {
    const int N = contour.size();
    const ContourNode* z = contour.nodes();
    const Complex q = cdiv({two_pi / N, 0.0}, {0.0, two_pi});
    for (int i = first; i < first + count; ++i) {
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

// Combines V::width consecutive times at once, one lane per time, running the
// loop over k in order so that each lane sums its terms exactly as the scalar
// code does. The values of lane j are gathered from row first + j.
template <class V>
VEXA_LANE_KERNEL void combine_lanes(const Talbot& opts, const TalbotContour& contour,
                                                 const double* t, int first,
                                                 const Complex* values, double* f) {
    constexpr int W = V::width;
    const int N = contour.size();
    const ContourNode* z = contour.nodes();
    const int middle = contour.exact_middle();
    const V tv = V::load(t + first);
    const V c = V(static_cast<double>(N)) / tv;
    const V shift(opts.SHIFT);
    // Index of the real part of value k of each lane's time.
    typename lanes::Raw<W>::I at;
    for (int j = 0; j < W; ++j) at[j] = (std::int64_t{first} + j) * N * 2;
    const auto* F = reinterpret_cast<const double*>(values);
    V sum_re(0.0), sum_im(0.0);
    for (int k = 0; k < N; ++k) {
        const ContourNode& node = z[k];
        const V s_re = c * V(node.z_re) + shift;
        V s_im = c * V(node.z_im);
        V ds_re = c * V(node.dz_re);
        const V ds_im = c * V(node.dz_im);
        if (k == middle) {
            s_im = V(0.0);
            ds_re = V(0.0);
        }
        const V w_re = tv * s_re, w_im = tv * s_im;
        V sn, cs;
        elementary::sincos_kernel(w_im, sn, cs);
        const V r = elementary::exp_kernel(w_re);
        V e_re = r * cs, e_im = r * sn;
        const auto plain = (w_re >= V(elementary::exp_lo)) & (w_re <= V(elementary::exp_hi)) &
                           (lanes::abs(w_im) <= V(elementary::trig_max)) & (w_im != V(0.0));
        const auto edge = ~plain;
        if (lanes::any(edge)) {
            for (int j = 0; j < W; ++j) {
                if (!lanes::lane(edge, j)) continue;
                const Complex e = cexp_edge(w_re[j], w_im[j]);
                e_re.set(j, e.real());
                e_im.set(j, e.imag());
            }
        }
        const V f_re = lanes::gather(F, at), f_im = lanes::gather(F + 1, at);
        at += 2;
        using C = lanes::CVec<V>;
        const C term = lanes::cmul(lanes::cmul(C{e_re, e_im}, C{f_re, f_im}), C{ds_re, ds_im});
        sum_re = sum_re + term.re;
        sum_im = sum_im + term.im;
    }
    const Complex q = cdiv({two_pi / N, 0.0}, {0.0, two_pi});
    for (int j = 0; j < W; ++j) f[first + j] = cmul(q, {sum_re[j], sum_im[j]}).real();
}

VEXA_AVX512 int combine_avx512(const Talbot& opts,
                                                      const TalbotContour& contour,
                                                      const double* t, int n_times,
                                                      const Complex* values, double* f) {
    int i = 0;
    for (; i + 8 <= n_times; i += 8)
        combine_lanes<lanes::Vec<8>>(opts, contour, t, i, values, f);
    return i;
}

VEXA_AVX2 int combine_avx2(const Talbot& opts, const TalbotContour& contour,
                                                 const double* t, int n_times,
                                                 const Complex* values, double* f) {
    int i = 0;
    for (; i + 4 <= n_times; i += 4)
        combine_lanes<lanes::Vec<4>>(opts, contour, t, i, values, f);
    return i;
}

}  // namespace

void talbot_combine(const Talbot& opts, const TalbotContour& contour, const double* t, int n_times,
                    const Complex* values, double* f, lanes::Isa isa) {
    int done = 0;
    if (isa == lanes::Isa::avx512)
        done = combine_avx512(opts, contour, t, n_times, values, f);
    else if (isa == lanes::Isa::avx2)
        done = combine_avx2(opts, contour, t, n_times, values, f);
    combine_scalar(opts, contour, t, done, n_times - done, values, f);
}

void talbot_combine(const Talbot& opts, const TalbotContour& contour, const double* t, int n_times,
                    const Complex* values, double* f) {
    talbot_combine(opts, contour, t, n_times, values, f, lanes::best_isa());
}

}  // namespace vexa
