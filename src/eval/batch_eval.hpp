#pragma once

// The only code that calls the transform callable. A batch of sample points is
// handed to Fs as one new one-dimensional numpy array (float64 or complex128),
// Fs is called exactly once, and its answer is converted with forced casting
// to a C-contiguous array of the same dtype whose element count must match.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <complex>

namespace vexa {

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

    // Calls Fs once on the batch. The n values stay valid while this object lives.
    const T* evaluate(const pybind11::function& Fs);

private:
    pybind11::object argument_;
    pybind11::object answer_;
    T* points_;
    int n_;
};

extern template class SampleBatch<double>;
extern template class SampleBatch<std::complex<double>>;

}  // namespace vexa
