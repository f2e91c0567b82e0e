#include "eval/batch_eval.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__GLIBC__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace py = pybind11;

namespace vexa {

namespace {

// numpy's NPY_ARRAY_ALIGNED flag, a constant of its documented C API.
constexpr int npy_array_aligned = 0x0100;

// pybind11's conversion clears numpy's error when it fails, and a failure to
// allocate would then read as an object numpy cannot convert. Where numpy has
// to copy (an array, a list or a tuple), the conversion is tried once more
// through numpy to tell the two apart: a MemoryError stays a MemoryError.
template <class T>
void raise_if_out_of_memory(py::handle obj) {
    if (!py::isinstance<py::array>(obj) && !py::isinstance<py::list>(obj) &&
        !py::isinstance<py::tuple>(obj))
        return;
    try {
        py::module_::import("numpy").attr("asarray")(obj, py::dtype::of<T>());
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_MemoryError)) throw;
    }
}

// Calls into Fs under way on this thread: an inversion inside Fs is nested.
thread_local int calls_in_fs = 0;

// Whether this thread's stack is nearly used up. CPython counts the depth of
// calls, not bytes: a thread with a small stack (threading.stack_size) runs
// out of it long before a recursion through Fs reaches the count, each level
// of which holds the frames of an inversion, so a nested call looks at the
// stack itself. Where the platform does not tell a thread's stack, false.
bool stack_nearly_used_up() {
#if defined(__GLIBC__) || defined(__APPLE__)
    char here = 0;
    const auto position = reinterpret_cast<std::uintptr_t>(&here);
#if defined(__GLIBC__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
    void* low = nullptr;
    std::size_t size = 0;
    const int got = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (got != 0) return false;
    const auto bottom = reinterpret_cast<std::uintptr_t>(low);
#else
    const std::size_t size = pthread_get_stacksize_np(pthread_self());
    const auto top = reinterpret_cast<std::uintptr_t>(pthread_get_stackaddr_np(pthread_self()));
    const auto bottom = top - size;
#endif
    // Room for Fs's own work below a nested call: a quarter of the stack, at
    // most 256 KiB.
    const std::size_t margin = std::min<std::size_t>(size / 4, std::size_t{256} << 10);
    return position < bottom + margin;
#else
    return false;
#endif
}

}  // namespace

double value_roundoff(py::handle values) {
    constexpr double double_roundoff = 0x1p-53;
    if (!py::isinstance<py::array>(values)) return double_roundoff;
    const py::dtype dtype = py::reinterpret_borrow<py::array>(values).dtype();
    const char kind = dtype.kind();
    if (kind != 'f' && kind != 'c') return double_roundoff;
    const py::ssize_t part_bytes = kind == 'c' ? dtype.itemsize() / 2 : dtype.itemsize();
    if (part_bytes <= 2) return 0x1p-11;  // half precision
    if (part_bytes <= 4) return 0x1p-24;  // single precision
    return double_roundoff;
}

template <class T>
ReadableArray<T> readable_array(py::handle obj) {
    auto array = ReadableArray<T>::ensure(obj);
    if (!array) raise_if_out_of_memory<T>(obj);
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

namespace {

std::string shape_text(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < array.ndim(); ++d)
        text += (d ? ", " : "") + std::to_string(array.shape(d));
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// The reading of an answer of numbers: n values, one per point, whatever the
// shape; else rows of the component shape, one per point; else refused,
// saying what came and what was expected.
ValueShape shape_of(const py::array& array, int n) {
    ValueShape shape;
    if (array.size() == n) return shape;
    if (array.ndim() >= 2 && array.shape(0) == n) {
        shape.shape.assign(array.shape() + 1, array.shape() + array.ndim());
        return shape;
    }
    if (array.ndim() <= 1)
        throw py::value_error("Fs returned an array of length " + std::to_string(array.size()) +
                              "; expected " + std::to_string(n));
    throw py::value_error("Fs returned an array of shape " + shape_text(array) + "; expected " +
                          std::to_string(n) + " values, one per sample point, or an array of " +
                          "shape (" + std::to_string(n) + ", ...) with a row per sample point");
}

}  // namespace

template <class T>
ReadableArray<T> answer_array(py::handle result, int n, ValueShape& shape) {
    // numpy reads None as one value (NaN or an object), which would be told
    // apart from a short answer only by its length: name it.
    if (result.is_none())
        throw py::type_error("Fs returned None; expected a numpy array of the values at the " +
                             std::to_string(n) + " sample points (a missing return?)");
    // An array of numbers is read before it is converted: one of the wrong
    // shape is refused without a copy, however large.
    if (py::isinstance<py::array>(result)) {
        const auto array = py::reinterpret_borrow<py::array>(result);
        const char kind = array.dtype().kind();
        const bool numbers =
            kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f' || kind == 'c';
        if (numbers) shape_of(array, n);
    }
    auto answer = readable_array<T>(result);
    if (!answer)
        throw py::type_error("Fs must return a numpy array with the same dtype as its input; got " +
                             py::str(py::type::handle_of(result)).cast<std::string>());
    shape = shape_of(answer, n);
    return answer;
}

template ReadableArray<double> answer_array<double>(py::handle, int, ValueShape&);
template ReadableArray<std::complex<double>> answer_array<std::complex<double>>(py::handle, int,
                                                                                ValueShape&);

template <class T>
ValueShape answer_shape(py::handle answer, int n) {
    ValueShape shape;
    if (py::isinstance<py::array>(answer)) {
        const auto array = py::reinterpret_borrow<py::array>(answer);
        const char kind = array.dtype().kind();
        if (kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f' || kind == 'c')
            return shape_of(array, n);
    }
    answer_array<T>(answer, n, shape);
    return shape;
}

template ValueShape answer_shape<double>(py::handle, int);
template ValueShape answer_shape<std::complex<double>>(py::handle, int);

template <class T>
py::array_t<T> SampleBatch<T>::take_points() {
    auto points = py::reinterpret_steal<py::array_t<T>>(argument_.release());
    points_ = nullptr;
    return points;
}

template <class T>
const T* SampleBatch<T>::evaluate(const py::function& Fs) {
    // The call into Fs counts against the interpreter's recursion limit, as
    // a call from C into Python code does in CPython itself, and a nested
    // one looks at the stack too: an Fs that inverts again inside, without
    // end, meets a RecursionError rather than the end of the thread's stack.
    // (No guard object: a thread that the interpreter ends inside Fs unwinds
    // without a thread state, and must not touch it.)
    if (calls_in_fs > 0 && stack_nearly_used_up()) {
        PyErr_SetString(PyExc_RecursionError,
                        "maximum recursion depth exceeded while calling Fs (the thread's stack "
                        "is nearly used up)");
        throw py::error_already_set();
    }
    if (Py_EnterRecursiveCall(" while calling Fs") != 0) throw py::error_already_set();
    ++calls_in_fs;
    py::object result;
    try {
        result = Fs(argument_);
    } catch (const std::exception&) {
        --calls_in_fs;
        Py_LeaveRecursiveCall();
        throw;
    }
    --calls_in_fs;
    Py_LeaveRecursiveCall();
    value_roundoff_ = vexa::value_roundoff(result);
    auto answer = answer_array<T>(result, n_, value_shape_);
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
