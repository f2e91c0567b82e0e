#include "eval/batch_eval.hpp"

#include <cstddef>
#include <string>

namespace py = pybind11;

namespace vexa {

template <class T>
SampleBatch<T>::SampleBatch(int n) : n_(n) {
    // numpy's constructor called directly: py::array_t's own would first build
    // heap vectors of shape and strides, which for the few points of a scalar
    // call cost as much as the array itself.
    auto& api = py::detail::npy_api::get();
    Py_intptr_t shape[1] = {n};
    auto argument = py::reinterpret_steal<py::object>(api.PyArray_NewFromDescr_(
        api.PyArray_Type_, py::dtype::of<T>().release().ptr(), 1, shape, nullptr, nullptr, 0,
        nullptr));
    if (!argument) throw py::error_already_set();
    points_ = reinterpret_cast<T*>(py::detail::array_proxy(argument.ptr())->data);
    argument_ = std::move(argument);
}

template <class T>
const T* SampleBatch<T>::evaluate(const py::function& Fs) {
    py::object result = Fs(argument_);
    // Fs may keep or return its argument; we no longer need our reference.
    argument_ = py::object();
    using Answer = py::array_t<T, py::array::c_style | py::array::forcecast>;
    // An answer that already is a C-contiguous array of the dtype is used as
    // it stands, which is what the conversion would give, without its cost.
    Answer answer = Answer::check_(result) ? py::reinterpret_borrow<Answer>(result)
                                           : Answer::ensure(result);
    if (!answer)
        throw py::type_error("Fs must return a numpy array with the same dtype as its input; got " +
                             py::str(py::type::handle_of(result)).cast<std::string>());
    const py::ssize_t count = answer.size();
    if (count != n_)
        throw py::value_error("Fs returned an array of length " + std::to_string(count) +
                              "; expected " + std::to_string(n_));
    const T* values = answer.data();
    answer_ = std::move(answer);
    return values;
}

template class SampleBatch<double>;
template class SampleBatch<std::complex<double>>;

}  // namespace vexa
