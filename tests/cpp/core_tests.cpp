// Unit tests of the core numerics: tables, complex helpers, kernels. A small
// self-contained harness keeps the build free of extra dependencies; ctest
// runs the binary and reads its exit status.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "methods/common.hpp"
#include "methods/complex_lanes.hpp"
#include "methods/complex_ops.hpp"
#include "methods/component_sums.hpp"
#include "methods/dehoog.hpp"
#include "methods/dehoog_steps.hpp"
#include "methods/elementary.hpp"
#include "methods/hyperbola.hpp"
#include "methods/node_sums_kernel.hpp"
#include "methods/paths.hpp"
#include "methods/stehfest.hpp"
#include "methods/stehfest_table.hpp"
#include "methods/talbot.hpp"
#include "methods/talbot_table.hpp"
#include "methods/talbot_terms.hpp"
#ifdef VEXA_VECTOR_PATHS
#include "methods/x86/lanes.hpp"
#endif

namespace {

int failures = 0;
int checks = 0;

void check(bool ok, const char* what, int line) {
    ++checks;
    if (!ok) {
        ++failures;
        std::printf("FAILED line %d: %s\n", line, what);
    }
}

#define CHECK(cond) check((cond), #cond, __LINE__)

using vexa::Complex;

bool same_bits(double a, double b) { return vexa::detail::bits_of(a) == vexa::detail::bits_of(b); }

// Results of different paths: the same bits, where a NaN equals any NaN (the
// sign and payload of a NaN depend on operand order, which C++ leaves open).
bool same_result(double a, double b) { return same_bits(a, b) || (std::isnan(a) && std::isnan(b)); }

bool same_bits(Complex a, Complex b) {
    return same_bits(a.real(), b.real()) && same_bits(a.imag(), b.imag());
}

vexa::Stehfest stehfest(int N) {
    vexa::Stehfest opts;
    opts.N = N;
    return opts;
}

vexa::Talbot talbot(int N, double shift) {
    vexa::Talbot opts;
    opts.N = N;
    opts.SHIFT = shift;
    return opts;
}

vexa::DeHoog dehoog(int M, double t_factor = 4.0, double tol = 1e-16) {
    vexa::DeHoog opts;
    opts.M = M;
    opts.T_FACTOR = t_factor;
    opts.TOL = tol;
    return opts;
}

// Lane widths of the vector paths that this build and processor run.
std::vector<int> vector_widths() {
    std::vector<int> widths;
    for (int lanes : {4, 8})
        if (lanes <= vexa::paths::widest()) widths.push_back(lanes);
    return widths;
}

// The methods' kernels on the path of a given width (1: the portable code).
void talbot_on(int lanes, const vexa::Talbot& opts, const vexa::TalbotContour& contour,
               const double* t, int n, const Complex* values, double* f,
               vexa::TalbotParts* parts = nullptr, vexa::WorkMeter* meter = nullptr) {
    vexa::paths::run<vexa::talbot_detail::Combine>(lanes, opts, contour, t, n, values, f, parts,
                                                   meter);
}

void dehoog_on(int lanes, const vexa::DeHoog& opts, const double* t, int n, const Complex* values,
               double* f, vexa::WorkMeter* meter = nullptr, vexa::DeHoogParts* parts = nullptr) {
    vexa::dehoog_detail::combine_on(lanes, opts, t, n, values, f, meter, parts);
}

long double factorial(int n) {
    long double f = 1;
    for (int i = 2; i <= n; ++i) f *= i;
    return f;
}

// Every weight is the nearest double to the exact rational or its neighbour (evaluated in long
// double: within one V_k all terms share a sign, so the sum is accurate to far
// below a double ulp), and each row satisfies sum V = 0 and sum V/k = 1.
void test_stehfest_weights() {
    for (int N = 2; N <= 20; N += 2) {
        const int h = N / 2;
        const double* V = vexa::detail::stehfest_weights[h - 1];
        long double sum = 0, sum_over_k = 0, largest = 0;
        for (int k = 1; k <= N; ++k) {
            long double exact = 0;
            for (int j = (k + 1) / 2; j <= std::min(k, h); ++j)
                exact += std::pow((long double)j, h) * factorial(2 * j) /
                         (factorial(h - j) * factorial(j) * factorial(j - 1) * factorial(k - j) *
                          factorial(2 * j - k));
            if ((k + h) % 2 != 0) exact = -exact;
            const double v = V[k - 1];
            const double ulp = std::nextafter(std::fabs(v), INFINITY) - std::fabs(v);
            // The nearest double lies within half an ulp; its neighbour within 1.5.
            CHECK(std::fabs((long double)v - exact) <= 1.5L * ulp);
            sum += v;
            sum_over_k += (long double)v / k;
            largest = std::max(largest, std::fabs((long double)v));
        }
        CHECK(std::fabs(sum) <= largest * 1e-15L);
        CHECK(std::fabs(sum_over_k - 1) <= largest * 1e-15L);
    }
}

void test_stehfest_kernels() {
    const vexa::Stehfest opts = stehfest(4);
    const double t[2] = {1.0, 0.5};
    double points[8], f[2];
    vexa::stehfest_fill(opts, t, 2, points);
    CHECK(points[0] == vexa::ln2 && points[7] == 4 * (vexa::ln2 / 0.5));
    std::vector<double> values(8);
    for (std::size_t i = 0; i < 8; ++i) values[i] = 1.0 / points[i];  // F = 1/s, f = 1
    vexa::stehfest_combine(opts, t, 2, values.data(), f);
    CHECK(std::fabs(f[0] - 1) < 1e-12 && std::fabs(f[1] - 1) < 1e-12);
}

void test_talbot_table() {
    using vexa::detail::talbot_contour_table;
    struct Row {
        int N, k;
        double re_z, im_z, re_dz;
    };
    const Row rows[] = {
        {8, 0, -0.8780325110320664, -0.7270823497651878, 1.0131372478946425},
        {8, 3, 0.15425631262757344, -0.10386890710931254, 0.0848693507554461},
        {8, 4, 0.15425631262757344, 0.10386890710931254, -0.0848693507554461},
        {8, 7, -0.8780325110320659, 0.7270823497651877, -1.0131372478946419},
        {9, 4, 0.1708497892929609, 0.0, 0.0},
        {64, 0, -1.2875896140562655, -0.8179676434858363, 1.4008167937460945},
        {64, 31, 0.17059159537519175, -0.012983613388664023, 0.010520460374854324},
    };
    for (const Row& r : rows) {
        const double* e = talbot_contour_table[r.N - 8][r.k];
        CHECK(std::fabs(e[0] - r.re_z) <= 8.5e-16);
        CHECK(e[1] == r.im_z);
        CHECK(std::fabs(e[2] - r.re_dz) <= 3.3e-15);
        CHECK(e[3] == 0.2645);
    }
    for (int N = 8; N <= 64; ++N) {
        for (int k = N; k < 64; ++k)
            for (int c = 0; c < 4; ++c) CHECK(same_bits(talbot_contour_table[N - 8][k][c], 0.0));
        // The midpoint nodes theta_k: Im z is the rounded product 0.2645 * theta_k.
        for (int k = 0; k < N; ++k) {
            const double theta = -3.141592653589793 + (k + 0.5) * (6.283185307179586 / N);
            if (N % 2 == 1 && k == N / 2) continue;
            CHECK(talbot_contour_table[N - 8][k][1] == 0.2645 * theta);
        }
    }
}

// The anchors beside the table: x + iy is N z_k in doubles, and e^x, cos y and
// sin y are the C library's values (within 1 ulp of this platform's), with the
// rules for y = 0 and for a small cosine or sine that the computed contours
// follow as well.
void test_talbot_anchor_table() {
    const auto within_ulp = [](double got, double want) {
        return got == want || std::fabs(got - want) <= std::fabs(want) * 0x1p-52;
    };
    for (int N = 8; N <= 64; ++N) {
        const vexa::TalbotContour c(N);
        for (int k = 0; k < N; ++k) {
            const vexa::ContourNode& z = c.nodes()[k];
            const vexa::ExpAnchor& a = c.anchors()[k];
            const double x = N * z.z_re, y = N * z.z_im;
            CHECK(same_bits(a.y, y) && (same_bits(a.x, x) || std::isnan(a.x)));
            CHECK(within_ulp(a.exp_x, std::exp(x)));
            if (y == 0) {
                CHECK(a.cos_y == 1.0 && same_bits(a.sin_y, -0.0));
                continue;
            }
            CHECK(within_ulp(a.cos_y, std::cos(y)) && within_ulp(a.sin_y, std::sin(y)));
            const bool small = std::fabs(a.cos_y) < 0x1p-20 || std::fabs(a.sin_y) < 0x1p-20;
            CHECK(small == std::isnan(a.x));
        }
    }
}

// The computed contour (N outside 8..64) follows the same curve as the table.
void test_talbot_computed_contour() {
    for (int N : {1, 5, 7, 65, 80}) {
        vexa::TalbotContour c(N);
        CHECK(c.size() == N);
        CHECK(c.exact_middle() == (N % 2 ? N / 2 : -1));
        for (int k = 0; k < N; ++k) {
            const vexa::ContourNode& z = c.nodes()[k];
            const double theta = -3.141592653589793 + (k + 0.5) * (6.283185307179586 / N);
            if (k == c.exact_middle()) {
                CHECK(z.z_re == 0.1708497892929609 && z.z_im == 0.0 && z.dz_re == 0.0);
                continue;
            }
            const double phi = 0.6407 * theta;
            CHECK(std::fabs(z.z_re - (0.5017 * theta / std::tan(phi) - 0.6122)) < 1e-14);
            CHECK(z.dz_im == 0.2645);
        }
    }
    vexa::TalbotContour table(50);
    CHECK(table.exact_middle() == -1);
    CHECK(table.nodes()[0].z_re == vexa::detail::talbot_contour_table[42][0][0]);
}

void test_complex_products() {
    CHECK(same_bits(vexa::cmul({1, 2}, {3, 4}), Complex(-5, 10)));
    // (inf + i NaN)(1 + 0i): the plain formula gives NaN in both parts; Annex G recovers inf.
    const Complex r = vexa::cmul({INFINITY, NAN}, {1, 0});
    CHECK(std::isinf(r.real()) || std::isinf(r.imag()));
    const Complex r2 = vexa::cmul({1e300, 1e300}, {1e300, -1e300});
    CHECK(std::isinf(r2.real()));
    const Complex nan = vexa::cmul({NAN, 0}, {1, 1});
    CHECK(std::isnan(nan.real()) && std::isnan(nan.imag()));
}

// The bit-level scaling of the quotient must give exactly what logb/scalbn
// give, over the whole exponent range, subnormals and the top binade included.
void test_complex_quotients() {
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> mant(-2.0, 2.0);
    std::uniform_int_distribution<int> expo(-1070, 1020);
    for (int i = 0; i < 200000; ++i) {
        const double a = std::ldexp(mant(rng), expo(rng)), b = std::ldexp(mant(rng), expo(rng));
        const double c = std::ldexp(mant(rng), expo(rng)), d = std::ldexp(mant(rng), expo(rng));
        const Complex fast = vexa::cdiv({a, b}, {c, d});
        const Complex general = vexa::detail::cdiv_general(a, b, c, d);
        if (!same_bits(fast, general)) {
            CHECK(same_bits(fast, general));
            break;
        }
    }
    CHECK(same_bits(vexa::cdiv({1, 0}, {0, 2}), Complex(0, -0.5)));
    const Complex by_zero = vexa::cdiv({1, -2}, {0, 0});
    CHECK(by_zero.real() == INFINITY && by_zero.imag() == -INFINITY);
    const Complex inf_over = vexa::cdiv({INFINITY, 1}, {2, 1});
    CHECK(std::isinf(inf_over.real()));
    const Complex over_inf = vexa::cdiv({1, 1}, {INFINITY, 0});
    CHECK(over_inf.real() == 0 && over_inf.imag() == 0);
    const Complex zero_zero = vexa::cdiv({0, 0}, {0, 0});
    CHECK(std::isnan(zero_zero.real()) && std::isnan(zero_zero.imag()));
    const Complex q = vexa::cdiv({6.283185307179586 / 50, 0}, {0, 6.283185307179586});
    CHECK(same_bits(q.real(), 0.0) && std::fabs(q.imag() + 1.0 / 50) < 1e-17);
}

#ifdef VEXA_VECTOR_PATHS

// The vector quotient against the scalar one, n quotients at a time, on each
// instruction set the processor has.
template <class V>
VEXA_LANE_KERNEL void lane_quotients(const double* in, double* out, int n) {
    constexpr int W = V::width;
    for (int i = 0; i + W <= n; i += W) {
        const double* p = in + 4 * i;
        const vexa::lanes::CVec<V> z{V::load(p), V::load(p + W)},
            w{V::load(p + 2 * W), V::load(p + 3 * W)};
        const vexa::lanes::CVec<V> q = vexa::lanes::cdiv(z, w);
        q.re.store(out + 2 * i);
        q.im.store(out + 2 * i + W);
    }
}

VEXA_AVX512 void lane_quotients_avx512(const double* in, double* out, int n) {
    lane_quotients<vexa::lanes::Vec<8>>(in, out, n);
}

VEXA_AVX2 void lane_quotients_avx2(const double* in, double* out, int n) {
    lane_quotients<vexa::lanes::Vec<4>>(in, out, n);
}

// The quotient-difference step x y / z the same way, x, y and z each as two
// vectors in a row. Group g of lanes has every lane live when g is even, and
// only its even lanes when g is odd; lanes not live are to be thrown away, and
// are not compared.
bool qd_lane_unused(int group, int j) { return group % 2 == 1 && j % 2 == 1; }

template <class V>
VEXA_LANE_KERNEL void lane_qd_steps(const double* in, double* out, int n) {
    constexpr int W = V::width;
    typename vexa::lanes::Raw<W>::I lane;
    for (int j = 0; j < W; ++j) lane[j] = j;
    const vexa::lanes::Mask<W> even{(lane & 1) == 0};
    for (int i = 0; i + W <= n; i += W) {
        const double* p = in + 6 * i;
        const vexa::lanes::CVec<V> x{V::load(p), V::load(p + W)},
            y{V::load(p + 2 * W), V::load(p + 3 * W)}, z{V::load(p + 4 * W), V::load(p + 5 * W)};
        const int g = i / W;
        const vexa::lanes::CVec<V> q =
            g % 2 == 0 ? vexa::lanes::cmul_cdiv(x, y, z) : vexa::lanes::cmul_cdiv(x, y, z, even);
        q.re.store(out + 2 * i);
        q.im.store(out + 2 * i + W);
    }
}

VEXA_AVX512 void lane_qd_steps_avx512(const double* in, double* out, int n) {
    lane_qd_steps<vexa::lanes::Vec<8>>(in, out, n);
}

VEXA_AVX2 void lane_qd_steps_avx2(const double* in, double* out, int n) {
    lane_qd_steps<vexa::lanes::Vec<4>>(in, out, n);
}

// A scalar broadcast into lanes keeps its bits, the sign of a zero included.
VEXA_AVX512 double broadcast_avx512(double x) { return vexa::lanes::Vec<8>(x)[7]; }
VEXA_AVX2 double broadcast_avx2(double x) { return vexa::lanes::Vec<4>(x)[3]; }

// Runs a lane kernel (its 8- and 4-lane forms) over n results on each
// instruction set the processor has, and checks every result against the
// scalar function `want` of the same `parts` inputs: those of result i, in
// group g = i / W and lane j = i % W, sit W apart from in[parts * g * W + j],
// and its real and imaginary parts at out[2 * g * W + j] and W further on.
// Results that skip(g, j) marks are not compared.
template <class Want, class Skip>
void check_lane_kernel(void (*wide)(const double*, double*, int),
                       void (*narrow)(const double*, double*, int), const std::vector<double>& in,
                       std::vector<double>& out, int n, int parts, Want want, Skip skip) {
    for (int W : vector_widths()) {
        (W == 8 ? wide : narrow)(in.data(), out.data(), n);
        bool same = true;
        for (int i = 0; i < n && same; ++i) {
            const int g = i / W, j = i % W;
            if (skip(g, j)) continue;
            const Complex r = want([&](int part) {
                return in[static_cast<std::size_t>(parts * g * W + part * W + j)];
            });
            same = same_result(out[static_cast<std::size_t>(2 * g * W + j)], r.real()) &&
                   same_result(out[static_cast<std::size_t>(2 * g * W + W + j)], r.imag());
        }
        CHECK(same);
    }
}

// Quotients lane by lane, special values and all, must equal the scalar
// function's bit for bit, including the lanes sent back to it. Divisors and
// dividends with long runs of ones or zeros in the mantissa are among them.
void test_lane_quotients() {
    for (double x : {-0.0, 0.0, -1.5, double{INFINITY}}) {
        if (vexa::paths::widest() >= 4) CHECK(same_bits(broadcast_avx2(x), x));
        if (vexa::paths::widest() >= 8) CHECK(same_bits(broadcast_avx512(x), x));
    }
    std::mt19937_64 rng(2024);
    const auto hard_mantissa = [&](std::uint64_t r) {
        std::uint64_t bits = r & ((std::uint64_t{1} << 52) - 1);
        switch (r >> 60) {
            case 0: bits |= (std::uint64_t{1} << 52) - 256; break;  // a long run of ones
            case 1: bits &= 255; break;                             // a long run of zeros
            case 2: bits = (std::uint64_t{1} << 52) - 1; break;
            default: break;
        }
        return vexa::detail::from_bits((std::uint64_t{1023} << 52) | bits);
    };
    const int n = 1 << 14;
    std::vector<double> in(4 * static_cast<std::size_t>(n)), out(2 * static_cast<std::size_t>(n));
    std::uniform_int_distribution<int> expo(-1075, 1023);
    const double specials[] = {0.0, -0.0, INFINITY, -INFINITY, NAN, 5e-324, 0x1p-1022, 0x1p1023};
    // Every other round keeps the exponents moderate, where the 8-lane
    // quotient takes its parts from the divisor's reciprocal: those rounds
    // test that route's claim to the division's bits.
    std::uniform_int_distribution<int> moderate(-40, 40);
    for (int round = 0; round < 32; ++round) {
        for (auto& x : in) {
            const std::uint64_t r = rng();
            const int e = round % 2 ? moderate(rng) : expo(rng);
            x = (r & 15) == 0 ? specials[(r >> 4) % 8]
                              : std::ldexp(hard_mantissa(rng()), e) * (r & 16 ? 1 : -1);
        }
        check_lane_kernel(
            lane_quotients_avx512, lane_quotients_avx2, in, out, n, 4,
            [](auto at) { return vexa::cdiv({at(0), at(1)}, {at(2), at(3)}); },
            [](int, int) { return false; });
    }
    // The quotient-difference step: values drawn as above, taken six to a
    // group of lanes, against the scalar product and quotient. Factors have
    // half the exponent range, so that most products stay finite; divisors
    // (at either width; a few factors too) have all of it, subnormal included.
    const int steps = n * 4 / 6 / 8 * 8;
    for (int round = 0; round < 8; ++round) {
        for (std::size_t k = 0; k < in.size(); ++k) {
            const std::uint64_t r = rng();
            const bool divisor = k / 8 % 6 >= 4 || k / 4 % 6 >= 4;
            const int e = divisor ? expo(rng) : expo(rng) / 2;
            in[k] = (r & 15) == 0 ? specials[(r >> 4) % 8]
                                  : std::ldexp(hard_mantissa(rng()), e) * (r & 16 ? 1 : -1);
        }
        check_lane_kernel(
            lane_qd_steps_avx512, lane_qd_steps_avx2, in, out, steps, 6,
            [](auto at) {
                return vexa::cdiv(vexa::cmul({at(0), at(1)}, {at(2), at(3)}), {at(4), at(5)});
            },
            qd_lane_unused);
    }
    // A subnormal divisor scaled as if its exponent were -1022 turns the
    // dividend's products subnormal and loses their low bits: the lanes must
    // send it to the scalar function, whose scaling reads its true exponent.
    const double tiny_step[6] = {0x1.0000000000001p-1000, 0.0, 1.0, 0.0, 0x1p-1074, 0.0};
    const Complex tiny_want = vexa::cdiv(vexa::cmul({tiny_step[0], tiny_step[1]}, {1.0, 0.0}),
                                         {tiny_step[4], tiny_step[5]});
    CHECK(same_bits(tiny_want, Complex(0x1.0000000000001p74, 0.0)));
    for (int W : vector_widths()) {
        for (int k = 0; k < 6 * W; ++k) in[static_cast<std::size_t>(k)] = tiny_step[k / W];
        if (W == 8)
            lane_qd_steps_avx512(in.data(), out.data(), W);
        else
            lane_qd_steps_avx2(in.data(), out.data(), W);
        CHECK(same_bits(Complex(out[0], out[static_cast<std::size_t>(W)]), tiny_want));
    }
}

#endif  // VEXA_VECTOR_PATHS

void test_complex_exp_and_sqrt() {
    const Complex e = vexa::cexp({2.0, 0.0});
    CHECK(e.real() == std::exp(2.0) && same_bits(e.imag(), 0.0));
    CHECK(same_bits(vexa::cexp({2.0, -0.0}).imag(), -0.0));
    CHECK(std::fabs(vexa::cexp({0.0, vexa::pi / 2}).imag() - 1) < 1e-16);
    CHECK(std::isinf(vexa::cexp({INFINITY, 1.0}).real()));
    const Complex ninf = vexa::cexp({-INFINITY, 1.0});
    CHECK(ninf.real() == 0 && ninf.imag() == 0);
    const Complex big = vexa::cexp({710.0, 0.1});
    CHECK(std::isfinite(big.imag()) && std::isinf(big.real()));
    CHECK(std::isnan(vexa::cexp({NAN, 1.0}).real()));

    const Complex r = vexa::csqrt({-4.0, 0.0});
    CHECK(std::fabs(r.real()) < 1e-15 && std::fabs(r.imag() - 2) < 1e-15);
    const Complex s = vexa::csqrt({3.0, 4.0});
    CHECK(std::fabs(s.real() - 2) < 1e-15 && std::fabs(s.imag() - 1) < 1e-15);
    const Complex i = vexa::csqrt({NAN, -INFINITY});
    CHECK(i.real() == INFINITY && i.imag() == -INFINITY);
    const Complex m = vexa::csqrt({-INFINITY, 1.0});
    CHECK(m.real() == 0 && m.imag() == INFINITY);
}

double ulps(double got, double want) {
    if (got == want) return 0;
    const double ulp = std::nextafter(std::fabs(want), INFINITY) - std::fabs(want);
    return std::fabs(got - want) / ulp;
}

// The library's own exp, sin and cos stay within two units in the last place
// of the C library's (itself correctly rounded in nearly every case).
void test_elementary_kernels() {
    using vexa::elementary::exp_kernel;
    using vexa::elementary::sincos_kernel;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> ex(vexa::elementary::exp_lo, vexa::elementary::exp_hi);
    std::uniform_real_distribution<double> small(-2, 2);
    std::uniform_real_distribution<double> angle(-1e3, 1e3);
    std::uniform_real_distribution<double> huge_angle(-1e6, 1e6);
    double worst_exp = 0, worst_sin = 0, worst_cos = 0;
    for (int i = 0; i < 300000; ++i) {
        const double x = i % 2 ? ex(rng) : small(rng);
        worst_exp = std::max(worst_exp, ulps(exp_kernel<double>(x), std::exp(x)));
        const double y = i % 3 == 0 ? huge_angle(rng) : i % 3 == 1 ? angle(rng) : small(rng);
        double s, c;
        sincos_kernel<double>(y, s, c);
        // In ulps of the result; near the zeros of sin and cos (far from the
        // origin) the reduction's absolute error of about 2^-53 is what counts.
        const double unit = 1.1102230246251565e-16;
        const bool near_zero_s = std::fabs(std::sin(y)) < 0.25 && std::fabs(y) > 1;
        const bool near_zero_c = std::fabs(std::cos(y)) < 0.25;
        worst_sin = std::max(
            worst_sin, near_zero_s ? std::fabs(s - std::sin(y)) / unit : ulps(s, std::sin(y)));
        worst_cos = std::max(
            worst_cos, near_zero_c ? std::fabs(c - std::cos(y)) / unit : ulps(c, std::cos(y)));
    }
    std::printf("elementary kernels: exp %.2f ulp, sin %.2f, cos %.2f (ulp, or 2^-53 near zeros)\n",
                worst_exp, worst_sin, worst_cos);
    CHECK(worst_exp <= 2.0);
    CHECK(worst_sin <= 2.0 && worst_cos <= 2.0);
    double s, c;
    sincos_kernel<double>(0.0, s, c);
    CHECK(s == 0 && c == 1);
    CHECK((exp_kernel<double>(0.0) == 1.0));
}

// The factors of a term's exponential from its node's anchor: for SHIFT = 0
// every node of the table's N (and of computed ones) is near its anchor at
// every ordinary t, and e^Re w, cos Im w and sin Im w each stay within 1 ulp
// (the kernels' bound is 2). Off the anchor (a NaN or extreme t) the term
// falls back to the kernels.
void test_anchored_exp() {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> decades(-6, 6);
    double worst = 0;
    bool always_near = true;
    const auto error = [](double got, long double want) {
        if (want == 0) return got == 0 ? 0.0 : INFINITY;
        const double ulp = std::ldexp(1.0, std::ilogb(static_cast<double>(want)) - 52);
        return static_cast<double>(std::fabs(got - want)) / ulp;
    };
    for (int N : {1, 7, 8, 9, 21, 50, 63, 64, 65, 100}) {
        const vexa::TalbotContour contour(N);
        for (int i = 0; i < 300; ++i) {
            const double t = i == 0 ? 1.0 : std::pow(10.0, decades(rng));
            const double c = N / t;
            for (int k = 0; k < N; ++k) {
                const vexa::ContourNode& z = contour.nodes()[k];
                // The exponent as the combine forms it (SHIFT = 0).
                const double s_re = c * z.z_re + 0.0;
                const double s_im = k == contour.exact_middle() ? 0.0 : c * z.z_im;
                const Complex w{t * s_re, t * s_im};
                double got[3];
                if (!vexa::factors_from_anchor(contour.anchors()[k], w, got)) {
                    always_near = false;
                    continue;
                }
                const auto x = static_cast<long double>(w.real());
                const auto y = static_cast<long double>(w.imag());
                worst = std::max({worst, error(got[0], std::exp(x)), error(got[1], std::cos(y)),
                                  error(got[2], std::sin(y))});
            }
        }
    }
    std::printf("exp, cos, sin from anchors: %.2f ulp\n", worst);
    CHECK(always_near);
    CHECK(worst <= 1.0);
    // Strays: a NaN, an infinity, a point off the curve.
    const vexa::TalbotContour contour(50);
    const vexa::ExpAnchor& a = contour.anchors()[10];
    double got[3];
    CHECK(!vexa::factors_from_anchor(a, {NAN, a.y}, got));
    CHECK(!vexa::factors_from_anchor(a, {INFINITY, a.y}, got));
    CHECK(!vexa::factors_from_anchor(a, {a.x * (1 + 1e-12), a.y}, got));
    // Nodes far out (|N z| beyond 2^11) get no anchor at all.
    const vexa::TalbotContour wide(5001);
    int usable = 0;
    for (int k = 0; k < 5001; ++k) usable += !std::isnan(wide.anchors()[k].x);
    CHECK(std::isnan(wide.anchors()[0].x) && usable > 0 && usable < 5001);
    // On the real axis the sine keeps the sign of the zero, as cexp keeps it.
    const vexa::TalbotContour odd(9);
    const vexa::ExpAnchor& middle = odd.anchors()[4];
    CHECK(vexa::factors_from_anchor(middle, {middle.x, -0.0}, got) && same_bits(got[2], -0.0) &&
          got[1] == 1.0);
    CHECK(vexa::factors_from_anchor(middle, {middle.x, 0.0}, got) && same_bits(got[2], 0.0));
}

// Every vector path gives the bits of the portable one, special values included.
// (With SHIFT = -1, t = 6e15 puts t s_k below the exp kernel's range by less
// than 2^52, where its integer steps in the lanes once overflowed.)
void test_talbot_paths_agree() {
    const double times[] = {1e-300,   5e-324, 1e-8, 0.1,  0.5,  1.0,  2.0, 7.5, 1e3, 1e300,
                            INFINITY, NAN,    3.0,  0.25, 1e-3, 40.0, 9.0, 2.5, 1.5, 6e15};
    const int n = static_cast<int>(sizeof times / sizeof times[0]);
    for (int N : {1, 7, 8, 50, 64, 65}) {
        for (double shift : {0.0, -1.0, 0.3}) {
            const vexa::Talbot opts = talbot(N, shift);
            const vexa::TalbotContour contour(N);
            std::vector<Complex> points(static_cast<std::size_t>(n * N)), values(points.size());
            vexa::talbot_fill(opts, contour, times, n, points.data());
            for (std::size_t i = 0; i < points.size(); ++i) {
                values[i] = vexa::cdiv({1, 0}, {points[i].real() + 1, points[i].imag()});
                if (i % 97 == 5) values[i] = {INFINITY, NAN};
                if (i % 89 == 3) values[i] = {0.0, -INFINITY};
            }
            std::vector<double> base(static_cast<std::size_t>(n)), other(base.size());
            std::vector<vexa::TalbotParts> base_parts(base.size()), parts(base.size());
            talbot_on(1, opts, contour, times, n, values.data(), base.data());
            // The parts for the estimate leave f as it is, on every path.
            talbot_on(1, opts, contour, times, n, values.data(), other.data(), base_parts.data());
            for (std::size_t i = 0; i < base.size(); ++i) CHECK(same_result(base[i], other[i]));
            // A time alone gives what it gives in a batch.
            for (int i = 0; i < n; ++i) {
                double alone;
                talbot_on(1, opts, contour, times + i, 1, values.data() + std::ptrdiff_t{i} * N,
                          &alone);
                CHECK(same_result(alone, base[static_cast<std::size_t>(i)]));
            }
            for (int lanes : vector_widths()) {
                talbot_on(lanes, opts, contour, times, n, values.data(), other.data());
                for (std::size_t i = 0; i < base.size(); ++i) CHECK(same_result(base[i], other[i]));
                talbot_on(lanes, opts, contour, times, n, values.data(), other.data(),
                          parts.data());
                for (std::size_t i = 0; i < base.size(); ++i) {
                    CHECK(same_result(base[i], other[i]));
                    const auto& a = base_parts[i];
                    const auto& b = parts[i];
                    for (int r = 0; r < 4; ++r) CHECK(same_result(a.im[r], b.im[r]));
                    CHECK(same_result(a.magnitude, b.magnitude) && same_result(a.ends, b.ends));
                }
            }
        }
    }
}

void test_dehoog_paths_agree() {
    const double times[] = {1e-300,   5e-324, 1e-8, 0.1,  0.5,  1.0,  2.0, 7.5, 1e3, 1e300,
                            INFINITY, NAN,    3.0,  0.25, 1e-3, 40.0, 9.0, 2.5, 1.5};
    const int n = static_cast<int>(sizeof times / sizeof times[0]);
    for (const vexa::DeHoog opts :
         {vexa::DeHoog{}, dehoog(1), dehoog(7, 0.0, 1e-9), dehoog(13, -2.0, 0.5), dehoog(65)}) {
        const int len = 2 * opts.M + 1;
        std::vector<Complex> points(static_cast<std::size_t>(n * len)), values(points.size());
        vexa::dehoog_fill(opts, times, n, points.data());
        for (std::size_t i = 0; i < points.size(); ++i) {
            values[i] = vexa::cdiv({1, 0}, {points[i].real() + 1, points[i].imag()});
            if (i % 37 == 5) values[i] = {0.0, 0.0};
            if (i % 53 == 3) values[i] = {INFINITY, 1.0};
            if (i % 71 == 9) values[i] = {1e-310, -1e300};
            // Infinite parts in both places make products NaN in both parts,
            // the case the recurrences hand to Annex G recovery.
            if (i % 97 == 11) values[i] = {INFINITY, -INFINITY};
            if (i % 101 == 13) values[i] = {NAN, 2.0};
        }
        std::vector<double> base(static_cast<std::size_t>(n)), other(base.size());
        std::vector<vexa::DeHoogParts> base_d(base.size()), d(base.size());
        dehoog_on(1, opts, times, n, values.data(), base.data());
        dehoog_on(1, opts, times, n, values.data(), other.data(), nullptr, base_d.data());
        for (std::size_t i = 0; i < base.size(); ++i) CHECK(same_result(base[i], other[i]));
        for (int lanes : vector_widths()) {
            dehoog_on(lanes, opts, times, n, values.data(), other.data());
            for (std::size_t i = 0; i < base.size(); ++i) CHECK(same_result(base[i], other[i]));
            dehoog_on(lanes, opts, times, n, values.data(), other.data(), nullptr, d.data());
            for (std::size_t i = 0; i < base.size(); ++i) CHECK(same_result(base[i], other[i]));
            for (std::size_t i = 0; i < d.size(); ++i)
                CHECK(same_result(base_d[i].mid, d[i].mid) &&
                      same_result(base_d[i].coarse, d[i].coarse));
        }
    }
}

// Hyperbola: the windows' sums on every path, with and without the parts.
void test_hyperbola_paths_agree() {
    const double times[] = {1e-3, 2e-3, 0.1,  0.5,  1.0,  2.0, 7.5, 1e3, 1e300, INFINITY,
                            NAN,  3.0,  0.25, 1e-3, 40.0, 9.0, 2.5, 1.5, 6e15,  33.0};
    const int n = static_cast<int>(sizeof times / sizeof times[0]);
    for (int N : {1, 5, 32}) {
        for (double shift : {0.0, -1.0}) {
            vexa::Hyperbola opts;
            opts.N = N;
            opts.SHIFT = shift;
            const vexa::HyperbolaPlan plan(opts, times, n);
            std::vector<Complex> points(plan.windows().size() * static_cast<std::size_t>(N));
            vexa::hyperbola_fill(opts, plan, points.data());
            std::vector<Complex> values(points.size());
            for (std::size_t i = 0; i < points.size(); ++i) {
                values[i] = vexa::cdiv({1, 0}, {points[i].real() + 1, points[i].imag()});
                if (i % 13 == 5) values[i] = {INFINITY, NAN};
            }
            // Each window's sums over its times, on every path.
            std::vector<Complex> s, ds;
            const Complex* F = values.data();
            for (const vexa::HyperbolaWindow& w : plan.windows()) {
                vexa::hyperbola_nodes(opts, w.shape, s, ds);
                const int m = w.end - w.begin;
                std::vector<double> wt(static_cast<std::size_t>(m));
                for (int j = 0; j < m; ++j)
                    wt[static_cast<std::size_t>(j)] =
                        times[plan.order()[static_cast<std::size_t>(w.begin + j)]];
                std::vector<double> base(wt.size()), other(wt.size());
                std::vector<vexa::NodeSumParts> base_parts(wt.size()), parts(wt.size());
                using vexa::node_sums_detail::NodeSums;
                vexa::paths::run<NodeSums>(1, s.data(), ds.data(), F, N, wt.data(), m, base.data(),
                                           base_parts.data(), nullptr);
                for (int lanes : vector_widths()) {
                    vexa::paths::run<NodeSums>(lanes, s.data(), ds.data(), F, N, wt.data(), m,
                                               other.data(), parts.data(), nullptr);
                    for (std::size_t i = 0; i < base.size(); ++i) {
                        const auto& a = base_parts[i];
                        const auto& b = parts[i];
                        CHECK(same_result(base[i], other[i]) && same_result(a.third, b.third) &&
                              same_result(a.magnitude, b.magnitude) &&
                              same_result(a.first, b.first) && same_result(a.last, b.last));
                    }
                }
                F += N;
            }
        }
    }
}

// The sums of many components on every path, each component the same as the
// node sums of its values alone (the terms of one time, t = 0.7 on nodes
// that put some exponentials on the edge path), with values that need
// Annex G.
void test_component_sums() {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (int N : {1, 5, 32}) {
        std::vector<Complex> s(static_cast<std::size_t>(N)), ds(s.size()), e(s.size());
        const double t = 0.7;
        for (int k = 0; k < N; ++k) {
            s[static_cast<std::size_t>(k)] = {u(rng) * 3, k == 2 ? 0.0 : u(rng) * 5};
            if (k == 3) s[static_cast<std::size_t>(k)] = {2000.0, 1.0};  // exp overflows
            ds[static_cast<std::size_t>(k)] = {u(rng), u(rng)};
            e[static_cast<std::size_t>(k)] =
                vexa::cexp({t * s[static_cast<std::size_t>(k)].real(),
                            t * s[static_cast<std::size_t>(k)].imag()});
        }
        for (std::int64_t K : {1, 3, 8, 13, 37}) {
            std::vector<Complex> F(static_cast<std::size_t>(N * K));
            for (auto& v : F) v = {u(rng), u(rng)};
            F[static_cast<std::size_t>(K / 2)] = {INFINITY, NAN};
            if (N * K > 9) F[9] = {NAN, 0.0};
            const auto Ksz = static_cast<std::size_t>(K);
            vexa::ComponentRows rows(N, K);
            rows.load(F.data(), 0, K);
            const auto stride = static_cast<std::size_t>(rows.stride());
            std::vector<double> re(stride), im(stride), re1(stride), im1(stride);
            using vexa::component_detail::ComponentSums;
            vexa::paths::run<ComponentSums>(1, vexa::ComponentTerms{e.data(), 0, ds.data(), 0, 1, N,
                                                                    &rows, re1.data(), im1.data()});
            for (int lanes : vector_widths()) {
                vexa::paths::run<ComponentSums>(
                    lanes, vexa::ComponentTerms{e.data(), 0, ds.data(), 0, 1, N, &rows, re.data(),
                                                im.data()});
                for (std::size_t c = 0; c < Ksz; ++c)
                    CHECK(same_result(re[c], re1[c]) && same_result(im[c], im1[c]));
            }
            for (std::int64_t c = 0; c < K; ++c) {
                std::vector<Complex> column(static_cast<std::size_t>(N));
                for (int k = 0; k < N; ++k)
                    column[static_cast<std::size_t>(k)] = F[static_cast<std::size_t>(k * K + c)];
                double sum_im = 0.0;
                vexa::NodeSumParts parts{};
                vexa::paths::run<vexa::node_sums_detail::NodeSums>(
                    1, s.data(), ds.data(), column.data(), N, &t, 1, &sum_im, &parts, nullptr);
                CHECK(same_result(sum_im, im1[static_cast<std::size_t>(c)]));
            }
        }
    }
}

// Stehfest's sums for many components on every path, each the combine of
// its values alone.
void test_weighted_sums() {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    const int N = 18;
    const double* weights = vexa::detail::stehfest_weights[N / 2 - 1];
    const double t = 1.7;
    for (std::int64_t K : {1, 3, 8, 13, 37}) {
        std::vector<double> F(static_cast<std::size_t>(N * K));
        for (auto& v : F) v = u(rng);
        F[static_cast<std::size_t>(K / 2)] = INFINITY;
        const auto Ksz = static_cast<std::size_t>(K);
        std::vector<double> sum1(Ksz), sum(Ksz);
        using vexa::component_detail::WeightedSums;
        vexa::paths::run<WeightedSums>(1, weights, N, F.data(), K, sum1.data());
        for (int lanes : vector_widths()) {
            vexa::paths::run<WeightedSums>(lanes, weights, N, F.data(), K, sum.data());
            for (std::size_t c = 0; c < Ksz; ++c) CHECK(same_result(sum[c], sum1[c]));
        }
        vexa::Stehfest opts;
        opts.N = N;
        for (std::int64_t c = 0; c < K; ++c) {
            std::vector<double> column(static_cast<std::size_t>(N));
            for (int k = 0; k < N; ++k)
                column[static_cast<std::size_t>(k)] = F[static_cast<std::size_t>(k * K + c)];
            double f = 0.0;
            vexa::stehfest_combine(opts, &t, 1, column.data(), &f);
            CHECK(same_result(f, (vexa::ln2 / t) * sum1[static_cast<std::size_t>(c)]));
        }
    }
}

// The exponentials that the sums of many components take, on every path,
// against the scalar code, for times that reach the edge paths.
void test_component_weights() {
    const double times[] = {1e-3, 0.5, 1.0, 7.5, 1e300, INFINITY, NAN, 3.0, 1e-300, 40.0, 2.5};
    const int B = static_cast<int>(sizeof times / sizeof times[0]);
    for (int N : {1, 9, 50, 70}) {
        for (double shift : {0.0, 0.5}) {
            vexa::Talbot opts;
            opts.N = N;
            opts.SHIFT = shift;
            const vexa::TalbotContour contour(N);
            const auto size = static_cast<std::size_t>(B * N);
            std::vector<Complex> e1(size), ds1(size), e(size), ds(size);
            using vexa::talbot_detail::Weights;
            vexa::paths::run<Weights>(1, opts, contour, times, B, e1.data(), ds1.data());
            const vexa::ExpAnchor* anchors = vexa::talbot_detail::usable_anchors(opts, contour);
            for (int b = 0; b < B; ++b)
                for (int k = 0; k < N; ++k) {
                    vexa::talbot_detail::Scaled p;
                    const Complex want = vexa::talbot_detail::scalar_exp(
                        contour.nodes()[k], anchors ? anchors + k : nullptr,
                        k == contour.exact_middle(), N / times[b], shift, times[b], p);
                    const auto i = static_cast<std::size_t>(b * N + k);
                    CHECK(same_result(e1[i].real(), want.real()) &&
                          same_result(e1[i].imag(), want.imag()) &&
                          same_result(ds1[i].real(), p.ds.real()) &&
                          same_result(ds1[i].imag(), p.ds.imag()));
                }
            for (int lanes : vector_widths()) {
                vexa::paths::run<Weights>(lanes, opts, contour, times, B, e.data(), ds.data());
                for (std::size_t i = 0; i < size; ++i)
                    CHECK(same_result(e[i].real(), e1[i].real()) &&
                          same_result(e[i].imag(), e1[i].imag()) &&
                          same_result(ds[i].real(), ds1[i].real()) &&
                          same_result(ds[i].imag(), ds1[i].imag()));
            }
        }
        // The nodes of a window shared by the times.
        std::vector<Complex> s(static_cast<std::size_t>(N));
        for (int k = 0; k < N; ++k)
            s[static_cast<std::size_t>(k)] = {1.0 - 0.3 * k, k == 1 ? 0.0 : 0.7 * k};
        const auto size = static_cast<std::size_t>(B * N);
        std::vector<Complex> e1(size), e(size);
        using vexa::component_detail::NodeExps;
        vexa::paths::run<NodeExps>(1, s.data(), N, times, B, e1.data());
        for (int b = 0; b < B; ++b)
            for (int k = 0; k < N; ++k) {
                const Complex sk = s[static_cast<std::size_t>(k)];
                const Complex want = vexa::cexp({times[b] * sk.real(), times[b] * sk.imag()});
                const Complex got = e1[static_cast<std::size_t>(b * N + k)];
                CHECK(same_result(got.real(), want.real()) && same_result(got.imag(), want.imag()));
            }
        for (int lanes : vector_widths()) {
            vexa::paths::run<NodeExps>(lanes, s.data(), N, times, B, e.data());
            for (std::size_t i = 0; i < size; ++i)
                CHECK(same_result(e[i].real(), e1[i].real()) &&
                      same_result(e[i].imag(), e1[i].imag()));
        }
    }
}

void test_dehoog_kernel() {
    for (int M : {40, 65}) {
        const vexa::DeHoog opts = dehoog(M);
        const double t[3] = {0.1, 1.0, 5.0};
        const int len = 2 * opts.M + 1;
        std::vector<Complex> points(3 * std::size_t(len)), values(points.size());
        vexa::dehoog_fill(opts, t, 3, points.data());
        for (std::size_t i = 0; i < points.size(); ++i)
            values[i] = vexa::cdiv({1, 0}, {points[i].real() + 1, points[i].imag()});
        double f[3];
        vexa::dehoog_combine(opts, t, 3, values.data(), f);
        // (Rounding grows with the order: 5e-13 at M = 40, 3e-12 at 65, t = 5.)
        const double bound = M == 40 ? 1e-12 : 1e-11;
        for (int i = 0; i < 3; ++i) CHECK(std::fabs(f[i] / std::exp(-t[i]) - 1) < bound);
        // A time alone gives what it gives in a batch.
        double alone;
        vexa::dehoog_combine(opts, t + 2, 1, values.data() + 2 * len, &alone);
        CHECK(same_bits(alone, f[2]));
    }
}

// Long native work reports to the call's meter as it goes, on every path,
// inside one time's work too (a table of a large order, a Talbot time of a
// huge N, a Hyperbola plan of many windows), with the same bits as without
// a meter; an exception from the checkpoint ends the work.
int checkpoint_calls = 0;

void count_checkpoint() { ++checkpoint_calls; }
void stop_checkpoint() { throw std::runtime_error("stop"); }

template <class Work>
void check_checkpoints(Work work, int at_least) {
    checkpoint_calls = 0;
    vexa::WorkMeter counting(&count_checkpoint);
    work(&counting);
    CHECK(checkpoint_calls >= at_least);
    bool stopped = false;
    try {
        vexa::WorkMeter stopping(&stop_checkpoint);
        work(&stopping);
    } catch (const std::runtime_error&) {
        stopped = true;
    }
    CHECK(stopped);
}

void test_checkpoints() {
    constexpr auto quantum = vexa::WorkMeter::quantum;
    {
        const vexa::DeHoog opts = dehoog(600);
        const int n = 9, len = 2 * opts.M + 1;
        std::vector<double> times(n, 1.0);
        std::vector<Complex> values(static_cast<std::size_t>(n * len), Complex(1.0, 0.5));
        std::vector<double> f(n), plain(n);
        for (int lanes : {1, vexa::paths::widest()}) {
            dehoog_on(lanes, opts, times.data(), n, values.data(), plain.data());
            // About M^2 table entries for each time.
            check_checkpoints(
                [&](vexa::WorkMeter* meter) {
                    dehoog_on(lanes, opts, times.data(), n, values.data(), f.data(), meter);
                },
                static_cast<int>(n * 600 * 600 / quantum) - 1);
            CHECK(same_bits(f[0], plain[0]) && same_bits(f[n - 1], plain[n - 1]));
        }
    }
    {
        vexa::Talbot opts;
        opts.N = 3 * (1 << 17) + 1;
        const vexa::TalbotContour contour(opts.N);
        const double t = 1.5;
        std::vector<Complex> values(static_cast<std::size_t>(opts.N), Complex(0.25, -0.5));
        for (int lanes : {1, vexa::paths::widest()}) {
            double plain = 0.0, f = 0.0;
            talbot_on(lanes, opts, contour, &t, 1, values.data(), &plain);
            check_checkpoints(
                [&](vexa::WorkMeter* meter) {
                    talbot_on(lanes, opts, contour, &t, 1, values.data(), &f, nullptr, meter);
                },
                2);
            CHECK(same_bits(f, plain));
        }
        check_checkpoints([&](vexa::WorkMeter* meter) { vexa::TalbotContour(opts.N, meter); }, 2);
    }
    {
        vexa::Hyperbola opts;
        opts.WINDOW = 1.0 + 1e-9;
        std::vector<double> times(200);
        for (std::size_t i = 0; i < times.size(); ++i)
            times[i] = 1.0 + 0.01 * static_cast<double>(i);
        check_checkpoints(
            [&](vexa::WorkMeter* meter) { vexa::HyperbolaPlan(opts, times.data(), 200, meter); },
            2);
    }
}

}  // namespace

int main() {
    test_stehfest_weights();
    test_stehfest_kernels();
    test_talbot_table();
    test_talbot_anchor_table();
    test_talbot_computed_contour();
    test_complex_products();
    test_complex_quotients();
#ifdef VEXA_VECTOR_PATHS
    test_lane_quotients();
#endif
    test_complex_exp_and_sqrt();
    test_elementary_kernels();
    test_anchored_exp();
    test_talbot_paths_agree();
    test_dehoog_paths_agree();
    test_hyperbola_paths_agree();
    test_component_sums();
    test_component_weights();
    test_weighted_sums();
    test_dehoog_kernel();
    test_checkpoints();
    std::printf("%d checks, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
