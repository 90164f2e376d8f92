#include <pybind11/pybind11.h>

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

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
        for (const Entry& entry : entries_) {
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

// The entries of `args` whose text keys are among `names`, in its order.
std::vector<std::pair<py::object, py::object>> kept_entries(py::handle args, const py::frozenset& names) {
    std::vector<std::pair<py::object, py::object>> kept;
    if (PyDict_Check(args.ptr())) kept.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(args.ptr())));
    for_each_entry(args, [&](py::handle key, py::handle value) {
        // Only a text key can name an input.
        if (!PyUnicode_Check(key.ptr())) return;
        const int found = PySet_Contains(names.ptr(), key.ptr());
        if (found < 0) throw_python_error();
        if (found == 1) {
            kept.emplace_back(py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(value));
        }
    });
    return kept;
}

}  // namespace

py::frozenset input_names(py::handle nodes, py::handle data_types, py::handle quote_types) {
    return collect_names(nodes, data_types, quote_types);
}

py::dict select_inputs(py::handle nodes, py::handle data_types, py::handle quote_types, py::handle args) {
    py::dict out;
    for (auto& [key, value] : kept_entries(args, collect_names(nodes, data_types, quote_types))) {
        if (PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) < 0) throw_python_error();
    }
    return out;
}

namespace {

// What a pair of tables makes of the plain host scalars. When both tables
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

    static bool ordinary_classes(py::handle table) {
        if (!PyTuple_CheckExact(table.ptr())) return false;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(table.ptr()); ++i) {
            if (!PyType_CheckExact(PyTuple_GET_ITEM(table.ptr(), i))) return false;
        }
        return true;
    }

    static bool derives(PyTypeObject* type, py::handle table) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(table.ptr()); ++i) {
            if (PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(table.ptr(), i)))) {
                return true;
            }
        }
        return false;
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
            } else if (derives(types[slot], vectorial_types)) {
                verdicts_[slot] = vector;
            } else {
                verdicts_[slot] = derives(types[slot], scalar_types) ? scalar : refused;
            }
        }
    }

    py::object scalar_tables_;
    py::object vectorial_tables_;
    Verdict verdicts_[5] = {unknown, unknown, unknown, unknown, unknown};
};

PlainVerdicts& plain_verdicts() {
    static PlainVerdicts* verdicts = new PlainVerdicts();  // never freed, like the value kinds
    return *verdicts;
}

py::dict checked_inputs(py::handle args, const py::frozenset& names, py::handle scalar_types,
                        py::handle vectorial_types) {
    const auto kept = kept_entries(args, names);
    // Every kept input is checked before any is converted.
    std::vector<char> vectors(kept.size(), 0);
    PlainVerdicts& verdicts = plain_verdicts();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto& [key, value] = kept[i];
        switch (verdicts.of(value, scalar_types, vectorial_types)) {
            case PlainVerdicts::scalar:
                break;
            case PlainVerdicts::refused:
                refuse(kScalarRefusal, value, key);
            default:
                vectors[i] = is_instance(value, vectorial_types) ? 1 : 0;
                validate_value(value, scalar_types, vectorial_types, key);
        }
    }
    py::dict out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto& [key, value] = kept[i];
        // numpy's own constructor: a new array, a copy of a caller's array.
        py::object converted = vectors[i] ? new_array(value) : value;
        if (PyDict_SetItem(out.ptr(), key.ptr(), converted.ptr()) < 0) throw_python_error();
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

// The base engine's route through `solve`, and what it is made of when the
// base module is imported. A solve takes the native route only while none of
// it has been replaced: not the engine's class, its operations, the
// instance's attributes, nor the module functions that the operations call.
struct EngineRoute {
    py::object engine_class;
    py::object base_globals;
    py::object validator_globals;
    py::object general;
    py::object operations[4];  // tokenize, _get_data, _sanitize_input, _sanitize_output
    py::object listing;        // the base module's tokenize_expression
    py::object check_inputs;   // the validator's _check_inputs
    py::object check_result;   // the validator's _check_result
    unsigned int verified_tag = 0;
};

