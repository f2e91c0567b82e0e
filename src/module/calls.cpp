// The native functions behind each class's two __call__ overloads. Each reads
// as the same steps: snapshot the options, validate, fill the whole batch,
// call Fs once, combine. The snapshot makes a running call immune to option
// changes that Fs (or another thread while Fs runs) makes on the same object.

#include <complex>
#include <string>

#include "eval/batch_eval.hpp"
#include "methods/parallel.hpp"
#include "module/bindings.hpp"

namespace py = pybind11;

namespace vexa {

TimeFrame open_time_frame(const char* method, const TimesArg& t) {
    auto times = py::reinterpret_borrow<ReadableTimes>(t.array);
    if (times.ndim() == 0) throw py::index_error("invalid axis: 0 (ndim = 0)");
    const py::ssize_t n = times.shape(0);
    if (n > max_count)
        throw std::length_error(std::string(method) + ": " + std::to_string(n) +
                                " times exceed the limit of " + std::to_string(max_count));
    // A later axis of length 0, as in shape (3, 0), leaves fewer values than
    // the first axis promises: there is nothing to read for those times.
    if (times.size() < n)
        throw std::invalid_argument(std::string(method) + ": t has " + std::to_string(n) +
                                    " rows but holds only " + std::to_string(times.size()) +
                                    " values");
    TimeArray out = new_vector<double>(n);
    double* f = out.mutable_data();
    const double* t_data = times.data();
    return TimeFrame{std::move(times), std::move(out), t_data, f, static_cast<int>(n)};
}

double stehfest_scalar(const Stehfest& options, py::function Fs, double t) {
    const Stehfest opts = options;
    check_time("Stehfest", t);
    validate(opts);
    SampleBatch<double> batch(opts.N);
    stehfest_fill(opts, &t, 1, batch.points());
    const double* values = batch.evaluate(Fs);
    double f = 0.0;
    stehfest_combine(opts, &t, 1, values, &f);
    return f;
}

TimeArray stehfest_array(const Stehfest& options, py::function Fs, const TimesArg& t) {
    const Stehfest opts = options;
    TimeFrame frame = open_time_frame("Stehfest", t);
    validate(opts);
    const int len = batch_length("Stehfest", frame.n, opts.N);
    check_times("Stehfest", frame.t, frame.n);
    SampleBatch<double> batch(len);
    double* points = batch.points();
    split_times(frame.n, std::int64_t{len} * stehfest_point_work, [&](int begin, int end) {
        stehfest_fill(opts, frame.t + begin, end - begin, points + std::ptrdiff_t{begin} * opts.N);
    });
    const double* values = batch.evaluate(Fs);
    split_times(frame.n, std::int64_t{len} * stehfest_point_work, [&](int begin, int end) {
        stehfest_combine(opts, frame.t + begin, end - begin,
                         values + std::ptrdiff_t{begin} * opts.N, frame.f + begin);
    });
    return frame.out;
}

double talbot_scalar(const Talbot& options, py::function Fs, double t) {
    const Talbot opts = options;
    check_time("Talbot", t);
    validate(opts);
    // The batch first: for a huge N it is the allocation that fails, cleanly.
    SampleBatch<std::complex<double>> batch(opts.N);
    const TalbotContour contour(opts.N);
    talbot_fill(opts, contour, &t, 1, batch.points());
    const std::complex<double>* values = batch.evaluate(Fs);
    double f = 0.0;
    talbot_combine(opts, contour, &t, 1, values, &f);
    return f;
}

TimeArray talbot_array(const Talbot& options, py::function Fs, const TimesArg& t) {
    const Talbot opts = options;
    TimeFrame frame = open_time_frame("Talbot", t);
    validate(opts);
    const int len = batch_length("Talbot", frame.n, opts.N);
    check_times("Talbot", frame.t, frame.n);
    SampleBatch<std::complex<double>> batch(len);
    // With no times nothing reads the contour, so none is formed.
    const TalbotContour contour(frame.n > 0 ? opts.N : 0);
    std::complex<double>* points = batch.points();
    split_times(frame.n, std::int64_t{len} * talbot_fill_point_work, [&](int begin, int end) {
        talbot_fill(opts, contour, frame.t + begin, end - begin,
                    points + std::ptrdiff_t{begin} * opts.N);
    });
    const std::complex<double>* values = batch.evaluate(Fs);
    split_times(frame.n, std::int64_t{len} * talbot_combine_point_work, [&](int begin, int end) {
        talbot_combine(opts, contour, frame.t + begin, end - begin,
                       values + std::ptrdiff_t{begin} * opts.N, frame.f + begin);
    });
    return frame.out;
}

double dehoog_scalar(const DeHoog& options, py::function Fs, double t) {
    const DeHoog opts = options;
    check_time("DeHoog", t);
    validate(opts);
    // A valid order bounds the batch (at most 92,681 points).
    SampleBatch<std::complex<double>> batch(2 * opts.M + 1);
    dehoog_fill(opts, &t, 1, batch.points());
    const std::complex<double>* values = batch.evaluate(Fs);
    double f = 0.0;
    dehoog_combine(opts, &t, 1, values, &f);
    return f;
}

TimeArray dehoog_array(const DeHoog& options, py::function Fs, const TimesArg& t) {
    const DeHoog opts = options;
    TimeFrame frame = open_time_frame("DeHoog", t);
    check_times("DeHoog", frame.t, frame.n);
    // The order is not needed, and not checked, when there are no times.
    int len = 0;
    if (frame.n > 0) {
        validate(opts);
        len = batch_length("DeHoog", frame.n, 2 * opts.M + 1);
    }
    SampleBatch<std::complex<double>> batch(len);
    // (With no times nothing is split, and the unchecked order is never used.)
    const int per_time = frame.n > 0 ? 2 * opts.M + 1 : 0;
    std::complex<double>* points = batch.points();
    split_times(frame.n, std::int64_t{len} * dehoog_fill_point_work, [&](int begin, int end) {
        dehoog_fill(opts, frame.t + begin, end - begin, points + std::ptrdiff_t{begin} * per_time);
    });
    const std::complex<double>* values = batch.evaluate(Fs);
    split_times(frame.n, std::int64_t{len} * dehoog_combine_point_work, [&](int begin, int end) {
        dehoog_combine(opts, frame.t + begin, end - begin,
                       values + std::ptrdiff_t{begin} * per_time, frame.f + begin);
    });
    return frame.out;
}

}  // namespace vexa
