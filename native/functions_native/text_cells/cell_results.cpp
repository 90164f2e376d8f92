// The results of the one pass over a caller's object cells (cell_results.hpp).
#include "functions_native/text_cells/cell_results.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/gil_release.hpp"
#include "common/integer_setting.hpp"
#include "common/plain_array.hpp"
#include "kernels/string_chars.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::functions_native::cells {

bool measure(PyArrayObject* array, Measure& m) {
    static constexpr Py_ssize_t kNoneLength = 4;
    auto* const* items = static_cast<PyObject* const*>(PyArray_DATA(array));
    m.count = PyArray_SIZE(array);
    Py_ssize_t longest = 0;
    for (npy_intp i = 0; i < m.count; ++i) {
        PyObject* item = items[i];
        Py_ssize_t length = kNoneLength;
        if (is_none(item)) {
            m.any_none = true;
        } else if (PyUnicode_CheckExact(item)) {
            length = PyUnicode_GET_LENGTH(item);
        } else {
            return false;
        }
        longest = std::max(longest, length);
        m.held += static_cast<Size>(length);
    }
    m.width = static_cast<std::size_t>(std::max<Py_ssize_t>(longest, 1));
    return true;
}

py::object as_wide_as_longest(py::object texts) {
    auto* array = reinterpret_cast<PyArrayObject*>(texts.ptr());
    const auto count = static_cast<std::size_t>(PyArray_SIZE(array));
    const auto width = static_cast<std::size_t>(PyArray_ITEMSIZE(array)) / sizeof(Py_UCS4);
    const auto* units = static_cast<const std::uint32_t*>(PyArray_DATA(array));
    std::size_t kept = 0;
    zentrim::without_gil([&] { kept = std::max<std::size_t>(1, zentrim::text::longest_text(units, count, width)); });
    if (kept == width) return texts;
    py::object narrowed = zeroed_unicode_like(array, kept);
    auto* to = static_cast<std::uint32_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(narrowed.ptr())));
    zentrim::without_gil([&] { zentrim::text::copy_texts(units, count, width, to, kept); });
    return narrowed;
}

namespace {

Py_UCS4* unicode_cells(const py::object& texts) {
    return static_cast<Py_UCS4*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(texts.ptr())));
}

}  // namespace

namespace {

// The replacement weighed as the route weighs it: nothing more past the bare
// limit where every text may grow by its most, else the texts as wide as the
// longest a replacement makes, which `longest_made` reads (given the growth of
// one replacement) only where a replacement grows its text.
template <class Longest>
void weigh_replaced(const Call& call, const Measure& m, Longest longest_made) {
    const Py_ssize_t old_length = PyUnicode_GET_LENGTH(call.operand);
    const Py_ssize_t new_length = PyUnicode_GET_LENGTH(call.other);
    const auto cells = static_cast<Size>(m.count);
    const auto chars = static_cast<Size>(m.width);
    const auto width = static_cast<Size>(std::max(old_length, new_length));
    const Size growth = new_length > old_length ? static_cast<Size>(new_length - old_length) : 0;
    const Size given = saturating_mul(cells, chars);
    const Size cap = read_size_limit();
    if (cap == kNoBound) return;
    const Size most = std::max(saturating_add(chars, saturating_mul(chars + 1, growth)), width);
    if (saturating_mul(cells, most) <= std::max(cap, given)) return;
    const Size longest = growth > 0 ? longest_made(growth) : chars;
    const Size size = saturating_mul(cells, std::max(longest, width));
    if (size <= given || size <= cap || size <= allowed_size(cap, given)) return;
    refuse_size(size, cap);
}

}  // namespace

void check_replaced(const Call& call, PyArrayObject* array, const Measure& m, PyObject* none_text) {
    weigh_replaced(call, m, [&](Size growth) {
        // The limit's reading may have run code: the cells are read afresh.
        Size longest = 0;
        const npy_intp count = std::min<npy_intp>(PyArray_SIZE(array), m.count);
        for (npy_intp i = 0; i < count; ++i) {
            PyObject* item = static_cast<PyObject* const*>(PyArray_DATA(array))[i];
            py::object text;
            if (is_none(item)) {
                text = python::borrow(none_text);
            } else if (PyUnicode_CheckExact(item)) {
                text = prefix(item, kept_length(item));
            } else {
                continue;
            }
            const Py_ssize_t found = PyUnicode_Count(text.ptr(), call.operand, 0, PY_SSIZE_T_MAX);
            if (found < 0) throw py::error_already_set();
            const Size each = saturating_add(static_cast<Size>(PyUnicode_GET_LENGTH(text.ptr())),
                                             saturating_mul(static_cast<Size>(found), growth));
            longest = std::max(longest, each);
        }
        return longest;
    });
}

void check_fixed_replaced(const Call& call, const Measure& m, Size longest) {
    weigh_replaced(call, m, [longest](Size) { return longest; });
}