EngineRoute* route = nullptr;  // never freed, like the value kinds

py::handle operation_name(int i) {
    static const py::handle names[4] = {interned("tokenize"), interned("_get_data"), interned("_sanitize_input"),
                                        interned("_sanitize_output")};
    return names[i];
}

PyObject* global(const py::object& globals, py::handle name) {
    PyObject* value = PyDict_GetItemWithError(globals.ptr(), name.ptr());
    if (value == nullptr && PyErr_Occurred()) throw_python_error();
    return value;
}

bool operations_intact(EngineRoute& r) {
    auto* type = reinterpret_cast<PyTypeObject*>(r.engine_class.ptr());
    // The class's version tag changes whenever one of its attributes does.
    if (r.verified_tag != 0 && type->tp_version_tag == r.verified_tag) return true;
    for (int i = 0; i < 4; ++i) {
        py::object current = get_attr(r.engine_class, operation_name(i));
        if (current.ptr() != r.operations[i].ptr()) return false;
    }
    r.verified_tag = type->tp_version_tag;
    return true;
}

bool on_base_route(EngineRoute& r, py::handle engine) {
    if (Py_TYPE(engine.ptr()) != reinterpret_cast<PyTypeObject*>(r.engine_class.ptr())) return false;
    static const py::handle parser_name = interned("parser");
    py::object attributes = py::reinterpret_steal<py::object>(PyObject_GenericGetDict(engine.ptr(), nullptr));
    if (!attributes) throw_python_error();
    // The instance holds its parser and nothing that could stand in for an operation.
    if (PyDict_GET_SIZE(attributes.ptr()) != 1) return false;
    if (global(attributes, parser_name) == nullptr) return false;
    if (!operations_intact(r) || !validator_functions_intact()) return false;
    static const py::handle listing_name = interned("tokenize_expression");
    static const py::handle check_inputs_name = interned("_check_inputs");
    static const py::handle check_result_name = interned("_check_result");
    return global(r.base_globals, listing_name) == r.listing.ptr() &&
           global(r.validator_globals, check_inputs_name) == r.check_inputs.ptr() &&
           global(r.validator_globals, check_result_name) == r.check_result.ptr();
}

// The result check's scalar table: the internal table and the extra kinds
// that results may take, joined once per pair of tables.
py::object result_scalar_types(py::handle internal_types, py::handle extra_types) {
    struct Joined {
        py::object internal;
        py::object extra;
        py::object joined;
    };
    static Joined* last = new Joined();  // never freed, like the value kinds
    if (last->internal.ptr() != internal_types.ptr() || last->extra.ptr() != extra_types.ptr()) {
        PyObject* joined = PyNumber_Add(internal_types.ptr(), extra_types.ptr());
        if (joined == nullptr) throw_python_error();
        last->joined = py::reinterpret_steal<py::object>(joined);
        last->internal = py::reinterpret_borrow<py::object>(internal_types);
        last->extra = py::reinterpret_borrow<py::object>(extra_types);
    }
    return last->joined;
}

// A global that the route needs; a missing one leaves the solve to Python.
PyObject* needed(const py::object& globals, py::handle name, bool& missing) {
    PyObject* value = global(globals, name);
    if (value == nullptr) missing = true;
    return value;
}

}  // namespace

void bind_engine(py::handle engine_class, py::handle base_globals, py::handle validator_globals,
                 py::handle general) {
    auto* fresh = new EngineRoute();
    fresh->engine_class = py::reinterpret_borrow<py::object>(engine_class);
    fresh->base_globals = py::reinterpret_borrow<py::object>(base_globals);
    fresh->validator_globals = py::reinterpret_borrow<py::object>(validator_globals);
    fresh->general = py::reinterpret_borrow<py::object>(general);
    for (int i = 0; i < 4; ++i) fresh->operations[i] = get_attr(engine_class, operation_name(i));
    fresh->listing = py::reinterpret_borrow<py::object>(base_globals[py::str("tokenize_expression")]);
    fresh->check_inputs = py::reinterpret_borrow<py::object>(validator_globals[py::str("_check_inputs")]);
    fresh->check_result = py::reinterpret_borrow<py::object>(validator_globals[py::str("_check_result")]);
    route = fresh;  // a reloaded base module binds anew; the old route stays alive
}

