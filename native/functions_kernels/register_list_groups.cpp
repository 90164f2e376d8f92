// Bindings of the list module's grouping kernels (group_by), beside the
// other list bindings in register_list.cpp and in the same submodule. Like
// them, each answers None where its kernel does not cover a value, and the
// Python function takes numpy's route.
#include <pybind11/numpy.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/gil_release.hpp"
#include "common/plain_array.hpp"
#include "functions_kernels/registers.hpp"
#include "kernels/list.hpp"
#include "kernels/math.hpp"

namespace py = pybind11;
namespace python = zentrim::python;
using zentrim::raise_error;
using zentrim::steal_or_throw;

namespace {

// --- group_by -------------------------------------------------------------------------------------

py::object group_rows(const py::handle& labels) {
    // Unsuitable labels answer None here, before any allocation, instead of raising. What passes
    // is one-dimensional fixed-width text, whose cells the kernel can read straight from the
    // array's memory.
    if (zentrim::plain_array::plain(labels.ptr()) == nullptr) return py::none();
    auto texts = python::borrow<py::array>(labels);
    const py::dtype dtype = texts.dtype();
    if (dtype.kind() != 'U' || texts.ndim() != 1) return py::none();
    const auto count = static_cast<std::size_t>(texts.shape(0));
    // The width counts 4-byte code units, not bytes: a column of dtype U5 has an itemsize of 20
    // and so a width of 5, and row i starts at unit i * 5.
    const auto width = static_cast<std::size_t>(dtype.itemsize()) / sizeof(std::uint32_t);
    py::array_t<std::int64_t> order(static_cast<py::ssize_t>(count));
    std::vector<std::int64_t> bounds;
    // Raw pointers are taken while the GIL is held, since the kernel runs without it and may touch
    // no Python object. The arrays `texts` and `order` keep the memory behind them alive
    // meanwhile.
    const auto* cells = static_cast<const std::uint32_t*>(texts.data());
    std::int64_t* positions = order.mutable_data();
    bool grouped = false;
    // For labels b, a, b the two b rows come before the a row in `positions`, because b was seen
    // first, and the group of a starts at position 2.
    zentrim::without_gil([&] { grouped = zentrim::list::group_texts(cells, count, width, positions, bounds); });
    if (!grouped) return py::none();
    py::list starts(bounds.size());
    for (std::size_t i = 0; i < bounds.size(); ++i) starts[i] = py::int_(bounds[i]);
    return py::make_tuple(std::move(order), std::move(starts));
}

// Matches the exact, case-sensitive name. An unknown name leaves `aggregation` untouched and
// returns false, which group_aggregate turns into None rather than an error.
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

// Copies the cells into a new array that owns its memory, as the kernel's vectors end with the
// calling function. The byte copy needs a trivially copyable T.
template <typename T>
py::array_t<T> array_of(const std::vector<T>& cells) {
    py::array_t<T> result(static_cast<py::ssize_t>(cells.size()));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!cells.empty()) std::memcpy(result.mutable_data(), cells.data(), cells.size() * sizeof(T));
    return result;
}