void check_padded(const Call& call, const Measure& m) {
    if (call.width <= 0) return;
    const auto cells = static_cast<Size>(m.count);
    const Size size = saturating_mul(cells, static_cast<Size>(call.width));
    const Size given = saturating_mul(cells, static_cast<Size>(m.width));
    if (size <= given) return;
    const Size cap = read_size_limit();
    if (cap == kNoBound || size <= cap || size <= allowed_size(cap, given)) return;
    refuse_size(size, cap);
}

Size padding_passes_from(const Call& call, Size count, Size widest) {
    if (call.width <= 0 || count == 0) return 0;
    const auto width = static_cast<Size>(call.width);
    // As long as the width asked, a text is given as much as it makes.
    if (width <= std::max<Size>(widest, 1)) return width;
    const Size size = saturating_mul(count, width);
    const Size cap = read_size_limit();
    if (cap == kNoBound || size <= cap) return 0;
    // The allowance grows by kGivenTimes a cell for each unit of the longest
    // text: the least length it takes, then asked of the allowance itself.
    const Size per_unit = saturating_mul(count, zentrim::settings::kGivenTimes);
    const Size least = std::max<Size>(1, (size - cap) / per_unit + ((size - cap) % per_unit != 0 ? 1 : 0));
    if (least > widest || size > allowed_size(cap, saturating_mul(count, least))) return widest + 1;
    return least;
}

namespace {

// The cells of the caller's array as they were measured. The byte maps, the
// strips and the counts run no Python code and allocate nothing the garbage
// collector tracks (only texts), so no finaliser can change the array while
// they run: the cells are read through one pointer. A step that calls a
// method may, so after one the next read takes the array's cells afresh,
// and a cell that no longer holds what was measured (a text no wider than
// the copy, or a none where one was seen) ends the pass.
class CellReader {
public:
    CellReader(PyArrayObject* array, const Measure& m) : array_(array), m_(m) {}

    // The cell at `i`, or null where it no longer holds what was measured.
    PyObject* at(npy_intp i, bool& none) {
        if (items_ == nullptr) {
            if (PyArray_SIZE(array_) != m_.count) return nullptr;
            items_ = static_cast<PyObject* const*>(PyArray_DATA(array_));
        }
        PyObject* item = items_[i];
        none = is_none(item);
        if (none) return m_.any_none ? Py_None : nullptr;
        if (!PyUnicode_CheckExact(item) || static_cast<std::size_t>(PyUnicode_GET_LENGTH(item)) > m_.width) {
            return nullptr;
        }
        return item;
    }

    // Called after a step that may have run code.
    void stale() { items_ = nullptr; }

private:
    PyArrayObject* array_;
    const Measure& m_;
    PyObject* const* items_ = nullptr;
};

// Each cell's result written into `written`, `width` units a cell, in one
// walk per operation, its kernel inlined, until a cell needs the host's own
// step: `settle(at, cell, result)` places that result, and the walk goes on.
// False where a cell could not be read.
template <class Settle>
bool kernel_walk(const Call& call, CellReader& cells, const Measure& m, Py_UCS4* written, std::size_t width,
                 Settle&& settle) {
    npy_intp i = 0;
    while (i < m.count) {
        PyObject* item = nullptr;
        const long long stopped = with_kernel<Py_UCS4>(call.pass->op, [&](auto kernel) {
            for (; i < m.count; ++i) {
                bool none = false;
                item = cells.at(i, none);
                if (item == nullptr) return -1LL;
                Py_UCS4* cell = written + static_cast<std::size_t>(i) * width;
                if (run_on_text(kernel, call.args, item, cell, width) < 0) {
                    std::fill_n(cell, width, Py_UCS4{0});
                    return 1LL;
                }
            }
            return 0LL;
        });
        if (stopped < 0) return false;
        if (stopped == 0) break;
        const npy_intp at = i++;
        py::object held = python::borrow(item);
        settle(at, written + static_cast<std::size_t>(at) * width, text_result(call, item));
        cells.stale();
    }
    return true;
}

// The fixed-width text array of the replacements where no cell is none: as
// wide as the longest result, each counted before any is made, each written
// straight into its cell where the cell and the texts are of one byte a
// character.
py::object replaced_results(const Call& call, PyArrayObject* array, const Measure& m) {
    CellReader cells(array, m);
    Py_ssize_t longest = 1;
    for (npy_intp i = 0; i < m.count; ++i) {
        bool none = false;
        PyObject* item = cells.at(i, none);
        if (item == nullptr) return py::object();
        longest = std::max(longest, replaced_length(call, item));
    }
    auto width = static_cast<std::size_t>(longest);
    py::object out = zeroed_unicode_like(array, width);
    Py_UCS4* written = unicode_cells(out);
    cells.stale();
    const auto written_as_is = [&](npy_intp, Py_UCS4* cell, py::object result) {
        write_cell(cell, width, result.ptr());
    };
    if (!kernel_walk(call, cells, m, written, width, written_as_is)) return py::object();
    // Only a text replaced by nothing can end a result in NULs, which are no part of it.
    return PyUnicode_GET_LENGTH(call.other) > 0 ? out : as_wide_as_longest(out);
}

}  // namespace

