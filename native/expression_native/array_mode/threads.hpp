// The worker threads of the array mode: started on first use, kept for the
// next formula, never stopped (the process ends them). Plain C++.
#pragma once

#include <cstddef>
#include <functional>

namespace zentrim::expression_native::array_mode {

// Runs task(0) .. task(count - 1), on up to `threads` threads of which the
// caller's is one, and returns when all have returned. A task must not throw.
// While another caller has the workers, every task runs on the caller's thread.
void for_each_task(std::size_t count, int threads, const std::function<void(std::size_t)>& task);

}  // namespace zentrim::expression_native::array_mode
