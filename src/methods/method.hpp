#pragma once

// What a method is, for the one driver and the one binding that serve every
// method: each method specialises Method<Record> beside itself (its name,
// docstrings and options for the binding; the type of its sample points, the
// order of its checks, the size of its batch and the steps of a call for the
// driver), and methods.hpp lists the methods once. Nothing here includes
// pybind11: a descriptor is plain C++ over the method's core functions.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "methods/common.hpp"

namespace vexa {

// An option: a field of the method's record that is either an int or a
// double, with the key Python sets it by and its docstring.
template <class Record>
struct Option {
    const char* key;
    int Record::* int_field;
    double Record::* double_field;
    const char* doc;
    // What the option takes, for the class's docstring.
    const char* range;
};

// The descriptor of the method whose option record is Record. Besides the
// members that PerTimeMethod supplies, each gives:
//   name, doc                       the class's name and docstring;
//   options                         its Options in field order;
//   Point                           double or std::complex<double>;
//   options_before_times            the order of an array call's checks;
//   sized_by_times                  whether the batch's size needs the times;
//   combines_components             whether it has a kernel for K components;
//   shares_windows                  whether one contour serves a window of
//                                   times (the binding then offers windows(),
//                                   from its window_ends);
//   Plan, Part, parts_size          what the steps share, and keep per time
//                                   for the error estimate;
//   batch_size, fill, combine,      the steps of a call.
//   combine_components, error
template <class Record>
struct Method;

// The methods, in the order the module registers them.
template <class... Records>
struct MethodList {};

// The fill and the combine of the methods whose batch holds the same number
// of points for every time run over blocks of times of about this many sample
// points, each block's points reported to the call's meter; the kernels
// report what they do within a block of huge times themselves.
inline constexpr int block_points = 1 << 20;

template <class Body>
void in_blocks(int n_times, int per_time, WorkMeter& meter, Body body) {
    const int block = std::max(1, block_points / std::max(per_time, 1));
    for (int begin = 0; begin < n_times; begin += block) {
        const int end = std::min(n_times, begin + block);
        body(begin, end);
        meter.spend(std::int64_t{end - begin} * per_time);
    }
}

// The common shape of the methods with a fixed number of points per time,
// laid out time-major: the batch rows and the steps go block by block, each
// through the method's fill_rows and combine_rows (Derived is the method's
// descriptor, which gives points_per_time, those two and parts_at).
template <class Record, class Derived>
struct PerTimeMethod {
    static constexpr bool sized_by_times = false;
    static constexpr bool combines_components = false;
    static constexpr bool shares_windows = false;
    template <class Plan>
    static int batch_size(const Record& opts, const double*, int n_times, std::optional<Plan>&,
                          WorkMeter&) {
        return batch_length(Derived::name, n_times,
                            n_times > 0 ? Derived::points_per_time(opts) : 0);
    }
    template <class Plan, class Point>
    static void fill(const Record& opts, const Plan& plan, const double* t, int n, Point* points,
                     WorkMeter& meter) {
        const int per = n > 0 ? Derived::points_per_time(opts) : 0;
        in_blocks(n, per, meter, [&](int begin, int end) {
            Derived::fill_rows(opts, plan, t + begin, end - begin,
                               points + std::ptrdiff_t{begin} * per, meter);
        });
    }
    template <class Plan, class Point, class Parts>
    static void combine(const Record& opts, const Plan& plan, const double* t, int n,
                        const Point* values, double* f, Parts* parts, WorkMeter& meter) {
        const int per = n > 0 ? Derived::points_per_time(opts) : 0;
        in_blocks(n, per, meter, [&](int begin, int end) {
            Derived::combine_rows(opts, plan, t + begin, end - begin,
                                  values + std::ptrdiff_t{begin} * per, f + begin,
                                  parts ? Derived::parts_at(opts, parts, begin) : nullptr, meter);
        });
    }
};

}  // namespace vexa
