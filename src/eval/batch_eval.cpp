#include "eval/batch_eval.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace py = pybind11;

namespace vexa {

namespace {

// The array's memory is usually fresh from the kernel (the allocator hands
// blocks this size back on free), and a first write to each 4 KiB page traps
// into the kernel, which costs here about as much as filling the page.
// Populating the whole block in one call takes the same pages without a trap
// each. Large blocks are left alone: they get huge pages, which the threads
// that fill them fault in parallel.
void prefault(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t least = std::size_t{1} << 20, most = std::size_t{4} << 20;
    if (bytes < least || bytes >= most) return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    // Only a hint: a kernel without it (before 5.14) says EINVAL, and the
    // pages then come one fault at a time as before.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace

template <class T>
py::array_t<T, py::array::forcecast> new_vector(py::ssize_t n) {
    // (npy_api is pybind11's own binding of numpy's C API, unchanged since
    // pybind11 2; the build asks for pybind11 below 4.)
    auto& api = py::detail::npy_api::get();
    Py_intptr_t shape[1] = {n};
    auto array = py::reinterpret_steal<py::array_t<T, py::array::forcecast>>(
        api.PyArray_NewFromDescr_(api.PyArray_Type_, py::dtype::of<T>().release().ptr(), 1, shape,
                                  nullptr, nullptr, 0, nullptr));
    if (!array) throw py::error_already_set();
    return array;
}

template py::array_t<double, py::array::forcecast> new_vector<double>(py::ssize_t);

template <class T>
py::array_t<T, py::array::c_style | py::array::forcecast> readable_array(py::handle obj) {
    using Readable = py::array_t<T, py::array::c_style | py::array::forcecast>;
    using npy = py::detail::npy_api;
    // (No default-constructed Readable: pybind11 would make an empty array.)
    if (Readable::check_(obj) &&
        (py::detail::array_proxy(obj.ptr())->flags & npy::NPY_ARRAY_ALIGNED_))
        return py::reinterpret_borrow<Readable>(obj);
    constexpr int flags = npy::NPY_ARRAY_ENSUREARRAY_ | npy::NPY_ARRAY_C_CONTIGUOUS_ |
                          npy::NPY_ARRAY_ALIGNED_ | npy::NPY_ARRAY_FORCECAST_;
    return py::reinterpret_steal<Readable>(npy::get().PyArray_FromAny_(
        obj.ptr(), py::dtype::of<T>().release().ptr(), 0, 0, flags, nullptr));
}

template py::array_t<double, py::array::c_style | py::array::forcecast> readable_array<double>(
    py::handle);

template <class T>
SampleBatch<T>::SampleBatch(int n) : n_(n) {
    auto argument = new_vector<T>(n);
    points_ = reinterpret_cast<T*>(py::detail::array_proxy(argument.ptr())->data);
    argument_ = std::move(argument);
    prefault(points_, static_cast<std::size_t>(n) * sizeof(T));
}

template <class T>
const T* SampleBatch<T>::evaluate(const py::function& Fs) {
    // (One positional argument by vectorcall: pybind11's call operator would
    // first pack it into a tuple.)
    auto result = py::reinterpret_steal<py::object>(PyObject_CallOneArg(Fs.ptr(), argument_.ptr()));
    if (!result) throw py::error_already_set();
    // Fs may keep or return its argument; we no longer need our reference.
    argument_ = py::object();
    auto answer = readable_array<T>(result);
    if (!answer) {
        PyErr_Clear();  // numpy's own complaint gives way to ours
        throw py::type_error("Fs must return a numpy array with the same dtype as its input; got " +
                             py::str(py::type::handle_of(result)).cast<std::string>());
    }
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
