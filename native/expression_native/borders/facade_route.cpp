// The base engine's `solve` in one native pass, while nothing of it has
// been replaced; the names of everything it reads come from the binding.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "common/bound.hpp"
#include "common/capi_checked.hpp"
#include "common/private_fast.hpp"
#include "common/unreplaced.hpp"
#include "expression_native/borders/border_tools.hpp"
#include "expression_native/borders/borders.hpp"
#include "expression_native/program/given_data.hpp"
#include "expression_native/program/evaluation.hpp"
#include "expression_native/borders/plain_kinds.hpp"

namespace zentrim::expression_native::borders {

namespace {

PyObject* call(py::handle function, std::initializer_list<PyObject*> arguments) {
    PyObject* result =
        PyObject_Vectorcall(function.ptr(), const_cast<PyObject**>(arguments.begin()), arguments.size(), nullptr);
    if (result == nullptr) throw py::error_already_set();
    return result;
}

// The attribute names the route reads, handed over by the base module when
// it binds the route: no Python name is written here.
struct RouteNames {
    py::object operations[4];  // tokenize, _get_data, _sanitize_input, _sanitize_output
    py::object parser;         // the engine instance's one attribute
    py::object listing, parse, evaluate, settings, data_types, quote_types, reads_only;  // base module, settings
    py::object texts_alike, reads_objects;                                               // base module
    py::object check_inputs, check_result, external_scalar, external_vectorial, internal_scalar, result_extra,
        internal_vectorial;  // validator module
};

// The module globals that the route reads, looked up again only when the
// dict of the base module or of the validator has changed since.
struct RouteGlobals {
    std::uint64_t base_version = 0;
    std::uint64_t validator_version = 0;
    bool known = false;
    // Nothing that the route stands in for has been replaced, and every
    // global it reads before the evaluation exists.
    bool intact = false;
    py::object parse;     // the base module's parse function
    py::object evaluate;  // its evaluation function
    py::object settings;
    py::object quote_types;
    py::object reads_only;       // the base module's verdict on a formula's calls; empty when missing
    py::object texts_alike;      // its verdict on a list of texts; empty when missing
    py::object reads_objects;    // its verdict on a formula's calls over an object column; empty when missing
    py::object external_scalar;  // the validator's tables
    py::object external_vectorial;
    py::object result_scalar;       // the internal scalar types and the result's extra ones; empty when one is missing
    py::object internal_vectorial;  // empty when missing
};

// The base engine's route through `solve`, and what it is made of when the
// base module is imported. A solve takes the native route only while none of
// it has been replaced: not the engine's class, its operations, the
// instance's attributes, nor the module functions that the operations call.
struct EngineRoute {
    py::object engine_class;
    py::object base_globals;
    py::object validator_globals;
    py::object general;
    RouteNames names;
    py::object operations[4];  // as bound
    py::object listing;        // the base module's listing function, as bound
    py::object evaluate;       // its evaluation function (the interpreter's own), as bound
    py::object check_inputs;   // the validator's input check, as bound
    py::object check_result;   // its result check, as bound
    py::object reads_only;     // the base module's verdict on a formula's calls, as bound
    py::object texts_alike;    // its verdict on a list of texts, as bound
    py::object reads_objects;  // its verdict on a formula's calls over an object column, as bound
    unsigned int verified_tag = 0;
    RouteGlobals globals;
};

zentrim::Bound<EngineRoute> bound_route("the base route is not bound");

PyObject* global(const py::object& globals, py::handle name) {
    PyObject* value = PyDict_GetItemWithError(globals.ptr(), name.ptr());
    if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return value;
}

py::object held(PyObject* value) { return python::borrow(value); }

bool operations_intact(EngineRoute& r) {
    auto* type = reinterpret_cast<PyTypeObject*>(r.engine_class.ptr());
    // The class's tag changes whenever one of its attributes does.
    const unsigned int tag = private_fast::type_tag(type);
    if (r.verified_tag != 0 && tag == r.verified_tag) return true;
    for (int i = 0; i < 4; ++i) {
        if (!unreplaced::attribute(r.engine_class.ptr(), r.names.operations[i].ptr(), r.operations[i].ptr())) {
            return false;
        }
    }
    r.verified_tag = tag;
    return true;
}

const RouteGlobals& route_globals(EngineRoute& r) {
    RouteGlobals& g = r.globals;
    const RouteNames& n = r.names;
    const std::uint64_t base_version = private_fast::dict_tag(r.base_globals.ptr());
    const std::uint64_t validator_version = private_fast::dict_tag(r.validator_globals.ptr());
    if (g.known && base_version != 0 && validator_version != 0 && base_version == g.base_version &&
        validator_version == g.validator_version) {
        return g;
    }
    g.known = false;
    g.parse = held(global(r.base_globals, n.parse));
    g.evaluate = held(global(r.base_globals, n.evaluate));
    g.settings = held(global(r.base_globals, n.settings));
    g.quote_types = held(global(r.base_globals, n.quote_types));
    g.reads_only = held(global(r.base_globals, n.reads_only));
    g.texts_alike = held(global(r.base_globals, n.texts_alike));
    g.reads_objects = held(global(r.base_globals, n.reads_objects));
    g.external_scalar = held(global(r.validator_globals, n.external_scalar));
    g.external_vectorial = held(global(r.validator_globals, n.external_vectorial));
    g.internal_vectorial = held(global(r.validator_globals, n.internal_vectorial));
    PyObject* internal_scalar = global(r.validator_globals, n.internal_scalar);
    PyObject* result_extra = global(r.validator_globals, n.result_extra);
    g.result_scalar = py::object();
    if (internal_scalar != nullptr && result_extra != nullptr) {
        PyObject* joined = PyNumber_Add(internal_scalar, result_extra);
        if (joined == nullptr) throw py::error_already_set();
        g.result_scalar = python::steal(joined);
    }
    // A missing global leaves the solve to Python, which reports it where it
    // is read.
    g.intact = unreplaced::global(r.base_globals.ptr(), n.listing.ptr(), r.listing.ptr()) &&
               unreplaced::global(r.validator_globals.ptr(), n.check_inputs.ptr(), r.check_inputs.ptr()) &&
               unreplaced::global(r.validator_globals.ptr(), n.check_result.ptr(), r.check_result.ptr()) &&
               validator_functions_intact() && g.parse && g.evaluate && g.settings && g.quote_types &&
               g.external_scalar && g.external_vectorial;
    g.base_version = base_version;
    g.validator_version = validator_version;
    g.known = true;
    return g;
}

bool on_base_route(EngineRoute& r, py::handle engine) {
    if (Py_TYPE(engine.ptr()) != reinterpret_cast<PyTypeObject*>(r.engine_class.ptr())) return false;
    py::object attributes = python::steal(PyObject_GenericGetDict(engine.ptr(), nullptr));
    if (!attributes) throw py::error_already_set();
    // The instance holds its parser and nothing that could stand in for an operation.
    if (PyDict_GET_SIZE(attributes.ptr()) != 1) return false;
    if (global(attributes, r.names.parser) == nullptr) return false;
    return operations_intact(r) && route_globals(r).intact;
}

py::object name_in(py::handle names, const char* role) {
    PyObject* name = PyDict_GetItemString(names.ptr(), role);
    if (name == nullptr || !PyUnicode_Check(name)) {
        raise_format(PyExc_KeyError, "the route's names hold no text for '%s'", role);
    }
    return python::intern_name(python::borrow(name));
}

}  // namespace

void bind_engine(py::handle engine_class, py::handle base_globals, py::handle validator_globals, py::handle general,
                 py::handle names) {
    if (!PyDict_Check(names.ptr())) raise_error(PyExc_TypeError, "the route's names must be a dict");
    auto* fresh = new EngineRoute();
    RouteNames& n = fresh->names;
    const char* const operation_roles[4] = {"tokenize", "get_data", "sanitize_input", "sanitize_output"};
    for (int i = 0; i < 4; ++i) n.operations[i] = name_in(names, operation_roles[i]);
    n.parser = name_in(names, "parser");
    n.listing = name_in(names, "listing");
    n.parse = name_in(names, "parse");
    n.evaluate = name_in(names, "evaluate");
    n.settings = name_in(names, "settings");
    n.data_types = name_in(names, "data_types");
    n.quote_types = name_in(names, "quote_types");
    n.reads_only = name_in(names, "reads_only");
    n.texts_alike = name_in(names, "texts_alike");
    n.reads_objects = name_in(names, "reads_objects");
    n.check_inputs = name_in(names, "check_inputs");
    n.check_result = name_in(names, "check_result");
    n.external_scalar = name_in(names, "external_scalar");
    n.external_vectorial = name_in(names, "external_vectorial");
    n.internal_scalar = name_in(names, "internal_scalar");
    n.result_extra = name_in(names, "result_extra");
    n.internal_vectorial = name_in(names, "internal_vectorial");
    fresh->engine_class = python::borrow(engine_class);
    fresh->base_globals = python::borrow(base_globals);
    fresh->validator_globals = python::borrow(validator_globals);
    fresh->general = python::borrow(general);
    for (int i = 0; i < 4; ++i) fresh->operations[i] = python::attribute(engine_class, n.operations[i]);
    fresh->listing = python::borrow(base_globals[n.listing]);
    fresh->evaluate = python::borrow(base_globals[n.evaluate]);
    fresh->check_inputs = python::borrow(validator_globals[n.check_inputs]);
    fresh->check_result = python::borrow(validator_globals[n.check_result]);
    fresh->reads_only = python::borrow(base_globals[n.reads_only]);
    fresh->texts_alike = python::borrow(base_globals[n.texts_alike]);
    fresh->reads_objects = python::borrow(base_globals[n.reads_objects]);
    forget_formula_names();
    bound_route.publish(fresh);  // a reloaded base module binds anew; the old route stays alive
}

py::object solve_on_base_route(py::handle engine, py::handle expression, py::handle args) {
    EngineRoute* route = bound_route.find();
    if (route == nullptr || !on_base_route(*route, engine)) return route ? route->general : py::none();
    EngineRoute& r = *route;
    // Held: the calls below may run code that rebinds the globals.
    const RouteGlobals before = route_globals(r);

    // A text that does not parse fails before the setting is read.
    py::object root = expression_native::parse_text(before.parse.ptr(), expression.ptr());
    py::object data_types = python::attribute(before.settings, r.names.data_types);
    const FormulaNames names = formula_names(root, expression, r.listing, data_types, before.quote_types);
    // The interpreter's own evaluation runs here, without its Python frame;
    // inputs that need no check or conversion are read where they are.
    const bool own_evaluation = before.evaluate.ptr() == r.evaluate.ptr() && expression_native::entry_unreplaced();
    py::object value;
    if (!own_evaluation ||
        !solve_plain_inputs(expression, args, names, before.external_scalar, before.external_vectorial, value)) {
        // The measures and numbers the input check notes hold for this evaluation only.
        struct ForgetNoted {
            ~ForgetNoted() {
                expression_native::forget_noted_held_data();
                forget_number_readings();
            }
        } forget;
        // A base module's verdict on the formula's calls, as bound.
        const auto asked = [&](const py::object& verdict, const py::object& bound) -> bool {
            if (!own_evaluation || !names.calls || verdict.ptr() != bound.ptr()) return false;
            py::object table = expression_native::own_function_table();
            if (!table) return false;
            return python::steal(call(verdict, {table.ptr(), names.calls.ptr()})).ptr() == Py_True;
        };
        // A caller's large text array (object column) is read where it lies
        // while the formula's calls are the library's own that read their
        // arguments (such a column) only; a list of texts is handed over as an object array of its
        // texts while they answer alike over both. Each verdict is asked at
        // most twice, and only for such an input.
        const auto reads_only = [&]() { return asked(before.reads_only, r.reads_only); };
        const auto texts_alike = [&]() { return asked(before.texts_alike, r.texts_alike); };
        const auto reads_objects = [&]() { return asked(before.reads_objects, r.reads_objects); };
        // A formula that is a list input alone, evaluated by the
        // interpreter's own walk, answers the list that numpy's array of it reads as.
        py::object answer;
        const bool bare = own_evaluation && names.bare && expression_native::own_walk();
        const auto number_inputs = [&](const py::dict& chosen) {
            return own_evaluation ? number_read_inputs(chosen, root, names, data_types, before.quote_types)
                                  : py::object();
        };
        py::dict inputs = chosen_inputs(args, names, before.external_scalar, before.external_vectorial, reads_only,
                                        bare ? &answer : nullptr, texts_alike, number_inputs, reads_objects);
        if (answer) {
            if (route_globals(r).intact && operations_intact(r)) return answer;
            // Replaced while the inputs were checked: the input's array,
            // evaluated and checked as the route now stands.
            Py_ssize_t position = 0;
            PyObject* key = nullptr;
            PyObject* input = nullptr;
            PyDict_Next(inputs.ptr(), &position, &key, &input);
            if (PyDict_SetItem(inputs.ptr(), key, internal_array(input).ptr()) < 0) throw py::error_already_set();
        }
        value = own_evaluation ? expression_native::evaluate(expression.ptr(), inputs.ptr())
                               : python::steal(call(before.evaluate, {expression.ptr(), inputs.ptr()}));
    }

    // Held as well: a check that runs Python code may solve again and rebind them.
    const RouteGlobals after = route_globals(r);
    if (!after.intact || !operations_intact(r)) {
        // Replaced during the evaluation: the operation as it now stands.
        return python::attribute(engine, r.names.operations[3])(value);
    }
    if (!after.result_scalar || !after.internal_vectorial) {
        // As `_check_result` would fail to find its tables.
        return python::steal(call(r.check_result, {value.ptr()}));
    }
    switch (result_kinds().of(value, after.result_scalar, after.internal_vectorial)) {
        case PlainKinds::scalar: return sanitize(value);
        case PlainKinds::refused: refuse(kScalarRefusal, value, py::none());
        case PlainKinds::unknown:
        case PlainKinds::vector: break;
    }
    return check_own_result(std::move(value), after.result_scalar, after.internal_vectorial);
}

}  // namespace zentrim::expression_native::borders
