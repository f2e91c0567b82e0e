#include "methods/talbot.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <mutex>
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

// The exponential near an anchor. With d = t s_k - (x + iy), to first order
//   e^(x + d_x) = e^x (1 + d_x),
//   cos(y + d_y) = cos y - d_y sin y,   sin(y + d_y) = sin y + d_y cos y.
// Within |d_x| + |d_y| <= anchor_reach = 2^-40 the neglected terms, d^2/2 of
// each factor (and d^2/2 against a cosine or sine no smaller than 2^-20), stay
// below 2^-60 of it, so a factor carries only the rounding of the library's
// value and of one multiply-add: within 1 ulp, where the exp/sin/cos kernels
// allow 2. The exponential is then their products, as cexp forms it. For the
// table's N, |x + iy| < 90 and d is a few ulp of it, about 2^-44; five
// operations replace the kernels' forty or so.
constexpr double anchor_reach = 0x1p-40;
constexpr double anchor_floor = 0x1p-20;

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

// The table's columns (see TalbotContour::columns) of one N.
constexpr int column_count = 9;
constexpr int column_size = detail::talbot_table_max_n;

void fill_columns(int N, const ContourNode* nodes, const ExpAnchor* anchors, double* columns) {
    for (int k = 0; k < column_size; ++k) {
        const int at = k < N ? k : N - 1;
        const ContourNode& z = nodes[at];
        const ExpAnchor& a = anchors[at];
        const double fields[column_count] = {z.z_re, z.z_im, z.dz_re, z.dz_im, a.x,
                                             a.y,    a.exp_x, a.cos_y, a.sin_y};
        for (int j = 0; j < column_count; ++j) columns[j * column_size + k] = fields[j];
    }
}

// What a table N adds to its nodes, made on its first use and kept for the process.
struct TableExtras {
    ExpAnchor anchors[detail::talbot_table_max_n];
    double columns[column_count * column_size];
};

const TableExtras& table_extras(int N, const ContourNode* nodes) {
    constexpr int blocks = detail::talbot_table_max_n - detail::talbot_table_min_n + 1;
    static TableExtras extras[blocks];
    static std::once_flag made[blocks];
    const int block = N - detail::talbot_table_min_n;
    TableExtras& x = extras[block];
    std::call_once(made[block], [&] {
        for (int k = 0; k < N; ++k) x.anchors[k] = make_anchor(N, nodes[k]);
        fill_columns(N, nodes, x.anchors, x.columns);
    });
    return x;
}

// Whether a lane's exponent lies near enough its anchor (a NaN anywhere says no).
inline bool near_anchor(double dx, double dy) {
    return std::fabs(dx) + std::fabs(dy) <= anchor_reach;
}

// e^(x + d_x), cos(y + d_y) and sin(y + d_y), each within 1 ulp.
template <bool Fused, class L>
__attribute__((always_inline)) inline void anchored_factors(L dx, L dy, L exp_x, L cos_y,
                                                            L sin_y, L& r, L& c, L& s) {
    using elementary::madd;
    r = madd<Fused>(exp_x, dx, exp_x);
    c = madd<Fused>(-sin_y, dy, cos_y);
    s = madd<Fused>(cos_y, dy, sin_y);
}

// The exponential e^(x + d_x) (cos(y + d_y) + i sin(y + d_y)), as cexp
// forms it from its factors.
template <bool Fused, class L>
__attribute__((always_inline)) inline void anchored_exp(L dx, L dy, L exp_x, L cos_y, L sin_y,
                                                        L& re, L& im) {
    L r, c, s;
    anchored_factors<Fused>(dx, dy, exp_x, cos_y, sin_y, r, c, s);
    re = r * c;
    im = r * s;
}

// The factors of exp(w) from the anchor, if w lies near enough it.
template <bool Fused>
__attribute__((always_inline)) inline bool factors_from_anchor_in(const ExpAnchor& a, Complex w,
                                                                  double* out) {
    const double dx = w.real() - a.x, dy = w.imag() - a.y;
    if (!near_anchor(dx, dy)) return false;
    anchored_factors<Fused>(dx, dy, a.exp_x, a.cos_y, a.sin_y, out[0], out[1], out[2]);
    return true;
}

// (Out of line for the test hook below, compiled with FMA.)
__attribute__((target("fma"))) bool factors_from_anchor_fused(const ExpAnchor& a, Complex w,
                                                              double* out) {
    return factors_from_anchor_in<true>(a, w, out);
}

