// Import entry of _vexa. PYBIND11_MODULE with no module options produces the
// version-gated PyInit__vexa with multi-phase initialisation and pybind11's
// per-interpreter module cache, so a re-import yields the same module object.

#include <complex>
#include <cstddef>

#include "module/bindings.hpp"

PYBIND11_MODULE(_vexa, m) {
    m.doc() = "vexa - Numerical Inverse Laplace Transform (C++ accelerated)";
    // Registration order is part of the module's surface.
    vexa::register_signatures(m);
    vexa::register_methods(m);
    m.attr("pi") = vexa::pi;
    // The rule by which a call reads the answer of Fs, for the package's own
    // evaluations (not a name of the module's surface).
    m.def(
        "_answer_shape",
        [](const pybind11::handle answer, int n, bool real) {
            const vexa::ValueShape shape =
                real ? vexa::answer_shape<double>(answer, n)
                     : vexa::answer_shape<std::complex<double>>(answer, n);
            pybind11::tuple dims(shape.shape.size());
            for (std::size_t d = 0; d < shape.shape.size(); ++d) dims[d] = shape.shape[d];
            return dims;
        },
        pybind11::arg("answer"), pybind11::arg("n"), pybind11::arg("real"), vexa::answer_shape_doc);
    // What copy and pickle call to make a method object again (a subclass's
    // own state included): not a name of the module's surface.
    m.def("_rebuild", &vexa::rebuild_method, pybind11::arg("cls"), pybind11::arg("state"),
          pybind11::arg("dict"), pybind11::arg("slots"),
          "A method object of class cls again: its options from state, then a subclass's "
          "dictionary and slots.");
    // The shapes of poles' principal parts at a call's points, for the
    // package's audit of the poles of F.
    m.def("_pole_shapes", &vexa::pole_shapes_array, pybind11::arg("points"),
          pybind11::arg("centres"), pybind11::arg("orders"), pybind11::arg("real"),
          vexa::pole_shapes_doc);
}
