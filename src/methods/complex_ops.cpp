#include "methods/complex_ops.hpp"

namespace vexa {

// For x past the overflow threshold of exp the factor e^x is split in two so
// that e^x cos y does not overflow while the product itself is finite.
Complex cexp_edge(double x, double y) {
    if (y == 0.0) return {std::exp(x), y};
    if (std::isfinite(x) && std::isfinite(y)) {
        const double c = std::cos(y), s = std::sin(y);
        if (x > 709.0) {
            const double half = std::exp(x * 0.5);
            return {(half * c) * half, (half * s) * half};
        }
        const double r = std::exp(x);
        return {r * c, r * s};
    }
    if (std::isinf(x)) {
        if (std::isfinite(y)) {
            const double c = std::cos(y), s = std::sin(y);
            return x > 0 ? Complex{INFINITY * c, INFINITY * s} : Complex{0.0 * c, 0.0 * s};
        }
        return x > 0 ? Complex{INFINITY, NAN} : Complex{0.0, 0.0};
    }
    return {NAN, NAN};
}

}  // namespace vexa
