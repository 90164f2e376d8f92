// Binding of the one part of each cell's split that `at`, `first` and `last`
// take from split's part arrays, picked without making the part arrays:
// over a text array, or over the host texts of a column too uneven for one.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/gil_release.hpp"
#include "common/integer_setting.hpp"
#include "common/plain_array.hpp"
#include "common/python_ref.hpp"
#include "functions_kernels/registers.hpp"
#include "functions_kernels/string_texts.hpp"
#include "kernels/split_parts.hpp"
#include "kernels/string.hpp"

namespace py = pybind11;
namespace python = zentrim::python;
namespace tx = zentrim::text;
namespace texts = zentrim::functions_kernels::string_texts;
using zentrim::steal_or_throw;

namespace {

// The picked parts of a column's cells, kept in one arena.
struct Picked {
    std::u32string arena;
    std::vector<std::size_t> ends;  // the end of each cell's part in `arena`
    std::vector<std::uint8_t> found;
    std::size_t widest = 1;
    unsigned long long chars = 0;

    void add(const tx::TextView& part, bool there) {
        found.push_back(there ? 1 : 0);
        if (there) {
            arena.append(part.data, part.size);
            widest = std::max(widest, part.size);
            chars += part.size;
        }
        ends.push_back(arena.size());
    }
    tx::TextView at(std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        return tx::TextView{arena.data() + begin, ends[i] - begin};
    }
};

// The parts picked, as `at` gathers the part arrays' entries: a text array
// as wide as the longest where every cell has one, host texts in an object
// array where those are too uneven for one (the width rule), their bytes
// counted by `hold`; else an object array of numpy's text scalars and nones.
py::object picked_array(const Picked& picked, const py::object& hold) {
    const std::size_t count = picked.found.size();
    npy_intp size = static_cast<npy_intp>(count);
    const bool all_found = std::all_of(picked.found.begin(), picked.found.end(), [](std::uint8_t f) { return f != 0; });
    const bool uneven =
        !zentrim::settings::fits_fixed_width(static_cast<unsigned long long>(count), picked.widest, picked.chars);
    if (all_found && !uneven) {
        const std::size_t widest = picked.widest;
        py::object dtype = py::dtype("U" + std::to_string(widest));
        PyObject* descr = dtype.ptr();
        Py_INCREF(descr);  // stolen by the constructor
        py::object out = steal_or_throw(PyArray_NewFromDescr(&PyArray_Type, reinterpret_cast<PyArray_Descr*>(descr), 1,
                                                             &size, nullptr, nullptr, 0, nullptr));
        auto* to = static_cast<char32_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
        zentrim::without_gil([&] {
            std::memset(to, 0, count * widest * sizeof(char32_t));
            for (std::size_t i = 0; i < count; ++i) {
                const tx::TextView part = picked.at(i);
                std::memcpy(to + i * widest, part.data, part.size * sizeof(char32_t));
            }
        });
        return out;
    }
    // numpy's constructor keeps the text scalars the part arrays gave beside
    // nones; the width rule makes host texts of texts alone too uneven.
    py::object out = steal_or_throw(PyArray_SimpleNew(1, &size, NPY_OBJECT));
    auto** slots = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    auto* scalar_type = reinterpret_cast<PyObject*>(&PyUnicodeArrType_Type);
    // Counted a mebibyte at a time, before the next are made.
    constexpr unsigned long long kHeldStep = 1ULL << 20;
    unsigned long long held = 0;
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* cell = Py_None;
        if (picked.found[i] != 0) {
            const tx::TextView part = picked.at(i);
            py::object text = steal_or_throw(
                PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, part.data, static_cast<Py_ssize_t>(part.size)));
            if (all_found) {
                held += zentrim::settings::host_text_bytes(text.ptr());
                cell = text.release().ptr();
            } else {
                cell = steal_or_throw(PyObject_CallOneArg(scalar_type, text.ptr())).release().ptr();
            }
        } else {
            Py_INCREF(cell);
        }
        Py_XSETREF(slots[i], cell);
        if (!hold.is_none() && held >= kHeldStep) {
            hold(held);
            held = 0;
        }
    }
    if (!hold.is_none() && held > 0) hold(held);
    return out;
}

