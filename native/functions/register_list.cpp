// Bindings of the list module's kernels.
//
// Each binding takes the arrays and values the Python functions hand it and
// answers None where its kernel does not cover a value (an element type, a
// layout, a comparison it cannot make exactly as numpy does); the Python
// function then takes numpy's route, so both give one behaviour.
#include <pybind11/gil_safe_call_once.h>
#include <pybind11/numpy.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/capi_checked.hpp"
#include "functions/registers.hpp"
#include "kernels/list.hpp"
#include "kernels/math.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace {

struct Numpy {
    py::object ndarray;
    py::object array;
};

const Numpy& numpy() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<Numpy> storage;
    return storage
        .call_once_and_store_result([] {
            py::module_ np = py::module_::import("numpy");
            return Numpy{np.attr("ndarray"), np.attr("array")};
        })
        .get_stored();
}

bool is_plain_ndarray(const py::handle& value) {
    return reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())) == numpy().ndarray.ptr();
}

bool native_order(const py::dtype& dtype) {
    const char order = dtype.byteorder();
    return order == '=' || order == '|';
}

// C-contiguous, with cells at addresses their element type expects.
bool plain_block(const py::array& array) {
    if (!(array.flags() & py::array::c_style)) return false;
    const auto alignment = static_cast<std::uintptr_t>(array.dtype().alignment());
    return alignment == 0 || reinterpret_cast<std::uintptr_t>(array.data()) % alignment == 0;
}

// A host int read as a 64-bit window, clamped: any window at least as long as
// the array does the same.
std::int64_t clamped_window(const py::handle& window) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(window.ptr(), &overflow);
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow > 0) return INT64_MAX;
    if (overflow < 0) return INT64_MIN;
    return value;
}

// --- shift ----------------------------------------------------------------------------------------

py::object shift(const py::handle& arr, const py::handle& window, const py::handle& fill_value,
                 const py::dtype& dtype) {
    if (!is_plain_ndarray(arr) || !PyLong_CheckExact(window.ptr())) return py::none();
    auto source = py::reinterpret_borrow<py::array>(arr);
    const py::dtype own = source.dtype();
    const char kind = own.kind();
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f' && kind != 'c') return py::none();
    if (own.num() != dtype.num() || own.itemsize() != dtype.itemsize() || !native_order(own) || !native_order(dtype) ||
        source.ndim() < 1 || !plain_block(source)) {
        return py::none();
    }
    // The fill value in the result's element type, converted by numpy itself;
    // a value it refuses is left to numpy's assignment, which reports it.
    py::object cell_holder;
    try {
        cell_holder = numpy().array(fill_value, dtype);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        return py::none();
    }
    auto cell = py::reinterpret_borrow<py::array>(cell_holder);
    if (cell.size() != 1 || cell.itemsize() != own.itemsize()) return py::none();

    std::vector<py::ssize_t> shape(source.shape(), source.shape() + source.ndim());
    py::array result(dtype, shape);
    const std::int64_t steps = clamped_window(window);
    const auto rows = static_cast<std::size_t>(shape[0]);
    const auto cell_bytes = static_cast<std::size_t>(own.itemsize());
    const auto row_bytes = rows == 0 ? std::size_t{0} : static_cast<std::size_t>(source.nbytes()) / rows;
    const auto* src = static_cast<const unsigned char*>(source.data());
    auto* dst = static_cast<unsigned char*>(result.mutable_data());
    const auto* fill = static_cast<const unsigned char*>(cell.data());
    {
        py::gil_scoped_release release;
        zentrim::list::shift_rows(src, dst, rows, row_bytes, steps, fill, cell_bytes);
    }
    return result;
}

// --- trim -----------------------------------------------------------------------------------------

// The comparison value as numpy would compare it with cells of `kind`; false
// where the comparison is not one the kernels make.
enum class Probe { none, as_double, as_int, as_bool, declined };

