#include "methods/pole_shapes.hpp"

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
    const Complex c = centres[p], cc = std::conj(c);
    for (std::int64_t i = 0; i < n_points; ++i) {
        const Complex u1 = reciprocal(csub(points[i], c));
        Complex u = u1;
        for (int j = 0; j < k; ++j) u = cmul(u, u1);
        if (real[p]) {
            out[i] = u;
            continue;
        }
        const Complex v1 = reciprocal(csub(points[i], cc));
        Complex v = v1;
        for (int j = 0; j < k; ++j) v = cmul(v, v1);
        out[i] = second ? Complex{v.imag() - u.imag(), u.real() - v.real()} : cadd(u, v);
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
