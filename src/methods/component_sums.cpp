#include "methods/component_sums.hpp"

#include "methods/paths.hpp"

namespace vexa {

void component_sums(const Complex* e, const Complex* ds, int N, const Complex* F, std::int64_t K,
                    double* sum_re, double* sum_im) {
    paths::run_widest<component_detail::ComponentSums>(e, ds, N, F, K, sum_re, sum_im);
}

}  // namespace vexa
