#include "methods/component_sums.hpp"

#include "methods/paths.hpp"

namespace vexa {

void component_sums(const ComponentTerms& terms) {
    paths::run_widest<component_detail::ComponentSums>(terms);
}

}  // namespace vexa
