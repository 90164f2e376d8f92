// `sanitize_cnpj`, `normalize_cnpj` and `format_cnpj` over a caller's object
// or text array in one pass: an ASCII text and a none are answered here as the kit's
// class answers them, any other cell (and a text the class must refuse) by
// the per-cell function itself, in the walk's order, so that its result,
// warnings and errors are the walk's. The results are weighed as the walk
// weighs them and gathered as the walk gathers them: texts alone make one text
// array as wide as the longest (host texts in an object array where too
// uneven for one), texts and nones an object array.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/held_texts.hpp"
#include "common/integer_setting.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"
#include "common/python_ref.hpp"
#include "functions_native/lifting/result_sizes.hpp"
#include "functions_native/text_cells/cell_results.hpp"
#include "functions_native/text_cells/fixed_width_cells.hpp"
#include "kernels/miscellaneous.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::functions_native {
namespace {

namespace misc = zentrim::misc;

// One cell's answer: a text of the arena (`begin` to `end`), none, or an
// object the per-cell function gave.
struct Answer {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool none = false;
    py::object asked;
    bool made = false;  // `asked` is a text the per-cell function made, not its cell
};

// The per-cell function's result for `item`, the walk's other arguments after it.
py::object ask(const py::object& per_cell, PyObject* item, const py::tuple& args, const py::dict& kwargs) {
    const Py_ssize_t extra = PyTuple_GET_SIZE(args.ptr());
    py::object call = steal_or_throw(PyTuple_New(extra + 1));
    PyTuple_SET_ITEM(call.ptr(), 0, Py_NewRef(item));
    for (Py_ssize_t i = 0; i < extra; ++i)
        PyTuple_SET_ITEM(call.ptr(), i + 1, Py_NewRef(PyTuple_GET_ITEM(args.ptr(), i)));
    return steal_or_throw(PyObject_Call(per_cell.ptr(), call.ptr(), kwargs.ptr()));
}

// The text array of the answers, all texts, as wide as the longest (one at least).
py::object text_array(PyArrayObject* model, const std::vector<Answer>& answers, const std::string& arena,
                      std::size_t widest) {
    py::object out = cells::zeroed_unicode_like(model, widest);
    auto* written = static_cast<Py_UCS4*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        Py_UCS4* cell = written + i * widest;
        const Answer& answer = answers[i];
        if (answer.asked) {
            if (PyUnicode_AsUCS4(answer.asked.ptr(), cell, static_cast<Py_ssize_t>(widest), 0) == nullptr) {
                throw py::error_already_set();
            }
            continue;
        }
        for (std::size_t k = answer.begin; k < answer.end; ++k) *cell++ = static_cast<unsigned char>(arena[k]);
    }
    return out;
}

// The object array of the answers: texts and nones, the texts counted
// against the evaluation's bound as they are made.
py::object object_array(const std::vector<Answer>& answers, const std::string& arena, bool texts_alone) {
    npy_intp count = static_cast<npy_intp>(answers.size());
    py::object out = steal_or_throw(PyArray_SimpleNew(1, &count, NPY_OBJECT));
    auto** slots = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    HeldTexts counted(&hold_bytes);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const Answer& answer = answers[i];
        PyObject* cell = nullptr;
        bool made = answer.made;
        if (answer.asked) {
            // Texts alone (too uneven for one text array) read as its cells would.
            cell = texts_alone ? zentrim::settings::as_fixed_width_reads(answer.asked.ptr())
                               : Py_NewRef(answer.asked.ptr());
            if (cell == nullptr) throw py::error_already_set();
        } else if (answer.none) {
            cell = Py_NewRef(Py_None);
        } else {
            cell = PyUnicode_DecodeASCII(arena.data() + answer.begin,
                                         static_cast<Py_ssize_t>(answer.end - answer.begin), nullptr);
            if (cell == nullptr) throw py::error_already_set();
            if (texts_alone) Py_SETREF(cell, zentrim::settings::as_fixed_width_reads(cell));
            if (cell == nullptr) throw py::error_already_set();
            made = true;
        }
        // In its slot first: a refusal of the count frees it with the array.
        Py_XSETREF(slots[i], cell);
        if (made) counted.add(cell);
    }
    counted.finish();
    return out;
}

