#pragma once

// The one place where a core loop's path is chosen. A kernel is a struct
// with a member template run<V>(...) over the lane type V (lanes.hpp); run
// takes the call's times in groups of V::width and the rest one by one on
// Vec<1>. paths::run_widest instantiates it on the widest lane type that
// this build and processor run; with no vector paths in the build (the
// CMake option VEXA_SIMD, x86-64 only) that is Vec<1>, the portable code.

#include <utility>

#include "methods/lanes.hpp"

#ifdef VEXA_VECTOR_PATHS
#include "methods/x86/paths.hpp"
#endif

namespace vexa::paths {

// Lanes of the widest path that this build and processor run: 8, 4 or 1.
inline int widest() {
#ifdef VEXA_VECTOR_PATHS
    return x86::widest_lanes();
#else
    return 1;
#endif
}

// Kernel::run on the path of that many lanes: 1, or a width up to widest().
// (The tests and benchmarks compare the paths through it.)
template <class Kernel, class... Args>
void run(int width, Args&&... args) {
#ifdef VEXA_VECTOR_PATHS
    if (width == 8) return x86::run_avx512<Kernel>(args...);
    if (width == 4) return x86::run_avx2<Kernel>(args...);
#endif
    (void)width;
    Kernel::template run<lanes::Vec<1>>(std::forward<Args>(args)...);
}

template <class Kernel, class... Args>
void run_widest(Args&&... args) {
    run<Kernel>(widest(), std::forward<Args>(args)...);
}

}  // namespace vexa::paths
