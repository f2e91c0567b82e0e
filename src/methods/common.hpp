#pragma once

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace vexa {

// Largest count that the batch and time counts may hold (they are 32-bit ints).
inline constexpr std::int64_t max_count = INT_MAX;

// ln 2 and pi as the doubles nearest to them.
inline constexpr double ln2 = 0.6931471805599453;
inline constexpr double pi = 3.141592653589793;

// Keyword values arrive as doubles; integer options take them truncated toward
// zero, saturated at the ends of the int range, with NaN mapping to 0.
inline int truncate_to_int(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return static_cast<int>(v);
}

// A time is refused exactly when t <= 0: -0.0 is refused, NaN passes.
inline void check_time(const char* method, double t) {
    if (t <= 0) throw std::domain_error(std::string(method) + ": t must be positive");
}

// Every time in index order. Blocks are first tested without a branch per
// time, which the compiler can vectorise; a block that holds a refused time is
// then checked one by one, so the message is the same.
inline void check_times(const char* method, const double* t, int n_times) {
    constexpr int block = 256;
    int i = 0;
    for (; i + block <= n_times; i += block) {
        bool refused = false;
        for (int j = 0; j < block; ++j) refused |= t[i + j] <= 0;
        if (refused) break;
    }
    for (; i < n_times; ++i) check_time(method, t[i]);
}

// Batch length of n_times times with points_per_time points each, refused
// with a message naming the size when it does not fit the 32-bit count.
inline int batch_length(const char* method, int n_times, int points_per_time) {
    const std::int64_t len = std::int64_t{n_times} * points_per_time;
    if (len > max_count)
        throw std::length_error(std::string(method) + ": a batch of " + std::to_string(len) +
                                " sample points exceeds the limit of " + std::to_string(max_count));
    return static_cast<int>(len);
}

// The option records derive from this. pybind11 allocates a record's storage
// with the class's operator new and hands it to the properties and calls of an
// object made by __new__ alone, whose __init__ never constructed it: storage
// that starts out holding the defaults makes such an object read as a default
// one instead of as uninitialised memory. (A constructor that runs later
// initialises the record as usual.)
template <class Record>
struct DefaultedStorage {
    static void* operator new(std::size_t size) {
        // Nothing destroys the record that storage holds before a constructor
        // overwrites it, so a record must own nothing.
        static_assert(std::is_trivially_destructible_v<Record>,
                      "an option record must be trivially destructible");
        void* storage = ::operator new(size);
        ::new (storage) Record();
        return storage;
    }
    static void operator delete(void* storage) { ::operator delete(storage); }
};

// A function that a long native step calls now and then, so that the caller
// can stop it by throwing (the binding looks for Ctrl-C there).
using Checkpoint = void (*)();

// The work of one call, counted so that its checkpoint runs at a fixed amount
// of work wherever that work is done: between blocks of times, within the
// nodes of one huge time, in a plan or a table. A unit is one term of a sum,
// one entry of a table or one sample point, some nanoseconds each, so that
// checks come a few milliseconds apart however the work splits into times
// and nodes. Loops report to it at least every `span` units; null where
// nobody needs the checks.
class WorkMeter {
public:
    static constexpr std::int64_t quantum = std::int64_t{1} << 17;
    static constexpr int span = 1 << 14;

    explicit WorkMeter(Checkpoint checkpoint) : checkpoint_(checkpoint) {}

    void spend(std::int64_t units) {
        done_ += units;
        if (done_ >= quantum) {
            done_ = 0;
            checkpoint_();
        }
    }

private:
    Checkpoint checkpoint_;
    std::int64_t done_ = 0;
};

inline void spend(WorkMeter* meter, std::int64_t units) {
    if (meter) meter->spend(units);
}

// The end of the span of indices that starts at k0, in [0, n).
inline int span_end(int k0, int n) { return n - k0 > WorkMeter::span ? k0 + WorkMeter::span : n; }

// Runs body(k0, k1) over [0, n) in spans of at most WorkMeter::span, reporting
// each span's work (units_per_index per index) to the meter: a loop over the
// nodes of one time that may be huge keeps its order and its operations, with
// a look for Ctrl-C between spans.
template <class Body>
void in_spans(int n, std::int64_t units_per_index, WorkMeter* meter, Body body) {
    if (!meter) {
        body(0, n);
        return;
    }
    for (int k0 = 0; k0 < n; k0 += WorkMeter::span) {
        const int k1 = span_end(k0, n);
        body(k0, k1);
        meter->spend(units_per_index * (k1 - k0));
    }
}

}  // namespace vexa
