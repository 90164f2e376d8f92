// The input and result checks' walk over a vector's cells: the instance
// test of each cell, and the copy of an object column made in the same walk.

#include <pybind11/numpy.h>

#include <climits>
#include <utility>

#include "common/capi_checked.hpp"
#include "common/numpy_api_table.hpp"
#include "expression_native/borders/border_tools.hpp"
#include "expression_native/borders/borders.hpp"
#include "expression_native/borders/flat_lists.hpp"
#include "expression_native/program/given_data.hpp"

namespace zentrim::expression_native::borders {

namespace {

// A cell whose instance test and column reading run no Python code once
// the tables hold ordinary classes: a text, none, bool or the host's own
// int or float.
bool quiet_cell(PyObject* cell) {
    PyTypeObject* type = Py_TYPE(cell);
    return type == &PyUnicode_Type || cell == Py_None || type == &PyLong_Type || type == &PyFloat_Type ||
           type == &PyBool_Type;
}

// The instance test of the elements of one vector. When every member of the
// table is an ordinary class, a type that passed once passes again, so a run
// of cells of one type (or of two, taking turns) costs one full test. An input's vector (`inputs`)
// also refuses numpy's dates and durations, and remembers that it did.
class ScalarTest {
public:
    ScalarTest(py::handle scalar_types, bool inputs, ObjectCopies* copies = nullptr)
        : types_(scalar_types), remember_(python::ordinary_classes(scalar_types)), inputs_(inputs), copies_(copies) {}

    // Whether `element` passes without running Python code: a cell of a
    // type that passed before whose column reading runs none either (a
    // text, none, bool or the host's own int or float).
    bool passes_quietly(PyObject* element) {
        if (!remember_ || !passed_before(Py_TYPE(element)) || !quiet_cell(element)) return false;
        if (inputs_) column_.read(element);
        return true;
    }

    // The copies made so far, if any; null when none are made.
    ObjectCopies* copies() const { return copies_; }

    bool operator()(py::handle element) {
        if (copies_ != nullptr && (!remember_ || !quiet_cell(element.ptr()))) copies_->python_may_run();
        if (inputs_) column_.read(element.ptr());
        PyTypeObject* type = Py_TYPE(element.ptr());
        if (remember_ && passed_before(type)) return true;
        if (!python::is_instance(element, types_, reports_own_class)) {
            refused_cell_ = python::borrow(element);
            return false;
        }
        if (inputs_ && is_numpy_date(element.ptr())) {
            refused_date_ = true;
            return false;
        }
        // A pass that came from a `__class__` of the instance's own says
        // nothing of the next instance of the type.
        if (remember_ && python::derives_from_any(type, types_)) {
            earlier_ = passed_;
            passed_ = type;
        }
        return true;
    }

    bool passed_before(PyTypeObject* type) const { return type == passed_ || type == earlier_; }

    bool holds(py::handle type) const {
        if (!PyTuple_Check(types_.ptr())) return false;
        const Py_ssize_t size = PyTuple_GET_SIZE(types_.ptr());
        for (Py_ssize_t i = 0; i < size; ++i) {
            if (PyTuple_GET_ITEM(types_.ptr(), i) == type.ptr()) return true;
        }
        return false;
    }

    // A typed array of numpy's dates or durations, refused whole.
    bool refuses_cells_of(char kind) {
        if (!inputs_ || (kind != 'M' && kind != 'm')) return false;
        refused_date_ = true;
        return true;
    }

