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
#include "methods/stehfest.hpp"
#include "methods/talbot.hpp"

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

void bench_stehfest(int n) {
    const vexa::Stehfest opts;
    const auto t = times(n);
    const std::size_t len = static_cast<std::size_t>(n) * static_cast<std::size_t>(opts.N);
    std::vector<double> points(len), values(len), f(static_cast<std::size_t>(n));
    const double fill = best_seconds([&] { vexa::stehfest_fill(opts, t.data(), n, points.data()); });
    for (std::size_t i = 0; i < len; ++i) values[i] = 1.0 / (points[i] + 1.0);
    const double combine =
        best_seconds([&] { vexa::stehfest_combine(opts, t.data(), n, values.data(), f.data()); });
    std::printf("Stehfest N=%d, %d times: fill %.2f ns/point, combine %.2f ns/point\n", opts.N, n,
                fill / double(len) * 1e9, combine / double(len) * 1e9);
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
    const double combine = best_seconds(
        [&] { vexa::talbot_combine(opts, contour, t.data(), n, values.data(), f.data()); });
    std::printf("Talbot N=%d, %d times: fill %.2f ns/point, combine %.2f ns/point\n", opts.N, n,
                fill / double(len) * 1e9, combine / double(len) * 1e9);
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
    const double combine =
        best_seconds([&] { vexa::dehoog_combine(opts, t.data(), n, values.data(), f.data()); });
    std::printf("DeHoog M=%d, %d times: fill %.2f ns/point, combine %.3f us/time\n", opts.M, n,
                fill / double(len) * 1e9, combine / n * 1e6);
}

}  // namespace

int main() {
    bench_stehfest(1000000);
    bench_talbot(100000);
    bench_dehoog(10000);
}
