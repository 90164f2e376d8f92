// The one way the native tree gives up the GIL: without_gil(work) runs
// `work` released and takes the GIL back, also when `work` throws.
//
// A daemon thread that asks for the GIL back while the interpreter finalises
// is ended by CPython 3.11 to 3.13 with pthread_exit, a forced unwind out of
// PyEval_RestoreThread. Unwinding would run destructors of Python references
// without the GIL (pybind11's gil_scoped_release even retakes it in a
// noexcept destructor, so the unwind ends in std::terminate). So the GIL is
// retaken in a frame that may unwind, the unwind is caught there and the
// thread parks for good: its frames and the objects they hold are never
// released, and the process ends with the main thread's status. Python 3.14
// parks such threads itself.
//
// `work` must touch no Python object and should hold no lock another thread
// may need once it is parked; it calls no Python API, so CPython's unwind can
// only start in the retaking.
#pragma once

#include <Python.h>

#include <optional>
#include <type_traits>
#include <utility>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "common/park.hpp"

namespace zentrim {

namespace gil_detail {

inline void retake(PyThreadState* state) {
#if defined(__GLIBCXX__)
    try {
        PyEval_RestoreThread(state);
    } catch (abi::__forced_unwind&) {
        zentrim::park();
    }
#else
    PyEval_RestoreThread(state);
#endif
}

}  // namespace gil_detail

// What `work()` returns, computed with the GIL released; an exception of
// `work` is rethrown once the GIL is held again.
template <class Work>
std::invoke_result_t<Work&> without_gil(Work&& work) {
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        PyThreadState* state = PyEval_SaveThread();
        try {
            work();
        } catch (...) {
            gil_detail::retake(state);
            throw;
        }
        gil_detail::retake(state);
    } else {
        // One way through the release, the one the void form takes.
        std::optional<Result> result;
        without_gil([&] { result.emplace(work()); });
        return std::move(*result);
    }
}

}  // namespace zentrim