    bool refused_date() const { return refused_date_; }
    // The cell refused for its type, if one was.
    py::handle refused_cell() const { return refused_cell_; }
    // The NaN cells of an input that is a column of texts.
    Py_ssize_t missing_texts() const { return column_.missing_texts(); }

private:
    py::handle types_;
    bool remember_;
    bool inputs_;
    bool refused_date_ = false;
    py::object refused_cell_;
    TextColumn column_;
    // The last two types that passed: a column of numbers with gaps
    // alternates between floats and none.
    PyTypeObject* passed_ = nullptr;
    PyTypeObject* earlier_ = nullptr;
    ObjectCopies* copies_;
};

// The copy of an object column made as its cells are checked, with the
// characters of its texts (held_data's measure) and, for a column of host
// floats and none, its numbers: an array of the column's own element type
// and length, each cell added as it passes. Empty when the copies are
// closed, or once Python code may have run. A column the copies lend
// stands as its own copy: its cells are measured and read, not copied.
class CellCopy {
public:
    CellCopy(PyArrayObject* column, ObjectCopies* copies)
        : copies_(copies), numbers_(first_cell(column, copies), PyArray_DIM(column, 0)) {
        if (copies_ == nullptr || !copies_->open()) return;
        if (copies_->lends(reinterpret_cast<PyObject*>(column))) {
            copy_ = python::borrow(reinterpret_cast<PyObject*>(column));
            lent_ = true;
            return;
        }
        PyArray_Descr* descr = PyArray_DESCR(column);
        Py_INCREF(descr);
        npy_intp length = PyArray_DIM(column, 0);
        // numpy starts an object array's cells empty, each read as none, so
        // that dropping a copy made halfway is sound.
        copy_ = steal_or_throw(PyArray_NewFromDescr(&PyArray_Type, descr, 1, &length, nullptr, nullptr, 0, nullptr));
    }

    void add(npy_intp i, PyObject* cell) {
        if (!copy_) return;
        auto* made = reinterpret_cast<PyArrayObject*>(copy_.ptr());
        if (!copies_->open() || i >= PyArray_DIM(made, 0)) {
            copy_ = py::object();
            return;
        }
        if (!lent_) {
            PyObject** slot = static_cast<PyObject**>(PyArray_DATA(made)) + i;
            Py_XSETREF(*slot, Py_NewRef(cell));
        }
        held_ = held_add(held_, cell);
        numbers_.add(i, cell);
    }

    // Keeps the copy for `input` when it holds every cell of it.
    void keep(PyObject* input, npy_intp cells) {
        if (!copy_ || !copies_->open() || cells != PyArray_DIM(reinterpret_cast<PyArrayObject*>(copy_.ptr()), 0)) {
            return;
        }
        expression_native::note_held_data(copy_.ptr(), held_);
        copies_->keep(input, std::move(copy_), numbers_.take(cells));
    }

private:
    // The cell the numbers are read from first, or null (which reads
    // nothing) for an empty column or where no copy is made: a result's
    // check, for one, holds no reading beside its cells.
    static PyObject* first_cell(PyArrayObject* column, ObjectCopies* copies) {
        if (copies == nullptr || !copies->open() || PyArray_DIM(column, 0) == 0) return nullptr;
        if (!copies->reads_numbers_of(reinterpret_cast<PyObject*>(column))) return nullptr;
        return object_cell_at(column, 0);
    }

    static unsigned long long held_add(unsigned long long held, PyObject* cell) {
        unsigned long long sum = 0;
        const auto length = static_cast<unsigned long long>(PyUnicode_Check(cell) ? PyUnicode_GET_LENGTH(cell)
                                                            : PyBytes_Check(cell) ? PyBytes_GET_SIZE(cell)
                                                                                  : 1);
        return __builtin_add_overflow(held, length, &sum) ? ULLONG_MAX : sum;
    }

