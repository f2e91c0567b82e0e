#include "methods/x86/paths.hpp"

namespace vexa::paths::x86 {

// The 4-lane path also needs FMA, which every processor with AVX2 that we know
// of has; AVX-512F includes it.
int widest_lanes() {
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("fma"))
        return 8;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return 4;
    return 1;
}

}  // namespace vexa::paths::x86
