#include "array_routes.hpp"

#include <utility>
#include <vector>

namespace py = pybind11;

namespace zentrim::functions {
namespace {

// Each route under the function it stands for; held for the life of the
// process, as the lifting's other bound objects are.
std::vector<std::pair<py::object, py::object>>* g_array_routes = nullptr;

}  // namespace

void bind_array_route(const py::object& func, const py::object& route) {
    if (g_array_routes == nullptr) g_array_routes = new std::vector<std::pair<py::object, py::object>>();
    for (auto& entry : *g_array_routes) {
        if (entry.first.ptr() == func.ptr()) {
            entry.second = route;
            return;
        }
    }
    g_array_routes->emplace_back(func, route);
}

py::object array_route_of(const py::object& func) {
    if (g_array_routes == nullptr) return py::object();
    for (const auto& entry : *g_array_routes) {
        if (entry.first.ptr() == func.ptr()) return entry.second;
    }
    return py::object();
}

}  // namespace zentrim::functions
