// The native functions behind each class's calls (__call__, with_error,
// points, combine, windows): one driver for every method, in the same steps:
// snapshot the options, validate, fill the whole batch, call Fs once,
// combine. Each method supplies its hooks in its descriptor (Method<Record>,
// beside the method), and the list of methods (methods.hpp) makes the
// classes and their calls.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <cstdint>
#include <exception>

#include "eval/batch_eval.hpp"
#include "methods/complex_ops.hpp"
#include "methods/pole_shapes.hpp"
#include "module/bindings.hpp"

namespace py = pybind11;

namespace vexa {

namespace {

void check_signals();

// Raises what a signal handler raised (KeyboardInterrupt for Ctrl-C), so that
// a long native step ends promptly; it only looks at a flag unless a signal
// has come.
void check_signals() {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// Up to this many components, the audit's calls take them one by one through
// the one-component kernels (the many-component ones pay for their tiles).
constexpr std::int64_t few_components = 8;

// Points per block of components that go through the one-component steps.
constexpr std::int64_t column_points = std::int64_t{1} << 20;

// Where a call's results go. With one value per point: f and err (null when
// no estimate is wanted) point at one double each (a scalar call) or into
// float64 arrays of the times. With values of component shape K: arrays of
// shape lead + K, lead being () for a scalar call and (times,) for an array
// call, made once the values have come.
struct Results {
    double* f = nullptr;
    double* err = nullptr;
    std::vector<py::ssize_t> lead;
    // Held as plain objects, null until made: a default array_t would be an
    // empty numpy array, made (and released) on every call.
    py::object many_f, many_err;

    bool has_components() const { return static_cast<bool>(many_f); }
    double* components_f() { return data(many_f); }
    double* components_err() { return err ? data(many_err) : nullptr; }

    void make_components(const ValueShape& shape) {
        std::vector<py::ssize_t> dims = lead;
        dims.insert(dims.end(), shape.shape.begin(), shape.shape.end());
        many_f = py::array_t<double>(dims);
        if (err) many_err = py::array_t<double>(dims);
    }

    static double* data(const py::object& array) {
        return static_cast<double*>(py::reinterpret_borrow<py::array>(array).mutable_data());
    }

    // Lets go of the arrays without releasing them (see guarded).
    void abandon() {
        many_f.release();
        many_err.release();
    }
};

// An inversion, from the options and times to f (and its error estimate), in
// the steps every method shares: check, fill the batch, evaluate it once,
// combine. The halves of a call (points, combine) run the same steps with the
// evaluation left to the caller. The Python references it holds (the batch,
// and the output arrays) are let go of without being released if the thread
// is ended while it waits for the interpreter lock inside Fs: at interpreter
// exit, CPython ends daemon threads that way, unwinding their stacks with no
// thread state, and a release then would run Python code without the lock.
template <class Record>
class Inversion {
public:
    using Hooks = Method<Record>;
    using Point = typename Hooks::Point;
    using Part = typename Hooks::Part;

    // A snapshot of the options, so that Fs (or another thread while Fs
    // runs) cannot change them under a running call. A scalar call's
    // inversion, of its one time:
    Inversion(const Record& opts, double t) : opts_(opts), times_{t}, n_(1) {}

    // An array call's inversion, of n times that check_array reads from t.
    Inversion(const Record& opts, int n) : opts_(opts), n_(n) {}

    // The checks of a scalar call: its time, then the options.
    void check_scalar() {
        check_time(Method<Record>::name, times_[0]);
        validate(opts_);
        len_ = Hooks::batch_size(opts_, times_.data(), n_, plan_, meter_);
    }

    // The checks of an array call, in the method's order, with the times
    // read from t (of n_ times, its shape checked) between them. The batch's
    // length is refused when it does not fit the 32-bit count before the
    // times are copied, where the options are checked first: a huge t is
    // refused without a copy. The times are read once, here, before Fs is
    // called: an Fs that writes into the caller's array cannot change what
    // the call computes after its checks.
    void check_array(const TimeArray& t) {
        const char* name = Method<Record>::name;
        if (Hooks::options_before_times) {
            validate(opts_);
            if (!Hooks::sized_by_times) len_ = Hooks::batch_size(opts_, nullptr, n_, plan_, meter_);
        }
        const auto array = readable_array<double>(t);  // a MemoryError propagates
        if (!array) throw py::type_error(std::string(name) + ": t is not an array of numbers");
        times_.assign(array.data(), array.data() + n_);
        check_times(name, times_.data(), n_);
        if (!Hooks::options_before_times && n_ > 0) validate(opts_);
        if (!Hooks::options_before_times || Hooks::sized_by_times)
            len_ = Hooks::batch_size(opts_, times_.data(), n_, plan_, meter_);
    }

    const double* times() const { return times_.data(); }
    int size() const { return n_; }

    // Fills the batch that Fs receives.
    void fill() {
        // The batch first: for a huge order it is the allocation that fails, cleanly.
        batch_.emplace(len_);
        if (!plan_) plan_.emplace(opts_, times_.data(), n_, &meter_);
        Hooks::fill(opts_, *plan_, times_.data(), n_, batch_->points(), meter_);
    }

    // The points alone, as a fresh array.
    py::array_t<Point> points() {
        fill();
        return batch_->take_points();
    }

    // The batch's length.
    int length() const { return len_; }

    // f[i K + c] (and err) for values that hold K per point, each component
    // as alone.
    // (A few components go column by column through the one-component
    // kernels, which give the same bits as the many-component ones.)
    void combine_each(const Point* values, std::int64_t K, double value_roundoff, double* f,
                      double* err) {
        if (K == 1) return combine(values, value_roundoff, f, err);
        if (K > few_components) return combine_components(values, K, value_roundoff, f, err);
        std::vector<Point> column(static_cast<std::size_t>(len_));
        std::vector<double> fc(static_cast<std::size_t>(n_)), ec(err ? fc.size() : 0);
        for (std::int64_t c = 0; c < K; ++c) {
            for (std::int64_t p = 0; p < len_; ++p)
                column[static_cast<std::size_t>(p)] = values[p * K + c];
            combine(column.data(), value_roundoff, fc.data(), err ? ec.data() : nullptr);
            for (int i = 0; i < n_; ++i) {
                f[std::int64_t{i} * K + c] = fc[static_cast<std::size_t>(i)];
                if (err) err[std::int64_t{i} * K + c] = ec[static_cast<std::size_t>(i)];
            }
        }
    }

    // f (and err, if given) from the batch's values, which carry
    // value_roundoff of relative rounding each (that of the type they came in).
    void combine(const Point* values, double value_roundoff, double* f, double* err) {
        if (!plan_) plan_.emplace(opts_, times_.data(), n_, &meter_);
        std::vector<Part> parts(err ? Hooks::parts_size(opts_, n_) : 0);
        Hooks::combine(opts_, *plan_, times_.data(), n_, values, f, err ? parts.data() : nullptr,
                       meter_);
        if (err)
            Hooks::error(opts_, *plan_, times_.data(), n_, values, f, parts.data(), err,
                         value_roundoff, meter_);
    }

    void run(const py::function& Fs, Results& out) {
        fill();
        const Point* values = batch_->evaluate(Fs);
        combine_into(values, batch_->value_shape(), batch_->value_roundoff(), out);
    }

    // f (and err) from values that the caller computed at the points.
    void run_on(py::handle values, Results& out) {
        const double roundoff = value_roundoff(values);
        ValueShape shape;
        const auto answer = answer_array<Point>(values, len_, shape);
        combine_into(answer.data(), shape, roundoff, out);
    }

    void abandon() {
        if (batch_) batch_->abandon();
    }

private:
    // The results of values of the given shape: into the call's doubles for
    // one value per point, else into arrays of shape (times,) + K made now.
    void combine_into(const Point* values, const ValueShape& shape, double value_roundoff,
                      Results& out) {
        if (!shape.components()) return combine(values, value_roundoff, out.f, out.err);
        out.make_components(shape);
        combine_components(values, shape.count(), value_roundoff, out.components_f(),
                           out.components_err());
    }

    // f[i K + c] (and err) for every time i and component c of values that
    // hold K per point. Each component's results are those of its values
    // alone, bit for bit: a method's kernel for all the components at once
    // runs the same operations per component as its kernel for one, and
    // where a method has none (or for the estimates, which look across the
    // times of one component) the components go through the one-component
    // steps, a block of them at a time.
    void combine_components(const Point* values, std::int64_t K, double value_roundoff, double* f,
                            double* err) {
        if (K == 0 || n_ == 0) return;
        if (!plan_) plan_.emplace(opts_, times_.data(), n_, &meter_);
        if constexpr (Hooks::combines_components) {
            if (!err) {
                Hooks::combine_components(opts_, *plan_, times_.data(), n_, values, K, f, meter_);
                return;
            }
        }
        // The block: as many components' columns of values as make about
        // column_points points (at least one), copied out of the rows with
        // one pass over the values per block.
        const std::int64_t len = len_;
        const std::int64_t block = std::min<std::int64_t>(
            K, std::max<std::int64_t>(1, column_points / std::max<std::int64_t>(len, 1)));
        std::vector<Point> columns(static_cast<std::size_t>(block * len));
        std::vector<double> fc(static_cast<std::size_t>(n_)), ec(err ? fc.size() : 0);
        for (std::int64_t c0 = 0; c0 < K; c0 += block) {
            const std::int64_t kb = std::min(block, K - c0);
            for (std::int64_t p = 0; p < len; ++p) {
                const Point* row = values + p * K + c0;
                for (std::int64_t j = 0; j < kb; ++j)
                    columns[static_cast<std::size_t>(j * len + p)] = row[j];
            }
            meter_.spend(len * kb);
            for (std::int64_t j = 0; j < kb; ++j) {
                combine(columns.data() + j * len, value_roundoff, fc.data(),
                        err ? ec.data() : nullptr);
                for (int i = 0; i < n_; ++i) {
                    f[std::int64_t{i} * K + c0 + j] = fc[static_cast<std::size_t>(i)];
                    if (err) err[std::int64_t{i} * K + c0 + j] = ec[static_cast<std::size_t>(i)];
                }
            }
        }
    }

    const Record opts_;
    std::vector<double> times_;
    const int n_;
    // Counts the native work of the call, and looks for Ctrl-C at a fixed
    // amount of it.
    WorkMeter meter_{&check_signals};
    int len_ = 0;
    std::optional<typename Hooks::Plan> plan_;
    std::optional<SampleBatch<Point>> batch_;
};

// Runs step(); if the thread is ended inside it, lets go of what the call
// holds (abandon) before the unwinding goes on. (Only GNU's C++ library
// unwinds an ended thread's stack; elsewhere nothing is unwound and there is
// nothing to do.) Every exception of the call derives from std::exception and
// unwinds as usual; the forced unwinding of an ended thread is no C++ object
// at all, which catch (...) takes without binding a reference to it (a
// handler for abi::__forced_unwind& binds one to a null address).
template <class Step, class Abandon>
void guarded(Step step, Abandon abandon) {
#if defined(__GLIBCXX__)
    try {
        step();
    } catch (const std::exception&) {
        throw;
    } catch (...) {
        abandon();
        throw;
    }
#else
    (void)abandon;
    step();
#endif
}

// The time-array frame: n = the length of t's first axis, read from t as it
// came (a view with any strides) before anything is copied, so that a huge t
// is refused, not converted first. check_array copies the times.
template <class Record>
int count_times(const TimeArray& t) {
    const char* name = Method<Record>::name;
    if (t.ndim() == 0) throw py::index_error("invalid axis: 0 (ndim = 0)");
    const py::ssize_t n = t.shape(0);
    if (n > max_count)
        throw std::length_error(std::string(name) + ": " + std::to_string(n) +
                                " times exceed the limit of " + std::to_string(max_count));
    // Only the first axis is read: a t with more dimensions is right only
    // when it holds one value per row (a column such as (n, 1)); any other
    // shape would silently invert the wrong times.
    if (t.ndim() > 1 && t.size() != n) {
        std::string shape;
        for (py::ssize_t d = 0; d < t.ndim(); ++d)
            shape += (d ? ", " : "") + std::to_string(t.shape(d));
        throw std::invalid_argument(std::string(name) + ": t of shape (" + shape + ") holds " +
                                    std::to_string(t.size()) + " values but only its first axis (" +
                                    std::to_string(n) + ") would be read; pass a 1-D array");
    }
    return static_cast<int>(n);
}

// The scalar and array forms of one step: Step(inversion, results), the
// results pointing at one double each, or into float64 arrays of length n,
// until values with components come.
template <class Record, class Step>
ScalarResult scalar_step(const Record& opts, double t, double* err, Step step) {
    Inversion<Record> inversion(opts, t);
    inversion.check_scalar();
    double f = 0.0;
    Results out;
    out.f = &f;
    out.err = err;
    guarded([&] { step(inversion, out); },
            [&] {
                inversion.abandon();
                out.abandon();
            });
    if (out.has_components()) return {f, std::move(out.many_f), std::move(out.many_err)};
    return {f, py::object(), py::object()};
}

template <class Record, class Step>
TimeArray array_step(const Record& opts, const TimeArray& t, TimeArray* err, Step step) {
    Inversion<Record> inversion(opts, count_times<Record>(t));
    inversion.check_array(t);
    // The results after the checks: a refused call allocates nothing of t's size.
    const int n = inversion.size();
    TimeArray out(n);
    if (err) *err = TimeArray(n);
    Results results;
    results.f = out.mutable_data();
    results.err = err ? err->mutable_data() : nullptr;
    results.lead = {n};
    guarded([&] { step(inversion, results); },
            [&] {
                inversion.abandon();
                results.abandon();
                out.release();
                if (err) err->release();
            });
    if (!results.has_components()) return out;
    if (err) *err = py::reinterpret_steal<TimeArray>(results.many_err.release());
    return py::reinterpret_steal<TimeArray>(results.many_f.release());
}

// The steps of a whole call (Fs evaluates the batch) and of the second half
// of one (the caller's values).
template <class Record>
auto calling(const py::function& Fs) {
    return [&Fs](Inversion<Record>& inv, Results& out) { inv.run(Fs, out); };
}

template <class Record>
auto on_values(const py::object& values) {
    return [&values](Inversion<Record>& inv, Results& out) { inv.run_on(values, out); };
}

}  // namespace

template <class Record>
ScalarResult invert_scalar(const Record& opts, const py::function& Fs, ScalarTime t) {
    return scalar_step(opts, t.value, nullptr, calling<Record>(Fs));
}

template <class Record>
TimeArray invert_array(const Record& opts, const py::function& Fs, const TimeArray& t) {
    return array_step(opts, t, nullptr, calling<Record>(Fs));
}

template <class Record>
py::tuple with_error_scalar(const Record& opts, const py::function& Fs, ScalarTime t) {
    double err = 0.0;
    ScalarResult f = scalar_step(opts, t.value, &err, calling<Record>(Fs));
    if (f.many) return py::make_tuple(std::move(f.many), std::move(f.many_err));
    return py::make_tuple(f.value, err);
}

template <class Record>
py::tuple with_error_array(const Record& opts, const py::function& Fs, const TimeArray& t) {
    TimeArray err;
    TimeArray f = array_step(opts, t, &err, calling<Record>(Fs));
    return py::make_tuple(std::move(f), std::move(err));
}

template <class Record>
py::array points_scalar(const Record& opts, ScalarTime t) {
    Inversion<Record> inversion(opts, t.value);
    inversion.check_scalar();
    return inversion.points();
}

template <class Record>
py::array points_array(const Record& opts, const TimeArray& t) {
    Inversion<Record> inversion(opts, count_times<Record>(t));
    inversion.check_array(t);
    return inversion.points();
}

template <class Record>
ScalarResult combine_scalar(const Record& opts, ScalarTime t, const py::object& values) {
    return scalar_step(opts, t.value, nullptr, on_values<Record>(values));
}

template <class Record>
TimeArray combine_array(const Record& opts, const TimeArray& t, const py::object& values) {
    return array_step(opts, t, nullptr, on_values<Record>(values));
}

// The windows alone: the checks of an array call, then the cover of the
// times, without the contours a call forms for them.
template <class Record>
py::array_t<std::int64_t> windows_array(const Record& opts, const TimeArray& t) {
    const char* name = Method<Record>::name;
    const int n = count_times<Record>(t);
    validate(opts);
    const auto array = readable_array<double>(t);
    if (!array) throw py::type_error(std::string(name) + ": t is not an array of numbers");
    check_times(name, array.data(), n);
    const auto ends = Method<Record>::window_ends(opts, array.data(), n);
    py::array_t<std::int64_t> out({static_cast<py::ssize_t>(ends.size()), py::ssize_t{2}});
    auto rows = out.mutable_unchecked<2>();
    for (std::size_t w = 0; w < ends.size(); ++w) {
        rows(static_cast<py::ssize_t>(w), 0) = ends[w].first;
        rows(static_cast<py::ssize_t>(w), 1) = ends[w].second;
    }
    return out;
}

namespace {

// Pole terms handed from Python: centres, orders and real flags, checked.
struct PoleTerms {
    py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast> centres;
    py::array_t<int, py::array::c_style | py::array::forcecast> orders;
    py::array_t<bool, py::array::c_style | py::array::forcecast> real;
    int count = 0;
    std::int64_t shapes = 0;

