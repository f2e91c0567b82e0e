#include "methods/pole_shapes.hpp"

#include <cmath>
#include <cstddef>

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

}  // namespace

std::int64_t pole_shape_count(const int* orders, const bool* real, int n_terms) {
    std::int64_t count = 0;
    for (int p = 0; p < n_terms; ++p) count += std::int64_t{orders[p]} * (real[p] ? 1 : 2);
    return count;
}

void pole_shapes(const Complex* points, std::int64_t n_points, const Complex* centres,
                 const int* orders, const bool* real, int n_terms, Complex* out) {
    const std::int64_t stride = pole_shape_count(orders, real, n_terms);
    std::int64_t column = 0;
    // A term at a time, its shapes' columns filled point by point.
    for (int p = 0; p < n_terms; ++p) {
        const Complex c = centres[p], cc = std::conj(c);
        Complex* base = out + column;
        for (std::int64_t i = 0; i < n_points; ++i) {
            Complex* row = base + i * stride;
            const Complex u1 = reciprocal(csub(points[i], c));
            Complex u = u1;
            if (real[p]) {
                for (int k = 0; k < orders[p]; ++k) {
                    row[k] = u;
                    u = cmul(u, u1);
                }
                continue;
            }
            const Complex v1 = reciprocal(csub(points[i], cc));
            Complex v = v1;
            for (int k = 0; k < orders[p]; ++k) {
                const Complex d = csub(u, v);
                row[2 * k] = cadd(u, v);
                row[2 * k + 1] = {-d.imag(), d.real()};
                u = cmul(u, u1);
                v = cmul(v, v1);
            }
        }
        column += std::int64_t{orders[p]} * (real[p] ? 1 : 2);
    }
}

}  // namespace vexa