py::object solve_on_base_route(py::handle engine, py::handle expression, py::handle args) {
    if (route == nullptr || !on_base_route(*route, engine)) return route ? route->general : py::none();
    const EngineRoute& r = *route;
    static const py::handle name_parse_expression = interned("parse_expression");
    static const py::handle name_evaluate_expression = interned("evaluate_expression");
    static const py::handle name_settings = interned("settings");
    static const py::handle name_REMOVE_QUOTE_TYPES = interned("REMOVE_QUOTE_TYPES");
    static const py::handle name_EXTERNAL_SCALAR_TYPES = interned("EXTERNAL_SCALAR_TYPES");
    static const py::handle name_EXTERNAL_VECTORIAL_TYPES = interned("EXTERNAL_VECTORIAL_TYPES");
    static const py::handle name_INTERNAL_SCALAR_TYPES = interned("INTERNAL_SCALAR_TYPES");
    static const py::handle name__RESULT_EXTRA_TYPES = interned("_RESULT_EXTRA_TYPES");
    static const py::handle name_INTERNAL_VECTORIAL_TYPES = interned("INTERNAL_VECTORIAL_TYPES");
    bool missing = false;
    PyObject* parse = needed(r.base_globals, name_parse_expression, missing);
    PyObject* evaluate = needed(r.base_globals, name_evaluate_expression, missing);
    PyObject* settings = needed(r.base_globals, name_settings, missing);
    PyObject* quote_types = needed(r.base_globals, name_REMOVE_QUOTE_TYPES, missing);
    PyObject* listing = r.listing.ptr();
    PyObject* external_scalar = needed(r.validator_globals, name_EXTERNAL_SCALAR_TYPES, missing);
    PyObject* external_vectorial = needed(r.validator_globals, name_EXTERNAL_VECTORIAL_TYPES, missing);
    if (missing) return r.general;
    // Held: the calls below may run code that rebinds the globals.
    py::object held[] = {py::reinterpret_borrow<py::object>(parse), py::reinterpret_borrow<py::object>(evaluate),
                         py::reinterpret_borrow<py::object>(settings),
                         py::reinterpret_borrow<py::object>(quote_types),
                         py::reinterpret_borrow<py::object>(external_scalar),
                         py::reinterpret_borrow<py::object>(external_vectorial)};

    // A text that does not parse fails before the setting is read.
    py::object root = py::reinterpret_steal<py::object>(call(parse, {expression.ptr()}));
    static const py::handle setting_name = interned("ENGINES_EXPRESSION_DEFAULT_DATA_TYPES");
    py::object data_types = get_attr(settings, setting_name);
    py::dict inputs = prepare_formula_inputs(root, expression, listing, data_types, quote_types, args,
                                             external_scalar, external_vectorial);
    py::object value = py::reinterpret_steal<py::object>(call(evaluate, {expression.ptr(), inputs.ptr()}));

    bool result_missing = false;
    PyObject* internal_scalar = needed(r.validator_globals, name_INTERNAL_SCALAR_TYPES, result_missing);
    PyObject* result_extra = needed(r.validator_globals, name__RESULT_EXTRA_TYPES, result_missing);
    PyObject* internal_vectorial = needed(r.validator_globals, name_INTERNAL_VECTORIAL_TYPES, result_missing);
    if (result_missing) {
        // As `_check_result` would fail to find its tables.
        return py::reinterpret_steal<py::object>(call(r.check_result, {value.ptr()}));
    }
    py::object scalar_types = result_scalar_types(internal_scalar, result_extra);
    return check_result(value, scalar_types, internal_vectorial);
}

}  // namespace zentrim::borders
