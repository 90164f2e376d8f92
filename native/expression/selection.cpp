#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "expression/border_tools.hpp"
#include "expression/borders.hpp"

namespace zentrim::borders {

namespace {

bool contains(py::handle collection, py::handle item) {
    const int found = PySequence_Contains(collection.ptr(), item.ptr());
    if (found < 0) throw_python_error();
    return found == 1;
}

py::object node_name(py::handle node, py::handle kind, py::handle quote_types) {
    static const py::handle children_name = interned("children");
    static const py::handle value_name = interned("value");
    static const py::handle zero = PyLong_FromLong(0);  // a cached small integer
    py::object children = get_attr(node, children_name);
    // Subscripted as `x.children[0]` is, with the same error for no child.
    py::object first = py::reinterpret_steal<py::object>(PyObject_GetItem(children.ptr(), zero.ptr()));
    if (!first) throw_python_error();
    py::object value = get_attr(first, value_name);
    if (!contains(quote_types, kind)) return value;
    static const py::handle inner_slice = [] {
        PyObject* one = PyLong_FromLong(1);
        PyObject* minus_one = PyLong_FromLong(-1);
        PyObject* made = (one && minus_one) ? PySlice_New(one, minus_one, nullptr) : nullptr;
        Py_XDECREF(one);
        Py_XDECREF(minus_one);
        if (made == nullptr) throw_python_error();
        return py::handle(made);
    }();
    PyObject* inner = PyObject_GetItem(value.ptr(), inner_slice.ptr());
    if (inner == nullptr) throw_python_error();
    return py::reinterpret_steal<py::object>(inner);
}

py::frozenset collect_names(py::handle nodes, py::handle data_types, py::handle quote_types) {
    static const py::handle data_name = interned("data");
    py::set names;
    for (py::handle node : nodes) {
        py::object kind = get_attr(node, data_name);
        if (!contains(data_types, kind)) continue;
        py::object name = node_name(node, kind, quote_types);
        if (PyUnicode_CheckExact(name.ptr())) {
            // Interned, a name meets the caller's (usually interned) keys by
            // identity, without comparing their texts.
            PyObject* text = name.release().ptr();
            PyUnicode_InternInPlace(&text);
            name = py::reinterpret_steal<py::object>(text);
        }
        if (PySet_Add(names.ptr(), name.ptr()) < 0) throw_python_error();
    }
    return py::frozenset(names);
}

// The names read from the nodes of recently solved formulas, by the root of
// the parse cache's tree (which nobody changes), the input kinds and the
// quoted kinds: a formula solved again skips its listing.
class RememberedNames {
public:
    // Only a tuple of plain texts is remembered: its membership is its
    // equality, and comparing two of them runs no Python code.
    static bool rememberable(py::handle data_types) {
        if (!PyTuple_CheckExact(data_types.ptr())) return false;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(data_types.ptr()); ++i) {
            if (!PyUnicode_CheckExact(PyTuple_GET_ITEM(data_types.ptr(), i))) return false;
        }
        return true;
    }

    PyObject* find(py::handle root, py::handle expression, py::handle data_types, py::handle quote_types) const {
        // The most recently kept first; slots are filled in turn, so the
        // first empty one ends the search.
        for (std::size_t step = 1; step <= kSlots; ++step) {
            const Entry& entry = entries_[(next_ + kSlots - step) % kSlots];
            if (!entry.root) return nullptr;
            if (entry.root.ptr() == root.ptr() && entry.quote_types.ptr() == quote_types.ptr() &&
                same_text(entry.expression, expression) && same_kinds(entry.data_types, data_types)) {
                return entry.names.ptr();
            }
        }
        return nullptr;
    }

