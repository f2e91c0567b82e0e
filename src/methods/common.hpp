#pragma once

#include <emmintrin.h>

#include <climits>
#include <cmath>
#include <cstdint>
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

// Blocks of times are first tested two at a time with no branch (SSE2, which
// every x86-64 processor has: compilers do not vectorise this test on their
// own); the block that holds a refused time, if any, is then checked one by
// one, so the message is the same. An ordered compare is false for NaN, so a
// NaN passes here too.
inline void check_times(const char* method, const double* t, int n_times) {
    constexpr int block = 256;
    const __m128d zero = _mm_setzero_pd();
    int i = 0;
    for (; i + block <= n_times; i += block) {
        __m128d refused = _mm_setzero_pd();
        for (int j = 0; j < block; j += 2)
            refused = _mm_or_pd(refused, _mm_cmple_pd(_mm_loadu_pd(t + i + j), zero));
        if (_mm_movemask_pd(refused) != 0) break;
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

}  // namespace vexa