// The anchors a call's terms may use: with a non-zero SHIFT, t s_k moves by
// t SHIFT, a different amount for every time, and the kernels take them all.
inline const ExpAnchor* usable_anchors(const Talbot& opts, const TalbotContour& contour) {
    return opts.SHIFT == 0.0 ? contour.anchors() : nullptr;
}

}  // namespace

void validate(const Talbot& opts) {
    if (opts.N < 1) throw std::invalid_argument("Talbot: N must be >= 1");
}

TalbotContour::TalbotContour(int N) : columns_(nullptr), n_(N), exact_middle_(-1) {
    if (N >= detail::talbot_table_min_n && N <= detail::talbot_table_max_n) {
        static_assert(sizeof(ContourNode) == 4 * sizeof(double));
        nodes_ = reinterpret_cast<const ContourNode*>(
            detail::talbot_contour_table[N - detail::talbot_table_min_n]);
        const TableExtras& extras = table_extras(N, nodes_);
        anchors_ = extras.anchors;
        columns_ = extras.columns;
        return;
    }
    storage_.resize(static_cast<std::size_t>(N));
    for (int k = 0; k < N; ++k) storage_[static_cast<std::size_t>(k)] = computed_node(N, k);
    if (N % 2 == 1) {
        exact_middle_ = N / 2;
        storage_[static_cast<std::size_t>(N / 2)] = {z_at_zero, 0.0, 0.0, 0.2645};
    }
    nodes_ = storage_.data();
    anchor_storage_.resize(static_cast<std::size_t>(N));
    for (int k = 0; k < N; ++k)
        anchor_storage_[static_cast<std::size_t>(k)] = make_anchor(N, nodes_[k]);
    anchors_ = anchor_storage_.data();
}

