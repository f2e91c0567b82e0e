#pragma once

// The binding pattern shared by the method classes: two constructors, one
// property per option, two __call__ overloads, and the time-array frame that
// every array call runs around its method's work.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <string>

#include "eval/batch_eval.hpp"
#include "methods/common.hpp"
#include "methods/dehoog.hpp"
#include "methods/stehfest.hpp"
#include "methods/talbot.hpp"

namespace vexa {

using TimeArray = pybind11::array_t<double, pybind11::array::forcecast>;
using ReadableTimes =
    pybind11::array_t<double, pybind11::array::c_style | pybind11::array::forcecast>;

// The t of an array call: a C-contiguous, aligned float64 array, once the
// caster at the end of this file has loaded it. (An object, not a
// ReadableTimes: a default-constructed array_t is an empty array made.)
struct TimesArg {
    pybind11::object array;
};

// The caster's step (see the end of this file): t as the array an array call
// reads, or false, with no error set, where that overload does not take t.
inline bool load_times(pybind11::handle src, bool convert, TimesArg& out) {
    if (!convert && !TimeArray::check_(src)) return false;
    auto array = readable_array<double>(src);
    if (!array) {
        PyErr_Clear();  // as pybind11's caster: the overload just does not match
        return false;
    }
    out.array = std::move(array);
    return true;
}

// An option: a record field that is either an int or a double.
template <class Record>
struct Option {
    const char* key;
    int Record::*int_field;
    double Record::*double_field;
    const char* doc;
};

// Per method: the class name and docstring, its options in field order, and
// the two native functions behind __call__.
template <class Record>
struct MethodTraits;

inline constexpr const char* scalar_call_doc = "Invert F(s) at scalar time t";
inline constexpr const char* array_call_doc = "Invert F(s) at array of times t";

inline constexpr const char* stehfest_doc = "Gaver-Stehfest algorithm (real-valued F(s)).";
inline constexpr const char* stehfest_n_doc = "Number of terms (must be even, 2-20, default 18)";

inline constexpr const char* talbot_doc = "Fixed Talbot algorithm (complex-valued F(s)).";
inline constexpr const char* talbot_n_doc =
    "Number of quadrature points (default 50, table-accelerated 8-64)";
inline constexpr const char* talbot_shift_doc = "Real-axis contour shift (default 0.0)";

inline constexpr const char* dehoog_doc = "De Hoog et al. algorithm (complex-valued F(s)).";
inline constexpr const char* dehoog_m_doc = "Order of approximation (default 40)";
inline constexpr const char* dehoog_t_factor_doc = "Period factor T = T_FACTOR * t (default 4.0)";
inline constexpr const char* dehoog_tol_doc = "Contour damping tolerance (default 1e-16)";

double stehfest_scalar(const Stehfest& opts, pybind11::function Fs, double t);
TimeArray stehfest_array(const Stehfest& opts, pybind11::function Fs, const TimesArg& t);
double talbot_scalar(const Talbot& opts, pybind11::function Fs, double t);
TimeArray talbot_array(const Talbot& opts, pybind11::function Fs, const TimesArg& t);
double dehoog_scalar(const DeHoog& opts, pybind11::function Fs, double t);
TimeArray dehoog_array(const DeHoog& opts, pybind11::function Fs, const TimesArg& t);

template <>
struct MethodTraits<Stehfest> {
    static constexpr const char* name = "Stehfest";
    static constexpr const char* doc = stehfest_doc;
    static constexpr std::array<Option<Stehfest>, 1> options{{
        {"N", &Stehfest::N, nullptr, stehfest_n_doc},
    }};
    static constexpr auto scalar = &stehfest_scalar;
    static constexpr auto array = &stehfest_array;
};

template <>
struct MethodTraits<Talbot> {
    static constexpr const char* name = "Talbot";
    static constexpr const char* doc = talbot_doc;
    static constexpr std::array<Option<Talbot>, 2> options{{
        {"N", &Talbot::N, nullptr, talbot_n_doc},
        {"SHIFT", nullptr, &Talbot::SHIFT, talbot_shift_doc},
    }};
    static constexpr auto scalar = &talbot_scalar;
    static constexpr auto array = &talbot_array;
};

template <>
struct MethodTraits<DeHoog> {
    static constexpr const char* name = "DeHoog";
    static constexpr const char* doc = dehoog_doc;
    static constexpr std::array<Option<DeHoog>, 3> options{{
        {"M", &DeHoog::M, nullptr, dehoog_m_doc},
        {"T_FACTOR", nullptr, &DeHoog::T_FACTOR, dehoog_t_factor_doc},
        {"TOL", nullptr, &DeHoog::TOL, dehoog_tol_doc},
    }};
    static constexpr auto scalar = &dehoog_scalar;
    static constexpr auto array = &dehoog_array;
};

// Keyword constructor: every value is converted to a double before its key is
// looked at (so a bad value under an unknown key reports the cast failure);
// integer options take the value truncated toward zero.
template <class Record>
Record record_from_kwargs(const pybind11::kwargs& kwargs) {
    using Traits = MethodTraits<Record>;
    Record record;
    for (const auto& item : kwargs) {
        const auto key = item.first.cast<std::string>();
        const auto value = item.second.cast<double>();
        bool known = false;
        for (const auto& opt : Traits::options) {
            if (key != opt.key) continue;
            if (opt.int_field)
                record.*opt.int_field = truncate_to_int(value);
            else
                record.*opt.double_field = value;
            known = true;
        }
        if (!known)
            throw pybind11::type_error("Unknown option '" + key + "' for " + Traits::name);
    }
    return record;
}

// m(Fs, t) with both arguments given by position, as nearly every call is,
// without pybind11's overload dispatch: that dispatch (a bound method made,
// the arguments packed for each overload, the type of self looked up) took
// about 0.27 us of a 0.57 us scalar Stehfest call. The forms taken here are
// those that the dispatch's first pass, which converts nothing, gives to the
// same overloads: a float (or float subclass) t to the scalar one, and to the
// array one a float64 array, through the same loading step. Anything else,
// every call with a keyword, and every call on a subclass goes through
// pybind11's dispatch as before. Errors leave as they do from that dispatch,
// by pybind11's own translation.
template <class Record>
struct DirectCall {
    // The class, and the call slot that CPython gave it for __call__.
    static inline PyTypeObject* type = nullptr;
    static inline ternaryfunc dispatch = nullptr;