struct Value {
    Probe probe = Probe::declined;
    double real = 0.0;
    std::int64_t integer = 0;
    bool flag = false;
};

Value read_value(const py::handle& value) {
    Value out;
    PyObject* object = value.ptr();
    if (object == Py_None) {
        out.probe = Probe::none;
    } else if (PyBool_Check(object)) {
        out.probe = Probe::as_bool;
        out.flag = object == Py_True;
        out.integer = out.flag ? 1 : 0;
        out.real = out.flag ? 1.0 : 0.0;
    } else if (PyFloat_Check(object)) {
        out.probe = Probe::as_double;
        out.real = PyFloat_AS_DOUBLE(object);
    } else if (PyLong_CheckExact(object)) {
        int overflow = 0;
        const long long integer = PyLong_AsLongLongAndOverflow(object, &overflow);
        if (integer == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow == 0) {
            out.probe = Probe::as_int;
            out.integer = integer;
        }
    }
    return out;
}

py::object trim_runs(const py::handle& arr, const py::handle& value) {
    if (!is_plain_ndarray(arr)) return py::none();
    auto cells = py::reinterpret_borrow<py::array>(arr);
    if (cells.ndim() != 1 || cells.shape(0) == 0 || !native_order(cells.dtype()) || !plain_block(cells)) {
        return py::none();
    }
    const py::dtype dtype = cells.dtype();
    const char kind = dtype.kind();
    const auto count = static_cast<std::size_t>(cells.shape(0));
    const Value probe = read_value(value);
    if (probe.probe == Probe::declined) return py::none();
    const bool is_double = kind == 'f' && dtype.itemsize() == 8;
    const bool is_int64 = kind == 'i' && dtype.itemsize() == 8;
    const bool is_bool = kind == 'b';
    if (!is_double && !is_int64 && !is_bool) return py::none();
    if (probe.probe == Probe::none) {
        // A numeric cell is never none: every cell differs.
        return py::make_tuple(0, 0);
    }

    zentrim::list::Runs runs{0, 0};
    const void* data = cells.data();
    if (is_double) {
        double target = probe.real;
        if (probe.probe == Probe::as_int) {
            // Integers the double holds exactly compare as numpy compares them.
            constexpr std::int64_t exact = std::int64_t{1} << 53;
            if (probe.integer > exact || probe.integer < -exact) return py::none();
            target = static_cast<double>(probe.integer);
        }
        py::gil_scoped_release release;
        runs = zentrim::list::equal_runs(static_cast<const double*>(data), count, target);
    } else if (is_int64) {
        const auto* block = static_cast<const std::int64_t*>(data);
        if (probe.probe == Probe::as_double) {
            py::gil_scoped_release release;
            runs = zentrim::list::equal_runs(block, count, probe.real);
        } else {
            py::gil_scoped_release release;
            runs = zentrim::list::equal_runs(block, count, probe.integer);
        }
    } else {
        if (probe.probe != Probe::as_bool) return py::none();
        static_assert(sizeof(bool) == 1, "numpy booleans are one byte");
        py::gil_scoped_release release;
        runs = zentrim::list::equal_runs(static_cast<const bool*>(data), count, probe.flag);
    }
    return py::make_tuple(runs.front, runs.back);
}

// --- group_by -------------------------------------------------------------------------------------

py::object group_rows(const py::handle& labels) {
    if (!is_plain_ndarray(labels)) return py::none();
    auto texts = py::reinterpret_borrow<py::array>(labels);
    const py::dtype dtype = texts.dtype();
    if (dtype.kind() != 'U' || texts.ndim() != 1 || !native_order(dtype) || !plain_block(texts)) return py::none();
    const auto count = static_cast<std::size_t>(texts.shape(0));
    const auto width = static_cast<std::size_t>(dtype.itemsize()) / sizeof(std::uint32_t);
    py::array_t<std::int64_t> order(static_cast<py::ssize_t>(count));
    std::vector<std::int64_t> bounds;
    const auto* cells = static_cast<const std::uint32_t*>(texts.data());
    std::int64_t* positions = order.mutable_data();
    {
        py::gil_scoped_release release;
        zentrim::list::group_texts(cells, count, width, positions, bounds);
    }
    py::list starts(bounds.size());
    for (std::size_t i = 0; i < bounds.size(); ++i) starts[i] = py::int_(bounds[i]);
    return py::make_tuple(std::move(order), std::move(starts));
}

