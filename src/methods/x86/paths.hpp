#pragma once

// The vector paths' entries: a kernel instantiated on a lane type inside a
// function compiled for that type's instruction set, and the run-time check
// of which of them the processor runs. Used by methods/paths.hpp alone.

#include "methods/x86/lanes.hpp"

namespace vexa::paths::x86 {

// Lanes of the widest path that this processor runs: 8 (AVX-512F and DQ), 4
// (AVX2 and FMA), or 1 (none: the portable code).
int widest_lanes();

template <class Kernel, class... Args>
VEXA_AVX512 void run_avx512(Args&... args) {
    Kernel::template run<lanes::Vec<8>>(args...);
}

template <class Kernel, class... Args>
VEXA_AVX2 void run_avx2(Args&... args) {
    Kernel::template run<lanes::Vec<4>>(args...);
}

}  // namespace vexa::paths::x86