    PoleTerms(const py::handle& c, const py::handle& k, const py::handle& r)
        : centres(decltype(centres)::ensure(c)),
          orders(decltype(orders)::ensure(k)),
          real(decltype(real)::ensure(r)) {
        if (!centres || !orders || !real)
            throw py::type_error("pole terms: arrays of numbers expected");
        const py::ssize_t n = centres.size();
        if (orders.size() != n || real.size() != n)
            throw py::value_error("pole terms: centres, orders and real differ in length");
        for (py::ssize_t p = 0; p < n; ++p)
            if (orders.data()[p] < 1) throw py::value_error("pole terms: orders must be >= 1");
        count = static_cast<int>(n);
        shapes = pole_shape_count(orders.data(), real.data(), count);
    }

    void at(const std::complex<double>* points, std::int64_t n, std::complex<double>* out) const {
        pole_shapes(points, n, centres.data(), orders.data(), real.data(), count, out);
    }
};

}  // namespace

// The points of a call at the times of inversion, as the caller holds them
// (the audit has the call's own), checked to be as many as the call's.
template <class Record>
ReadableArray<std::complex<double>> call_points(const Inversion<Record>& inversion,
                                                const py::handle& points) {
    auto array = readable_array<std::complex<double>>(points);
    if (!array || array.size() != inversion.length())
        throw py::value_error("points: the points of the call at t expected");
    return array;
}

// The rule's combine of each shape of pole terms at the call's points (those
// of points(t), given): f[i, b] for every time i and shape b, as one call of
// combine would give it for values equal to that shape. The shapes go one
// column at a time through one buffer.
template <class Record>
py::array_t<double> pole_combine_array(const Record& opts, const TimeArray& t,
                                       const py::handle& points, const py::handle& centres,
                                       const py::handle& orders, const py::handle& real) {
    Inversion<Record> inversion(opts, count_times<Record>(t));
    inversion.check_array(t);
    const PoleTerms terms(centres, orders, real);
    const auto s = call_points(inversion, points);
    const std::int64_t len = inversion.length(), B = terms.shapes;
    const int n = inversion.size();
    py::array_t<double> out({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(B)});
    if (B == 0 || n == 0) return out;
    std::vector<std::complex<double>> column(static_cast<std::size_t>(len));
    std::vector<double> f(static_cast<std::size_t>(n));
    double* into = out.mutable_data();
    for (std::int64_t b = 0; b < B; ++b) {
        pole_shape_column(s.data(), len, terms.centres.data(), terms.orders.data(),
                          terms.real.data(), terms.count, b, column.data());
        inversion.combine_each(column.data(), 1, 0x1p-53, f.data(), nullptr);
        for (int i = 0; i < n; ++i) into[std::int64_t{i} * B + b] = f[static_cast<std::size_t>(i)];
    }
    return out;
}

// The rule on values with pole terms' parts taken out: for values (points,
// K) at the call's points (given) and real coefficients (shapes, K) of the
// terms' shapes, the values v - P + c/s with P = sum_b coefficients[b]
// shape_b and, per component, c = lift max |P| (1 where P is zero); returns
// f and err of those values (times, K), c, and the absolute value of the
// rule's combine of the rounding probe of v (pole_shapes.hpp).
template <class Record>
py::tuple reduced_array(const Record& opts, const TimeArray& t, const py::handle& points,
                        const py::object& values, const py::handle& centres,
                        const py::handle& orders, const py::handle& real,
                        const py::handle& coefficients, double lift, double unit) {
    using Complex = std::complex<double>;
    Inversion<Record> inversion(opts, count_times<Record>(t));
    inversion.check_array(t);
    const PoleTerms terms(centres, orders, real);
    const auto s = call_points(inversion, points);
    const std::int64_t len = inversion.length(), B = terms.shapes;
    ValueShape shape;
    const auto answer = answer_array<Complex>(values, static_cast<int>(len), shape);
    const std::int64_t K = shape.components() ? shape.count() : 1;
    const auto coef =
        py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(coefficients);
    if (!coef || coef.size() != B * K)
        throw py::value_error("reduced: coefficients of shape (shapes, components) expected");
    const int n = inversion.size();
    py::array_t<double> f({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(K)});
    py::array_t<double> err({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(K)});
    py::array_t<double> probe({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(K)});
    py::array_t<double> steps(static_cast<py::ssize_t>(K));
    double* step = steps.mutable_data();
    for (std::int64_t c = 0; c < K; ++c) step[c] = 1.0;
    if (n == 0 || len == 0) return py::make_tuple(f, err, steps, probe);
    std::vector<Complex> work(static_cast<std::size_t>(len * K));
    reduce_by_poles(s.data(), len, terms.centres.data(), terms.orders.data(), terms.real.data(),
                    terms.count, coef.data(), answer.data(), K, lift, work.data(), step);
    inversion.combine_each(work.data(), K, 0x1p-53, f.mutable_data(), err.mutable_data());
    rounding_probe(answer.data(), len, K, unit, work.data());
    double* q = probe.mutable_data();
    inversion.combine_each(work.data(), K, 0x1p-53, q, nullptr);
    for (py::ssize_t i = 0; i < probe.size(); ++i) q[i] = std::fabs(q[i]);
    return py::make_tuple(f, err, steps, probe);
}

py::array_t<std::complex<double>> pole_shapes_array(const py::handle& points,
                                                    const py::handle& centres,
                                                    const py::handle& orders,
                                                    const py::handle& real) {
    using Complex = std::complex<double>;
    const auto s = py::array_t<Complex, py::array::c_style | py::array::forcecast>::ensure(points);
    const auto c = py::array_t<Complex, py::array::c_style | py::array::forcecast>::ensure(centres);
    const auto k = py::array_t<int, py::array::c_style | py::array::forcecast>::ensure(orders);
    const auto r = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(real);
    if (!s || !c || !k || !r) throw py::type_error("_pole_shapes: arrays of numbers expected");
    const py::ssize_t n_terms = c.size();
    if (k.size() != n_terms || r.size() != n_terms)
        throw py::value_error("_pole_shapes: centres, orders and real differ in length");
    for (py::ssize_t p = 0; p < n_terms; ++p)
        if (k.data()[p] < 1) throw py::value_error("_pole_shapes: orders must be >= 1");
    const int terms = static_cast<int>(n_terms);
    const std::int64_t shapes = pole_shape_count(k.data(), r.data(), terms);
    py::array_t<Complex> out(
        {static_cast<py::ssize_t>(s.size()), static_cast<py::ssize_t>(shapes)});
    pole_shapes(s.data(), s.size(), c.data(), k.data(), r.data(), terms, out.mutable_data());
    return out;
}

namespace {

template <class... Records>
void register_each(py::module_& m, MethodList<Records...>) {
    (register_method<Records>(m), ...);
}

}  // namespace

void register_methods(py::module_& m) { register_each(m, Methods{}); }

}  // namespace vexa