bool aggregation_named(const std::string& name, zentrim::list::Aggregation& aggregation) {
    using zentrim::list::Aggregation;
    static const std::pair<const char*, Aggregation> names[] = {
        {"sum", Aggregation::sum}, {"mean", Aggregation::mean}, {"median", Aggregation::median},
        {"min", Aggregation::min}, {"max", Aggregation::max},   {"std", Aggregation::std},
        {"var", Aggregation::var}, {"size", Aggregation::size}, {"prod", Aggregation::prod},
    };
    for (const auto& [text, value] : names) {
        if (name == text) {
            aggregation = value;
            return true;
        }
    }
    return false;
}

template <typename T>
py::array_t<T> array_of(const std::vector<T>& cells) {
    py::array_t<T> result(static_cast<py::ssize_t>(cells.size()));
    if (!cells.empty()) std::memcpy(result.mutable_data(), cells.data(), cells.size() * sizeof(T));
    return result;
}

// The array library's aggregate of every group of a text-labelled array in
// one pass, or None where the kernel declines (other layouts and element
// types, a floating-point condition the library would report).
py::object group_aggregate(const py::handle& labels, const py::handle& numbers, const std::string& operation,
                           py::ssize_t cast_block, bool quiet_underflow) {
    zentrim::list::Aggregation aggregation{};
    if (!aggregation_named(operation, aggregation) || cast_block <= 0) return py::none();
    if (!is_plain_ndarray(labels) || !is_plain_ndarray(numbers)) return py::none();
    auto texts = py::reinterpret_borrow<py::array>(labels);
    auto cells = py::reinterpret_borrow<py::array>(numbers);
    const py::dtype text_type = texts.dtype();
    const py::dtype cell_type = cells.dtype();
    if (text_type.kind() != 'U' || texts.ndim() != 1 || !native_order(text_type) || !plain_block(texts)) {
        return py::none();
    }
    if (cells.ndim() != 1 || cells.shape(0) != texts.shape(0) || cells.shape(0) == 0 || !native_order(cell_type) ||
        !plain_block(cells)) {
        return py::none();
    }
    const char kind = cell_type.kind();
    const bool is_double = kind == 'f' && cell_type.itemsize() == 8;
    const bool is_int64 = kind == 'i' && cell_type.itemsize() == 8;
    const bool is_bool = kind == 'b' && cell_type.itemsize() == 1;
    if (!is_double && !is_int64 && !is_bool) return py::none();

    const auto count = static_cast<std::size_t>(texts.shape(0));
    const auto width = static_cast<std::size_t>(text_type.itemsize()) / sizeof(std::uint32_t);
    const auto* units = static_cast<const std::uint32_t*>(texts.data());
    const void* data = cells.data();
    const auto block = static_cast<std::size_t>(cast_block);
    zentrim::list::Aggregates out;
    zentrim::list::Aggregated answer = zentrim::list::Aggregated::declined;
    {
        py::gil_scoped_release release;
        if (is_double) {
            answer = zentrim::list::aggregate_groups(units, count, width, static_cast<const double*>(data), aggregation,
                                                     block, quiet_underflow, out);
        } else if (is_int64) {
            answer = zentrim::list::aggregate_groups(units, count, width, static_cast<const std::int64_t*>(data),
                                                     aggregation, block, quiet_underflow, out);
        } else {
            static_assert(sizeof(bool) == 1, "numpy booleans are one byte");
            answer = zentrim::list::aggregate_groups(units, count, width, static_cast<const bool*>(data), aggregation,
                                                     block, quiet_underflow, out);
        }
    }
    switch (answer) {
        case zentrim::list::Aggregated::reals: return array_of(out.reals);
        case zentrim::list::Aggregated::integers: return array_of(out.integers);
        case zentrim::list::Aggregated::flags: {
            py::array_t<bool> result(static_cast<py::ssize_t>(out.flags.size()));
            std::memcpy(result.mutable_data(), out.flags.data(), out.flags.size());
            return result;
        }
        case zentrim::list::Aggregated::declined: break;
    }
    return py::none();
}

