// Replays the recorded cases from their exported inputs (tests/export_recorded.py):
// for each case, the points that the core forms must be those a call formed
// where the inputs were exported, and the core's results from the exported
// values of F must be the recorded ones, bit for bit (a NaN equals any NaN).
// It needs neither Python nor numpy, so a cross build runs it under an
// emulator: the portable code of another processor against the recording.
//
//     replay_recorded FILE

#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "methods/dehoog.hpp"
#include "methods/hyperbola.hpp"
#include "methods/stehfest.hpp"
#include "methods/talbot.hpp"

namespace {

using Complex = std::complex<double>;

struct Reader {
    std::FILE* file;
    bool ok = true;

    template <class T>
    T read() {
        T value{};
        ok = ok && std::fread(&value, sizeof value, 1, file) == 1;
        return value;
    }
    template <class T>
    std::vector<T> read_array(std::int64_t n) {
        std::vector<T> out(static_cast<std::size_t>(n));
        ok = ok && std::fread(out.data(), sizeof(T), out.size(), file) == out.size();
        return out;
    }
};

bool same_bits(double a, double b) {
    if (a != a || b != b) return a != a && b != b;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

template <class T>
int count_differences(const std::vector<T>& a, const std::vector<T>& b) {
    int differ = 0;
    const auto* x = reinterpret_cast<const double*>(a.data());
    const auto* y = reinterpret_cast<const double*>(b.data());
    const std::size_t n = a.size() * sizeof(T) / sizeof(double);
    for (std::size_t i = 0; i < n; ++i) differ += same_bits(x[i], y[i]) ? 0 : 1;
    return differ;
}

int to_int(double v) { return static_cast<int>(v); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: replay_recorded FILE\n");
        return 2;
    }
    Reader in{std::fopen(argv[1], "rb")};
    if (!in.file) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    const auto n_cases = in.read<std::int64_t>();
    long checks = 0, failed = 0;
    for (std::int64_t c = 0; c < n_cases && in.ok; ++c) {
        const auto method = in.read<std::int32_t>();
        double opt[4];
        for (double& o : opt) o = in.read<double>();
        const auto n = in.read<std::int64_t>();
        const std::vector<double> t = in.read_array<double>(n);
        const auto n_points = in.read<std::int64_t>();
        const int times = static_cast<int>(n);
        std::vector<double> f(static_cast<std::size_t>(n));
        int point_diffs = 0;
        if (method == 0) {
            const auto points = in.read_array<double>(n_points);
            const auto values = in.read_array<double>(n_points);
            vexa::Stehfest opts;
            opts.N = to_int(opt[0]);
            std::vector<double> mine(points.size());
            vexa::stehfest_fill(opts, t.data(), times, mine.data());
            point_diffs = count_differences(mine, points);
            vexa::stehfest_combine(opts, t.data(), times, values.data(), f.data());
        } else {
            const auto points = in.read_array<Complex>(n_points);
            const auto values = in.read_array<Complex>(n_points);
            std::vector<Complex> mine(points.size());
            if (method == 1) {
                vexa::Talbot opts;
                opts.N = to_int(opt[0]);
                opts.SHIFT = opt[1];
                const vexa::TalbotContour contour(opts.N);
                vexa::talbot_fill(opts, contour, t.data(), times, mine.data());
                vexa::talbot_combine(opts, contour, t.data(), times, values.data(), f.data());
            } else if (method == 3) {
                vexa::Hyperbola opts;
                opts.N = to_int(opt[0]);
                opts.WINDOW = opt[1];
                opts.SHIFT = opt[2];
                const vexa::HyperbolaPlan plan(opts, t.data(), times);
                mine.resize(plan.windows().size() * static_cast<std::size_t>(opts.N));
                vexa::hyperbola_fill(opts, plan, mine.data());
                vexa::hyperbola_combine(opts, plan, t.data(), times, values.data(), f.data());
            } else {
                vexa::DeHoog opts;
                opts.M = to_int(opt[0]);
                opts.T_FACTOR = opt[1];
                opts.TOL = opt[2];
                opts.SHIFT = opt[3];
                vexa::dehoog_fill(opts, t.data(), times, mine.data());
                vexa::dehoog_combine(opts, t.data(), times, values.data(), f.data());
            }
            point_diffs = count_differences(mine, points);
        }
        const std::vector<double> recorded = in.read_array<double>(n);
        const int result_diffs = count_differences(f, recorded);
        checks += 2;
        if (point_diffs || result_diffs) {
            ++failed;
            std::printf("case %lld (method %d, %lld times): %d point and %d result bits differ\n",
                        static_cast<long long>(c), method, static_cast<long long>(n), point_diffs,
                        result_diffs);
        }
    }
    if (!in.ok) {
        std::fprintf(stderr, "%s: truncated or unreadable\n", argv[1]);
        return 2;
    }
    std::printf("recorded cases: %lld replayed, %ld checks, %ld failed\n",
                static_cast<long long>(n_cases), checks, failed);
    return failed == 0 ? 0 : 1;
}
