// Binding of the amount assembly (module helpers._native).
//
// `amount_text` is called once per amount, so it is a METH_FASTCALL entry
// (common/fastcall.hpp): a pybind11 dispatch of its eight arguments would
// cost more than the assembly it binds.
#include <pybind11/pybind11.h>

#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "common/bound.hpp"
#include "common/capi_checked.hpp"
#include "common/fastcall.hpp"
#include "kernels/format.hpp"

namespace py = pybind11;

namespace zentrim::helpers_native {

namespace {

// The quanta 10**-places of the usual numbers of places, made once as the
// decimal type's exact powers of ten: rounding reads only their exponent, so
// they serve under every context.
constexpr long long max_cached_places = 40;

struct Quanta {
    py::tuple by_places;
};

// Made from the decimal type that the formatting module hands over when it
// is imported.
zentrim::Bound<Quanta> bound_quanta("the decimal type is not bound");

const Quanta& quanta() { return bound_quanta.get(); }

void bind_decimal(py::handle decimal) {
    py::tuple by_places(max_cached_places + 1);
    for (long long places = 0; places <= max_cached_places; ++places) {
        py::tuple digits = py::make_tuple(1);
        by_places[static_cast<std::size_t>(places)] = decimal(py::make_tuple(0, digits, -places));
    }
    bound_quanta.publish(new Quanta{by_places});
}

// The UTF-8 text of an exact host text; false for anything else (a subclass,
// a non-text, a text with lone surrogates), which the host route handles:
// the error of a text that cannot be read is dropped here.
// `ascii` is cleared when the text holds other characters.
bool utf8_view(PyObject* object, std::string_view& view, bool& ascii) {
    if (!PyUnicode_CheckExact(object)) return false;
    try {
#if PY_VERSION_HEX < 0x030C0000
        zentrim::status_or_throw(PyUnicode_READY(object));
#endif
        if (PyUnicode_IS_ASCII(object)) {
            view = std::string_view(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(object)),
                                    static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)));
            return true;
        }
        ascii = false;
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(object, &size);
        if (data == nullptr) throw py::error_already_set();
        view = std::string_view(data, static_cast<std::size_t>(size));
        return true;
    } catch (py::error_already_set&) {
        return false;
    }
}

// A decline: the rounded number in a 1-tuple, so that no value the rounding
// may give (a text, None) passes for an answer.
py::object declined(PyObject* rounded) { return py::make_tuple(py::handle(rounded)); }

// The text of `rounded` when the kernel takes it, else declined(rounded).
// `texts` are the six pieces: curr, sep, dp, pos, neg, trailneg.
py::object assemble(PyObject* rounded, long long places, PyObject* const* texts) {
    zentrim::format::AmountPieces pieces;
    std::string_view* const slots[] = {&pieces.curr, &pieces.sep, &pieces.dp,
                                       &pieces.pos,  &pieces.neg, &pieces.trailneg};
    bool ascii = true;
    for (int i = 0; i < 6; ++i) {
        if (!utf8_view(texts[i], *slots[i], ascii)) return declined(rounded);
    }

    py::object text = zentrim::steal_or_throw(PyObject_Str(rounded));
    std::string_view plain;
    zentrim::format::Amount amount;
    if (!utf8_view(text.ptr(), plain, ascii) || !zentrim::format::read_amount(plain, places, amount)) {
        return declined(rounded);
    }
    const std::size_t length = zentrim::format::amount_length(amount, pieces);
    if (ascii) {
        py::object result = zentrim::steal_or_throw(PyUnicode_New(static_cast<Py_ssize_t>(length), 127));
        zentrim::format::write_amount(amount, pieces, reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(result.ptr())));
        return result;
    }
    std::string out(length, '\0');
    zentrim::format::write_amount(amount, pieces, out.data());
    return zentrim::steal_or_throw(PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), "strict"));
}

// amount_text(value, places, curr, sep, dp, pos, neg, trailneg)
//
// For a `places` that is a host int from 0 to 40, rounds with
// `value.quantize(10**-places)` (the value's own method, under the calling
// thread's decimal context; its errors pass through) and returns the
// amount's text, or a 1-tuple of the rounded number when the kernel does not
// take it: a result of another type than the quantum's, a non-finite number,
// an exponent text, a piece that is not a host text. Any other `places`
// gives None before the value is touched.
py::object amount_text(PyObject* value, PyObject* places_given, PyObject* curr, PyObject* sep, PyObject* dp,
                       PyObject* pos, PyObject* neg, PyObject* trailneg) {
    if (!PyLong_CheckExact(places_given)) return py::none();
    int overflow = 0;
    const long long places = PyLong_AsLongLongAndOverflow(places_given, &overflow);
    if (places == -1) zentrim::throw_if_error();
    if (overflow != 0 || places < 0 || places > max_cached_places) return py::none();

    PyObject* quantum = PyTuple_GET_ITEM(quanta().by_places.ptr(), places);
    // Made once and kept for the life of the process.
    PyObject* const quantize = python::interned<"quantize">().ptr();
    PyObject* const call[] = {value, quantum};
    py::object rounded = zentrim::steal_or_throw(PyObject_VectorcallMethod(quantize, call, 2, nullptr));
    // Only the decimal type's own text is read: a subclass may write itself
    // otherwise.
    if (Py_TYPE(rounded.ptr()) != Py_TYPE(quantum)) return declined(rounded.ptr());
    PyObject* const texts[] = {curr, sep, dp, pos, neg, trailneg};
    return assemble(rounded.ptr(), places, texts);
}

PyMethodDef functions[] = {
    fastcall::entry<"amount_text", &amount_text>(
        "amount_text(value, places, curr, sep, dp, pos, neg, trailneg)\n\n"
        "The amount text of value rounded to places (0 to 40), a 1-tuple of the rounded number\n"
        "when it is not taken, or None for any other places."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

void register_formater(py::module_& m) {
    m.def("bind_decimal", &bind_decimal, py::arg("decimal"), "Hands over the decimal type.");
    // Bound to the module, with its name as `__module__`, as the host's own
    // module functions are.
    fastcall::add_functions(m, functions);
}

}  // namespace zentrim::helpers_native