    void keep(py::handle root, py::handle expression, py::handle data_types, py::handle quote_types,
              const py::frozenset& names) {
        if (!PyUnicode_CheckExact(expression.ptr())) return;
        Entry& slot = entries_[next_];
        next_ = (next_ + 1) % kSlots;
        slot.root = py::reinterpret_borrow<py::object>(root);
        slot.expression = py::reinterpret_borrow<py::object>(expression);
        slot.data_types = py::reinterpret_borrow<py::object>(data_types);
        slot.quote_types = py::reinterpret_borrow<py::object>(quote_types);
        slot.names = names;
    }

private:
    static constexpr std::size_t kSlots = 32;
    struct Entry {
        py::object root;
        py::object expression;
        py::object data_types;
        py::object quote_types;
        py::object names;
    };

    // Texts compare without running Python code; the root alone would do for
    // the parse cache, the text guards against a parse that returns one
    // object for several texts.
    static bool same_text(const py::object& remembered, py::handle expression) {
        if (remembered.ptr() == expression.ptr()) return true;
        if (!remembered || !PyUnicode_CheckExact(expression.ptr())) return false;
        return PyUnicode_Compare(remembered.ptr(), expression.ptr()) == 0;
    }

    static bool same_kinds(const py::object& remembered, py::handle data_types) {
        if (remembered.ptr() == data_types.ptr()) return true;
        if (!remembered) return false;
        const int equal = PyObject_RichCompareBool(remembered.ptr(), data_types.ptr(), Py_EQ);
        if (equal < 0) throw_python_error();
        return equal == 1;
    }

    Entry entries_[kSlots];
    std::size_t next_ = 0;
};

// Never freed, like the value kinds.
RememberedNames& remembered_names() {
    static RememberedNames* table = new RememberedNames();
    return *table;
}

// Puts into `out` the entries of `args` whose text keys are among `names`,
// in the order of `args`.
void keep_entries(py::handle args, const py::frozenset& names, py::dict& out) {
    for_each_entry(args, [&](py::handle key, py::handle value) {
        // Only a text key can name an input.
        if (!PyUnicode_Check(key.ptr())) return;
        const int found = PySet_Contains(names.ptr(), key.ptr());
        if (found < 0) throw_python_error();
        if (found == 1 && PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) < 0) throw_python_error();
    });
}

}  // namespace

py::frozenset input_names(py::handle nodes, py::handle data_types, py::handle quote_types) {
    return collect_names(nodes, data_types, quote_types);
}

py::dict select_inputs(py::handle nodes, py::handle data_types, py::handle quote_types, py::handle args) {
    py::dict out;
    keep_entries(args, collect_names(nodes, data_types, quote_types), out);
    return out;
}

namespace {

// What a pair of tables makes of the plain Python scalars. When both tables
// hold ordinary classes only, the instance test of a None, a boolean, an
// integer, a float or a text is a subtype test on a type that never changes,
// so its answer is worked out once per pair of tables.
class PlainVerdicts {
public:
    enum Verdict : char { unknown, scalar, vector, refused };

    Verdict of(py::handle value, py::handle scalar_types, py::handle vectorial_types) {
        const int slot = plain_slot(Py_TYPE(value.ptr()));
        if (slot < 0) return unknown;
        if (scalar_types.ptr() != scalar_tables_.ptr() || vectorial_types.ptr() != vectorial_tables_.ptr()) {
            work_out(scalar_types, vectorial_types);
        }
        return verdicts_[slot];
    }

private:
    static int plain_slot(PyTypeObject* type) {
        if (type == Py_TYPE(Py_None)) return 0;
        if (type == &PyBool_Type) return 1;
        if (type == &PyLong_Type) return 2;
        if (type == &PyFloat_Type) return 3;
        if (type == &PyUnicode_Type) return 4;
        return -1;
    }

