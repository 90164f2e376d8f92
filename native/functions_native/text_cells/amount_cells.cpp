// Amount texts of a whole array of numbers in one pass: what a lifted
// formatter gives cell by cell, made without a Python call per cell.
//
// Each cell is written as the decimal route writes it (kernels/format.hpp):
// a finite float from its exact binary value, an integer as it is, a
// non-finite float as "NaN", none as none; in the abbreviated form after its
// divisions by a thousand, and as a percentage by the fixed and exponent
// texts of the host's float formatting. Anything else, or a number with
// more digits than the context's precision holds, declines the whole array
// before anything is built, and the cell-by-cell route runs (and raises where
// it must). The decimal flags the cell-by-cell route would raise are raised
// too: the float conversion's for every finite float, inexact and rounded for
// a rounding that drops digits.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/held_texts.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"
#include "functions_native/lifting/result_sizes.hpp"
#include "kernels/format.hpp"

namespace py = pybind11;

namespace zentrim::functions_native {

namespace {

// The ASCII text of an exact host text; false for any other.
bool ascii_view(const py::handle& object, std::string_view& view) {
    if (!PyUnicode_CheckExact(object.ptr())) return false;
#if PY_VERSION_HEX < 0x030C0000
    zentrim::status_or_throw(PyUnicode_READY(object.ptr()));
#endif
    if (!PyUnicode_IS_ASCII(object.ptr())) return false;
    view = std::string_view(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(object.ptr())),
                            static_cast<std::size_t>(PyUnicode_GET_LENGTH(object.ptr())));
    return true;
}

constexpr std::string_view kNotANumber = "NaN";
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The texts of the cells, one after another, and where each ends; kNone
// for a cell whose result is none.
struct Texts {
    std::string chars;
    std::vector<std::size_t> ends;
    std::size_t widest = 0;
    bool any_none = false;
    bool float_seen = false;
    bool inexact = false;
};

// The flags the decimal route raises for what was written so far.
void raise_flags(const Texts& texts, const py::handle& flags, const py::tuple& signals) {
    if (texts.float_seen) zentrim::status_or_throw(PyObject_SetItem(flags.ptr(), signals[0].ptr(), Py_True));
    if (texts.inexact) {
        zentrim::status_or_throw(PyObject_SetItem(flags.ptr(), signals[1].ptr(), Py_True));
        zentrim::status_or_throw(PyObject_SetItem(flags.ptr(), signals[2].ptr(), Py_True));
    }
}

// How one cell reads.
enum class Cell { Double, Integer, None, Other };

Cell read_object(PyObject* item, double& number, long long& integer) {
    if (item == nullptr) return Cell::Other;
    if (item == Py_None) return Cell::None;
    if (PyFloat_CheckExact(item)) {
        number = PyFloat_AS_DOUBLE(item);
        return Cell::Double;
    }
    if (PyLong_CheckExact(item)) {
        int overflow = 0;
        integer = PyLong_AsLongLongAndOverflow(item, &overflow);
        if (integer == -1) zentrim::throw_if_error();
        return overflow == 0 ? Cell::Integer : Cell::Other;
    }
    return Cell::Other;
}

py::object build(const Texts& texts, std::size_t count) {
    if (texts.any_none) {
        npy_intp dims[] = {static_cast<npy_intp>(count)};
        py::object out = zentrim::steal_or_throw(PyArray_SimpleNew(1, dims, NPY_OBJECT));
        auto** items = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
        HeldTexts counted(&hold_bytes);
        std::size_t start = 0;
        for (std::size_t i = 0; i < count; ++i) {
            PyObject* cell = nullptr;
            if (texts.ends[i] == kNone) {
                cell = Py_NewRef(Py_None);
            } else {
                const std::size_t length = texts.ends[i] - start;
                cell = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
                if (cell == nullptr) throw py::error_already_set();
                std::copy_n(texts.chars.data() + start, length, PyUnicode_1BYTE_DATA(cell));
                start = texts.ends[i];
            }
            Py_XSETREF(items[i], cell);
            if (cell != Py_None) counted.add(cell);
        }
        counted.finish();
        return out;
    }
    const std::size_t width = std::max<std::size_t>(texts.widest, 1);
    py::array out(py::dtype("U" + std::to_string(width)), std::vector<py::ssize_t>{static_cast<py::ssize_t>(count)});
    auto* cells = static_cast<Py_UCS4*>(out.mutable_data());
    std::size_t start = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Py_UCS4* cell = cells + i * width;
        const std::size_t length = texts.ends[i] - start;
        std::copy_n(reinterpret_cast<const unsigned char*>(texts.chars.data()) + start, length, cell);
        std::fill(cell + length, cell + width, Py_UCS4{0});
        start = texts.ends[i];
    }
    return out;
}

