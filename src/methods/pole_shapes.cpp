#include "methods/pole_shapes.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "methods/complex_ops.hpp"

namespace vexa {

namespace {

// 1/w as conj(w)/|w|^2 where |w|^2 is a normal number (every point that is
// not at the pole nor at an extreme of the range): within an ulp or two of
// the Annex G quotient, and a handful of operations. Elsewhere the Annex G
// quotient itself.
inline Complex reciprocal(Complex w) {
    const double a = w.real(), b = w.imag();
    const double norm = a * a + b * b;
    if (norm >= 0x1p-1000 && norm <= 0x1p1000) return {a / norm, -b / norm};
    return cdiv(Complex{1.0, 0.0}, w);
}

// Points a block of the column loop takes at once (its buffers on the stack).
constexpr std::int64_t pole_block = 256;

// re + i im = 1/(s_i - c)^(k+1) for the m <= pole_block points s, by 1/|w|^2
// once and k products; false when some |s_i - c|^2 is not a normal number
// (those entries are then to be redone).
bool reciprocal_powers(const Complex* s, std::int64_t m, Complex c, int k, double* re, double* im) {
    const double cr = c.real(), ci = c.imag();
    double xr[pole_block], xi[pole_block];
    int plain = 1;
    for (std::int64_t i = 0; i < m; ++i) {
        const double a = s[i].real() - cr, b = s[i].imag() - ci;
        const double norm = a * a + b * b;
        const double inverse = 1.0 / norm;
        plain &= (norm >= 0x1p-1000) & (norm <= 0x1p1000);
        re[i] = xr[i] = a * inverse;
        im[i] = xi[i] = -b * inverse;
    }
    for (int j = 0; j < k; ++j)
        for (std::int64_t i = 0; i < m; ++i) {
            const double r = re[i] * xr[i] - im[i] * xi[i];
            im[i] = re[i] * xi[i] + im[i] * xr[i];
            re[i] = r;
        }
    return plain != 0;
}

// The shapes of the terms at one point s, into row.
inline void shapes_at(Complex s, const Complex* centres, const int* orders, const bool* real,
                      int n_terms, Complex* row) {
    for (int p = 0; p < n_terms; ++p) {
        const Complex c = centres[p];
        const Complex u1 = reciprocal(csub(s, c));
        if (real[p]) {
            Complex u = u1;
            *row++ = u;
            for (int k = 1; k < orders[p]; ++k) {
                u = cmul(u, u1);
                *row++ = u;
            }
            continue;
        }
        const Complex v1 = reciprocal(csub(s, std::conj(c)));
        Complex u = u1, v = v1;
        for (int k = 0; k < orders[p]; ++k) {
            if (k > 0) {
                u = cmul(u, u1);
                v = cmul(v, v1);
            }
            *row++ = cadd(u, v);
            *row++ = {v.imag() - u.imag(), u.real() - v.real()};
        }
    }
}

}  // namespace

std::int64_t pole_shape_count(const int* orders, const bool* real, int n_terms) {
    std::int64_t count = 0;
    for (int p = 0; p < n_terms; ++p) count += std::int64_t{orders[p]} * (real[p] ? 1 : 2);
    return count;
}

void pole_shapes(const Complex* points, std::int64_t n_points, const Complex* centres,
                 const int* orders, const bool* real, int n_terms, Complex* out) {
    const std::int64_t stride = pole_shape_count(orders, real, n_terms);
    for (std::int64_t i = 0; i < n_points; ++i)
        shapes_at(points[i], centres, orders, real, n_terms, out + i * stride);
}

void pole_shape_column(const Complex* points, std::int64_t n_points, const Complex* centres,
                       const int* orders, const bool* real, int n_terms, std::int64_t b,
                       Complex* out) {
    // The term and order the column belongs to, and which of a paired
    // term's two shapes it is.
    int p = 0;
    std::int64_t first = 0;
    for (; p < n_terms; ++p) {
        const std::int64_t width = std::int64_t{orders[p]} * (real[p] ? 1 : 2);
        if (b < first + width) break;
        first += width;
    }
    const std::int64_t offset = b - first;
    const int k = static_cast<int>(real[p] ? offset : offset / 2);
    const bool second = !real[p] && offset % 2 == 1;
    const Complex c = centres[p];
    // Blocks of points, each as parts in separate arrays so that the loops
    // have no branches and vectorise: u = 1/(s - c)^(k+1) (and v for the
    // conjugate centre). The rare points whose |s - c|^2 is not a normal
    // number are redone with the Annex G quotient.
    double ur[pole_block], ui[pole_block], vr[pole_block], vi[pole_block];
    for (std::int64_t first_point = 0; first_point < n_points; first_point += pole_block) {
        const std::int64_t m = std::min(pole_block, n_points - first_point);
        const Complex* s = points + first_point;
        const bool plain = reciprocal_powers(s, m, c, k, ur, ui);
        Complex* into = out + first_point;
        if (real[p]) {
            for (std::int64_t i = 0; i < m; ++i) into[i] = {ur[i], ui[i]};
        } else {
            const bool plain_conjugate = reciprocal_powers(s, m, std::conj(c), k, vr, vi);
            if (plain && plain_conjugate) {
                if (second)
                    for (std::int64_t i = 0; i < m; ++i) into[i] = {vi[i] - ui[i], ur[i] - vr[i]};
                else
                    for (std::int64_t i = 0; i < m; ++i) into[i] = {ur[i] + vr[i], ui[i] + vi[i]};
                continue;
            }
        }
        if (plain) continue;
        for (std::int64_t i = 0; i < m; ++i) {
            const Complex u1 = reciprocal(csub(s[i], c));
            Complex u = u1;
            for (int j = 0; j < k; ++j) u = cmul(u, u1);
            if (real[p]) {
                into[i] = u;
                continue;
            }
            const Complex v1 = reciprocal(csub(s[i], std::conj(c)));
            Complex v = v1;
            for (int j = 0; j < k; ++j) v = cmul(v, v1);
            into[i] = second ? Complex{v.imag() - u.imag(), u.real() - v.real()} : cadd(u, v);
        }
    }
}

void reduce_by_poles(const Complex* points, std::int64_t n_points, const Complex* centres,
                     const int* orders, const bool* real, int n_terms, const double* coefficients,
                     const Complex* values, std::int64_t K, double lift, Complex* out,
                     double* steps) {
    const std::int64_t B = pole_shape_count(orders, real, n_terms);
    std::vector<Complex> row(static_cast<std::size_t>(B));
    for (std::int64_t c = 0; c < K; ++c) steps[c] = 0.0;
    for (std::int64_t i = 0; i < n_points; ++i) {
        shapes_at(points[i], centres, orders, real, n_terms, row.data());
        for (std::int64_t c = 0; c < K; ++c) {
            double re = 0.0, im = 0.0;
            for (std::int64_t b = 0; b < B; ++b) {
                const double a = coefficients[b * K + c];
                re += row[static_cast<std::size_t>(b)].real() * a;
                im += row[static_cast<std::size_t>(b)].imag() * a;
            }
            out[i * K + c] = {re, im};
            // (The larger part bounds |P| within a factor sqrt 2: enough
            // for the size of a step.)
            const double size = std::fmax(std::fabs(re), std::fabs(im));
            if (size > steps[c]) steps[c] = size;
        }
    }
    for (std::int64_t c = 0; c < K; ++c) steps[c] = steps[c] > 0.0 ? lift * steps[c] : 1.0;
    for (std::int64_t i = 0; i < n_points; ++i) {
        const Complex inverse = reciprocal(points[i]);
        for (std::int64_t c = 0; c < K; ++c) {
            const Complex part = out[i * K + c], v = values[i * K + c];
            out[i * K + c] = {(v.real() - part.real()) + steps[c] * inverse.real(),
                              (v.imag() - part.imag()) + steps[c] * inverse.imag()};
        }
    }
}

void rounding_probe(const Complex* values, std::int64_t n_points, std::int64_t K, double unit,
                    Complex* out) {
    constexpr double h = 0.7071067811865476;
    constexpr double re[8] = {1.0, h, 0.0, -h, -1.0, -h, 0.0, h};
    constexpr double im[8] = {0.0, h, 1.0, h, 0.0, -h, -1.0, -h};
    for (std::int64_t i = 0; i < n_points; ++i) {
        // One of the eight directions e^(i pi j/4), j from the top bits of a
        // multiplicative hash of the point's index.
        const auto j =
            static_cast<std::size_t>((static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull) >> 61);
        for (std::int64_t c = 0; c < K; ++c) {
            const Complex v = values[i * K + c];
            // |Re| + |Im| bounds |v| within a factor sqrt 2, from above.
            const double size = unit * (std::fabs(v.real()) + std::fabs(v.imag()));
            out[i * K + c] = {size * re[j], size * im[j]};
        }
    }
}

}  // namespace vexa
