// Times the core kernels on warm buffers, free of Python: what each step of a
// call costs per sample point (or per time) once memory is out of the picture.
//
//   cmake -S . -B build/bench -DVEXA_BUILD_BENCHMARKS=ON ... && build/bench/kernel_bench

#include <chrono>
#include <complex>
#include <cstdio>
#include <functional>
#include <vector>

#include "methods/dehoog.hpp"
#include "methods/dehoog_steps.hpp"
#include "methods/paths.hpp"
#include "methods/stehfest.hpp"
#include "methods/talbot.hpp"
#include "methods/talbot_terms.hpp"

namespace {

double best_seconds(const std::function<void()>& run, int repeat = 7) {
    double best = 1e300;
    for (int r = 0; r < repeat; ++r) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (took.count() < best) best = took.count();
    }
    return best;
}

std::vector<double> times(int n) {
    std::vector<double> t(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) t[static_cast<std::size_t>(i)] = 0.5 + 19.5 * i / n;
    return t;
}

const char* path_name(int lanes) {
    return lanes == 8 ? "avx512" : lanes == 4 ? "avx2" : "portable";
}

// Lanes of the paths this build and processor run, widest first, down to 1.
std::vector<int> usable_paths() {
    std::vector<int> out;
    for (int lanes : {8, 4, 1})
        if (lanes <= vexa::paths::widest()) out.push_back(lanes);
    return out;
}

void talbot_on(int lanes, const vexa::Talbot& opts, const vexa::TalbotContour& contour,
               const double* t, int n, const std::complex<double>* values, double* f) {
    vexa::paths::run<vexa::talbot_detail::Combine>(lanes, opts, contour, t, n, values, f, nullptr,
                                                   nullptr);
}

void dehoog_on(int lanes, const vexa::DeHoog& opts, const double* t, int n,
               const std::complex<double>* values, double* f) {
    vexa::dehoog_detail::combine_on(lanes, opts, t, n, values, f, nullptr, nullptr);
}

void bench_stehfest(int n) {
    const vexa::Stehfest opts;
    const auto t = times(n);
    const std::size_t len = static_cast<std::size_t>(n) * static_cast<std::size_t>(opts.N);
    std::vector<double> points(len), values(len), f(static_cast<std::size_t>(n));
    const double fill =
        best_seconds([&] { vexa::stehfest_fill(opts, t.data(), n, points.data()); });
    for (std::size_t i = 0; i < len; ++i) values[i] = 1.0 / (points[i] + 1.0);
    std::printf("Stehfest N=%d, %d times: fill %.2f ns/point\n", opts.N, n,
                fill / double(len) * 1e9);
    const double combine =
        best_seconds([&] { vexa::stehfest_combine(opts, t.data(), n, values.data(), f.data()); });
    std::printf("  combine %.2f ns/point\n", combine / double(len) * 1e9);
}

void bench_talbot(int n) {
    const vexa::Talbot opts;
    const auto t = times(n);
    const std::size_t len = static_cast<std::size_t>(n) * static_cast<std::size_t>(opts.N);
    std::vector<std::complex<double>> points(len), values(len);
    std::vector<double> f(static_cast<std::size_t>(n));
    const vexa::TalbotContour contour(opts.N);
    const double fill =
        best_seconds([&] { vexa::talbot_fill(opts, contour, t.data(), n, points.data()); });
    for (std::size_t i = 0; i < len; ++i) values[i] = 1.0 / (points[i] + 1.0);
    std::printf("Talbot N=%d, %d times: fill %.2f ns/point\n", opts.N, n, fill / double(len) * 1e9);
    for (int lanes : usable_paths()) {
        const double combine = best_seconds(
            [&] { talbot_on(lanes, opts, contour, t.data(), n, values.data(), f.data()); });
        std::printf("  combine (%s) %.2f ns/point\n", path_name(lanes),
                    combine / double(len) * 1e9);
    }
}

void bench_dehoog(int n) {
    const vexa::DeHoog opts;
    const auto t = times(n);
    const int per_time = 2 * opts.M + 1;
    const std::size_t len = static_cast<std::size_t>(n) * static_cast<std::size_t>(per_time);
    std::vector<std::complex<double>> points(len), values(len);
    std::vector<double> f(static_cast<std::size_t>(n));
    const double fill = best_seconds([&] { vexa::dehoog_fill(opts, t.data(), n, points.data()); });
    for (std::size_t i = 0; i < len; ++i) values[i] = 1.0 / (points[i] + 1.0);
    std::printf("DeHoog M=%d, %d times: fill %.2f ns/point\n", opts.M, n, fill / double(len) * 1e9);
    for (int lanes : usable_paths()) {
        const double combine =
            best_seconds([&] { dehoog_on(lanes, opts, t.data(), n, values.data(), f.data()); });
        // One time at a time, as a scalar call runs it.
        const int singles = 1000;
        const double single = best_seconds([&] {
            for (int i = 0; i < singles; ++i)
                dehoog_on(lanes, opts, t.data() + i, 1,
                          values.data() +
                              static_cast<std::size_t>(i) * static_cast<std::size_t>(per_time),
                          f.data() + i);
        });
        std::printf("  combine (%s) %.3f us/time, one time alone %.3f us\n", path_name(lanes),
                    combine / n * 1e6, single / singles * 1e6);
    }
}

}  // namespace

int main() {
    bench_stehfest(1000000);
    bench_stehfest(10000);
    bench_talbot(100000);
    bench_talbot(1000);
    bench_dehoog(10000);
}
