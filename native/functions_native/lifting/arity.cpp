// The argument-count check of the element-wise lifting: a call's arguments
// against its function's signature, read from its code where it has one.

#include "functions_native/lifting/arity.hpp"

#include <array>

#include <stdexcept>

#include "common/bound.hpp"
#include "common/capi_checked.hpp"

namespace py = pybind11;

namespace zentrim::functions_native {

namespace {

// Reading a plain function's declaration off its code object matches the
// host's signature introspection as it stands up to 3.13; later Pythons, whose
// annotations are evaluated lazily among other changes, keep to the
// introspection.
#if PY_VERSION_HEX < 0x030E0000
constexpr bool kDeclarationFromCode = true;
#else
constexpr bool kDeclarationFromCode = false;
#endif

struct Introspection {
    py::object signature;
    py::object var_positional;
    py::object var_keyword;
    py::object empty;
    // The set behind the keyword test that parameter names must pass; none
    // when the introspection's test is not that set's membership, in which
    // case every function takes the introspection route.
    py::object keywords;
    // Attributes of a function that make the introspection look past its
    // code: a wrapped callable, an explicit or textual signature, a partial
    // method.
    std::array<py::object, 5> overrides;
};

zentrim::Bound<Introspection> g_introspection("the signature introspection is not bound");

Introspection& introspection() { return g_introspection.get(); }

}  // namespace

void bind_introspection(const py::handle& signature, const py::handle& parameter, const py::handle& iskeyword) {
    py::object keywords = py::none();
    py::object owner = py::getattr(iskeyword, "__self__", py::none());
    if (PyFrozenSet_CheckExact(owner.ptr()) && iskeyword.equal(owner.attr("__contains__"))) {
        keywords = owner;
    }
    g_introspection.publish(
        new Introspection{python::borrow(signature),
                          parameter.attr("VAR_POSITIONAL"),
                          parameter.attr("VAR_KEYWORD"),
                          parameter.attr("empty"),
                          keywords,
                          {python::intern_name("__wrapped__"), python::intern_name("__signature__"),
                           python::intern_name("__text_signature__"), python::intern_name("_partialmethod"),
                           python::intern_name("__partialmethod__")}});
}

namespace {

// What the check needs of a declaration, under the names the check gives it.
struct Declaration {
    Py_ssize_t total_declared_params = 0;  // required named parameters
    Py_ssize_t total_optional = 0;
    bool has_args = false;
    bool has_kwargs = false;
};

Declaration from_signature(const py::handle& func, const Introspection& names) {
    py::object parameters = names.signature(func).attr(python::interned<"parameters">());
    Declaration out;
    out.total_declared_params = py::len(parameters);
    for (py::handle parameter : parameters.attr(python::interned<"values">())()) {
        py::object kind = parameter.attr(python::interned<"kind">());
        if (kind.is(names.var_positional)) {
            out.total_declared_params -= 1;
            out.has_args = true;
        }
        if (kind.is(names.var_keyword)) {
            out.total_declared_params -= 1;
            out.has_kwargs = true;
        }
        // An identity test: a default such as an array has no single truth
        // value to compare with.
        py::object default_value = parameter.attr(python::interned<"default">());
        if (!default_value.is(names.empty)) {
            out.total_declared_params -= 1;
            out.total_optional += 1;
        }
    }
    return out;
}

// True when `name` would make a parameter the introspection builds without
// complaint and under the same name: an identifier that is no keyword. Any
// other name (the ".0" of comprehension code, names put in by hand) is left
// to the introspection, which renames or refuses it.
bool plain_parameter_name(PyObject* name, const Introspection& names) {
    if (!PyUnicode_CheckExact(name)) return false;
    if (PyUnicode_IsIdentifier(name) != 1) return false;
    return PySet_Contains(names.keywords.ptr(), name) == 0;
}

// The introspection copies a function's annotations and looks each parameter
// up in the copy. That runs no code of the caller's, and so cannot fail, when
// the annotations are absent, or kept as the compiler stores them (a flat tuple
// of names and values) or as an exact dict, and every name in them is an exact
// text.
bool plain_annotations(PyObject* annotations) {
    if (annotations == nullptr) return true;
    if (PyTuple_CheckExact(annotations)) {
        const Py_ssize_t size = PyTuple_GET_SIZE(annotations);
        if (size % 2 != 0) return false;
        for (Py_ssize_t i = 0; i < size; i += 2) {
            if (!PyUnicode_CheckExact(PyTuple_GET_ITEM(annotations, i))) return false;
        }
        return true;
    }
    if (!PyDict_CheckExact(annotations)) return false;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(annotations, &position, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) return false;
    }
    return true;
}

// Reads the declaration of a plain function straight from its code object,
// its positional defaults and its keyword-only defaults: the same fields, in
// the same way, that Python's signature introspection reads for a function
// that carries none of the attributes that redirect it. Returns false, with no
// error set, wherever the two could differ in any way; the caller then asks
// the introspection itself.
bool from_code(PyObject* func, const Introspection& names, Declaration& out) {
    if (!kDeclarationFromCode || names.keywords.is_none() || !PyFunction_Check(func)) return false;
    auto* function = reinterpret_cast<PyFunctionObject*>(func);

    // A function's type defines none of the redirecting attributes, so only
    // its own dictionary can hold them. Lookups compare keys and may so run
    // the caller's code, which could replace what is looked into: every
    // object looked into here is held while it is used.
    if (py::object attributes = python::borrow(function->func_dict)) {
        for (const py::object& name : names.overrides) {
            if (PyDict_GetItemWithError(attributes.ptr(), name.ptr()) != nullptr || PyErr_Occurred()) {
                PyErr_Clear();
                return false;
            }
        }
    }

    if (!plain_annotations(function->func_annotations)) return false;

    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(func));
    const Py_ssize_t positional = code->co_argcount;
    const Py_ssize_t keyword_only = code->co_kwonlyargcount;
    const bool has_args = (code->co_flags & CO_VARARGS) != 0;
    const bool has_kwargs = (code->co_flags & CO_VARKEYWORDS) != 0;
    const Py_ssize_t declared = positional + keyword_only + (has_args ? 1 : 0) + (has_kwargs ? 1 : 0);

