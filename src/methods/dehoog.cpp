#include "methods/dehoog.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "methods/common.hpp"
#include "methods/complex_lanes.hpp"
#include "methods/complex_ops.hpp"

namespace vexa {

namespace {

struct Line {
    double T, gamma;
};

// -ln(TOL) / 2, the numerator of every time's gamma: one logarithm per call
// of the steps below, not one per time.
inline double gamma_numerator(const DeHoog& opts) { return std::log(opts.TOL) * -0.5; }

inline Line sample_line(const DeHoog& opts, double numerator, double t) {
    const double T = t * opts.T_FACTOR;
    return {T, numerator / T};
}

inline std::size_t idx(int i) { return static_cast<std::size_t>(i); }

// The evaluation point z = exp(i pi t / T) of the continued fraction.
inline Complex evaluation_point(double t, double T) {
    const double theta = (t * pi) / T;
    return {std::cos(theta), std::sin(theta)};
}

// The last step, shared by every path: the remainder estimate of the
// continued fraction's tail replaces its term 2M, then
//   f = (e^{gamma t} / T) Re(A_2M / B_2M).
// d_last1 = d_{2M-1}, d_last = d_{2M}; A1, A2 = A_{2M-1}, A_{2M-2} (B alike).
double finish(Complex z, Complex d_last1, Complex d_last, Complex A1, Complex A2, Complex B1,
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
    return ((1.0 / line.T) * std::exp(t * line.gamma)) * cdiv(A_end, B_end).real();
}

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

// Several times at once, one per lane: the quotient-difference table, the
// continued-fraction coefficients and the recurrences run in lanes with the
// scalar operations; the remainder step runs per lane through finish().
// work holds room for (6M + 2) complex lane vectors.
template <class V>
VEXA_LANE_KERNEL void evaluate_lanes(const DeHoog& opts, double numerator, const double* t,
                                     int first, const Complex* values, double* f, double* work) {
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
        C q_row = get_at<V>(q, 0);
        C e_prev = q_row;  // set at row 0 before it is read
        put_at<V>(d, 2 * r - 1, lanes::cneg(q_row));
        for (int i = 0; i <= rows_e; ++i) {
            const C q_next = get_at<V>(q, i + 1);
            const C e_new = lanes::cadd(lanes::csub(q_next, q_row), get_at<V>(e, i + 1));
            put_at<V>(e, i, e_new);
            if (i > 0 && r < M) put_at<V>(q, i - 1, lanes::cmul_cdiv(q_row, e_new, e_prev));
            e_prev = e_new;
            q_row = q_next;
        }
        put_at<V>(d, 2 * r, lanes::cneg(get_at<V>(e, 0)));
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
    for (int n = 1; n < 2 * M; ++n) {
        const C c = lanes::cmul(get_at<V>(d, n), z);
        const C A = lanes::cadd(A1, lanes::cmul(c, A2));
        const C B = lanes::cadd(B1, lanes::cmul(c, B2));
        A2 = A1;
        A1 = A;
        B2 = B1;
        B1 = B;
    }
    const C dl1 = get_at<V>(d, 2 * M - 1), dl = get_at<V>(d, 2 * M);
    for (int j = 0; j < W; ++j)
        f[first + j] = finish({z.re[j], z.im[j]}, {dl1.re[j], dl1.im[j]}, {dl.re[j], dl.im[j]},
                              {A1.re[j], A1.im[j]}, {A2.re[j], A2.im[j]}, {B1.re[j], B1.im[j]},
                              {B2.re[j], B2.im[j]}, t[first + j], line[j]);
}

VEXA_AVX512 int combine_avx512(const DeHoog& opts, double numerator, const double* t, int n_times,
                               const Complex* values, double* f, double* work) {
    int i = 0;
    for (; i + 8 <= n_times; i += 8)
        evaluate_lanes<lanes::Vec<8>>(opts, numerator, t, i, values, f, work);
    return i;
}

VEXA_AVX2 int combine_avx2(const DeHoog& opts, double numerator, const double* t, int n_times,
                           const Complex* values, double* f, double* work) {
    int i = 0;
    for (; i + 4 <= n_times; i += 4)
        evaluate_lanes<lanes::Vec<4>>(opts, numerator, t, i, values, f, work);
    return i;
}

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

DeHoogWorkspace::DeHoogWorkspace(int M) : M_(M) {
    if (M <= local_order) {
        // Of q and e only the rows from 2M on are read before this time's
        // table writes them (the vector passes read past the rows in use);
        // zeroing all of it took about 1% of a scalar call.
        block_ = local_;
        const std::size_t rows = idx(2 * M + 1 + detail::dehoog_spare_rows);
        for (std::size_t part = 0; part < 4; ++part)
            std::fill(local_ + part * rows + idx(2 * M), local_ + (part + 1) * rows, 0.0);
    } else {
        heap_.resize(detail::dehoog_block_size(M));
        block_ = heap_.data();
    }
}

namespace {

// The quotient-difference table of one time, on arrays split into real and
// imaginary parts. It runs column by column, keeping only the current column
// of q and of e: in ascending row order the updates
//   e_r^(i) = (q_r^(i+1) - q_r^(i)) + e_{r-1}^(i+1)
//   q_{r+1}^(i) = q_r^(i+1) e_r^(i+1) / e_r^(i)
// read row i+1 before it is overwritten, so one array per quantity serves,
// and so do chunks of rows taken in ascending order (a chunk loads rows
// i+1.. before it stores rows i..). Fills d_0 = a_0, d_{2r-1} = -q_r^(0),
// d_{2r} = -e_r^(0). Rows are taken V::width at a time where V is a lane
// type, and one at a time (Scalar) for the rest, with the same operations.
struct Scalar {};

struct QdArrays {
    double *q_re, *q_im, *e_re, *e_im;
    Complex* d;
};

// The three-term recurrences A_n = A_{n-1} + d_n z A_{n-2} (B alike), which
// need only two terms back. The table hands over each column's d as soon as
// it is formed, so that this serial chain of products runs while the
// processor is still busy with the table's divisions instead of after them.
//
// Each complex number sits in one SSE2 register as (re, im), so a product
// takes two multiplications and one addition where scalar code takes six
// operations: beside the table's 512-bit work, scalar arithmetic competes for
// the same vector ports. The operations are the scalar ones, lane by
// lane: x - y is computed as x + (-y), which IEEE arithmetic defines it to
// be. A step whose c, A or B holds a NaN anywhere is done again in scalar
// arithmetic, where the products' Annex G cases live: without a NaN there,
// no product came out NaN in both parts.
struct Convergents {
    Complex z;
    Complex A2{0.0, 0.0}, A1{0.0, 0.0}, B2{1.0, 0.0}, B1{1.0, 0.0};
    int n = 1;