// format_amounts(value, args, kwargs, places, curr, sep, dp, precision, abbreviations, flags, signals, percent)
//
// The amount texts of the cells of `value`, a one-dimensional numpy array of
// float64, int64 or objects, as the lifting of the cell formatter gathers
// them (a text array, or an object array where a cell is none), weighed
// cell by cell against the size limit as the lifting weighs them (`args` and
// `kwargs` are the lifted call's own); None where the array or a cell is not
// covered. `abbreviations` is None, or for the abbreviated form a tuple of
// the six suffixes by number of divisions and the float divisor.
// `flags` is the decimal context's flags and `signals` its float
// operation, inexact and rounded signals. With `percent`, each number is
// written as the percentage of the fraction it is instead, with no decimal
// arithmetic (the amount arguments unread).
py::object format_amounts(const py::object& value, const py::tuple& args, const py::dict& kwargs, long long places,
                          const py::object& curr, const py::object& sep, const py::object& dp, long long precision,
                          const py::object& abbreviations, const py::object& flags, const py::tuple& signals,
                          bool percent) {
    if (!PyArray_CheckExact(value.ptr()) || py::len(signals) != 3) return py::none();
    auto* array = reinterpret_cast<PyArrayObject*>(value.ptr());
    const int type = PyArray_TYPE(array);
    if (PyArray_NDIM(array) != 1 || !zentrim::plain_array::native_aligned(array) ||
        (type != NPY_DOUBLE && type != NPY_INT64 && type != NPY_OBJECT)) {
        return py::none();
    }
    format::AmountPieces pieces;
    if (!ascii_view(curr, pieces.curr) || !ascii_view(sep, pieces.sep) || !ascii_view(dp, pieces.dp)) {
        return py::none();
    }
    pieces.neg = "-";
    if (places < 0) places = 0;
    if (places > format::kMaxPlaces) return py::none();
    // The abbreviated form: a suffix per number of divisions.
    const bool abbreviated = !abbreviations.is_none();
    std::vector<std::string_view> suffixes(format::kMaxScalings + 1);
    double kilo = 0.0;
    if (abbreviated) {
        PyObject* pair = abbreviations.ptr();
        if (!PyTuple_CheckExact(pair) || PyTuple_GET_SIZE(pair) != 2) return py::none();
        PyObject* texts = PyTuple_GET_ITEM(pair, 0);
        PyObject* divisor = PyTuple_GET_ITEM(pair, 1);
        if (!PyTuple_CheckExact(texts) || PyTuple_GET_SIZE(texts) != format::kMaxScalings + 1 ||
            !PyFloat_CheckExact(divisor)) {
            return py::none();
        }
        for (Py_ssize_t i = 0; i <= format::kMaxScalings; ++i) {
            if (!ascii_view(PyTuple_GET_ITEM(texts, i), suffixes[static_cast<std::size_t>(i)])) return py::none();
        }
        kilo = PyFloat_AS_DOUBLE(divisor);
    }

    const auto count = static_cast<std::size_t>(PyArray_DIM(array, 0));
    // No cell: numpy's array of no results, a float array.
    if (count == 0) return py::none();
    const npy_intp stride = PyArray_STRIDE(array, 0);
    const char* data = static_cast<const char*>(PyArray_DATA(array));
    // Object cells are read once, for their type, before anything is
    // written: a cell of another kind sends the whole array on its way.
    if (type == NPY_OBJECT) {
        for (std::size_t i = 0; i < count; ++i) {
            double number = 0.0;
            long long integer = 0;
            PyObject* item = *reinterpret_cast<PyObject* const*>(data + static_cast<npy_intp>(i) * stride);
            if (read_object(item, number, integer) == Cell::Other) return py::none();
        }
    }

    Texts texts;
    texts.ends.reserve(count);
    texts.chars.reserve(count * 12);
    GatheredSize gathered(value, args, kwargs);
    try {
        for (std::size_t i = 0; i < count; ++i) {
            const char* at = data + static_cast<npy_intp>(i) * stride;
            double number = 0.0;
            long long integer = 0;
            Cell cell = Cell::Other;
            if (type == NPY_DOUBLE) {
                number = *reinterpret_cast<const double*>(at);
                cell = Cell::Double;
            } else if (type == NPY_INT64) {
                integer = *reinterpret_cast<const std::int64_t*>(at);
                cell = Cell::Integer;
            } else {
                cell = read_object(*reinterpret_cast<PyObject* const*>(at), number, integer);
            }
            const std::size_t start = texts.chars.size();
            format::Written written;
            int suffix = 0;
            switch (cell) {
                case Cell::None:
                    texts.any_none = true;
                    texts.ends.push_back(kNone);
                    gathered.add_none(1, 1);
                    continue;
                case Cell::Double:
                    if (!std::isfinite(number)) {
                        texts.chars.append(kNotANumber);
                        written.taken = true;
                        break;
                    }
                    if (percent) {
                        // numpy's scalars report an overflow of the percentage
                        // by its error state: theirs to report.
                        const double percentage = number * 100.0;
                        if (type != NPY_OBJECT && !std::isfinite(percentage)) return py::none();
                        format::append_percent(percentage, texts.chars);
                        written.taken = true;
                        break;
                    }
                    suffix = abbreviated ? format::scale_by_thousands(number, kilo) : 0;
                    texts.float_seen = true;
                    written = format::append_double_amount(number, places, precision, pieces, texts.chars);
                    break;
                case Cell::Integer:
                    // An integer below one thousand is written as it is;
                    // any other is divided as a float.
                    number = static_cast<double>(integer);
                    if (percent) {
                        format::append_percent(number * 100.0, texts.chars);
                        written.taken = true;
                        break;
                    }
                    if (abbreviated && !(std::fabs(number / kilo) < 1.0)) {
                        suffix = format::scale_by_thousands(number, kilo);
                        texts.float_seen = true;
                        written = format::append_double_amount(number, places, precision, pieces, texts.chars);
                        break;
                    }
                    written = format::append_integer_amount(integer, places, precision, pieces, texts.chars);
                    break;
                case Cell::Other: return py::none();
            }
            if (!written.taken) return py::none();
            if (abbreviated) texts.chars.append(suffixes.at(static_cast<std::size_t>(suffix)));
            texts.inexact = texts.inexact || written.inexact;
            const std::size_t length = texts.chars.size() - start;
            texts.widest = std::max(texts.widest, length);
            texts.ends.push_back(texts.chars.size());
            // A number walked weighs kValueText as given and one cell as
            // held (read for objects only).
            gathered.add_text(kValueText, 1, length);
        }
        gathered.finish();
    } catch (py::error_already_set&) {
        // The refusal of the size limit comes after the cell it weighs was
        // written, as on the cell-by-cell route.
        raise_flags(texts, flags, signals);
        throw;
    }
    // Raised first: building counts the texts against the evaluation's
    // bound, whose refusal comes after the cells were written too.
    raise_flags(texts, flags, signals);
    return build(texts, count);
}

}  // namespace

void register_amount_cells(py::module_& m) {
    m.def("format_amounts", &format_amounts, py::arg("value"), py::arg("args"), py::arg("kwargs"), py::arg("places"),
          py::arg("curr"), py::arg("sep"), py::arg("dp"), py::arg("precision"), py::arg("abbreviations"),
          py::arg("flags"), py::arg("signals"), py::arg("percent") = false,
          "The amount texts of a one-dimensional float64, int64 or object array as the lifted formatter gathers "
          "them, or None where the cell-by-cell route must run.");
}

}  // namespace zentrim::functions_native
