// Whole-array routes of lifted functions, each bound to the function it stands for.
#include "functions_native/whole_array.hpp"

#include <utility>
#include <vector>

#include "common/bound.hpp"

namespace py = pybind11;

namespace zentrim::functions_native {
namespace {

// Each route under the function it stands for.
struct ArrayRoutes {
    std::vector<std::pair<py::object, py::object>> routes;
};

zentrim::Bound<ArrayRoutes> g_array_routes("no array route is bound");

}  // namespace

void bind_array_route(const py::object& func, const py::object& route) {
    // A fresh table each time: a lifting still running on the old one keeps it.
    const ArrayRoutes* current = g_array_routes.find();
    auto* fresh = new ArrayRoutes{current != nullptr ? current->routes : decltype(ArrayRoutes::routes){}};
    for (auto& entry : fresh->routes) {
        if (entry.first.ptr() == func.ptr()) {
            entry.second = route;
            g_array_routes.publish(fresh);
            return;
        }
    }
    fresh->routes.emplace_back(func, route);
    g_array_routes.publish(fresh);
}

py::object array_route_of(const py::object& func) {
    const ArrayRoutes* current = g_array_routes.find();
    if (current == nullptr) return py::object();
    for (const auto& entry : current->routes) {
        if (entry.first.ptr() == func.ptr()) return entry.second;
    }
    return py::object();
}

}  // namespace zentrim::functions_native
