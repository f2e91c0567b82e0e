#pragma once

// The methods of the module, listed once: the binding registers a class for
// each, in this order (the order is part of the module's surface), and the
// driver's calls are made for each from this list.

#include "methods/dehoog.hpp"
#include "methods/hyperbola.hpp"
#include "methods/method.hpp"
#include "methods/stehfest.hpp"
#include "methods/talbot.hpp"

namespace vexa {

using Methods = MethodList<Stehfest, Talbot, DeHoog, Hyperbola>;

}  // namespace vexa
