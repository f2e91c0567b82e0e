#pragma once

// The only code that calls the transform callable. A batch of sample points is
// handed to Fs as one new one-dimensional numpy array (float64 or complex128),
// Fs is called exactly once, and its answer is converted with forced casting
// to a C-contiguous array of the same dtype whose element count must match.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <complex>

namespace vexa {

// A new one-dimensional numpy array of n elements of T, uninitialised, from
// numpy's own constructor: py::array_t's would first build heap vectors of
// shape and strides, which for the few elements of a small call cost as much
// as the array itself.
template <class T>
pybind11::array_t<T, pybind11::array::forcecast> new_vector(pybind11::ssize_t n);

// obj as a C-contiguous, aligned array of T (read through T pointers, so a
// view at an odd byte offset into a buffer is copied), by numpy's conversion
// with forced casting; an array that already is all that is taken as it
// stands, without the conversion's cost. Null, with numpy's error set, when
// obj cannot be converted.
template <class T>
pybind11::array_t<T, pybind11::array::c_style | pybind11::array::forcecast> readable_array(
    pybind11::handle obj);

// One evaluation whose sample points are written straight into the array that
// Fs receives, and whose values are read in place from Fs's converted answer.
// This saves the two block copies of a separate point and value buffer: the
// array is fresh, owned by numpy, and holds exactly the batch, so what Fs sees
// is the same as with a copy. The points are not needed after the call, so Fs
// may overwrite its argument freely.
template <class T>
class SampleBatch {
public:
    // n must be in [0, INT_MAX].
    explicit SampleBatch(int n);

    T* points() { return points_; }

    // Calls Fs once on the batch. The n values stay valid while this object
    // lives. For a batch of 1 MiB or more, the arrays that numpy makes while
    // Fs runs take their memory from the module's handler (batch_eval.cpp).
    const T* evaluate(const pybind11::function& Fs);

private:
    pybind11::object argument_;
    pybind11::object answer_;
    T* points_;
    int n_;
};

extern template pybind11::array_t<double, pybind11::array::forcecast> new_vector<double>(
    pybind11::ssize_t);
extern template pybind11::array_t<double, pybind11::array::c_style | pybind11::array::forcecast>
    readable_array<double>(pybind11::handle);
extern template class SampleBatch<double>;
extern template class SampleBatch<std::complex<double>>;

}  // namespace vexa
