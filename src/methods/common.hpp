#pragma once

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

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
                                " sample points exceeds the limit of " +
                                std::to_string(max_count));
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
        void* storage = ::operator new(size);
        ::new (storage) Record();
        return storage;
    }
    static void operator delete(void* storage) { ::operator delete(storage); }
};

// A long native step calls this every few milliseconds of work, so that the
// caller can stop it by throwing (the binding checks for Ctrl-C there). Null
// where nobody needs to.
using Checkpoint = void (*)();

}  // namespace vexa