bool factors_from_anchor(const ExpAnchor& anchor, Complex w, bool fused, double (&out)[3]) {
    return fused ? factors_from_anchor_fused(anchor, w, out)
                 : factors_from_anchor_in<false>(anchor, w, out);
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

// One term exp(s_k t) F_k s'_k of the sum, in scalar arithmetic, in the form
// Fused picks: the exponential from the node's anchor (null where SHIFT is not
// zero) if the exponent lies near it, else from the exp/sin/cos kernels.
template <bool Fused>
inline Complex scalar_term(const ContourNode& z, const ExpAnchor* anchor, bool exact_middle,
                           double c, double shift, double t, Complex F) {
    const Scaled p = scale_node(z, c, shift, exact_middle);
    const Complex w{t * p.s.real(), t * p.s.imag()};
    double factors[3];
    const Complex e = anchor && factors_from_anchor_in<Fused>(*anchor, w, factors)
                          ? Complex{factors[0] * factors[1], factors[0] * factors[2]}
                          : cexp<Fused>(w);
    return cmul(cmul(e, F), p.ds);
}

// The same, fused as the vector paths are, out of line: for the rare lanes
// those paths send back, whose code would otherwise crowd their loops.
__attribute__((noinline, cold, target("fma"))) Complex redone_term(
    const ContourNode& z, const ExpAnchor* anchor, bool exact_middle, double c, double shift,
    double t, Complex F) {
    return scalar_term<true>(z, anchor, exact_middle, c, shift, t, F);
}

// Combines every time in scalar arithmetic: the vector paths below run the
// same operations in lanes, with the kernels fused, so where the processor
// has FMA the fused form here gives their very bits. Without FMA the plain
// form runs, since std::fma would then run in software.
template <bool Fused>
void combine_scalar(const Talbot& opts, const TalbotContour& contour, const double* t,
                    int n_times, const Complex* values, double* f) {
    const int N = contour.size();
    const ContourNode* z = contour.nodes();
    const ExpAnchor* anchors = usable_anchors(opts, contour);
    const Complex q = cdiv({two_pi / N, 0.0}, {0.0, two_pi});
    for (int i = 0; i < n_times; ++i) {
        const double ti = t[i];
        const double c = N / ti;
        const Complex* F = values + std::ptrdiff_t{i} * N;
        double sum_re = 0.0, sum_im = 0.0;
        for (int k = 0; k < N; ++k) {
            const Complex term = scalar_term<Fused>(z[k], anchors ? anchors + k : nullptr,
                                                    k == contour.exact_middle(), c, opts.SHIFT,
                                                    ti, F[k]);
            sum_re = sum_re + term.real();
            sum_im = sum_im + term.imag();
        }
        f[i] = cmul(q, {sum_re, sum_im}).real();
    }
}

__attribute__((target("fma"))) void combine_scalar_fma(const Talbot& opts,
                                                       const TalbotContour& contour,
                                                       const double* t, int n_times,
                                                       const Complex* values, double* f) {
    combine_scalar<true>(opts, contour, t, n_times, values, f);
}

// Whether the exponential of w_re + i w_im is plain for the kernels (cexp's
// own test, lane by lane).
template <class V>
VEXA_LANE_KERNEL lanes::Mask<V::width> plain_exponent(V w_re, V w_im) {
    return (w_re >= V(elementary::exp_lo)) & (w_re <= V(elementary::exp_hi)) &
           (lanes::abs(w_im) <= V(elementary::trig_max)) & (w_im != V(0.0));
}

// W terms exp(w) F ds at once, from w = t s and ds of each lane. The plain path
// is the scalar one written in lanes, with a single check at the end: a lane
// whose exponential needs the edge path, or whose result came out NaN in both
// parts, is set in redo, for the caller to recompute whole by scalar_term (the
// products may need Annex G recovery exactly there: a first product NaN in
// both parts makes the second one so too).
template <class V>
VEXA_LANE_KERNEL lanes::CVec<V> lane_terms(V w_re, V w_im, V ds_re, V ds_im, lanes::CVec<V> F,
                                           lanes::Mask<V::width>& redo) {
    using C = lanes::CVec<V>;
    V sn, cs;
    elementary::sincos_kernel(w_im, sn, cs);
    const V r = elementary::exp_kernel(w_re);
    const C term = lanes::cmul_plain(lanes::cmul_plain(C{r * cs, r * sn}, F), C{ds_re, ds_im});
    redo = ~plain_exponent(w_re, w_im) | (lanes::is_nan(term.re) & lanes::is_nan(term.im));
    return term;
}

// lane_terms with the exponential from the anchor (ax + i ay; e^ax, cos ay,
// sin ay) in every lane whose exponent lies near it, which is every lane as a
// rule. Where some lane strays (a NaN, an extreme t, an unusable anchor), the
// kernels run too and each lane takes its own kind of term, as the scalar
// code picks it.
template <class V>
VEXA_LANE_KERNEL lanes::CVec<V> anchored_terms(V w_re, V w_im, V ds_re, V ds_im,
                                               lanes::CVec<V> F, V ax, V ay, V ae, V ac, V as,
                                               lanes::Mask<V::width>& redo) {
    using C = lanes::CVec<V>;
    const V dx = w_re - ax, dy = w_im - ay;
    const auto near = lanes::abs(dx) + lanes::abs(dy) <= V(anchor_reach);
    C e;
    anchored_exp<true>(dx, dy, ae, ac, as, e.re, e.im);
    C term = lanes::cmul_plain(lanes::cmul_plain(e, F), C{ds_re, ds_im});
    redo = lanes::is_nan(term.re) & lanes::is_nan(term.im);
    if (__builtin_expect(lanes::any(~near), 0)) {
        lanes::Mask<V::width> far_redo;
        const C far = lane_terms(w_re, w_im, ds_re, ds_im, F, far_redo);
        term = C{lanes::select(near, term.re, far.re), lanes::select(near, term.im, far.im)};
        redo = (near & redo) | (~near & far_redo);
    }
    return term;
}

// Combines V::width consecutive times at once, one lane per time, running the
// loop over k in order so that each lane sums its terms exactly as the scalar
// code does. The values of lane j are gathered from row first + j.
template <class V>
VEXA_LANE_KERNEL void combine_lanes(const Talbot& opts, const TalbotContour& contour,
                                    const double* t, int first, const Complex* values,
                                    double* f) {
    constexpr int W = V::width;
    using C = lanes::CVec<V>;
    const int N = contour.size();
    const ContourNode* z = contour.nodes();
    const V tv = V::load(t + first);
    const V c = V(static_cast<double>(N)) / tv;
    const V shift(opts.SHIFT);
    const ExpAnchor* anchors = usable_anchors(opts, contour);
    // Index of the real part of value k of each lane's time.
    typename lanes::Raw<W>::I at;
    for (int j = 0; j < W; ++j) at[j] = (std::int64_t{first} + j) * N * 2;
    const auto* F = reinterpret_cast<const double*>(values);
    // The values of the next group of times, one contiguous block of W N
    // complex numbers (W N / 4 cache lines), are prefetched W / 4 lines a
    // node, which covers it. The gathers here read W rows at once, a stride
    // the hardware prefetchers do not follow: without this, a batch whose
    // answer is out of cache ran at about twice its in-cache time. (Lines
    // past the end of the answer are only ever prefetched, which never faults;
    // the address is formed as an integer, not as a pointer past the array.)
    const std::uintptr_t ahead =
        reinterpret_cast<std::uintptr_t>(values + (std::ptrdiff_t{first} + W) * N);
    V sum_re(0.0), sum_im(0.0);
    for (int k = 0; k < N; ++k) {
        for (int line = 0; line < W / 4; ++line) {
            const auto offset = static_cast<std::uintptr_t>(64 * (k * (W / 4) + line));
            _mm_prefetch(reinterpret_cast<const char*>(ahead + offset), _MM_HINT_T0);
        }
        // The node is the same in every lane here, so it stays a broadcast operand.
        const ContourNode& node = z[k];
        const bool middle = k == contour.exact_middle();
        const V s_re = c * V(node.z_re) + shift;
        const V s_im = middle ? V(0.0) : c * V(node.z_im);
        const V ds_re = middle ? V(0.0) : c * V(node.dz_re);
        const V ds_im = c * V(node.dz_im);
        const C Fk{lanes::gather(F, at), lanes::gather(F + 1, at)};
        at += 2;
        lanes::Mask<W> redo;
        C term;
        if (anchors) {
            const ExpAnchor& a = anchors[k];
            term = anchored_terms(tv * s_re, tv * s_im, ds_re, ds_im, Fk, V(a.x), V(a.y),
                                  V(a.exp_x), V(a.cos_y), V(a.sin_y), redo);
        } else {
            term = lane_terms(tv * s_re, tv * s_im, ds_re, ds_im, Fk, redo);
        }
        const ExpAnchor* anchor = anchors ? anchors + k : nullptr;
        // Operands of the scalar term: (c, t) of the lane's time, and its value.
        lanes::redo_lanes(
            term, redo,
            [&](const Complex* x, int) {
                return redone_term(node, anchor, middle, x[0].real(), opts.SHIFT, x[0].imag(),
                                   x[1]);
            },
            C{c, tv}, Fk);
        sum_re = sum_re + term.re;
        sum_im = sum_im + term.im;
    }
    const Complex q = cdiv({two_pi / N, 0.0}, {0.0, two_pi});
    for (int j = 0; j < W; ++j) f[first + j] = cmul(q, {sum_re[j], sum_im[j]}).real();
}

// Field j of the nodes (j = 0-3) or anchors (4-8) of the lanes' nodes at,
// whose first is k: from the contour's columns if it has them, else gathered.
template <class V>
VEXA_LANE_KERNEL V lane_field(const double* columns, int k, const double* nodes,
                              const double* anchors, typename lanes::Raw<V::width>::I at, int j) {
    if (columns) return V::load(columns + j * column_size + k);
    return j < 4 ? lanes::gather(nodes + j, 4 * at) : lanes::gather(anchors + (j - 4), 5 * at);
}

// Combines one time, its terms V::width at a time (lane j: node k + j), then
// sums them in order of k as the scalar code does. Every term runs through the
// lanes, the last group with its lanes past N pointed at node N - 1 and left
// out, so each term gets the very bits the other vector path gives it. A table
// N loads its nodes and anchors from the contour's columns, whose padding is
// node N - 1; other N gather them.
template <class V>
VEXA_LANE_KERNEL void combine_row(const Talbot& opts, const TalbotContour& contour,
                                  const double* t, int i, const Complex* values, double* f) {
    constexpr int W = V::width;
    using C = lanes::CVec<V>;
    using I = typename lanes::Raw<W>::I;
    const int N = contour.size();
    const double ti = t[i];
    const double c = N / ti;
    const auto* Z = reinterpret_cast<const double*>(contour.nodes());
    const ExpAnchor* anchors = usable_anchors(opts, contour);
    static_assert(sizeof(ExpAnchor) == 5 * sizeof(double));
    const auto* A = reinterpret_cast<const double*>(contour.anchors());
    const double* columns = contour.columns();
    const auto* F = reinterpret_cast<const double*>(values + std::ptrdiff_t{i} * N);
    I lane_k;
    for (int j = 0; j < W; ++j) lane_k[j] = j;
    const V cv(c), zero(0.0);
    double sum_re = 0.0, sum_im = 0.0;
    for (int k = 0; k < N; k += W) {
        const I node_k = lane_k + k;
        const lanes::Mask<W> live{node_k < N};
        const I at = live.m ? node_k : I{} + (N - 1);
        const auto middle = lanes::Mask<W>{node_k == contour.exact_middle()};
        // (No lambda for the fields: it would not take this function's target.)
        const V zr = lane_field<V>(columns, k, Z, A, at, 0);
        const V zi = lane_field<V>(columns, k, Z, A, at, 1);
        const V dzr = lane_field<V>(columns, k, Z, A, at, 2);
        const V dzi = lane_field<V>(columns, k, Z, A, at, 3);
        const C Fk = k + W <= N ? lanes::load_pairs<V>(F + 2 * k)
                                : C{lanes::gather(F, 2 * at), lanes::gather(F + 1, 2 * at)};
        const V s_re = cv * zr + V(opts.SHIFT);
        const V s_im = lanes::select(middle, zero, cv * zi);
        const V ds_re = lanes::select(middle, zero, cv * dzr);
        const V ds_im = cv * dzi;
        lanes::Mask<W> redo;
        C term;
        if (anchors) {
            term = anchored_terms(V(ti) * s_re, V(ti) * s_im, ds_re, ds_im, Fk,
                                  lane_field<V>(columns, k, Z, A, at, 4),
                                  lane_field<V>(columns, k, Z, A, at, 5),
                                  lane_field<V>(columns, k, Z, A, at, 6),
                                  lane_field<V>(columns, k, Z, A, at, 7),
                                  lane_field<V>(columns, k, Z, A, at, 8), redo);
        } else {
            term = lane_terms(V(ti) * s_re, V(ti) * s_im, ds_re, ds_im, Fk, redo);
        }
        // Operands of the scalar term: the lane's node as (z, dz), and its value.
        lanes::redo_lanes(
            term, redo & live,
            [&](const Complex* x, int j) {
                const ContourNode node{x[0].real(), x[0].imag(), x[1].real(), x[1].imag()};
                return redone_term(node, anchors ? anchors + k + j : nullptr,
                                   k + j == contour.exact_middle(), c, opts.SHIFT, ti, x[2]);
            },
            C{zr, zi}, C{dzr, dzi}, Fk);
        for (int j = 0; j < W && k + j < N; ++j) {
            sum_re = sum_re + term.re[j];
            sum_im = sum_im + term.im[j];
        }
    }
    f[i] = cmul(cdiv({two_pi / N, 0.0}, {0.0, two_pi}), {sum_re, sum_im}).real();
}

// Groups of 8 times in lanes, then the remaining times one by one.
VEXA_AVX512 void combine_avx512(const Talbot& opts, const TalbotContour& contour,
                                const double* t, int n_times, const Complex* values, double* f) {
    int i = 0;
    for (; i + 8 <= n_times; i += 8)
        combine_lanes<lanes::Vec<8>>(opts, contour, t, i, values, f);
    for (; i < n_times; ++i) combine_row<lanes::Vec<8>>(opts, contour, t, i, values, f);
}

VEXA_AVX2 void combine_avx2(const Talbot& opts, const TalbotContour& contour, const double* t,
                            int n_times, const Complex* values, double* f) {
    int i = 0;
    for (; i + 4 <= n_times; i += 4)
        combine_lanes<lanes::Vec<4>>(opts, contour, t, i, values, f);
    for (; i < n_times; ++i) combine_row<lanes::Vec<4>>(opts, contour, t, i, values, f);
}

}  // namespace

void talbot_combine(const Talbot& opts, const TalbotContour& contour, const double* t, int n_times,
                    const Complex* values, double* f, lanes::Isa isa) {
    if (isa == lanes::Isa::avx512)
        combine_avx512(opts, contour, t, n_times, values, f);
    else if (isa == lanes::Isa::avx2)
        combine_avx2(opts, contour, t, n_times, values, f);
    else if (__builtin_cpu_supports("fma"))
        combine_scalar_fma(opts, contour, t, n_times, values, f);
    else
        combine_scalar<false>(opts, contour, t, n_times, values, f);
}

void talbot_combine(const Talbot& opts, const TalbotContour& contour, const double* t, int n_times,
                    const Complex* values, double* f) {
    talbot_combine(opts, contour, t, n_times, values, f, lanes::best_isa());
}

}  // namespace vexa
