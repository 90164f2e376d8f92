// Whole-array implementations of lifted functions, each bound to the function it stands for.
#include "functions_native/lifting/whole_array.hpp"

#include <utility>
#include <vector>

#include "common/bound.hpp"

namespace py = pybind11;

namespace zentrim::functions_native {
namespace {

// Each implementation under the function it stands for.
struct WholeArrayFunctions {
    std::vector<std::pair<py::object, py::object>> by_function;
};

zentrim::Bound<WholeArrayFunctions> g_whole_array("no whole-array implementation is bound");

}  // namespace

void bind_whole_array(const py::object& func, const py::object& whole_array) {
    // A fresh table each time: a lifting still running on the old one keeps it.
    const WholeArrayFunctions* current = g_whole_array.find();
    auto* fresh = new WholeArrayFunctions{current != nullptr ? current->by_function
                                                             : decltype(WholeArrayFunctions::by_function){}};
    for (auto& entry : fresh->by_function) {
        if (entry.first.ptr() == func.ptr()) {
            entry.second = whole_array;
            g_whole_array.publish(fresh);
            return;
        }
    }
    fresh->by_function.emplace_back(func, whole_array);
    g_whole_array.publish(fresh);
}

py::object whole_array_of(const py::object& func) {
    const WholeArrayFunctions* current = g_whole_array.find();
    if (current == nullptr) return py::object();
    for (const auto& entry : current->by_function) {
        if (entry.first.ptr() == func.ptr()) return entry.second;
    }
    return py::object();
}

void register_whole_array(py::module_& m) {
    m.def("bind_whole_array", &bind_whole_array, py::arg("func"), py::arg("whole_array"),
          "Hands over whole_array(array, args, kwargs), tried before func runs element by element over an array.");
}

}  // namespace zentrim::functions_native