    // Tuple and dict subclasses could answer length and lookups their own
    // way; more defaults than positional parameters shift them in the
    // introspection's slicing.
    const auto held_defaults = python::borrow(PyFunction_GET_DEFAULTS(func));
    const auto held_kwdefaults = python::borrow(PyFunction_GET_KW_DEFAULTS(func));
    PyObject* defaults = held_defaults.ptr();
    PyObject* kwdefaults = held_kwdefaults.ptr();
    if (defaults != nullptr && (!PyTuple_CheckExact(defaults) || PyTuple_GET_SIZE(defaults) > positional)) {
        return false;
    }
    if (kwdefaults != nullptr && !PyDict_CheckExact(kwdefaults)) return false;

    PyObject* raw_names = PyCode_GetVarnames(code);
    if (raw_names == nullptr) {
        PyErr_Clear();
        return false;
    }
    py::object varnames = python::steal(raw_names);
    if (!PyTuple_CheckExact(raw_names) || PyTuple_GET_SIZE(raw_names) < declared) return false;

    // The introspection keys parameters by name, so a repeated name would
    // collapse into one parameter there.
    for (Py_ssize_t i = 0; i < declared; ++i) {
        PyObject* name = PyTuple_GET_ITEM(raw_names, i);
        if (!plain_parameter_name(name, names)) {
            PyErr_Clear();
            return false;
        }
        for (Py_ssize_t j = 0; j < i; ++j) {
            PyObject* earlier = PyTuple_GET_ITEM(raw_names, j);
            if (earlier == name || PyUnicode_Compare(earlier, name) == 0) return false;
        }
    }

    Py_ssize_t optional = 0;
    if (defaults != nullptr) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(defaults); ++i) {
            if (PyTuple_GET_ITEM(defaults, i) != names.empty.ptr()) optional += 1;
        }
    }
    if (kwdefaults != nullptr) {
        for (Py_ssize_t i = positional; i < positional + keyword_only; ++i) {
            PyObject* value = PyDict_GetItemWithError(kwdefaults, PyTuple_GET_ITEM(raw_names, i));
            if (value == nullptr && PyErr_Occurred()) {
                PyErr_Clear();
                return false;
            }
            if (value != nullptr && value != names.empty.ptr()) optional += 1;
        }
    }

    out.total_declared_params = declared - (has_args ? 1 : 0) - (has_kwargs ? 1 : 0) - optional;
    out.total_optional = optional;
    out.has_args = has_args;
    out.has_kwargs = has_kwargs;
    return true;
}

}  // namespace

void check_arguments(const py::handle& func, Py_ssize_t positional, Py_ssize_t keywords) {
    const Introspection& names = introspection();

    // Declared parameters are read on every call: a function may be replaced
    // or re-signed between calls, and the check must see it as it stands.
    Declaration declaration;
    py::object func_name;
    if (from_code(func.ptr(), names, declaration)) {
        func_name = python::borrow(reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(func.ptr()))->co_name);
    } else {
        declaration = from_signature(func, names);
        // Read before the verdict, so that a callable without code fails the
        // same way whether or not its call fits.
        func_name = func.attr(python::interned<"__code__">()).attr(python::interned<"co_name">());
    }
    const auto [total_declared_params, total_optional, has_args, has_kwargs] = declaration;
    const Py_ssize_t total_received_params = positional + keywords;

    Py_ssize_t given = total_received_params;
    bool is_valid = false;
    if (!has_args && !has_kwargs) {
        // Without defaults the two bounds meet: an exact count.
        is_valid = total_declared_params <= total_received_params &&
                   total_received_params <= total_declared_params + total_optional;
    } else if (has_args && !has_kwargs) {
        if (keywords != 0)
            raise_error(PyExc_TypeError, py::str("{} got an unexpected keyword argument.").format(func_name));
        is_valid = total_received_params >= total_declared_params;
    } else if (has_kwargs && !has_args) {
        is_valid = total_received_params >= total_declared_params && positional == 0;
        given = positional;
    } else {
        is_valid = total_received_params >= total_declared_params;
    }
    if (is_valid) return;

    const Py_ssize_t named = total_declared_params + total_optional;
    raise_error(PyExc_TypeError, py::str("{} takes {} arguments but {} was given.").format(func_name, named, given));
}

namespace {

void check_call_arguments(const py::tuple& args, const py::dict& kwargs) {
    // args[0] is the function; a call without it fails as indexing would.
    py::object func = steal_or_throw(PySequence_GetItem(args.ptr(), 0));
    check_arguments(func, py::len(args) - 1, py::len(kwargs));
}

}  // namespace

void register_arity(py::module_& m) {
    m.def("check_arguments", &check_call_arguments, py::arg("args"), py::arg("kwargs"),
          "Argument-count check of a call; args[0] is the function.");
}

}  // namespace zentrim::functions_native
