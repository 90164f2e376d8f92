#include "expression/borders.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "expression/cells.hpp"

namespace zentrim::borders {

namespace {

struct ValueKinds {
    py::object ndarray;
    py::object generic;
    py::object np_array;
    py::object decimal;
    py::object date;
    py::object date_time;
    py::object time_of_day;
    py::object time_format;
};

// Deliberately never freed: the objects must not be released after the
// interpreter has shut down.
ValueKinds* kinds = nullptr;

const ValueKinds& value_kinds() {
    if (kinds == nullptr) {
        throw py::import_error("the validator module has not bound its value kinds");
    }
    return *kinds;
}

[[noreturn]] void throw_python_error() { throw py::error_already_set(); }

// Attribute names made once and kept for the life of the process.
py::handle interned(const char* text) {
    PyObject* name = PyUnicode_InternFromString(text);
    if (name == nullptr) throw_python_error();
    return name;
}

py::object get_attr(py::handle owner, py::handle name) {
    PyObject* value = PyObject_GetAttr(owner.ptr(), name.ptr());
    if (value == nullptr) throw_python_error();
    return py::reinterpret_steal<py::object>(value);
}

// Types whose instances report their real type as `__class__`: for them
// the host's instance test against ordinary classes is a subtype test, and
// the failing tests skip the `__class__` lookup that makes them slow.
bool reports_own_class(PyTypeObject* type) {
    if (type == &PyFloat_Type || type == &PyLong_Type || type == &PyUnicode_Type || type == &PyBool_Type ||
        type == Py_TYPE(Py_None) || type == &PyList_Type || type == &PyTuple_Type || type == &PyDict_Type) {
        return true;
    }
    if (kinds == nullptr || (type->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0) return false;
    // numpy's own arrays and scalars.
    return type == reinterpret_cast<PyTypeObject*>(kinds->ndarray.ptr()) ||
           PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(kinds->generic.ptr()));
}

bool is_instance(py::handle value, py::handle types) {
    PyTypeObject* type = Py_TYPE(value.ptr());
    PyObject* raw_types = types.ptr();
    if (reports_own_class(type)) {
        if (PyType_CheckExact(raw_types)) {
            return PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(raw_types)) != 0;
        }
        if (PyTuple_CheckExact(raw_types)) {
            const Py_ssize_t size = PyTuple_GET_SIZE(raw_types);
            bool plain = true;
            bool found = false;
            for (Py_ssize_t i = 0; i < size && plain; ++i) {
                PyObject* member = PyTuple_GET_ITEM(raw_types, i);
                plain = PyType_CheckExact(member) != 0;
                found = found || (plain && PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(member)));
            }
            if (plain) return found;
        }
    }
    const int found = PyObject_IsInstance(value.ptr(), raw_types);
    if (found < 0) throw_python_error();
    return found == 1;
}

bool is_exact_ndarray(py::handle value) {
    return Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject*>(value_kinds().ndarray.ptr());
}

// The instance test of the elements of one vector. When every member of the
// table is an ordinary class, a type that passed once passes again, so a run
// of cells of one type costs one full test.
class ScalarTest {
public:
    explicit ScalarTest(py::handle scalar_types) : types_(scalar_types) {
        remember_ = PyTuple_CheckExact(scalar_types.ptr());
        if (remember_) {
            const Py_ssize_t size = PyTuple_GET_SIZE(scalar_types.ptr());
            for (Py_ssize_t i = 0; i < size; ++i) {
                if (!PyType_CheckExact(PyTuple_GET_ITEM(scalar_types.ptr(), i))) {
                    remember_ = false;
                    break;
                }
            }
        }
    }

    bool operator()(py::handle element) {
        PyTypeObject* type = Py_TYPE(element.ptr());
        if (remember_ && type == passed_) return true;
        if (!is_instance(element, types_)) return false;
        // A pass that came from a `__class__` of the instance's own says
        // nothing of the next instance of the type.
        if (remember_ && derives_from_member(type)) passed_ = type;
        return true;
    }

