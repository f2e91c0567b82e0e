#include "eval/batch_eval.hpp"

#include <cstring>
#include <string>

namespace py = pybind11;

namespace vexa {

namespace {

// numpy's NPY_ARRAY_ALIGNED flag, a constant of its documented C API.
constexpr int npy_array_aligned = 0x0100;

}  // namespace

template <class T>
ReadableArray<T> readable_array(py::handle obj) {
    auto array = ReadableArray<T>::ensure(obj);
    if (!array || (array.flags() & npy_array_aligned) != 0) return array;
    ReadableArray<T> copy(array.size());
    std::memcpy(copy.mutable_data(), array.data(), static_cast<std::size_t>(array.nbytes()));
    return copy;
}

template ReadableArray<double> readable_array<double>(py::handle);

template <class T>
SampleBatch<T>::SampleBatch(int n) : n_(n) {
    py::array_t<T> argument(n);
    points_ = argument.mutable_data();
    argument_ = std::move(argument);
}

template <class T>
ReadableArray<T> answer_array(py::handle result, int n) {
    auto answer = readable_array<T>(result);
    if (!answer)
        throw py::type_error("Fs must return a numpy array with the same dtype as its input; got " +
                             py::str(py::type::handle_of(result)).cast<std::string>());
    const py::ssize_t count = answer.size();
    if (count != n)
        throw py::value_error("Fs returned an array of length " + std::to_string(count) +
                              "; expected " + std::to_string(n));
    return answer;
}

template ReadableArray<double> answer_array<double>(py::handle, int);
template ReadableArray<std::complex<double>> answer_array<std::complex<double>>(py::handle, int);

template <class T>
py::array_t<T> SampleBatch<T>::take_points() {
    auto points = py::reinterpret_steal<py::array_t<T>>(argument_.release());
    points_ = nullptr;
    return points;
}

template <class T>
const T* SampleBatch<T>::evaluate(const py::function& Fs) {
    py::object result = Fs(argument_);
    auto answer = answer_array<T>(result, n_);
    const T* values = answer.data();
    answer_ = std::move(answer);
    return values;
}

template <class T>
void SampleBatch<T>::abandon() {
    argument_.release();
    answer_.release();
}

template class SampleBatch<double>;
template class SampleBatch<std::complex<double>>;

}  // namespace vexa