// The separator and count of cuts as split reads them; false where the pass
// declines them (a separator that is no text or is empty, a count that is no
// exact int or passes 64 bits).
bool read_split(const py::object& separator, const py::object& max_split, std::u32string& sep, bool& has_separator,
                long long& limit) {
    has_separator = !separator.is_none();
    if (has_separator) {
        if (!PyUnicode_Check(separator.ptr())) return false;
        sep = texts::text_of(separator.ptr());
        if (sep.empty()) return false;
    }
    if (!PyLong_CheckExact(max_split.ptr())) return false;
    int overflow = 0;
    limit = PyLong_AsLongLongAndOverflow(max_split.ptr(), &overflow);
    if (limit == -1 && PyErr_Occurred()) throw py::error_already_set();
    return overflow == 0;
}

// The part at `position` of each cell of the text array `cells` split as
// split_cells splits it, as `at` gives it back from the part arrays (see
// picked_array). None where split_cells declines (the part arrays holding
// more than `max_chars` characters among those cases) or the array is empty.
py::object split_part_cells(const py::handle& cells, const py::object& separator, const py::object& max_split,
                            const py::object& max_chars, std::int64_t position, const py::object& hold) {
    if (!texts::plain_vector(cells.ptr())) return py::none();
    std::u32string sep;
    bool has_separator = false;
    long long limit = 0;
    if (!read_split(separator, max_split, sep, has_separator, limit)) return py::none();
    const auto count = static_cast<std::size_t>(PyArray_SIZE(reinterpret_cast<PyArrayObject*>(cells.ptr())));
    if (count == 0) return py::none();
    const bool bounded = !max_chars.is_none();
    const unsigned long long most = bounded ? max_chars.cast<unsigned long long>() : 0;

    const std::size_t width = texts::cell_width(cells.ptr());
    const char32_t* data = texts::cells_of(cells.ptr());
    const tx::TextView separator_view{sep.data(), sep.size()};
    std::vector<tx::TextView> parts;
    std::vector<std::size_t> first;
    std::vector<tx::TextView> views;
    std::vector<std::uint8_t> found;
    Picked picked;
    const bool within = zentrim::without_gil([&] {
        tx::split_cells(data, count, width, has_separator ? &separator_view : nullptr, limit, parts, first);
        if (bounded && tx::part_array_chars(parts, first, count) > most) return false;
        tx::pick_parts(parts, first, count, position, views, found);
        picked.found.reserve(count);
        picked.ends.reserve(count);
        for (std::size_t i = 0; i < count; ++i) picked.add(views[i], found[i] != 0);
        return true;
    });
    if (!within) return py::none();
    return picked_array(picked, hold);
}

// The part at `position` of one host text ending in a NUL, which the host's
// own split keeps (a fixed-width cell would end before it): its parts cut
// by the host, counted as their part array holds them into `chars`; false
// where it has no part there.
bool pick_host_part(PyObject* text, const py::object& separator, long long limit, std::int64_t position,
                    unsigned long long& chars, std::u32string& picked) {
    py::object parts = steal_or_throw(
        PyUnicode_Split(text, separator.is_none() ? nullptr : separator.ptr(), static_cast<Py_ssize_t>(limit)));
    const Py_ssize_t size = PyList_GET_SIZE(parts.ptr());
    Py_ssize_t widest = 1;
    for (Py_ssize_t p = 0; p < size; ++p) {
        widest = std::max(widest, PyUnicode_GET_LENGTH(PyList_GET_ITEM(parts.ptr(), p)));
    }
    chars += static_cast<unsigned long long>(size) * static_cast<unsigned long long>(widest);
    const std::int64_t at = position < 0 ? size + position : position;
    if (at < 0 || at >= size) return false;
    picked = texts::text_of(PyList_GET_ITEM(parts.ptr(), static_cast<Py_ssize_t>(at)));
    // A part array's cell reads back without its trailing NULs.
    while (!picked.empty() && picked.back() == U'\0') picked.pop_back();
    return true;
}