// The array library's aggregate of every group of a text-labelled array in
// one pass, or None where the kernel declines (other layouts and element
// types, a floating-point condition the library would report).
py::object group_aggregate(const py::handle& labels, const py::handle& numbers, const std::string& operation,
                           py::ssize_t cast_block, bool quiet_underflow) {
    zentrim::list::Aggregation aggregation{};
    // The block size must be positive before its cast to an unsigned type below, where -1 would
    // become a huge count.
    if (!aggregation_named(operation, aggregation) || cast_block <= 0) return py::none();
    if (zentrim::plain_array::plain(labels.ptr()) == nullptr || zentrim::plain_array::plain(numbers.ptr()) == nullptr) {
        return py::none();
    }
    auto texts = python::borrow<py::array>(labels);
    auto cells = python::borrow<py::array>(numbers);
    const py::dtype text_type = texts.dtype();
    const py::dtype cell_type = cells.dtype();
    if (text_type.kind() != 'U' || texts.ndim() != 1) {
        return py::none();
    }
    // The kernel gets a single count for both buffers, so the lengths must agree: with 5 labels
    // and 4 numbers it would read past the end of the numbers. Empty input is declined too.
    if (cells.ndim() != 1 || cells.shape(0) != texts.shape(0) || cells.shape(0) == 0) {
        return py::none();
    }
    const char kind = cell_type.kind();
    // The cells are read in place with no conversion, so kind and size must both match the C++
    // type. A float32 or int32 column is declined, as is an unsigned one.
    const bool is_double = kind == 'f' && cell_type.itemsize() == 8;
    const bool is_int64 = kind == 'i' && cell_type.itemsize() == 8;
    const bool is_bool = kind == 'b' && cell_type.itemsize() == 1;
    if (!is_double && !is_int64 && !is_bool) return py::none();

    const auto count = static_cast<std::size_t>(texts.shape(0));
    const auto width = static_cast<std::size_t>(text_type.itemsize()) / sizeof(std::uint32_t);
    const auto* units = static_cast<const std::uint32_t*>(texts.data());
    const void* data = cells.data();
    const auto block = static_cast<std::size_t>(cast_block);
    // Declared outside the lambda because the kernel fills them without the GIL, and the Python
    // results are built from them only once it is held again.
    zentrim::list::Aggregates out;
    zentrim::list::Aggregated answer = zentrim::list::Aggregated::declined;
    zentrim::without_gil([&] {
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
    });
    // The kernel's answer, not the type of the input cells, tells which vector of `out` holds the
    // results.
    switch (answer) {
        case zentrim::list::Aggregated::reals: return array_of(out.reals);
        case zentrim::list::Aggregated::integers: return array_of(out.integers);
        // The flags are copied with their count as the byte count, which relies on each taking one
        // byte, as a numpy boolean does.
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
    // Unlike the grouping functions, this one raises on unsuitable input instead of answering
    // None. Past this check, any operation other than sum is prod.
    if (operation != "sum" && operation != "prod") raise_error(PyExc_ValueError, "unknown reduction: " + operation);
    if (!py::isinstance<py::array>(run)) raise_error(PyExc_TypeError, "an integer array is needed");
    const char kind = python::borrow<py::array>(run).dtype().kind();
    const bool total = operation == "sum";
    if (kind == 'i') {
        // Narrower integers are widened and strided cells gathered into one contiguous block, so a
        // flat walk over size() cells covers an array of any shape. Two int8 cells of 100
        // therefore total 200, which fits.
        auto cells = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(run);
        if (!cells) raise_error(PyExc_TypeError, "integer cells could not be read");
        std::int64_t result = 0;
        const auto count = static_cast<std::size_t>(cells.size());
        const auto* data = cells.data();
        // Only the returned truth is used; `result` is scratch space for the checked kernel. Cells
        // of 2^63 - 1 and 1 total 2^63, one past the signed range, so the answer is false.
        return zentrim::without_gil([&] {
            return total ? zentrim::math::checked_sum(data, count, result)
                         : zentrim::math::checked_prod(data, count, result);
        });
    }
    // Unsigned cells need their own branch because their range reaches 2^64 - 1: the same total of
    // 2^63 fits here.
    if (kind == 'u') {
        auto cells = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>::ensure(run);
        if (!cells) raise_error(PyExc_TypeError, "integer cells could not be read");
        std::uint64_t result = 0;
        const auto count = static_cast<std::size_t>(cells.size());
        const auto* data = cells.data();
        return zentrim::without_gil([&] {
            return total ? zentrim::math::checked_sum(data, count, result)
                         : zentrim::math::checked_prod(data, count, result);
        });
    }
    // Booleans and floating-point arrays end here, as neither kind is an integer one.
    raise_error(PyExc_TypeError, "an integer array is needed");
}

}  // namespace

namespace zentrim::functions_kernels {

void register_list_groups(py::module_ m) {
    m.def("group_rows", &group_rows, py::arg("labels"),
          "Row positions grouped by equal text labels in first-seen order, with each group's start, or None.");
    // No argument has a default, so callers must pass the block size and the underflow flag each
    // time.
    m.def("group_aggregate", &group_aggregate, py::arg("labels"), py::arg("numbers"), py::arg("operation"),
          py::arg("cast_block"), py::arg("quiet_underflow"),
          "The aggregate of every group of equal text labels in first-seen order, or None.");
    m.def("exact_in_64_bits", &exact_in_64_bits, py::arg("run"), py::arg("operation"),
          "Whether the exact sum or product of an integer array fits its 64-bit accumulator.");
}

}  // namespace zentrim::functions_kernels