    void work_out(py::handle scalar_types, py::handle vectorial_types) {
        scalar_tables_ = py::reinterpret_borrow<py::object>(scalar_types);
        vectorial_tables_ = py::reinterpret_borrow<py::object>(vectorial_types);
        const bool known = ordinary_classes(scalar_types) && ordinary_classes(vectorial_types);
        PyTypeObject* const types[] = {Py_TYPE(Py_None), &PyBool_Type, &PyLong_Type, &PyFloat_Type,
                                       &PyUnicode_Type};
        for (int slot = 0; slot < 5; ++slot) {
            if (!known) {
                verdicts_[slot] = unknown;
            } else if (derives_from_any(types[slot], vectorial_types)) {
                verdicts_[slot] = vector;
            } else {
                verdicts_[slot] = derives_from_any(types[slot], scalar_types) ? scalar : refused;
            }
        }
    }

    py::object scalar_tables_;
    py::object vectorial_tables_;
    Verdict verdicts_[5] = {unknown, unknown, unknown, unknown, unknown};
};

// One for the inputs and one for the results, so that neither pair of
// tables evicts the other's verdicts. Never freed, like the value kinds.
PlainVerdicts& input_verdicts() {
    static PlainVerdicts* verdicts = new PlainVerdicts();
    return *verdicts;
}

PlainVerdicts& result_verdicts() {
    static PlainVerdicts* verdicts = new PlainVerdicts();
    return *verdicts;
}

py::dict checked_inputs(py::handle args, const py::frozenset& names, py::handle scalar_types,
                        py::handle vectorial_types) {
    py::dict out;
    keep_entries(args, names, out);
    // Every kept input is checked before any is converted. The mapping is
    // this function's own: no code run on the way can change it.
    PlainVerdicts& verdicts = input_verdicts();
    bool vectors = false;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(out.ptr(), &position, &key, &value)) {
        switch (verdicts.of(value, scalar_types, vectorial_types)) {
            case PlainVerdicts::scalar:
                break;
            case PlainVerdicts::refused:
                refuse(kScalarRefusal, value, key);
            default:
                vectors = vectors || is_instance(value, vectorial_types);
                validate_value(value, scalar_types, vectorial_types, key);
        }
    }
    if (!vectors) return out;
    position = 0;
    while (PyDict_Next(out.ptr(), &position, &key, &value)) {
        if (!is_instance(value, vectorial_types)) continue;
        // numpy's own constructor: a new array, a copy of a caller's array.
        py::object converted = new_array(value);
        // Rebinding the value of a key keeps the mapping's keys and order.
        if (PyDict_SetItem(out.ptr(), key, converted.ptr()) < 0) throw_python_error();
    }
    return out;
}

}  // namespace

py::dict prepare_formula_inputs(py::handle root, py::handle expression, py::handle list_nodes,
                                py::handle data_types, py::handle quote_types, py::handle args,
                                py::handle scalar_types, py::handle vectorial_types) {
    RememberedNames& table = remembered_names();
    const bool rememberable = RememberedNames::rememberable(data_types);
    if (rememberable) {
        if (PyObject* names = table.find(root, expression, data_types, quote_types)) {
            return checked_inputs(args, py::reinterpret_borrow<py::frozenset>(names), scalar_types,
                                  vectorial_types);
        }
    }
    py::object nodes = py::reinterpret_borrow<py::object>(list_nodes)(expression);
    py::frozenset names = collect_names(nodes, data_types, quote_types);
    if (rememberable) table.keep(root, expression, data_types, quote_types, names);
    return checked_inputs(args, names, scalar_types, vectorial_types);
}

