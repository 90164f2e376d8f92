// The array mode's worker pool: tasks of one pass handed to threads that wait
// for the next pass between formulas.

#include "expression_native/array_mode/threads.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace zentrim::expression_native::array_mode {

namespace {

// One call's tasks. Held by every worker that took part, so a worker that
// wakes late finds this call's tasks all taken rather than the next call's.
struct Batch {
    const std::function<void(std::size_t)>* task;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> left;
    Batch(const std::function<void(std::size_t)>* t, std::size_t n) : task(t), count(n), left(n) {}
};

class Pool {
public:
    // The one caller at a time that may hand tasks to the workers.
    std::mutex owner;

    void run(std::size_t count, int threads, const std::function<void(std::size_t)>& task) {
        grow(threads - 1);
        auto batch = std::make_shared<Batch>(&task, count);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            current_ = batch;
            ++generation_;
        }
        wake_.notify_all();
        drain(*batch);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return batch->left.load() == 0; });
        current_.reset();
    }

private:
    // Starts workers up to `wanted`; a thread the system refuses leaves the
    // tasks to those there are (the caller's thread at least).
    void grow(int wanted) {
        while (workers_ < wanted) {
            try {
                std::thread([this] { work(); }).detach();
            } catch (const std::system_error&) {
                return;
            }
            ++workers_;
        }
    }

    void drain(Batch& b) {
        for (;;) {
            const std::size_t k = b.next.fetch_add(1);
            if (k >= b.count) return;
            (*b.task)(k);
            if (b.left.fetch_sub(1) == 1) {
                std::lock_guard<std::mutex> lock(mutex_);
                done_.notify_all();
            }
        }
    }

    void work() {
        unsigned long long seen = 0;
        for (;;) {
            std::shared_ptr<Batch> b;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return generation_ != seen; });
                seen = generation_;
                b = current_;
            }
            if (b) drain(*b);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::shared_ptr<Batch> current_;
    unsigned long long generation_ = 0;
    int workers_ = 0;
};

constexpr int kMostThreads = 256;

// Never destroyed: workers may still wait on it at process exit. A child
// process made by fork has none of its parent's workers and starts its own.
std::atomic<Pool*> g_pool{nullptr};
std::atomic<pid_t> g_pool_pid{0};
std::mutex g_pool_made;

Pool& pool() {
    const pid_t pid = getpid();
    Pool* p = g_pool.load();
    if (p != nullptr && g_pool_pid.load() == pid) return *p;
    std::lock_guard<std::mutex> lock(g_pool_made);
    p = g_pool.load();
    if (p == nullptr || g_pool_pid.load() != pid) {
        p = new Pool();
        g_pool.store(p);
        g_pool_pid.store(pid);
    }
    return *p;
}

}  // namespace

void for_each_task(std::size_t count, int threads, const std::function<void(std::size_t)>& task) {
    threads = std::min(threads, kMostThreads);
    if (threads <= 1 || count <= 1) {
        for (std::size_t k = 0; k < count; ++k) task(k);
        return;
    }
    Pool& p = pool();
    std::unique_lock<std::mutex> mine(p.owner, std::try_to_lock);
    if (!mine.owns_lock()) {
        for (std::size_t k = 0; k < count; ++k) task(k);
        return;
    }
    p.run(count, std::min<int>(threads, static_cast<int>(count)), task);
}

}  // namespace zentrim::expression_native::array_mode