    bool holds(py::handle type) const {
        if (!PyTuple_Check(types_.ptr())) return false;
        const Py_ssize_t size = PyTuple_GET_SIZE(types_.ptr());
        for (Py_ssize_t i = 0; i < size; ++i) {
            if (PyTuple_GET_ITEM(types_.ptr(), i) == type.ptr()) return true;
        }
        return false;
    }

private:
    bool derives_from_member(PyTypeObject* type) const {
        const Py_ssize_t size = PyTuple_GET_SIZE(types_.ptr());
        for (Py_ssize_t i = 0; i < size; ++i) {
            if (PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(types_.ptr(), i)))) {
                return true;
            }
        }
        return false;
    }

    py::handle types_;
    bool remember_ = false;
    PyTypeObject* passed_ = nullptr;
};

[[noreturn]] void refuse(const char* pattern, py::handle value, py::handle key) {
    py::object text = py::str(pattern).format(key, value, py::type::handle_of(value));
    PyErr_SetObject(PyExc_ValueError, text.ptr());
    throw_python_error();
}

constexpr const char* kVectorRefusal = "Invalid type for vectorial argument {}, {}, {}";
constexpr const char* kScalarRefusal = "Invalid type for scalar argument {}, {}, {}";

// Cell `i` of a one-dimensional object array. The buffer is looked up
// afresh at every cell: the Python code run for the cell before may have
// resized the array.
py::object object_cell(const py::array& array, Py_ssize_t i) {
    const auto* data = static_cast<const char*>(array.data());
    PyObject* cell = nullptr;
    std::memcpy(&cell, data + i * array.strides(0), sizeof(cell));
    return py::reinterpret_borrow<py::object>(cell ? cell : Py_None);
}

// Every element along the first axis, as the host's iteration yields it.
bool elements_pass(py::handle value, ScalarTest& test) {
    PyObject* raw = value.ptr();
    if (PyList_CheckExact(raw)) {
        // The size is read again at every step, as the list iterator does.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(raw); ++i) {
            py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(raw, i));
            if (!test(item)) return false;
        }
        return true;
    }
    if (PyTuple_CheckExact(raw)) {
        const Py_ssize_t size = PyTuple_GET_SIZE(raw);
        for (Py_ssize_t i = 0; i < size; ++i) {
            if (!test(PyTuple_GET_ITEM(raw, i))) return false;
        }
        return true;
    }
    if (is_exact_ndarray(value)) {
        auto array = py::reinterpret_borrow<py::array>(value);
        if (array.ndim() == 1) {
            if (array.dtype().kind() != 'O') {
                // Cells of any other element type come out as numpy scalars.
                if (test.holds(value_kinds().generic)) return true;
            } else {
                for (Py_ssize_t i = 0; i < array.shape(0); ++i) {
                    if (!test(object_cell(array, i))) return false;
                }
                return true;
            }
        }
    }
    py::object iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(raw));
    if (!iterator) throw_python_error();
    while (PyObject* next = PyIter_Next(iterator.ptr())) {
        py::object item = py::reinterpret_steal<py::object>(next);
        if (!test(item)) return false;
    }
    if (PyErr_Occurred()) throw_python_error();
    return true;
}

// ------------------------------------------------------------------ results

py::object none() { return py::none(); }

// The steps after the numpy scalar has been unwrapped.
py::object sanitize_plain(py::object value) {
    PyObject* raw = value.ptr();
    if (raw == Py_None || PyBool_Check(raw) || PyUnicode_CheckExact(raw) || PyLong_CheckExact(raw)) {
        return value;
    }
    if (PyFloat_CheckExact(raw)) {
        return std::isfinite(PyFloat_AS_DOUBLE(raw)) ? value : none();
    }
    const ValueKinds& k = value_kinds();
    py::handle bool_type(reinterpret_cast<PyObject*>(&PyBool_Type));
    py::handle str_type(reinterpret_cast<PyObject*>(&PyUnicode_Type));
    py::handle int_type(reinterpret_cast<PyObject*>(&PyLong_Type));
    py::handle float_type(reinterpret_cast<PyObject*>(&PyFloat_Type));
    if (is_instance(value, bool_type) || is_instance(value, str_type) || is_instance(value, int_type)) {
        return value;
    }
    if (is_instance(value, k.decimal)) {
        PyObject* converted = PyNumber_Float(raw);
        if (converted == nullptr) throw_python_error();
        value = py::reinterpret_steal<py::object>(converted);
        raw = value.ptr();
    }
    if (is_instance(value, float_type)) {
        const double number = PyFloat_AsDouble(raw);
        if (number == -1.0 && PyErr_Occurred()) throw_python_error();
        return std::isfinite(number) ? value : none();
    }
    if (is_instance(value, k.date) || is_instance(value, k.date_time)) {
        static const py::handle strftime = interned("strftime");
        return get_attr(value, strftime)();
    }
    if (is_instance(value, k.time_of_day)) {
        static const py::handle strftime = interned("strftime");
        return get_attr(value, strftime)(k.time_format);
    }
    return none();
}