namespace {

PyObject* call(py::handle function, std::initializer_list<PyObject*> arguments) {
    PyObject* result = PyObject_Vectorcall(function.ptr(), const_cast<PyObject**>(arguments.begin()),
                                           arguments.size(), nullptr);
    if (result == nullptr) throw_python_error();
    return result;
}

// The attribute names the route reads, handed over by the base module when
// it binds the route: no Python name is written here.
struct RouteNames {
    py::object operations[4];  // tokenize, _get_data, _sanitize_input, _sanitize_output
    py::object parser;         // the engine instance's one attribute
    py::object listing, parse, evaluate, settings, data_types, quote_types;  // base module, settings
    py::object check_inputs, check_result, external_scalar, external_vectorial, internal_scalar,
        result_extra, internal_vectorial;  // validator module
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
    py::object parse;               // the base module's parse function
    py::object evaluate;            // its evaluation function
    py::object settings;
    py::object quote_types;
    py::object external_scalar;     // the validator's tables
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
    py::object check_inputs;   // the validator's input check, as bound
    py::object check_result;   // its result check, as bound
    unsigned int verified_tag = 0;
    RouteGlobals globals;
};

EngineRoute* route = nullptr;  // never freed, like the value kinds

PyObject* global(const py::object& globals, py::handle name) {
    PyObject* value = PyDict_GetItemWithError(globals.ptr(), name.ptr());
    if (value == nullptr && PyErr_Occurred()) throw_python_error();
    return value;
}

py::object held(PyObject* value) { return py::reinterpret_borrow<py::object>(value); }

bool operations_intact(EngineRoute& r) {
    auto* type = reinterpret_cast<PyTypeObject*>(r.engine_class.ptr());
    // The class's tag changes whenever one of its attributes does.
    const unsigned int tag = private_fast::type_tag(type);
    if (r.verified_tag != 0 && tag == r.verified_tag) return true;
    for (int i = 0; i < 4; ++i) {
        py::object current = get_attr(r.engine_class, r.names.operations[i]);
        if (current.ptr() != r.operations[i].ptr()) return false;
    }
    r.verified_tag = tag;
    return true;
}

const RouteGlobals& route_globals(EngineRoute& r) {
    RouteGlobals& g = r.globals;
    const RouteNames& n = r.names;
    const std::uint64_t base_version = dict_version(r.base_globals);
    const std::uint64_t validator_version = dict_version(r.validator_globals);
    if (g.known && base_version != 0 && validator_version != 0 && base_version == g.base_version &&
        validator_version == g.validator_version) {
        return g;
    }
    g.known = false;
    g.parse = held(global(r.base_globals, n.parse));
    g.evaluate = held(global(r.base_globals, n.evaluate));
    g.settings = held(global(r.base_globals, n.settings));
    g.quote_types = held(global(r.base_globals, n.quote_types));
    g.external_scalar = held(global(r.validator_globals, n.external_scalar));
    g.external_vectorial = held(global(r.validator_globals, n.external_vectorial));
    g.internal_vectorial = held(global(r.validator_globals, n.internal_vectorial));
    PyObject* internal_scalar = global(r.validator_globals, n.internal_scalar);
    PyObject* result_extra = global(r.validator_globals, n.result_extra);
    g.result_scalar = py::object();
    if (internal_scalar != nullptr && result_extra != nullptr) {
        PyObject* joined = PyNumber_Add(internal_scalar, result_extra);
        if (joined == nullptr) throw_python_error();
        g.result_scalar = py::reinterpret_steal<py::object>(joined);
    }
    // A missing global leaves the solve to Python, which reports it where it
    // is read.
    g.intact = global(r.base_globals, n.listing) == r.listing.ptr() &&
               global(r.validator_globals, n.check_inputs) == r.check_inputs.ptr() &&
               global(r.validator_globals, n.check_result) == r.check_result.ptr() &&
               validator_functions_intact() && g.parse && g.evaluate && g.settings && g.quote_types &&
               g.external_scalar && g.external_vectorial;
    g.base_version = base_version;
    g.validator_version = validator_version;
    g.known = true;
    return g;
}

bool on_base_route(EngineRoute& r, py::handle engine) {
    if (Py_TYPE(engine.ptr()) != reinterpret_cast<PyTypeObject*>(r.engine_class.ptr())) return false;
    py::object attributes = py::reinterpret_steal<py::object>(PyObject_GenericGetDict(engine.ptr(), nullptr));
    if (!attributes) throw_python_error();
    // The instance holds its parser and nothing that could stand in for an operation.
    if (PyDict_GET_SIZE(attributes.ptr()) != 1) return false;
    if (global(attributes, r.names.parser) == nullptr) return false;
    return operations_intact(r) && route_globals(r).intact;
}

py::object name_in(py::handle names, const char* role) {
    PyObject* name = PyDict_GetItemString(names.ptr(), role);
    if (name == nullptr || !PyUnicode_Check(name)) {
        PyErr_Format(PyExc_KeyError, "the route's names hold no text for '%s'", role);
        throw_python_error();
    }
    PyObject* text = Py_NewRef(name);
    PyUnicode_InternInPlace(&text);
    return py::reinterpret_steal<py::object>(text);
}

}  // namespace