    ObjectCopies* copies_;
    py::object copy_;
    bool lent_ = false;
    unsigned long long held_ = 0;
    NumberCells numbers_;
};

// How far ahead of the walk over an object column its cells are fetched:
// each cell is an object of its own, out of the cache in a large column, and
// the walk reads its type at once.
constexpr npy_intp kCellsAhead = 48;

// Every element along the first axis, as Python's iteration yields it.
bool elements_pass(py::handle value, ScalarTest& test) {
    PyObject* raw = value.ptr();
    if (PyList_CheckExact(raw)) {
        // The size is read again at every step, as the list iterator does.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(raw); ++i) {
            PyObject* cell = PyList_GET_ITEM(raw, i);
            if (test.passes_quietly(cell)) continue;
            // A cell that may run Python code is held while it is tested.
            py::object item = python::borrow(cell);
            if (!test(item)) return false;
        }
        return true;
    }
    if (PyTuple_CheckExact(raw)) {
        const Py_ssize_t size = PyTuple_GET_SIZE(raw);
        for (Py_ssize_t i = 0; i < size; ++i) {
            PyObject* cell = PyTuple_GET_ITEM(raw, i);
            if (!test.passes_quietly(cell) && !test(cell)) return false;
        }
        return true;
    }
    if (is_exact_ndarray(value)) {
        auto array = python::borrow<py::array>(value);
        // Of any number of axes: a typed array's element type says it all.
        if (test.refuses_cells_of(array.dtype().kind())) return false;
        if (array.ndim() == 1) {
            if (array.dtype().kind() != 'O') {
                // Cells of any other element type come out as numpy scalars.
                if (test.holds(numpy_generic())) return true;
            } else {
                auto* cells = reinterpret_cast<PyArrayObject*>(raw);
                CellCopy copy(cells, test.copies());
                npy_intp i = 0;
                for (;; ++i) {
                    PyObject* cell = object_cell_at(cells, i);
                    if (cell == nullptr) break;
                    if (PyObject* ahead = object_cell_at(cells, i + kCellsAhead)) __builtin_prefetch(ahead);
                    // A cell that may run Python code is held while it is tested.
                    if (!test.passes_quietly(cell) && !test(python::borrow(cell))) return false;
                    copy.add(i, cell);
                }
                copy.keep(raw, i);
                return true;
            }
        }
    }
    py::object iterator = python::steal(PyObject_GetIter(raw));
    if (!iterator) throw py::error_already_set();
    while (PyObject* next = PyIter_Next(iterator.ptr())) {
        py::object item = python::steal(next);
        if (!test(item)) return false;
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return true;
}

void validate(py::handle value, py::handle scalar_types, py::handle vectorial_types, py::handle key,
              ObjectCopies* copies) {
    // An input is checked under its name; a result under none.
    const bool input = !key.is_none();
    if (copies != nullptr && !reports_own_class(Py_TYPE(value.ptr()))) copies->python_may_run();
    if (python::is_instance(value, vectorial_types, reports_own_class)) {
        ScalarTest test(scalar_types, input, copies);
        if (!elements_pass(value, test)) {
            refuse(kVectorRefusal, value, key, test.refused_date(), test.refused_cell());
        }
        if (const Py_ssize_t missing = test.missing_texts(); missing > 0) {
            // The warning may run Python code (a filter, a hook).
            if (copies != nullptr) copies->python_may_run();
            warn_missing_texts(key, missing);
        }
        return;
    }
    if (!python::is_instance(value, scalar_types, reports_own_class)) refuse(kScalarRefusal, value, key);
    if (input && is_numpy_date(value.ptr())) refuse(kScalarRefusal, value, key, /*numpy_date=*/true);
}

}  // namespace

void validate_value(py::handle value, py::handle scalar_types, py::handle vectorial_types, py::handle key) {
    validate(value, scalar_types, vectorial_types, key, nullptr);
}

void validate_copying(py::handle value, py::handle scalar_types, py::handle vectorial_types, py::handle key,
                      ObjectCopies& copies) {
    validate(value, scalar_types, vectorial_types, key, &copies);
}

void validate_mapping(py::handle mapping, py::handle scalar_types, py::handle vectorial_types) {
    for_each_entry(
        mapping, [&](py::handle key, py::handle value) { validate_value(value, scalar_types, vectorial_types, key); });
}

}  // namespace zentrim::expression_native::borders
