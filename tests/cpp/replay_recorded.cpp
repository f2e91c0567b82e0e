// Replays the recorded cases from their exported inputs (tests/export_recorded.py):
// for each case, the points that the core forms must be those a call formed
// where the inputs were exported, and the core's results from the exported
// values of F must be the recorded ones, bit for bit (a NaN equals any NaN).
// It needs neither Python nor numpy, so a cross build runs it under an
// emulator: the portable code of another processor against the recording.
//
//     replay_recorded FILE

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "methods/methods.hpp"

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

void no_checkpoint() {}

// One case of the method whose record is Record: its options (in field
// order, as exported), its points formed again and compared with the
// exported ones, and f from the exported values, through the method's own
// steps. Returns the points' differing doubles.
template <class Record>
int replay_case(const double* options, const std::vector<double>& t, Reader& in,
                std::int64_t n_points, std::vector<double>& f) {
    using Described = vexa::Method<Record>;
    using Point = typename Described::Point;
    Record opts;
    const double* option = options;
    for (const auto& o : Described::options) {
        if (o.int_field)
            opts.*o.int_field = to_int(*option++);
        else
            opts.*o.double_field = *option++;
    }
    const auto points = in.read_array<Point>(n_points);
    const auto values = in.read_array<Point>(n_points);
    const int times = static_cast<int>(t.size());
    vexa::WorkMeter meter(&no_checkpoint);
    std::optional<typename Described::Plan> plan;
    const int len = Described::batch_size(opts, t.data(), times, plan, meter);
    if (!plan) plan.emplace(opts, t.data(), times, &meter);
    std::vector<Point> mine(static_cast<std::size_t>(len));
    Described::fill(opts, *plan, t.data(), times, mine.data(), meter);
    using Part = typename Described::Part;
    Described::combine(opts, *plan, t.data(), times, values.data(), f.data(),
                       static_cast<Part*>(nullptr), meter);
    return count_differences(mine, points);
}

// The case of method number `method`, the methods numbered in the order of
// the list (the order the module registers them, and the export numbers
// them); -1 for a number that is none.
template <class... Records>
int replay(int method, vexa::MethodList<Records...>, const double* options,
           const std::vector<double>& t, Reader& in, std::int64_t n_points,
           std::vector<double>& f) {
    int index = 0, diffs = -1;
    ((diffs = index++ == method ? replay_case<Records>(options, t, in, n_points, f) : diffs), ...);
    return diffs;
}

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
        std::vector<double> f(static_cast<std::size_t>(n));
        const int point_diffs = replay(method, vexa::Methods{}, opt, t, in, n_points, f);
        if (point_diffs < 0) {
            std::fprintf(stderr, "%s: case %lld names method %d, which is none\n", argv[1],
                         static_cast<long long>(c), method);
            return 2;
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