// Whether the exact total or product of an integer array lies in the 64-bit
// accumulator the array library reduces it in (signed or unsigned as the
// cells are), where the library's wrapped result is the exact one.
bool exact_in_64_bits(const py::handle& run, const std::string& operation) {
    if (operation != "sum" && operation != "prod") throw py::value_error("unknown reduction: " + operation);
    if (!py::isinstance<py::array>(run)) throw py::type_error("an integer array is needed");
    const char kind = py::reinterpret_borrow<py::array>(run).dtype().kind();
    const bool total = operation == "sum";
    if (kind == 'i') {
        auto cells = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(run);
        if (!cells) throw py::type_error("integer cells could not be read");
        std::int64_t result = 0;
        const auto count = static_cast<std::size_t>(cells.size());
        return total ? zentrim::math::checked_sum(cells.data(), count, result)
                     : zentrim::math::checked_prod(cells.data(), count, result);
    }
    if (kind == 'u') {
        auto cells = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>::ensure(run);
        if (!cells) throw py::type_error("integer cells could not be read");
        std::uint64_t result = 0;
        const auto count = static_cast<std::size_t>(cells.size());
        return total ? zentrim::math::checked_sum(cells.data(), count, result)
                     : zentrim::math::checked_prod(cells.data(), count, result);
    }
    throw py::type_error("an integer array is needed");
}

// --- at, first, last over an array of sub-arrays ------------------------------------------------

// The entry of one cell that is a plain list or an array holding plain
// values: the same lookups the Python function makes, with a lookup that fails
// by an ordinary error giving none.
py::object entry_of(const py::handle& cell, const py::object& row, const py::object& col, bool has_col) {
    PyObject* entry = PyObject_GetItem(cell.ptr(), row.ptr());
    if (entry != nullptr && has_col) {
        PyObject* inner = PyObject_GetItem(entry, col.ptr());
        Py_DECREF(entry);
        entry = inner;
    }
    if (entry == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
        return py::none();
    }
    return py::reinterpret_steal<py::object>(entry);
}

// Reads a position with the host's integer conversion; none when it refuses it.
bool read_position(const py::handle& position, py::object& out) {
    PyObject* number = PyNumber_Long(position.ptr());
    if (number == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
        return false;
    }
    out = py::reinterpret_steal<py::object>(number);
    return true;
}

