#include "eval/batch_eval.hpp"

#include <cstddef>
#include <string>

namespace py = pybind11;

namespace vexa {

template <class T>
SampleBatch<T>::SampleBatch(int n) : n_(n) {
    py::array_t<T> argument(static_cast<py::ssize_t>(n));
    points_ = argument.mutable_data();
    argument_ = std::move(argument);
}

template <class T>
const T* SampleBatch<T>::evaluate(const py::function& Fs) {
    py::object result = Fs(argument_);
    // Fs may keep or return its argument; we no longer need our reference.
    argument_ = py::object();
    using Answer = py::array_t<T, py::array::c_style | py::array::forcecast>;
    Answer answer = Answer::ensure(result);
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
