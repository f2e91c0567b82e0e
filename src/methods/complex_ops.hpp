#pragma once

// Complex arithmetic shared by every method. The operations are written out
// here rather than taken from the C++ runtime so that results do not depend on
// how a compiler lowers std::complex operators, and so that the scalar and the
// array code paths run the very same sequence of IEEE operations.
//
// Products and quotients follow C99 Annex G (the example functions _Cmultd and
// _Cdivd of G.5.1): the plain formula first; only when both parts of it come
// out NaN are the infinity/zero special cases applied.

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>

#include "methods/elementary.hpp"

namespace vexa {

using Complex = std::complex<double>;

namespace detail {

inline std::uint64_t bits_of(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline double from_bits(std::uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

inline double unit_or_zero(double x) { return std::copysign(std::isinf(x) ? 1.0 : 0.0, x); }

inline double zero_if_nan(double x) { return std::isnan(x) ? std::copysign(0.0, x) : x; }

// Annex G recovery for a product whose plain formula gave NaN in both parts.
inline Complex cmul_recover(double a, double b, double c, double d, double x, double y) {
    bool recalc = false;
    if (std::isinf(a) || std::isinf(b)) {
        a = unit_or_zero(a);
        b = unit_or_zero(b);
        c = zero_if_nan(c);
        d = zero_if_nan(d);
        recalc = true;
    }
    if (std::isinf(c) || std::isinf(d)) {
        c = unit_or_zero(c);
        d = unit_or_zero(d);
        a = zero_if_nan(a);
        b = zero_if_nan(b);
        recalc = true;
    }
    if (!recalc &&
        (std::isinf(a * c) || std::isinf(b * d) || std::isinf(a * d) || std::isinf(b * c))) {
        a = zero_if_nan(a);
        b = zero_if_nan(b);
        c = zero_if_nan(c);
        d = zero_if_nan(d);
        recalc = true;
    }
    if (recalc) {
        x = INFINITY * (a * c - b * d);
        y = INFINITY * (a * d + b * c);
    }
    return {x, y};
}

// The general quotient of _Cdivd: divisor scaled with logb/scalbn, then the
// special cases when both parts come out NaN.
inline Complex cdiv_general(double a, double b, double c, double d) {
    const double logbw = std::logb(std::fmax(std::fabs(c), std::fabs(d)));
    int ilogbw = 0;
    if (std::isfinite(logbw)) {
        ilogbw = static_cast<int>(logbw);
        c = std::scalbn(c, -ilogbw);
        d = std::scalbn(d, -ilogbw);
    }
    const double denom = c * c + d * d;
    double x = std::scalbn((a * c + b * d) / denom, -ilogbw);
    double y = std::scalbn((b * c - a * d) / denom, -ilogbw);
    if (std::isnan(x) && std::isnan(y)) {
        if (denom == 0.0 && (!std::isnan(a) || !std::isnan(b))) {
            x = std::copysign(INFINITY, c) * a;
            y = std::copysign(INFINITY, c) * b;
        } else if ((std::isinf(a) || std::isinf(b)) && std::isfinite(c) && std::isfinite(d)) {
            a = unit_or_zero(a);
            b = unit_or_zero(b);
            x = INFINITY * (a * c + b * d);
            y = INFINITY * (b * c - a * d);
        } else if (std::isinf(logbw) && std::isfinite(a) && std::isfinite(b)) {
            c = unit_or_zero(c);
            d = unit_or_zero(d);
            x = 0.0 * (a * c + b * d);
            y = 0.0 * (b * c - a * d);
        }
    }
    return {x, y};
}

}  // namespace detail

inline Complex cmul(Complex z, Complex w) {
    const double a = z.real(), b = z.imag(), c = w.real(), d = w.imag();
    const double x = a * c - b * d;
    const double y = a * d + b * c;
    if (std::isnan(x) && std::isnan(y)) return detail::cmul_recover(a, b, c, d, x, y);
    return {x, y};
}

// Quotient z / w. When the larger of |Re w|, |Im w| is a normal number with
// binary exponent e in [-1022, 1022], scaling by the exact power 2^-e gives the
// same bits as scalbn (both round once, to nearest) at a fraction of the cost.
// Zeros, subnormals, the top binade, infinities and NaNs take the general path.
inline Complex cdiv(Complex z, Complex w) {
    const double a = z.real(), b = z.imag(), c = w.real(), d = w.imag();
    const double ac = std::fabs(c), ad = std::fabs(d);
    const double m = ac >= ad ? ac : ad;
    const auto biased = static_cast<int>(detail::bits_of(m) >> 52);
    if (biased < 1 || biased > 2045 || std::isnan(c) || std::isnan(d))
        return detail::cdiv_general(a, b, c, d);
    // 2^-e with e = biased - 1023: its biased exponent is 2046 - biased.
    const double scale = detail::from_bits(static_cast<std::uint64_t>(2046 - biased) << 52);
    const double cs = c * scale, ds = d * scale;
    const double denom = cs * cs + ds * ds;
    const double x = ((a * cs + b * ds) / denom) * scale;
    const double y = ((b * cs - a * ds) / denom) * scale;
    if (std::isnan(x) && std::isnan(y)) return detail::cdiv_general(a, b, c, d);
    return {x, y};
}

inline Complex cadd(Complex z, Complex w) { return {z.real() + w.real(), z.imag() + w.imag()}; }

inline Complex csub(Complex z, Complex w) { return {z.real() - w.real(), z.imag() - w.imag()}; }

// exp(x + iy) = e^x (cos y + i sin y). Plain arguments use the library's own
// exp/sin/cos kernels (shared with the vector paths); everything else, zero
// and non-finite imaginary parts, huge or tiny real parts, huge angles, goes
// through cexp_edge with the special values of C99 Annex G. A zero imaginary
// part gives exp(x) with that same zero, so real arguments stay exactly real.
Complex cexp_edge(double x, double y);

inline bool cexp_is_plain(double x, double y) {
    return x >= elementary::exp_lo && x <= elementary::exp_hi &&
           std::fabs(y) <= elementary::trig_max && y != 0.0;
}

VEXA_ALWAYS_INLINE Complex cexp(Complex w) {
    const double x = w.real(), y = w.imag();
    if (!cexp_is_plain(x, y)) return cexp_edge(x, y);
    double s, c;
    elementary::sincos_kernel<double>(y, s, c);
    const double r = elementary::exp_kernel<double>(x);
    return {r * c, r * s};
}

// Principal square root by the algebraic formula, with IEEE operations alone
// (sqrt and division are correctly rounded everywhere), so that every
// platform gives the same bits; the C library's hypot, atan2, cos and sin
// differ in the last bit between platforms. With s = max(|x|, |y|) scaled out,
// nothing overflows: m = |w| / s lies in [1, sqrt 2], and
//   x >= 0:  re = sqrt(s) sqrt((m + x/s) / 2),  im = y / (2 re);
//   x < 0:   |im| = sqrt(s) sqrt((m - x/s) / 2), im takes y's sign, re = |y| / (2 |im|).
// Infinite parts take the standard special values (G.6.4.2): an infinite
// imaginary part gives +inf with that imaginary part; -inf + iy gives
// 0 + i·inf, +inf + iy gives inf + i0. A zero gives +0 with y's zero.
inline Complex csqrt(Complex w) {
    const double x = w.real(), y = w.imag();
    if (std::isinf(y)) return {INFINITY, y};
    if (std::isinf(x)) {
        if (std::isnan(y)) return x > 0 ? Complex{x, y} : Complex{y, INFINITY};
        return x > 0 ? Complex{INFINITY, std::copysign(0.0, y)}
                     : Complex{0.0, std::copysign(INFINITY, y)};
    }
    if (std::isnan(x) || std::isnan(y)) return {x + y, x + y};
    if (x == 0.0 && y == 0.0) return {0.0, y};
    const double s = std::fabs(x) > std::fabs(y) ? std::fabs(x) : std::fabs(y);
    const double xs = x / s, ys = y / s;
    const double m = std::sqrt(xs * xs + ys * ys);
    const double root_s = std::sqrt(s);
    if (x >= 0.0) {
        const double re = root_s * std::sqrt(0.5 * (m + xs));
        return {re, y / (2.0 * re)};
    }
    const double im = root_s * std::sqrt(0.5 * (m - xs));
    return {std::fabs(y) / (2.0 * im), std::copysign(im, y)};
}

}  // namespace vexa