// The entries of a walk whose every element is indexed directly; None as soon
// as an element is itself an object array, which may hold further sub-arrays:
// the Python function walks such a level, so that nesting, however deep, costs
// the host's bounded frames and never native stack.
py::object at_cells(const py::handle& arr, const py::handle& index_row, const py::handle& index_col) {
    const bool has_col = !index_col.is_none();
    py::object row;
    py::object col;
    const bool readable = read_position(index_row, row) && (!has_col || read_position(index_col, col));

    py::list entries;
    py::object iterator = steal_or_throw(PyObject_GetIter(arr.ptr()));
    while (PyObject* raw = PyIter_Next(iterator.ptr())) {
        auto cell = py::reinterpret_steal<py::object>(raw);
        if (py::isinstance<py::array>(cell) && py::reinterpret_borrow<py::array>(cell).dtype().kind() == 'O') {
            return py::none();
        }
        // Lists, arrays of plain values, texts, numbers and none: the lookup
        // answers for each, a failing one giving none.
        entries.append(readable ? entry_of(cell, row, col, has_col) : py::none());
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return entries;
}

// --- apply ----------------------------------------------------------------------------------------

// Characters or cells of one result, as the size limit counts them.
unsigned long long result_size(const py::handle& value) {
    if (PyUnicode_Check(value.ptr())) return static_cast<unsigned long long>(PyUnicode_GET_LENGTH(value.ptr()));
    if (PyBytes_Check(value.ptr())) return static_cast<unsigned long long>(PyBytes_GET_SIZE(value.ptr()));
    if (py::isinstance<py::array>(value)) {
        auto array = py::reinterpret_borrow<py::array>(value);
        const char kind = array.dtype().kind();
        py::ssize_t width = 1;
        if (kind == 'U') width = std::max<py::ssize_t>(array.itemsize() / 4, 1);
        if (kind == 'S') width = std::max<py::ssize_t>(array.itemsize(), 1);
        return static_cast<unsigned long long>(array.size()) * static_cast<unsigned long long>(width);
    }
    return 1;
}

// The results in a list; past `max_size` characters or cells in all, the
// walk stops and the size reached comes back instead, for the caller to refuse.
py::object apply_each(const py::handle& arr, const py::handle& function, const py::tuple& args,
                      const py::object& max_size) {
    const bool bounded = !max_size.is_none();
    const unsigned long long most = bounded ? max_size.cast<unsigned long long>() : 0;
    unsigned long long made = 0;
    const auto extra = static_cast<std::size_t>(args.size());
    std::vector<PyObject*> call(extra + 2, nullptr);
    for (std::size_t i = 0; i < extra; ++i) call[i + 2] = args[i].ptr();

    py::list results;
    py::object iterator = steal_or_throw(PyObject_GetIter(arr.ptr()));
    while (PyObject* raw = PyIter_Next(iterator.ptr())) {
        auto element = py::reinterpret_steal<py::object>(raw);
        call[1] = raw;
        // Slot 0 stays free for the callee, as the vectorcall protocol allows.
        py::object result = steal_or_throw(PyObject_Vectorcall(function.ptr(), call.data() + 1,
                                                               (extra + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
        if (bounded) {
            made += result_size(result);
            if (made > most) return py::int_(made);
        }
        if (PyList_Append(results.ptr(), result.ptr()) < 0) throw py::error_already_set();
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return results;
}

}  // namespace

namespace zentrim::bindings {

void register_list(py::module_ m) {
    m.doc() = "Kernels of the list functions.";
    m.def("shift", &shift, py::arg("arr"), py::arg("window"), py::arg("fill_value"), py::arg("dtype"),
          "The shifted copy of a contiguous numeric array, or None where numpy's route is needed.");
    m.def("trim_runs", &trim_runs, py::arg("arr"), py::arg("value"),
          "The lengths of the runs equal to a value at both ends of a numeric array, or None.");
    m.def("group_rows", &group_rows, py::arg("labels"),
          "Row positions grouped by equal text labels in first-seen order, with each group's start, or None.");
    m.def("group_aggregate", &group_aggregate, py::arg("labels"), py::arg("numbers"), py::arg("operation"),
          py::arg("cast_block"), py::arg("quiet_underflow"),
          "The aggregate of every group of equal text labels in first-seen order, or None.");
    m.def("exact_in_64_bits", &exact_in_64_bits, py::arg("run"), py::arg("operation"),
          "Whether the exact sum or product of an integer array fits its 64-bit accumulator.");
    m.def("at_cells", &at_cells, py::arg("arr"), py::arg("index_row"), py::arg("index_col"),
          "The entry at the given positions of every cell of an array of sub-arrays, or None.");
    m.def("apply_each", &apply_each, py::arg("arr"), py::arg("function"), py::arg("args"),
          py::arg("max_size") = py::none(),
          "The function's result for every element of an iterable, the extra arguments after it; "
          "past max_size characters or cells in all, the size reached instead.");
}

}  // namespace zentrim::bindings