    static PyObject* call(PyObject* self, PyObject* args, PyObject* kwargs) {
        if (kwargs != nullptr || Py_TYPE(self) != type || PyTuple_GET_SIZE(args) != 2)
            return dispatch(self, args, kwargs);
        PyObject* Fs = PyTuple_GET_ITEM(args, 0);
        PyObject* t = PyTuple_GET_ITEM(args, 1);
        auto* inst = reinterpret_cast<pybind11::detail::instance*>(self);
        if (!inst->simple_layout || !inst->simple_holder_constructed || !PyCallable_Check(Fs))
            return dispatch(self, args, kwargs);
        const bool scalar = PyFloat_Check(t);
        TimesArg times;
        if (!scalar && !load_times(t, false, times)) return dispatch(self, args, kwargs);
        const auto& record = *static_cast<const Record*>(inst->simple_value_holder[0]);
        try {
            pybind11::detail::loader_life_support guard{};
            const auto fn = pybind11::reinterpret_borrow<pybind11::function>(Fs);
            if (scalar)
                return PyFloat_FromDouble(
                    MethodTraits<Record>::scalar(record, fn, PyFloat_AS_DOUBLE(t)));
            return MethodTraits<Record>::array(record, fn, times).release().ptr();
        } catch (pybind11::error_already_set& e) {
            e.restore();
            return nullptr;
        } catch (...) {
            pybind11::detail::try_translate_exceptions();
            return nullptr;
        }
    }
};

template <class Record>
void register_method(pybind11::module_& m) {
    using Traits = MethodTraits<Record>;
    pybind11::class_<Record> cls(m, Traits::name, Traits::doc);
    // Definition order is behaviour: it decides overload dispatch (the default
    // constructor before the keyword one, the scalar __call__ before the array
    // one) and the order of the composed docstrings.
    cls.def(pybind11::init<>());
    cls.def(pybind11::init(&record_from_kwargs<Record>));
    for (const auto& opt : Traits::options) {
        if (opt.int_field)
            cls.def_readwrite(opt.key, opt.int_field, opt.doc);
        else
            cls.def_readwrite(opt.key, opt.double_field, opt.doc);
    }
    cls.def("__call__", Traits::scalar, pybind11::arg("Fs"), pybind11::arg("t"), scalar_call_doc);
    cls.def("__call__", Traits::array, pybind11::arg("Fs"), pybind11::arg("t"), array_call_doc);
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    DirectCall<Record>::type = type;
    DirectCall<Record>::dispatch = type->tp_call;
    type->tp_call = &DirectCall<Record>::call;
}

// The time-array frame: the times, the number of times n = length of the
// first axis of t, and the float64 output array of length n.
struct TimeFrame {
    ReadableTimes times;
    TimeArray out;
    const double* t;
    double* f;
    int n;
};

TimeFrame open_time_frame(const char* method, const TimesArg& t);

}  // namespace vexa

namespace pybind11::detail {

// t of an array call takes the conversions of pybind11's own caster for
// TimeArray, and its name in signatures: without conversion only a float64
// array; with it anything numpy turns into one (forced casting). It makes the
// array the call reads, C-contiguous and aligned, in that one step, and an
// array that already is one is taken as it stands. pybind11's caster would
// first make an empty array for its default value and then run numpy's
// conversion even on a ready array: together a tenth of a short call.
template <>
struct type_caster<vexa::TimesArg> {
    PYBIND11_TYPE_CASTER(vexa::TimesArg, handle_type_name<vexa::TimeArray>::name);

    bool load(handle src, bool convert) { return vexa::load_times(src, convert, value); }

    static handle cast(const vexa::TimesArg& src, return_value_policy, handle) {
        return src.array.inc_ref();
    }
};

}  // namespace pybind11::detail
