#pragma once

// Sums of a contour rule whose nodes are the same for several times: the
// window of times of a Hyperbola call, and the times that Talbot's error
// estimate checks on one partner's contour.

#include <complex>

#include "methods/common.hpp"

namespace vexa {

// What an estimate reads of one time's sum besides its value: the imaginary
// part of the sum over the nodes k = 1 mod 3 (the midpoint rule of step 3h),
// the sum of |Re| + |Im| of all terms, and that of the first and of the last
// term.
struct NodeSumParts {
    double third, magnitude, first, last;
};

// For the times t[0..m): sum_im[j] = Im sum_k exp(t_j s_k) F_k ds_k, the
// terms added in order of k (and parts, if given), on the widest path (every
// path gives the same bits, for a time alone and in any batch); the nodes
// go in spans reported to the meter, if given.
void node_sums(const std::complex<double>* s, const std::complex<double>* ds,
               const std::complex<double>* F, int N, const double* t, int m, double* sum_im,
               NodeSumParts* parts, WorkMeter* meter = nullptr);

}  // namespace vexa
