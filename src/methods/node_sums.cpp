#include "methods/node_sums.hpp"

#include "methods/node_sums_kernel.hpp"
#include "methods/paths.hpp"

namespace vexa {

void node_sums(const Complex* s, const Complex* ds, const Complex* F, int N, const double* t, int m,
               double* sum_im, NodeSumParts* parts, WorkMeter* meter) {
    paths::run_widest<node_sums_detail::NodeSums>(s, ds, F, N, t, m, sum_im, parts, meter);
}

}  // namespace vexa
