#include "methods/estimates.hpp"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexa {

namespace {

// Eighth octaves: floor(8 log2 t), for a finite positive t, from the binary
// exponent and the mantissa's place among the steps 2^(k/8) (no logarithm).
int bucket_of(double t) {
    static constexpr double steps[7] = {1.0905077326652577, 1.189207115002721,  1.2968395546510096,
                                        1.4142135623730951, 1.5422108254079407, 1.681792830507429,
                                        1.8340080864093424};
    // The exponent and the mantissa in [1, 2) straight from the bits of a
    // normal number; a subnormal one goes through the library.
    std::uint64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    const int field = static_cast<int>((bits >> 52) & 0x7ff);
    int exponent = field - 1023;
    double mantissa;
    if (field != 0) {
        bits = (bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL;
        std::memcpy(&mantissa, &bits, sizeof mantissa);
    } else {
        exponent = std::ilogb(t);
        mantissa = std::scalbn(t, -exponent);
    }
    int k = 0;
    while (k < 7 && mantissa >= steps[k]) ++k;
    return 8 * exponent + k;
}

constexpr double sqrt2 = 1.4142135623730951;

bool has_bucket(double t) { return std::isfinite(t) && t > 0; }

}  // namespace

Partners::Partners(const double* t, int n_times)
    : t_(t), bucket_(static_cast<std::size_t>(n_times), INT_MIN) {
    int lo = INT_MAX, hi = INT_MIN;
    for (int i = 0; i < n_times; ++i) {
        if (!has_bucket(t[i])) continue;
        const int b = bucket_of(t[i]);
        bucket_[static_cast<std::size_t>(i)] = b;
        lo = std::min(lo, b);
        hi = std::max(hi, b);
    }
    if (lo > hi) return;
    lowest_ = lo;
    smallest_.assign(static_cast<std::size_t>(hi - lo + 1), -1);
    largest_.assign(smallest_.size(), -1);
    for (int i = 0; i < n_times; ++i) {
        if (bucket(i) == INT_MIN) continue;
        int& s = smallest_[slot(i)];
        int& l = largest_[slot(i)];
        if (s < 0 || t[i] < t[s]) s = i;
        if (l < 0 || t[i] > t[l]) l = i;
    }
}

int Partners::of(int i) const {
    if (bucket(i) == INT_MIN) return -1;
    const int b = bucket(i) - lowest_;
    for (int below = 2; below <= 4; ++below) {
        const int at = b - below;
        if (at < 0) break;
        const int j = smallest_[static_cast<std::size_t>(at)];
        // Further down, only a partner within a factor sqrt(2).
        if (j >= 0 && (below == 2 || t_[i] < sqrt2 * t_[j])) return j;
    }
    return -1;
}

}  // namespace vexa
