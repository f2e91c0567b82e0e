#pragma once

// The vector paths: several times of one call combined at once, one time per
// lane, with the very operations of the portable code, so that every path
// gives the same bits. They exist where the build enables them (x86-64, the
// CMake option VEXA_SIMD) and run where the processor has the instruction set,
// chosen at run time; their code is all under x86/. Everything else, and every
// other platform, takes the portable code alone.

#include <complex>

#include "methods/common.hpp"

namespace vexa {

struct Talbot;
struct TalbotParts;
class TalbotContour;
struct DeHoog;
struct DeHoogParts;
struct HyperbolaParts;

#ifdef VEXA_VECTOR_PATHS

// Lanes of the widest path that this processor runs: 8 (AVX-512F and DQ), 4
// (AVX2 and FMA), or 0 (none: the portable code).
int widest_lanes();

// Every time of a Talbot call on the path of that many lanes (4 or 8, which
// the processor must run): groups of times in lanes, the times left over in
// scalar code compiled for the same instruction set.
void talbot_combine_lanes(int lanes, const Talbot& opts, const TalbotContour& contour,
                          const double* t, int n_times, const std::complex<double>* values,
                          double* f, TalbotParts* parts, WorkMeter* meter);

// The leading whole groups of `lanes` times of a de Hoog call; returns how many
// times it combined (the caller takes the rest), reporting its work to the
// meter, if given. parts, if given, receives each time's DeHoogParts.
int dehoog_combine_lanes(int lanes, const DeHoog& opts, double gamma_numerator, const double* t,
                         int n_times, const std::complex<double>* values, double* f,
                         WorkMeter* meter, DeHoogParts* parts);

// The sums of node_sums.hpp for m times on the path of that many lanes (4 or
// 8): groups of times in lanes, the rest in scalar code compiled for the same
// instruction set.
void node_sums_lanes(int lanes, const std::complex<double>* s,
                          const std::complex<double>* ds, const std::complex<double>* F, int N,
                          const double* t, int m, double* sum_im, HyperbolaParts* parts,
                          WorkMeter* meter);

#else

inline int widest_lanes() { return 0; }

// Never called: no path has lanes in this build.
inline void talbot_combine_lanes(int, const Talbot&, const TalbotContour&, const double*, int,
                                 const std::complex<double>*, double*, TalbotParts*,
                                 WorkMeter*) {}
inline int dehoog_combine_lanes(int, const DeHoog&, double, const double*, int,
                                const std::complex<double>*, double*, WorkMeter*,
                                DeHoogParts*) {
    return 0;
}
inline void node_sums_lanes(int, const std::complex<double>*, const std::complex<double>*,
                                 const std::complex<double>*, int, const double*, int, double*,
                                 HyperbolaParts*, WorkMeter*) {}

#endif

}  // namespace vexa