    // Takes the recurrences up to term `last` (d_0..d_last are formed).
    void advance(const Complex* d, int last) {
        if (n == 1) A1 = d[0];
        if (n > last) return;
        const __m128d negate_re = _mm_set_pd(0.0, -0.0);
        const __m128d zv = load(z), z_swapped = swap(zv);
        __m128d a1 = load(A1), a2 = load(A2), b1 = load(B1), b2 = load(B2);
        for (; n <= last; ++n) {
            const __m128d dv = load(d[n]);
            const __m128d c = product(dv, zv, z_swapped, negate_re);
            const __m128d a = _mm_add_pd(a1, product(c, a2, swap(a2), negate_re));
            const __m128d b = _mm_add_pd(b1, product(c, b2, swap(b2), negate_re));
            if (_mm_movemask_pd(_mm_or_pd(_mm_cmpunord_pd(c, a), _mm_cmpunord_pd(b, b))) != 0) {
                keep(a1, a2, b1, b2);
                scalar_step(d[n]);
                a1 = load(A1);
                a2 = load(A2);
                b1 = load(B1);
                b2 = load(B2);
                continue;
            }
            a2 = a1;
            a1 = a;
            b2 = b1;
            b1 = b;
        }
        keep(a1, a2, b1, b2);
    }

private:
    static __m128d load(Complex x) { return _mm_loadu_pd(reinterpret_cast<const double*>(&x)); }
    static Complex store(__m128d x) {
        Complex r;
        _mm_storeu_pd(reinterpret_cast<double*>(&r), x);
        return r;
    }
    static __m128d swap(__m128d x) { return _mm_shuffle_pd(x, x, 1); }