// split_part_cells over a one-dimensional object array of host texts (what
// the text cast gives a column too uneven for one text array): each text
// split and its part picked on its own, as the host splits it and the part
// arrays give it back, without any part array. None where a cell is no exact
// text, where the pass declines the separator or count, or where the part
// arrays would hold more than `max_chars` characters in all (the route
// refuses them).
py::object split_part_texts(const py::handle& cells, const py::object& separator, const py::object& max_split,
                            const py::object& max_chars, std::int64_t position, const py::object& hold) {
    if (!zentrim::plain_array::plain_vector_of(cells.ptr(), NPY_OBJECT)) return py::none();
    std::u32string sep;
    bool has_separator = false;
    long long limit = 0;
    if (!read_split(separator, max_split, sep, has_separator, limit)) return py::none();
    auto* array = reinterpret_cast<PyArrayObject*>(cells.ptr());
    const auto count = static_cast<std::size_t>(PyArray_SIZE(array));
    if (count == 0) return py::none();
    const bool bounded = !max_chars.is_none();
    const unsigned long long most = bounded ? max_chars.cast<unsigned long long>() : 0;
    auto* const* items = static_cast<PyObject* const*>(PyArray_DATA(array));

    // The texts one after another, but those ending in a NUL, which the
    // host splits; no Python code runs in between, so the cells stay as read.
    std::u32string all;
    std::vector<std::size_t> starts(count + 1, 0);
    std::vector<std::uint8_t> by_host(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* text = items[i];
        if (text == nullptr || !PyUnicode_CheckExact(text)) return py::none();
        const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
        if (length > 0 && PyUnicode_READ_CHAR(text, length - 1) == 0) {
            by_host[i] = 1;
        } else if (length > 0) {
            const std::size_t at = all.size();
            all.resize(at + static_cast<std::size_t>(length));
            if (PyUnicode_AsUCS4(text, reinterpret_cast<Py_UCS4*>(all.data() + at), length, 0) == nullptr) {
                throw py::error_already_set();
            }
        }
        starts[i + 1] = all.size();
    }

    const tx::TextView separator_view{sep.data(), sep.size()};
    std::vector<tx::TextView> views(count);
    std::vector<std::uint8_t> found(count, 0);
    unsigned long long chars = zentrim::without_gil([&] {
        std::vector<tx::TextView> parts;
        std::vector<std::size_t> first;
        std::vector<tx::TextView> one;
        std::vector<std::uint8_t> one_found;
        unsigned long long made = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (by_host[i] != 0) continue;
            tx::split_cells(all.data() + starts[i], 1, starts[i + 1] - starts[i],
                            has_separator ? &separator_view : nullptr, limit, parts, first);
            made += tx::part_array_chars(parts, first, 1);
            tx::pick_parts(parts, first, 1, position, one, one_found);
            views[i] = one[0];
            found[i] = one_found[0];
        }
        return made;
    });
    Picked picked;
    picked.found.reserve(count);
    picked.ends.reserve(count);
    std::u32string host_part;
    for (std::size_t i = 0; i < count; ++i) {
        if (by_host[i] != 0) {
            const bool there = pick_host_part(items[i], separator, limit, position, chars, host_part);
            picked.add(tx::TextView{host_part.data(), host_part.size()}, there);
        } else {
            picked.add(views[i], found[i] != 0);
        }
    }
    if (bounded && chars > most) return py::none();
    return picked_array(picked, hold);
}

}  // namespace

namespace zentrim::functions_kernels {

void register_string_parts(py::module_ m) {
    m.def("split_part_cells", &split_part_cells, py::arg("cells"), py::arg("separator"), py::arg("max_split"),
          py::arg("max_chars"), py::arg("position"), py::arg("hold") = py::none(),
          "The part at position of each cell of a text array as split_cells' part arrays give it back; None where "
          "split_cells declines or the array is empty.");
    m.def("split_part_texts", &split_part_texts, py::arg("cells"), py::arg("separator"), py::arg("max_split"),
          py::arg("max_chars"), py::arg("position"), py::arg("hold") = py::none(),
          "The part at position of each host text of a one-dimensional object array as the part arrays of the "
          "host's split give it back; None where a cell is no exact text or the parts pass max_chars.");
}

}  // namespace zentrim::functions_kernels
