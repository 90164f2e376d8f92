// The paddings of the one pass over a caller's cells (cell_ops.hpp) that
// their kernel leaves to the host: ljust, rjust, center and zfill of a text
// by the str method, cut to the width given, as the route's fixed-width
// result of that width holds them.
#include <algorithm>
#include <cstdint>

#include "common/capi_checked.hpp"
#include "functions_native/text_cells/cell_ops.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::functions_native::cells {
namespace {

// The characters a padding keeps of each text: the width asked, none below one.
std::size_t cut_of(const Call& call) { return static_cast<std::size_t>(std::max<Py_ssize_t>(call.width, 0)); }

}  // namespace

py::object padded_text(const Call& call, PyObject* kept) {
    PyObject* args[] = {kept, call.width_given, call.fill};
    const std::size_t count = call.pass->op == Op::zfill ? 2 : 3;
    py::object padded = steal_or_throw(PyObject_Vectorcall(call.pass->method.ptr(), args, count, nullptr));
    PyObject* raw = padded.ptr();
    auto length = static_cast<Py_ssize_t>(std::min(static_cast<std::size_t>(PyUnicode_GET_LENGTH(raw)), cut_of(call)));
    const int kind = PyUnicode_KIND(raw);
    const void* data = PyUnicode_DATA(raw);
    while (length > 0 && PyUnicode_READ(kind, data, length - 1) == 0) --length;
    return prefix(raw, length);
}

}  // namespace zentrim::functions_native::cells