void bind_engine(py::handle engine_class, py::handle base_globals, py::handle validator_globals,
                 py::handle general, py::handle names) {
    if (!PyDict_Check(names.ptr())) throw py::type_error("the route's names must be a dict");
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
    n.check_inputs = name_in(names, "check_inputs");
    n.check_result = name_in(names, "check_result");
    n.external_scalar = name_in(names, "external_scalar");
    n.external_vectorial = name_in(names, "external_vectorial");
    n.internal_scalar = name_in(names, "internal_scalar");
    n.result_extra = name_in(names, "result_extra");
    n.internal_vectorial = name_in(names, "internal_vectorial");
    fresh->engine_class = py::reinterpret_borrow<py::object>(engine_class);
    fresh->base_globals = py::reinterpret_borrow<py::object>(base_globals);
    fresh->validator_globals = py::reinterpret_borrow<py::object>(validator_globals);
    fresh->general = py::reinterpret_borrow<py::object>(general);
    for (int i = 0; i < 4; ++i) fresh->operations[i] = get_attr(engine_class, n.operations[i]);
    fresh->listing = py::reinterpret_borrow<py::object>(base_globals[n.listing]);
    fresh->check_inputs = py::reinterpret_borrow<py::object>(validator_globals[n.check_inputs]);
    fresh->check_result = py::reinterpret_borrow<py::object>(validator_globals[n.check_result]);
    route = fresh;  // a reloaded base module binds anew; the old route stays alive
}

py::object solve_on_base_route(py::handle engine, py::handle expression, py::handle args) {
    if (route == nullptr || !on_base_route(*route, engine)) return route ? route->general : py::none();
    EngineRoute& r = *route;
    // Held: the calls below may run code that rebinds the globals.
    const RouteGlobals before = route_globals(r);

    // A text that does not parse fails before the setting is read.
    py::object root = py::reinterpret_steal<py::object>(call(before.parse, {expression.ptr()}));
    py::object data_types = get_attr(before.settings, r.names.data_types);
    py::dict inputs = prepare_formula_inputs(root, expression, r.listing, data_types, before.quote_types, args,
                                             before.external_scalar, before.external_vectorial);
    py::object value = py::reinterpret_steal<py::object>(call(before.evaluate, {expression.ptr(), inputs.ptr()}));

    const RouteGlobals& after = route_globals(r);
    if (!after.intact || !operations_intact(r)) {
        // Replaced during the evaluation: the operation as it now stands.
        return get_attr(engine, r.names.operations[3])(value);
    }
    if (!after.result_scalar || !after.internal_vectorial) {
        // As `_check_result` would fail to find its tables.
        return py::reinterpret_steal<py::object>(call(r.check_result, {value.ptr()}));
    }
    switch (result_verdicts().of(value, after.result_scalar, after.internal_vectorial)) {
        case PlainVerdicts::scalar:
            return sanitize(value);
        case PlainVerdicts::refused:
            refuse(kScalarRefusal, value, py::none());
        default:
            return check_result(value, after.result_scalar, after.internal_vectorial);
    }
}

}  // namespace zentrim::borders
