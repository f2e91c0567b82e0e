#pragma once

// The only code that calls the transform callable. A batch of sample points is
// handed to Fs as one new one-dimensional numpy array (float64 or complex128),
// Fs is called exactly once, and its answer is converted with forced casting
// to a C-contiguous array of the same dtype whose element count must match.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <complex>
#include <cstdint>
#include <vector>

namespace vexa {

template <class T>
using ReadableArray = pybind11::array_t<T, pybind11::array::c_style | pybind11::array::forcecast>;

// obj as a C-contiguous, aligned array of T, by numpy's conversion with forced
// casting (which copies only what it must); null, with no error set, where
// numpy cannot convert it. An array that numpy leaves at an unaligned address
// (a view into a byte buffer) is copied, since it is read through T pointers.
// numpy's conversion failing to allocate raises MemoryError.
template <class T>
ReadableArray<T> readable_array(pybind11::handle obj);

// The relative rounding that values carry in the type they came in: 2^-24
// for a float32 or complex64 array, 2^-11 for float16, else double's 2^-53.
double value_roundoff(pybind11::handle values);

// What an answer gives each of the n sample points: one value (an answer of
// exactly n elements, whatever its shape: (n,), (n, 1) and (1, n) alike), or
// an array of component shape K (an answer of shape (n,) + K with any other
// number of elements), stored row by row: point p's values are the count
// elements from p * count.
struct ValueShape {
    std::vector<pybind11::ssize_t> shape;  // K; empty with one value per point

    bool components() const { return !shape.empty(); }
    // The product of K (0 for an empty axis).
    std::int64_t count() const {
        std::int64_t product = 1;
        for (const pybind11::ssize_t k : shape) product *= k;
        return product;
    }
};

// The answer of Fs (or values a caller computed at the points), as a
// C-contiguous array of T: numpy's conversion with forced casting, refused
// with TypeError where it cannot convert, ValueError where it holds neither n
// values nor a row for each of the n points (before any conversion, for an
// array of numbers). shape receives what the answer gives each point.
template <class T>
ReadableArray<T> answer_array(pybind11::handle answer, int n, ValueShape& shape);

// What an answer of Fs gives each of n sample points of type T, refused as
// answer_array refuses it, without converting an array of numbers: the one
// rule for code that evaluates F itself (an executor's chunks, several
// groups of points in one call) and hands the values on.
template <class T>
ValueShape answer_shape(pybind11::handle answer, int n);

// One evaluation whose sample points are written straight into the array that
// Fs receives, and whose values are read in place from Fs's converted answer:
// the array is fresh, owned by numpy, and holds exactly the batch, so what Fs
// sees is the same as with a copy. The points are not needed after the call,
// so Fs may overwrite its argument freely.
template <class T>
class SampleBatch {
public:
    // n must be in [0, INT_MAX].
    explicit SampleBatch(int n);

    T* points() { return points_; }

    // The points as an array of their own, for a caller that evaluates them
    // itself; the batch no longer holds them.
    pybind11::array_t<T> take_points();

    // Calls Fs once on the batch. The n values stay valid while this object
    // lives; so does the batch (see below).
    const T* evaluate(const pybind11::function& Fs);

    // The relative rounding of Fs's answer, in the type it came in.
    double value_roundoff() const { return value_roundoff_; }

    // What the answer gives each point.
    const ValueShape& value_shape() const { return value_shape_; }

    // Lets go of the batch's Python references without releasing them, for a
    // thread that the interpreter ends while it waits for the lock (see
    // calls.cpp): they cannot be released without the lock.
    void abandon();

private:
    // Released in the reverse order of their making (members are destroyed
    // last to first): Fs's answer, then the batch it was computed from. The
    // batch is kept to the end of the call, although it is no longer read,
    // so that its block is the last one freed: an allocator that gives
    // memory back to the system from the top of its heap then keeps the
    // batch's pages, and the next call's batch of the same size reuses them
    // instead of faulting fresh ones in. The peak is unchanged: while Fs
    // runs, the batch and the answer are both alive anyway.
    pybind11::object argument_;
    pybind11::object answer_;
    T* points_;
    int n_;
    double value_roundoff_ = 0x1p-53;
    ValueShape value_shape_;
};

extern template ReadableArray<double> readable_array<double>(pybind11::handle);
extern template ReadableArray<double> answer_array<double>(pybind11::handle, int, ValueShape&);
extern template ReadableArray<std::complex<double>> answer_array<std::complex<double>>(
    pybind11::handle, int, ValueShape&);
extern template ValueShape answer_shape<double>(pybind11::handle, int);
extern template ValueShape answer_shape<std::complex<double>>(pybind11::handle, int);
extern template class SampleBatch<double>;
extern template class SampleBatch<std::complex<double>>;

}  // namespace vexa