py::object sanitize_object(py::handle value) {
    PyObject* raw = value.ptr();
    // The common plain values are never numpy scalars: skip the instance test.
    if (raw == Py_None || PyBool_Check(raw) || PyUnicode_CheckExact(raw) || PyLong_CheckExact(raw) ||
        PyFloat_CheckExact(raw)) {
        return sanitize_plain(py::reinterpret_borrow<py::object>(value));
    }
    if (is_instance(value, value_kinds().generic)) {
        static const py::handle item = interned("item");
        return sanitize_plain(get_attr(value, item)());
    }
    return sanitize_plain(py::reinterpret_borrow<py::object>(value));
}

py::list sanitize_each(py::handle iterable) {
    py::list out;
    py::object iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(iterable.ptr()));
    if (!iterator) throw_python_error();
    while (PyObject* next = PyIter_Next(iterator.ptr())) {
        py::object item = py::reinterpret_steal<py::object>(next);
        out.append(sanitize_object(item));
    }
    if (PyErr_Occurred()) throw_python_error();
    return out;
}

// One tight loop per element type; `make` builds the host value of a cell
// and runs no Python code. The buffer is read once the list exists, since
// making the list may run a collection, and any code with it.
template <typename Cell, typename Make>
bool convert_cells(const py::array& array, Make make, py::object& result) {
    const Py_ssize_t count = array.shape(0);
    PyObject* list = PyList_New(count);
    if (list == nullptr) throw_python_error();
    py::list out = py::reinterpret_steal<py::list>(list);
    if (array.shape(0) != count) return false;
    const auto* data = static_cast<const char*>(array.data());
    const Py_ssize_t stride = array.strides(0);
    for (Py_ssize_t i = 0; i < count; ++i) {
        Cell cell;
        std::memcpy(&cell, data + i * stride, sizeof(Cell));
        PyObject* item = make(cell);
        if (item == nullptr) throw_python_error();
        PyList_SET_ITEM(list, i, item);
    }
    result = std::move(out);
    return true;
}

PyObject* float_cell(double value) {
    if (cells::is_finite(value)) return PyFloat_FromDouble(value);
    return Py_NewRef(Py_None);
}

// Fixed-width text cells, each without its trailing NUL code points.
bool convert_texts(const py::array& array, py::object& result) {
    const Py_ssize_t size = array.dtype().itemsize();
    const Py_ssize_t width = size / static_cast<Py_ssize_t>(sizeof(Py_UCS4));
    std::vector<Py_UCS4> buffer(static_cast<std::size_t>(width > 0 ? width : 1));
    const Py_ssize_t count = array.shape(0);
    PyObject* list = PyList_New(count);
    if (list == nullptr) throw_python_error();
    py::list out = py::reinterpret_steal<py::list>(list);
    if (array.shape(0) != count) return false;
    const auto* data = static_cast<const char*>(array.data());
    const Py_ssize_t stride = array.strides(0);
    for (Py_ssize_t i = 0; i < count; ++i) {
        std::memcpy(buffer.data(), data + i * stride, static_cast<std::size_t>(size));
        const Py_ssize_t length = cells::text_length(buffer.data(), width);
        PyObject* item = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, buffer.data(), length);
        if (item == nullptr) throw_python_error();
        PyList_SET_ITEM(list, i, item);
    }
    result = std::move(out);
    return true;
}