py::object object_results(const Call& call, PyArrayObject* array, const Measure& m, const py::object& default_value,
                          bool uneven) {
    py::object out = zentrim::plain_array::new_like(array, NPY_OBJECT);
    // Ours alone: no code reaches it, so its cells stay where they are.
    auto** slots = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    const Op op = call.pass->op;
    const bool text = gives_text(op);
    CellReader cells(array, m);
    bool none_seen = false;
    unsigned long long longest = 1;
    unsigned long long total = 0;
    // The host texts made, counted against the evaluation's bound a mebibyte
    // at a time, so that a refusal comes before the rest are made.
    constexpr Size kHeldStep = Size{1} << 20;
    Size made = 0;
    for (npy_intp i = 0; i < m.count; ++i) {
        bool none = false;
        PyObject* item = cells.at(i, none);
        if (item == nullptr) return py::object();
        PyObject* result = nullptr;
        if (none) {
            none_seen = true;
            result = default_value.ptr();
            Py_INCREF(result);
        } else if (text) {
            result = one_byte_result(call, item);
            if (result == nullptr) {
                py::object held = python::borrow(item);
                result = text_result(call, item).release().ptr();
                cells.stale();
            }
            const auto length = static_cast<unsigned long long>(PyUnicode_GET_LENGTH(result));
            longest = std::max(longest, length);
            total += length;
            if (result != item) made += settings::host_text_bytes(result);
        } else {
            result = value_object(op, value_result(call, item)).release().ptr();
        }
        Py_XSETREF(slots[i], result);
        if (made >= kHeldStep) {
            hold_bytes(made);
            made = 0;
            cells.stale();
        }
    }
    hold_bytes(made);
    if (uneven) {
        // Texts that came out even after all are a text array, as the route makes them.
        if (none_seen || !settings::fits_fixed_width(static_cast<unsigned long long>(m.count), longest, total)) {
            return out;
        }
        return out.attr(python::interned<"astype">())("str");
    }
    if (!none_seen) return py::object();
    if (PyUnicode_Check(default_value.ptr())) return out.attr(python::interned<"astype">())("str");
    return out;
}

py::object text_results(const Call& call, PyArrayObject* array, const Measure& m) {
    const Op op = call.pass->op;
    if (op == Op::replace) return replaced_results(call, array, m);
    // A padding is as wide as asked (at least one character), the others as the copy.
    const std::size_t width = is_padding(op) ? static_cast<std::size_t>(std::max<Py_ssize_t>(call.width, 1)) : m.width;
    py::object out = zeroed_unicode_like(array, width);
    Py_UCS4* written = unicode_cells(out);
    CellReader cells(array, m);
    // A case map longer than the copy's width waits here, uncut, until the
    // array is made as wide as the longest of them.
    std::vector<std::pair<npy_intp, py::object>> longer;
    std::size_t longest = width;
    const auto written_or_kept = [&](npy_intp at, Py_UCS4* cell, py::object result) {
        const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(result.ptr()));
        if (length > width) {
            longest = std::max(longest, length);
            longer.emplace_back(at, std::move(result));
        } else {
            write_cell(cell, width, result.ptr());
        }
    };
    if (!kernel_walk(call, cells, m, written, width, written_or_kept)) return py::object();
    if (longer.empty()) return out;
    py::object wide = zeroed_unicode_like(array, longest);
    Py_UCS4* cells_out = unicode_cells(wide);
    zentrim::text::copy_texts(reinterpret_cast<const std::uint32_t*>(written), static_cast<std::size_t>(m.count), width,
                              reinterpret_cast<std::uint32_t*>(cells_out), longest);
    for (const auto& [at, result] : longer) {
        write_cell(cells_out + static_cast<std::size_t>(at) * longest, longest, result.ptr());
    }
    return wide;
}

py::object value_results(const Call& call, PyArrayObject* array, const Measure& m) {
    const Op op = call.pass->op;
    const bool truth = gives_truth(op);
    py::object out = zentrim::plain_array::new_like(array, truth ? NPY_BOOL : NPY_INT64);
    void* data = PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr()));
    CellReader cells(array, m);
    // One walk per operation, its kernel inlined; a kernel runs no Python code.
    const long long done = with_kernel<Py_UCS4>(op, [&](auto kernel) {
        for (npy_intp i = 0; i < m.count; ++i) {
            bool none = false;
            PyObject* item = cells.at(i, none);
            if (item == nullptr) return -1LL;
            const long long value = run_on_text(kernel, call.args, item, static_cast<Py_UCS4*>(nullptr), 0);
            if (truth) {
                static_cast<npy_bool*>(data)[i] = value != 0 ? NPY_TRUE : NPY_FALSE;
            } else {
                static_cast<std::int64_t*>(data)[i] = value;
            }
        }
        return 0LL;
    });
    if (done < 0) return py::object();
    return out;
}

}  // namespace zentrim::functions_native::cells