    void keep(__m128d a1, __m128d a2, __m128d b1, __m128d b2) {
        A1 = store(a1);
        A2 = store(a2);
        B1 = store(b1);
        B2 = store(b2);
    }

    // x w as cmul forms it: (x.re w.re - x.im w.im, x.re w.im + x.im w.re).
    static __m128d product(__m128d x, __m128d w, __m128d w_swapped, __m128d negate_re) {
        const __m128d re_w = _mm_mul_pd(_mm_unpacklo_pd(x, x), w);
        const __m128d im_w = _mm_mul_pd(_mm_unpackhi_pd(x, x), w_swapped);
        return _mm_add_pd(re_w, _mm_xor_pd(im_w, negate_re));
    }

    void scalar_step(Complex dn) {
        const Complex c = cmul(dn, z);
        const Complex A = cadd(A1, cmul(c, A2));
        const Complex B = cadd(B1, cmul(c, B2));
        A2 = A1;
        A1 = A;
        B2 = B1;
        B1 = B;
    }
};

inline Complex get(const double* re, const double* im, int i) { return {re[i], im[i]}; }

inline void put(double* re, double* im, int i, Complex z) {
    re[i] = z.real();
    im[i] = z.imag();
}

template <class V>
VEXA_LANE_KERNEL lanes::CVec<V> get_rows(const double* re, const double* im, int i) {
    return lanes::load_complex<V>(re + i, im + i);
}

template <class V>
VEXA_LANE_KERNEL void put_rows(double* re, double* im, int i, lanes::CVec<V> z) {
    lanes::store_complex<V>(z, re + i, im + i);
}

// The rows one further on than lo, the last of them from hi.
template <class V>
VEXA_LANE_KERNEL lanes::CVec<V> shifted(lanes::CVec<V> lo, lanes::CVec<V> hi) {
    return {lanes::shift_in(lo.re, hi.re), lanes::shift_in(lo.im, hi.im)};
}

// The state a column's pass carries from one chunk of rows to the next.
template <class V>
struct ColumnPass {
    lanes::CVec<V> q_lo, e_old_lo, e_new_prev, q_next_prev;
};

// One chunk of a column's pass (see qd_table): chunk i gets its new e and,
// with WithQ, chunk i - W its new q, all of whose lanes are rows in use unless
// Ragged, when those past rows_e are left out.
template <class V, bool WithQ, bool Ragged>
VEXA_LANE_KERNEL void column_chunk(const QdArrays& w, int i, int rows_e, ColumnPass<V>& p) {
    using C = lanes::CVec<V>;
    constexpr int W = V::width;
    const C q_hi = get_rows<V>(w.q_re, w.q_im, i + W);
    const C e_old_hi = get_rows<V>(w.e_re, w.e_im, i + W);
    const C q_next = shifted<V>(p.q_lo, q_hi);
    const C e_new = lanes::cadd(lanes::csub(q_next, p.q_lo), shifted<V>(p.e_old_lo, e_old_hi));
    put_rows<V>(w.e_re, w.e_im, i, e_new);
    if constexpr (WithQ) {
        const C e_next = shifted<V>(p.e_new_prev, e_new);
        C q;
        if constexpr (Ragged) {
            // Only the rows below rows_e are in use; with few of them the
            // step runs on fewer lanes (see cmul_cdiv_first).
            q = lanes::cmul_cdiv_first(p.q_next_prev, e_next, p.e_new_prev, rows_e - (i - W));
        } else {
            q = lanes::cmul_cdiv(p.q_next_prev, e_next, p.e_new_prev);
        }
        put_rows<V>(w.q_re, w.q_im, i - W, q);
    }
    p.q_next_prev = q_next;
    p.q_lo = q_hi;
    p.e_old_lo = e_old_hi;
    p.e_new_prev = e_new;
}

template <class V>
VEXA_LANE_KERNEL int width_of() {
    if constexpr (std::is_same_v<V, Scalar>)
        return 1;
    else
        return V::width;
}

template <class V>
VEXA_LANE_KERNEL void qd_table(int M, const Complex* F, const QdArrays& arrays, Convergents& cf) {
    // A copy of the array pointers that no store can reach: through the
    // caller's, the compiler reloads them after every store of a row.
    const QdArrays w = arrays;
    constexpr bool vec = !std::is_same_v<V, Scalar>;
    const int W = width_of<V>();
    const Complex a0{F[0].real() * 0.5, F[0].imag() * 0.5};
    put(w.q_re, w.q_im, 0, cdiv(F[1], a0));
    int i = 1;
    if constexpr (vec) {
        using C = lanes::CVec<V>;
        // Rows i..i+W-1 divide values i+1.. by values i..: two runs of
        // complex numbers, loaded and split into real and imaginary parts.
        const auto* Fd = reinterpret_cast<const double*>(F);
        for (; i + W <= 2 * M; i += W) {
            const C num = lanes::load_pairs<V>(Fd + 2 * (i + 1));
            const C den = lanes::load_pairs<V>(Fd + 2 * i);
            put_rows<V>(w.q_re, w.q_im, i, lanes::cdiv(num, den));
        }
    }
    for (; i < 2 * M; ++i) put(w.q_re, w.q_im, i, cdiv(F[i + 1], F[i]));
    for (i = 0; i <= 2 * M; ++i) w.e_re[i] = w.e_im[i] = 0.0;

    w.d[0] = a0;
    for (int r = 1; r <= M; ++r) {
        const int rows_e = 2 * M - 2 * r;
        if constexpr (vec) {
            // One pass per column over chunks of rows, software-pipelined so
            // that every load is of rows not yet written in this column and
            // the neighbours one row on come from registers (shift_in), not
            // from reloading rows just stored. Chunk c gets its new e; then
            // chunk c-1, whose rows one on now all have their new e, gets
            // its new q. The passes run one chunk past the rows in use: the
            // extra lanes touch only the arrays' spare room and rows no later
            // step reads, and never take the scalar fallback.
            using C = lanes::CVec<V>;
            ColumnPass<V> p;
            p.q_lo = get_rows<V>(w.q_re, w.q_im, 0);
            const Complex q0{p.q_lo.re[0], p.q_lo.im[0]};
            p.e_old_lo = get_rows<V>(w.e_re, w.e_im, 0);
            p.e_new_prev = C{V(0.0), V(0.0)};
            // q_next (rows one on from q_lo) serves again, one chunk later,
            // as the q operand of the quotient step: shifts are not free here.
            p.q_next_prev = p.q_lo;
            column_chunk<V, false, false>(w, 0, rows_e, p);
            i = W;
            if (r < M) {
                // Chunks whose q rows are all in use, then the ragged last
                // one, which alone needs the mask of live lanes (and its
                // compare, which would otherwise take a port from every
                // chunk). (A chunk that starts at or past the last row gets
                // no q: all its lanes would be thrown away, and its
                // divisions are dear.)
                for (; i <= rows_e; i += W) column_chunk<V, true, false>(w, i, rows_e, p);
                for (; i - W < rows_e; i += W) column_chunk<V, true, true>(w, i, rows_e, p);
            }
            for (; i <= rows_e + W; i += W) column_chunk<V, false, false>(w, i, rows_e, p);
            w.d[2 * r - 1] = {-q0.real(), -q0.imag()};
            w.d[2 * r] = {-w.e_re[0], -w.e_im[0]};
            cf.advance(w.d, std::min(2 * r, 2 * M - 1));
        } else {
            for (i = 0; i <= rows_e; ++i)
                put(w.e_re, w.e_im, i,
                    cadd(csub(get(w.q_re, w.q_im, i + 1), get(w.q_re, w.q_im, i)),
                         get(w.e_re, w.e_im, i + 1)));
            w.d[2 * r - 1] = {-w.q_re[0], -w.q_im[0]};
            w.d[2 * r] = {-w.e_re[0], -w.e_im[0]};
            cf.advance(w.d, std::min(2 * r, 2 * M - 1));
            if (r == M) break;
            for (i = 0; i < rows_e; ++i)
                put(w.q_re, w.q_im, i,
                    cdiv(cmul(get(w.q_re, w.q_im, i + 1), get(w.e_re, w.e_im, i + 1)),
                         get(w.e_re, w.e_im, i)));
        }
    }
}

VEXA_AVX512 void qd_table_avx512(int M, const Complex* F, const QdArrays& w, Convergents& cf) {
    qd_table<lanes::Vec<8>>(M, F, w, cf);
}

VEXA_AVX2 void qd_table_avx2(int M, const Complex* F, const QdArrays& w, Convergents& cf) {
    qd_table<lanes::Vec<4>>(M, F, w, cf);
}

}  // namespace

// The table and the recurrences that follow it, then the remainder step.
double DeHoogWorkspace::evaluate(const DeHoog& opts, double t, const Complex* F, lanes::Isa isa) {
    return evaluate(opts, gamma_numerator(opts), t, F, isa);
}

double DeHoogWorkspace::evaluate(const DeHoog& opts, double numerator, double t, const Complex* F,
                                 lanes::Isa isa) {
    const int M = M_;
    const std::size_t rows = idx(2 * M + 1 + detail::dehoog_spare_rows);
    double* block = block_;
    const QdArrays w{block, block + rows, block + 2 * rows, block + 3 * rows,
                     reinterpret_cast<Complex*>(block + 4 * rows)};
    const Line line = sample_line(opts, numerator, t);
    Convergents cf;
    cf.z = evaluation_point(t, line.T);
    if (isa == lanes::Isa::avx512)
        qd_table_avx512(M, F, w, cf);
    else if (isa == lanes::Isa::avx2)
        qd_table_avx2(M, F, w, cf);
    else
        qd_table<Scalar>(M, F, w, cf);
    const Complex* d = w.d;
    return finish(cf.z, d[2 * M - 1], d[2 * M], cf.A1, cf.A2, cf.B1, cf.B2, t, line);
}

void dehoog_combine(const DeHoog& opts, const double* t, int n_times, const Complex* values,
                    double* f, lanes::Isa isa) {
    if (n_times == 0) return;
    const int len = 2 * opts.M + 1;
    const double numerator = gamma_numerator(opts);
    int done = 0;
    if (isa != lanes::Isa::portable && n_times >= 4) {
        // q, e and d of every lane: (6M + 2) complex vectors of up to 8 lanes.
        std::vector<double> work((std::size_t{6} * static_cast<std::size_t>(opts.M) + 2) * 2 * 8);
        if (isa == lanes::Isa::avx512)
            done = combine_avx512(opts, numerator, t, n_times, values, f, work.data());
        else
            done = combine_avx2(opts, numerator, t, n_times, values, f, work.data());
    }
    if (done == n_times) return;
    DeHoogWorkspace work(opts.M);
    for (int i = done; i < n_times; ++i)
        f[i] = work.evaluate(opts, numerator, t[i], values + std::ptrdiff_t{i} * len, isa);
}

void dehoog_combine(const DeHoog& opts, const double* t, int n_times, const Complex* values,
                    double* f) {
    dehoog_combine(opts, t, n_times, values, f, lanes::best_isa());
}

}  // namespace vexa