// A numpy array of one dimension and native byte order; false when the
// element type has no loop of its own.
bool convert_flat(const py::array& array, py::object& result) {
    const py::dtype dtype = array.dtype();
    const char order = dtype.byteorder();
    if (order != '=' && order != '|') return false;
    const Py_ssize_t size = dtype.itemsize();
    switch (dtype.kind()) {
        case 'f':
            if (size == 8) return convert_cells<double>(array, float_cell, result);
            if (size == 4) {
                return convert_cells<float>(
                    array, [](float v) { return float_cell(static_cast<double>(v)); }, result);
            }
            return false;  // half and long double: their own `item()`
        case 'b':
            return convert_cells<std::uint8_t>(
                array, [](std::uint8_t v) { return PyBool_FromLong(v != 0); }, result);
        case 'i':
            switch (size) {
                case 1:
                    return convert_cells<std::int8_t>(array, [](std::int8_t v) { return PyLong_FromLong(v); }, result);
                case 2:
                    return convert_cells<std::int16_t>(
                        array, [](std::int16_t v) { return PyLong_FromLong(v); }, result);
                case 4:
                    return convert_cells<std::int32_t>(
                        array, [](std::int32_t v) { return PyLong_FromLong(v); }, result);
                case 8:
                    return convert_cells<std::int64_t>(
                        array, [](std::int64_t v) { return PyLong_FromLongLong(v); }, result);
                default: return false;
            }
        case 'u':
            switch (size) {
                case 1:
                    return convert_cells<std::uint8_t>(
                        array, [](std::uint8_t v) { return PyLong_FromUnsignedLong(v); }, result);
                case 2:
                    return convert_cells<std::uint16_t>(
                        array, [](std::uint16_t v) { return PyLong_FromUnsignedLong(v); }, result);
                case 4:
                    return convert_cells<std::uint32_t>(
                        array, [](std::uint32_t v) { return PyLong_FromUnsignedLong(v); }, result);
                case 8:
                    return convert_cells<std::uint64_t>(
                        array, [](std::uint64_t v) { return PyLong_FromUnsignedLongLong(v); }, result);
                default: return false;
            }
        case 'U': return convert_texts(array, result);
        case 'O': {
            const Py_ssize_t count = array.shape(0);
            PyObject* list = PyList_New(count);
            if (list == nullptr) throw_python_error();
            py::list out = py::reinterpret_steal<py::list>(list);
            for (Py_ssize_t i = 0; i < count; ++i) {
                // Placeholders keep the list sound if a conversion raises.
                PyList_SET_ITEM(list, i, Py_NewRef(Py_None));
            }
            for (Py_ssize_t i = 0; i < count && i < array.shape(0); ++i) {
                py::object converted = sanitize_object(object_cell(array, i));
                PyList_SetItem(list, i, converted.release().ptr());
            }
            result = std::move(out);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

void bind_value_kinds(py::handle ndarray, py::handle generic, py::handle np_array, py::handle decimal,
                      py::handle date, py::handle date_time, py::handle time_of_day,
                      py::handle time_format) {
    auto* fresh = new ValueKinds{
        py::reinterpret_borrow<py::object>(ndarray),     py::reinterpret_borrow<py::object>(generic),
        py::reinterpret_borrow<py::object>(np_array),    py::reinterpret_borrow<py::object>(decimal),
        py::reinterpret_borrow<py::object>(date),        py::reinterpret_borrow<py::object>(date_time),
        py::reinterpret_borrow<py::object>(time_of_day), py::reinterpret_borrow<py::object>(time_format),
    };
    // A second binding (a reloaded validator) replaces the first, which is
    // left alive: callers may still hold values of the old kinds.
    kinds = fresh;
}

void validate_value(py::handle value, py::handle scalar_types, py::handle vectorial_types, py::handle key) {
    if (is_instance(value, vectorial_types)) {
        ScalarTest test(scalar_types);
        if (!elements_pass(value, test)) refuse(kVectorRefusal, value, key);
        return;
    }
    if (!is_instance(value, scalar_types)) refuse(kScalarRefusal, value, key);
}

namespace {

// Calls `visit(key, value)` for every entry, as iterating `items()` would.
template <typename Visit>
void for_each_entry(py::handle mapping, Visit visit) {
    if (PyDict_CheckExact(mapping.ptr())) {
        const Py_ssize_t size = PyDict_GET_SIZE(mapping.ptr());
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(mapping.ptr(), &position, &key, &value)) {
            // Held while `visit` may run Python code that changes the dict.
            py::object held_key = py::reinterpret_borrow<py::object>(key);
            py::object held_value = py::reinterpret_borrow<py::object>(value);
            visit(held_key, held_value);
            if (PyDict_GET_SIZE(mapping.ptr()) != size) {
                PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
                throw_python_error();
            }
        }
        return;
    }
    for (py::handle entry : mapping.attr("items")()) {
        // Unpacked as `for key, value in mapping.items()` would.
        py::tuple pair = py::reinterpret_steal<py::tuple>(PySequence_Tuple(entry.ptr()));
        if (!pair) throw_python_error();
        const Py_ssize_t size = PyTuple_GET_SIZE(pair.ptr());
        if (size > 2) {
            PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
            throw_python_error();
        }
        if (size < 2) {
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", size);
            throw_python_error();
        }
        visit(PyTuple_GET_ITEM(pair.ptr(), 0), PyTuple_GET_ITEM(pair.ptr(), 1));
    }
}

}  // namespace

void validate_mapping(py::handle mapping, py::handle scalar_types, py::handle vectorial_types) {
    for_each_entry(mapping, [&](py::handle key, py::handle value) {
        validate_value(value, scalar_types, vectorial_types, key);
    });
}

py::object sanitize(py::handle value) { return sanitize_object(value); }

py::object to_internal(py::handle value, py::handle vectorial_types) {
    if (is_instance(value, vectorial_types)) {
        // numpy's own constructor: a new array, a copy of a caller's array.
        return value_kinds().np_array(value);
    }
    return py::reinterpret_borrow<py::object>(value);
}

py::object to_external(py::handle value, py::handle vectorial_types) {
    if (!is_instance(value, vectorial_types)) return sanitize_object(value);
    if (is_exact_ndarray(value)) {
        auto array = py::reinterpret_borrow<py::array>(value);
        if (array.ndim() == 1) {
            py::object result;
            if (convert_flat(array, result)) return result;
        } else if (array.ndim() >= 2) {
            // Each row is an array, which no scalar rule turns into a value.
            const Py_ssize_t rows = array.shape(0);
            PyObject* list = PyList_New(rows);
            if (list == nullptr) throw_python_error();
            for (Py_ssize_t i = 0; i < rows; ++i) PyList_SET_ITEM(list, i, Py_NewRef(Py_None));
            return py::reinterpret_steal<py::list>(list);
        }
    }
    return sanitize_each(value);
}

py::dict check_inputs(py::handle mapping, py::handle scalar_types, py::handle vectorial_types) {
    validate_mapping(mapping, scalar_types, vectorial_types);
    py::dict out;
    for_each_entry(mapping, [&](py::handle key, py::handle value) {
        out[key] = to_internal(value, vectorial_types);
    });
    return out;
}

py::object check_result(py::handle value, py::handle scalar_types, py::handle vectorial_types) {
    validate_value(value, scalar_types, vectorial_types, py::none());
    return to_external(value, vectorial_types);
}

// ------------------------------------------------------------ input names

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
        py::object converted = vectors[i] ? value_kinds().np_array(value) : value;
        if (PyDict_SetItem(out.ptr(), key.ptr(), converted.ptr()) < 0) throw_python_error();
    }
    return out;
}

}  // namespace

py::dict prepare_inputs(py::handle nodes, py::handle data_types, py::handle quote_types, py::handle args,
                        py::handle scalar_types, py::handle vectorial_types) {
    return checked_inputs(args, collect_names(nodes, data_types, quote_types), scalar_types, vectorial_types);
}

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
    PyObject* attributes = PyObject_GenericGetDict(engine.ptr(), nullptr);
    if (attributes == nullptr) throw_python_error();
    const Py_ssize_t count = PyDict_GET_SIZE(attributes);
    Py_DECREF(attributes);
    if (count != 1 || !operations_intact(r)) return false;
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
