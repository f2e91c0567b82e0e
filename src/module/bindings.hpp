#pragma once

// The binding pattern shared by the method classes: two constructors, one
// property per option, two __call__ overloads, and the time-array frame that
// every array call runs around its method's work.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "eval/batch_eval.hpp"
#include "methods/common.hpp"
#include "methods/methods.hpp"

namespace vexa {

// t of an array call: pybind11's numpy conversion with forced casting.
using TimeArray = pybind11::array_t<double, pybind11::array::forcecast>;

// t of a scalar call: what converts to a float, but never an array of one or
// more dimensions (some numpy versions still turn a one-element array into a
// float, which would send it to the scalar overload and drop its shape).
struct ScalarTime {
    double value = 0.0;
};

// The result of a scalar call: a float, or (where F gives each sample point
// an array of values) arrays of that component shape, f and its estimate.
struct ScalarResult {
    double value = 0.0;
    pybind11::object many, many_err;
};

inline constexpr const char* scalar_call_doc = "Invert F(s) at scalar time t";
inline constexpr const char* array_call_doc = "Invert F(s) at array of times t";
inline constexpr const char* with_error_scalar_doc =
    "Invert F(s) at scalar time t; return (f, err), err estimating |f - f(t)|";
inline constexpr const char* with_error_array_doc =
    "Invert F(s) at array of times t; return (f, err), err estimating |f - f(t)| per time";
inline constexpr const char* points_scalar_doc =
    "The sample points that a call at scalar time t hands to Fs, in order";
inline constexpr const char* points_array_doc =
    "The sample points that a call at array of times t hands to Fs, in order";
inline constexpr const char* combine_scalar_doc =
    "The result at scalar time t from the values of F at points(t)";
inline constexpr const char* combine_array_doc =
    "The result at array of times t from the values of F at points(t)";
inline constexpr const char* windows_doc =
    "The windows of times that share a contour in a call at array of times t: for each window, "
    "in the order of its points in the batch, the indices into t of its first and last time "
    "(an int64 array of shape (windows, 2))";
inline constexpr const char* pole_shapes_doc =
    "The shapes of pole terms (centres, orders, real) at points: for each point a row of "
    "1/(s - c)^(k+1) for a real term's orders k, and u + v, i (u - v) for a paired one's, "
    "u = 1/(s - c)^(k+1), v = 1/(s - conj c)^(k+1)";
inline constexpr const char* pole_combine_doc =
    "The rule's combine of each shape of pole terms (centres, orders, real) at points, the "
    "points of a call at array of times t: an array of shape (times, shapes)";
inline constexpr const char* reduced_doc =
    "The rule on values at points (those of points(t)) less the parts of pole terms (real "
    "coefficients of shape "
    "(shapes, components)) plus a step c/s, c = lift max |part| per component: (f, err, c, "
    "probe), probe the rule's combine of unit |values| with fixed pseudo-random phases";
inline constexpr const char* answer_shape_doc =
    "The component shape K that an answer of Fs gives each of n sample points (() for one value "
    "per point), refused as a call would refuse it";

// The two native functions behind a class's __call__ overloads (calls.cpp).
template <class Record>
ScalarResult invert_scalar(const Record& opts, const pybind11::function& Fs, ScalarTime t);
template <class Record>
TimeArray invert_array(const Record& opts, const pybind11::function& Fs, const TimeArray& t);
// with_error: (f, err), as floats or as float64 arrays.
template <class Record>
pybind11::tuple with_error_scalar(const Record& opts, const pybind11::function& Fs, ScalarTime t);
template <class Record>
pybind11::tuple with_error_array(const Record& opts, const pybind11::function& Fs,
                                 const TimeArray& t);
// The two halves of a call: the batch's points, and f from values at them.
template <class Record>
pybind11::array points_scalar(const Record& opts, ScalarTime t);
template <class Record>
pybind11::array points_array(const Record& opts, const TimeArray& t);
template <class Record>
ScalarResult combine_scalar(const Record& opts, ScalarTime t, const pybind11::object& values);
template <class Record>
TimeArray combine_array(const Record& opts, const TimeArray& t, const pybind11::object& values);
// The windows of times of a method whose contour serves a window of times.
template <class Record>
pybind11::array_t<std::int64_t> windows_array(const Record& opts, const TimeArray& t);

// The audit's calls of a contour method (calls.cpp): the combine of pole
// terms' shapes, and the rule on values with those terms' parts taken out.
template <class Record>
pybind11::array_t<double> pole_combine_array(const Record& opts, const TimeArray& t,
                                             const pybind11::handle& points,
                                             const pybind11::handle& centres,
                                             const pybind11::handle& orders,
                                             const pybind11::handle& real);
template <class Record>
pybind11::tuple reduced_array(const Record& opts, const TimeArray& t,
                              const pybind11::handle& points, const pybind11::object& values,
                              const pybind11::handle& centres, const pybind11::handle& orders,
                              const pybind11::handle& real, const pybind11::handle& coefficients,
                              double lift, double unit);

// Registers every method's class (calls.cpp, where the calls are made).
void register_methods(pybind11::module_& m);

// The shapes of pole terms at points (pole_shapes.hpp), as a complex128
// array of shape (points, shapes).
pybind11::array_t<std::complex<double>> pole_shapes_array(const pybind11::handle& points,
                                                          const pybind11::handle& centres,
                                                          const pybind11::handle& orders,
                                                          const pybind11::handle& real);

// Keyword constructor: every value is converted to a double before its key is
// looked at (so a bad value under an unknown key reports the cast failure);
// integer options take the value truncated toward zero.
template <class Record>
Record record_from_kwargs(const pybind11::kwargs& kwargs) {
    using Described = Method<Record>;
    Record record;
    for (const auto& item : kwargs) {
        const auto key = item.first.cast<std::string>();
        const auto value = item.second.cast<double>();
        bool known = false;
        for (const auto& opt : Described::options) {
            if (key != opt.key) continue;
            if (opt.int_field)
                record.*opt.int_field = truncate_to_int(value);
            else
                record.*opt.double_field = value;
            known = true;
        }
        if (!known)
            throw pybind11::type_error("Unknown option '" + key + "' for " + Described::name);
    }
    return record;
}

// An option's value in a record, as a Python int or float.
template <class Record>
pybind11::object option_value(const Record& record, const Option<Record>& opt) {
    if (opt.int_field) return pybind11::int_(record.*opt.int_field);
    return pybind11::float_(record.*opt.double_field);
}

// "Talbot(N=50, SHIFT=0.0)": the class's name (a subclass's own) and the
// options in field order, each as Python's repr of its value.
template <class Record>
std::string record_repr(const pybind11::object& self) {
    using Described = Method<Record>;
    const Record& record = self.cast<const Record&>();
    std::string text = pybind11::type::of(self).attr("__name__").cast<std::string>() + "(";
    bool first = true;
    for (const auto& opt : Described::options) {
        if (!first) text += ", ";
        first = false;
        const pybind11::object value = option_value(record, opt);
        text += std::string(opt.key) + "=" + pybind11::repr(value).cast<std::string>();
    }
    return text + ")";
}

// Equal options, compared as their types compare (so a NaN option makes an
// object unequal even to itself, as a float NaN is).
template <class Record>
bool same_options(const Record& a, const Record& b) {
    for (const auto& opt : Method<Record>::options) {
        if (opt.int_field ? a.*opt.int_field != b.*opt.int_field
                          : !(a.*opt.double_field == b.*opt.double_field))
            return false;
    }
    return true;
}

// The pickled state: the options as a tuple in field order.
template <class Record>
pybind11::tuple record_state(const Record& record) {
    pybind11::tuple state(Method<Record>::options.size());
    std::size_t i = 0;
    for (const auto& opt : Method<Record>::options) state[i++] = option_value(record, opt);
    return state;
}

template <class Record>
Record record_from_state(const pybind11::tuple& state) {
    using Described = Method<Record>;
    if (state.size() != Described::options.size())
        throw std::runtime_error(std::string(Described::name) + ": invalid pickled state");
    Record record;
    std::size_t i = 0;
    for (const auto& opt : Described::options) {
        if (opt.int_field)
            record.*opt.int_field = state[i++].cast<int>();
        else
            record.*opt.double_field = state[i++].cast<double>();
    }
    return record;
}

// What inspect.signature() (and so help()) reads as a class's or an object's
// __signature__: the keyword options with their defaults on the class, the
// call (Fs, t) on an object. The constructor takes **kwargs, which inspect
// cannot see through, and pybind11's functions carry no text signature. The
// Signature is made when asked for, so that importing the module imports
// nothing more. A subclass with an __init__ of its own has its own
// signature: there the attribute is None, which tells inspect to read that
// __init__.
struct SignatureOf {
    pybind11::list options;  // (name, default) in field order
    pybind11::object init;   // the class's own __init__
};

inline pybind11::object make_signature(const SignatureOf& self, bool of_class) {
    const pybind11::module_ inspect = pybind11::module_::import("inspect");
    const pybind11::object parameter = inspect.attr("Parameter");
    pybind11::list parameters;
    if (of_class) {
        for (const auto& option : self.options) {
            const auto pair = option.cast<pybind11::tuple>();
            parameters.append(parameter(pair[0], parameter.attr("KEYWORD_ONLY"),
                                        pybind11::arg("default") = pair[1]));
        }
    } else {
        for (const char* name : {"Fs", "t"})
            parameters.append(parameter(name, parameter.attr("POSITIONAL_OR_KEYWORD")));
    }
    return inspect.attr("Signature")(parameters);
}

inline void register_signatures(pybind11::module_& m) {
    pybind11::class_<SignatureOf>(m, "_SignatureOf")
        .def("__get__",
             [](const SignatureOf& self, const pybind11::object& obj,
                const pybind11::object& cls) -> pybind11::object {
                 const bool of_class = obj.is_none();
                 if (of_class && !cls.is_none() && !self.init.is_none()) {
                     const pybind11::object init = cls.attr("__init__");
                     if (!init.is(self.init)) return pybind11::none();
                 }
                 return make_signature(self, of_class);
             });
    // Registered with pybind11, reached only through the classes' attribute:
    // not a name of the module.
    pybind11::delattr(m, "_SignatureOf");
}

template <class Record>
SignatureOf signature_of() {
    SignatureOf of;
    const Record defaults{};
    for (const auto& opt : Method<Record>::options)
        of.options.append(pybind11::make_tuple(opt.key, option_value(defaults, opt)));
    return of;
}

// The state a Python subclass adds: its instance dictionary (None where it
// has none or an empty one), and its slots that are set (None where none).
inline pybind11::object instance_dict(const pybind11::object& self) {
    if (!pybind11::hasattr(self, "__dict__")) return pybind11::none();
    const pybind11::dict dict = self.attr("__dict__");
    return dict.empty() ? pybind11::object(pybind11::none()) : pybind11::object(dict);
}

inline pybind11::object instance_slots(const pybind11::object& self) {
    const pybind11::list names =
        pybind11::module_::import("copyreg").attr("_slotnames")(pybind11::type::of(self));
    pybind11::dict slots;
    for (const auto& name : names) {
        const std::string key = name.cast<std::string>();
        if (key == "__dict__" || key == "__weakref__") continue;
        if (pybind11::hasattr(self, name)) slots[name] = self.attr(name);
    }
    return slots.empty() ? pybind11::object(pybind11::none()) : pybind11::object(slots);
}

// The other half of the reduction: the object of class cls, with the options
// of state, and then a subclass's dictionary and slots.
inline pybind11::object rebuild_method(const pybind11::type& cls, const pybind11::tuple& state,
                                       const pybind11::object& dict,
                                       const pybind11::object& slots) {
    pybind11::object self = cls.attr("__new__")(cls);
    self.attr("__setstate__")(state);
    if (!dict.is_none()) self.attr("__dict__").attr("update")(dict);
    if (!slots.is_none())
        for (const auto& item : slots.cast<pybind11::dict>())
            pybind11::setattr(self, item.first, item.second);
    return self;
}

// The class's docstring: what it is, then each option with what it takes
// and its meaning (so that help() shows them), then how it is called.
template <class Record>
std::string class_doc() {
    using Described = Method<Record>;
    std::string text = std::string(Described::doc) + "\n\nParameters\n----------\n";
    for (const auto& opt : Described::options)
        text += std::string(opt.key) + " : " + opt.range + "\n    " + opt.doc + ".\n";
    text +=
        "\nRaises\n------\nValueError\n"
        "    When called: an option out of its range, a time not > 0, or an answer of Fs\n"
        "    of the wrong length or shape (TypeError where it is not numbers).\n"
        "\nSee Also\n--------\nvexa.invert : one call that also finds the poles of F, "
        "takes t = 0, delays,\n    complex f and tolerances, and warns.\n";
    return text +
           "\nNotes\n-----\n"
           "Each parameter is a keyword of the constructor and an attribute of the\n"
           "object, checked when the object is called.\n"
           "m(Fs, t) inverts Fs at the time or times t (> 0), calling Fs once with\n"
           "every sample point; m.with_error(Fs, t) also estimates the error;\n"
           "m.points(t) and m.combine(t, values) split a call in two.\n"
           "\nReferences\n----------\n" +
           Described::references + "\nExamples\n--------\n" + Described::example;
}

template <class Record>
void register_method(pybind11::module_& m) {
    using Described = Method<Record>;
    pybind11::class_<Record> cls(m, Described::name);
    cls.attr("__doc__") = class_doc<Record>();
    // Definition order is behaviour: it decides overload dispatch (the default
    // constructor before the keyword one, the scalar __call__ before the array
    // one) and the order of the composed docstrings.
    cls.def(pybind11::init<>());
    cls.def(pybind11::init(&record_from_kwargs<Record>));
    for (const auto& opt : Described::options) {
        if (opt.int_field)
            cls.def_readwrite(opt.key, opt.int_field, opt.doc);
        else
            cls.def_readwrite(opt.key, opt.double_field, opt.doc);
    }
    cls.def("__call__", &invert_scalar<Record>, pybind11::arg("Fs"), pybind11::arg("t"),
            scalar_call_doc);
    cls.def("__call__", &invert_array<Record>, pybind11::arg("Fs"), pybind11::arg("t"),
            array_call_doc);
    using pybind11::arg;
    cls.def("with_error", &with_error_scalar<Record>, arg("Fs"), arg("t"), with_error_scalar_doc);
    cls.def("with_error", &with_error_array<Record>, arg("Fs"), arg("t"), with_error_array_doc);
    cls.def("points", &points_scalar<Record>, arg("t"), points_scalar_doc);
    cls.def("points", &points_array<Record>, arg("t"), points_array_doc);
    cls.def("combine", &combine_scalar<Record>, arg("t"), arg("values"), combine_scalar_doc);
    cls.def("combine", &combine_array<Record>, arg("t"), arg("values"), combine_array_doc);
    if constexpr (Method<Record>::shares_windows)
        cls.def("windows", &windows_array<Record>, arg("t"), windows_doc);
    // The package's audit of the poles of F (not names of the classes'
    // surface): what the rule makes of pole terms, at native speed.
    if constexpr (std::is_same_v<typename Method<Record>::Point, std::complex<double>>) {
        cls.def("_pole_combine", &pole_combine_array<Record>, arg("t"), arg("points"),
                arg("centres"), arg("orders"), arg("real"), pole_combine_doc);
        cls.def("_reduced", &reduced_array<Record>, arg("t"), arg("points"), arg("values"),
                arg("centres"), arg("orders"), arg("real"), arg("coefficients"), arg("lift"),
                arg("unit"), reduced_doc);
    }
    cls.def("__repr__", [](const pybind11::object& self) { return record_repr<Record>(self); });
    cls.def(
        "__eq__",
        [](const Record& self, const pybind11::object& other) -> pybind11::object {
            if (!pybind11::isinstance<Record>(other))
                return pybind11::reinterpret_borrow<pybind11::object>(Py_NotImplemented);
            return pybind11::bool_(same_options(self, other.cast<const Record&>()));
        },
        pybind11::is_operator());
    // The options can change, so objects are unhashable, as lists are.
    cls.attr("__hash__") = pybind11::none();
    cls.def(pybind11::pickle(&record_state<Record>, &record_from_state<Record>));
    // Every pickle protocol and copy goes the way of protocol 2: the object
    // is made by __new__ of its own class (a Python subclass included) and
    // given its state. Left to themselves, protocols 0 and 1 (and a bare
    // __reduce__) call the extension's base type on the object, which it
    // cannot construct.
    // A subclass's own state (its __dict__, its slots) goes along, as the
    // default reduction of a Python object takes it: _rebuild makes the
    // object, gives it its options, then that state.
    const auto reduce = [](const pybind11::object& self) {
        const pybind11::object rebuild = pybind11::module_::import("_vexa").attr("_rebuild");
        return pybind11::make_tuple(
            rebuild,
            pybind11::make_tuple(pybind11::type::of(self), record_state(self.cast<const Record&>()),
                                 instance_dict(self), instance_slots(self)));
    };
    cls.def("__reduce__", reduce);
    cls.def("__reduce_ex__", [reduce](const pybind11::object& self, int) { return reduce(self); });
    SignatureOf signature = signature_of<Record>();
    signature.init = cls.attr("__init__");
    cls.attr("__signature__") = pybind11::cast(signature);
}

}  // namespace vexa

namespace pybind11::detail {

template <>
struct type_caster<vexa::ScalarTime> {
    // Named as a double is, so that the signatures read as before.
    PYBIND11_TYPE_CASTER(vexa::ScalarTime, make_caster<double>::name);

    bool load(handle src, bool convert) {
        if (isinstance<array>(src) && reinterpret_borrow<array>(src).ndim() > 0) return false;
        make_caster<double> number;
        if (!number.load(src, convert)) return false;
        value.value = cast_op<double>(number);
        return true;
    }
};

// A float where F gives one value per sample point, an array of the
// component shape where it gives several: the signature says both.
template <>
struct type_caster<vexa::ScalarResult> {
    PYBIND11_TYPE_CASTER(vexa::ScalarResult,
                         const_name("float | numpy.typing.NDArray[numpy.float64]"));

    bool load(handle, bool) { return false; }

    static handle cast(const vexa::ScalarResult& src, return_value_policy, handle) {
        if (src.many) return src.many.inc_ref();
        return PyFloat_FromDouble(src.value);
    }
};

}  // namespace pybind11::detail