// `operation` (0 sanitize, 1 normalize, 2 format) over the cells of a plain,
// non-empty, one-dimensional object or text array, `per_cell` called as the walk
// calls it for every cell the pass does not answer; None for any other
// value (the walk then runs).
py::object cnpj_cells(const py::object& cells, int operation, bool zfill, bool coerce, const py::object& per_cell,
                      const py::tuple& args, const py::dict& kwargs) {
    if (operation < 0 || operation > 2) return py::none();
    // A text array is read where it lies: any view, either byte order.
    cells::FixedWidthCells fixed;
    const bool objects = !fixed.open(cells.ptr());
    PyArrayObject* array = objects ? zentrim::plain_array::plain(cells.ptr()) : fixed.array();
    if (objects && (array == nullptr || PyArray_TYPE(array) != NPY_OBJECT || PyArray_NDIM(array) != 1 ||
                    PyArray_SIZE(array) == 0)) {
        return py::none();
    }
    std::string ascii;
    const auto kind = static_cast<misc::CnpjOperation>(operation);
    GatheredSize gathered(cells, args, kwargs);
    std::vector<Answer> answers;
    std::string arena;
    std::string text;
    std::size_t widest = 1;
    bool texts_alone = true;
    bool plain_answers = true;  // every answer a text or none
    // As the walk's iteration, each cell is read afresh at its position:
    // the per-cell function and the weighing may run code.
    for (npy_intp i = 0; i < PyArray_SIZE(array); ++i) {
        Answer answer;
        misc::CnpjAnswer native = misc::CnpjAnswer::ask;
        py::object held;
        PyObject* item = nullptr;
        if (objects) {
            item = static_cast<PyObject* const*>(PyArray_DATA(array))[i];
            if (item == nullptr) item = Py_None;
            held = python::borrow(item);
            if (item == Py_None) {
                native = misc::CnpjAnswer::none;
            } else if (PyUnicode_CheckExact(item) && PyUnicode_IS_ASCII(item)) {
                const auto* bytes = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(item));
                native = misc::cnpj_text(bytes, static_cast<std::size_t>(PyUnicode_GET_LENGTH(item)), kind, zfill,
                                         coerce, text);
            }
        } else {
            // A fixed-width cell: its text ends at its trailing NULs; one past
            // ASCII goes to the per-cell function as the walk's numpy text.
            if (!fixed.unchanged()) return py::none();
            const cells::FixedWidthCells::Cell cell = fixed.read(i);
            const auto length = static_cast<std::size_t>(cell.length);
            ascii.assign(length, '\0');
            bool plain = true;
            for (std::size_t k = 0; k < length && plain; ++k) {
                plain = cell.data[k] < 0x80;
                ascii[k] = static_cast<char>(cell.data[k]);
            }
            if (plain) {
                native = misc::cnpj_text(ascii.data(), length, kind, zfill, coerce, text);
            } else {
                held = fixed.scalar(i);
                item = held.ptr();
            }
        }
        const Size given = objects ? given_size(item) : 0;
        const Size held_cells = objects ? held_size(item) : 0;
        if (native == misc::CnpjAnswer::text) {
            answer.begin = arena.size();
            arena += text;
            answer.end = arena.size();
            widest = std::max(widest, text.size());
            gathered.add_text(given, held_cells, static_cast<Size>(text.size()));
        } else if (native == misc::CnpjAnswer::none) {
            answer.none = true;
            texts_alone = false;
            gathered.add_none(given, held_cells);
        } else {
            if (item == nullptr) {
                held = fixed.scalar(i);
                item = held.ptr();
            }
            answer.asked = ask(per_cell, item, args, kwargs);
            answer.made = PyUnicode_Check(answer.asked.ptr()) && answer.asked.ptr() != item;
            gathered.add(item, answer.asked.ptr());
            if (PyUnicode_CheckExact(answer.asked.ptr())) {
                widest = std::max(widest, static_cast<std::size_t>(PyUnicode_GET_LENGTH(answer.asked.ptr())));
            } else {
                texts_alone = false;
                plain_answers = plain_answers && answer.asked.is_none();
            }
        }
        answers.push_back(std::move(answer));
    }
    gathered.finish();
    // The last call, or the weighing, may have changed the array the result is shaped after.
    // An object column is read on while its cells last, as the walk reads it;
    // one that lost cells under the last call has fewer than were answered.
    if (objects ? static_cast<npy_intp>(answers.size()) != PyArray_SIZE(array) : !fixed.unchanged()) {
        return py::none();
    }
    if (texts_alone && !gathered.uneven()) return text_array(array, answers, arena, widest);
    if (plain_answers) return object_array(answers, arena, texts_alone);
    // An answer of another kind: numpy's own gathering of the list, as the walk's.
    py::list results(answers.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const Answer& answer = answers[i];
        if (answer.asked) {
            results[i] = answer.asked;
        } else if (answer.none) {
            results[i] = py::none();
        } else {
            results[i] = steal_or_throw(PyUnicode_DecodeASCII(
                arena.data() + answer.begin, static_cast<Py_ssize_t>(answer.end - answer.begin), nullptr));
        }
    }
    return steal_or_throw(PyArray_FROM_O(results.ptr()));
}

}  // namespace

void register_cnpj_cells(py::module_& m) {
    m.def("cnpj_cells", &cnpj_cells, py::arg("cells"), py::arg("operation"), py::arg("zfill"), py::arg("coerce"),
          py::arg("per_cell"), py::arg("args"), py::arg("kwargs"),
          "sanitize (0), normalize (1) or format (2) of the CNPJ number of each cell of a one-dimensional object "
          "array, per_cell(cell, *args, **kwargs) answering the cells the pass does not; None for any other value.");
}

}  // namespace zentrim::functions_native
