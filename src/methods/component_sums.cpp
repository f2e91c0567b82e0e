#include "methods/component_sums.hpp"

#include "methods/paths.hpp"

namespace vexa {

void component_sums(const ComponentTerms& terms) {
    paths::run_widest<component_detail::ComponentSums>(terms);
}

void node_exps(const Complex* s, int N, const double* t, int B, Complex* e) {
    paths::run_widest<component_detail::NodeExps>(s, N, t, B, e);
}

}  // namespace vexa
