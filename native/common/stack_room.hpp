// How much C stack the current thread has left.
//
// Python's recursion limit counts calls, not bytes: raised high, or on a
// thread started with a small stack (`threading.stack_size`), native code
// that recurses would run the stack out and kill the process long before
// the limit is reached. Such code asks here first and raises RecursionError
// while there is still room to unwind.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace zentrim::stack {

// Whether more than `needed` bytes of stack remain below the caller's frame.
// Where the thread's bounds cannot be learnt, the answer is always yes and
// only Python's own limit applies.
inline bool room_left(std::size_t needed) {
    thread_local std::uintptr_t lowest = 0;
    thread_local bool known = false;
    if (!known) {
        known = true;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* address = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
                lowest = reinterpret_cast<std::uintptr_t>(address);
            }
            pthread_attr_destroy(&attributes);
        }
    }
    if (lowest == 0) return true;
    char here = 0;
    const auto position = reinterpret_cast<std::uintptr_t>(&here);
    return position > lowest && position - lowest > needed;
}

}  // namespace zentrim::stack
