// Where a daemon thread that CPython ends at exit stops instead of unwinding
// (common/gil_release.hpp, common/thread_exit.cpp).
#pragma once

#include <chrono>
#include <thread>

namespace zentrim {

// Blocks the calling thread for good; the process ends around it. Called in
// place of a forced unwind, which may not be caught and left (the runtime
// aborts), and with no lock held that another thread could wait for.
[[noreturn]] inline void park() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace zentrim
