#include "platform/pool.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>

#include <pthread.h>

namespace vorlix {

namespace pool {

namespace {

std::mutex arena_mutex;  // guards creation only
std::atomic<oneapi::tbb::task_arena*> current_arena{nullptr};
std::atomic<bool> scheduler_started{false};
std::atomic<bool> forked_after_start{false};

// A forked child has only the thread that forked. Once the parent has
// started the scheduler, its internal locks may have been held by threads
// that do not exist in the child (making a fresh arena still waits on them),
// so such a child keeps away from the scheduler for good. The fork waits
// for an arena being created (the forking thread takes the creation lock),
// so the child never sees one half made.
void before_fork() noexcept { arena_mutex.lock(); }
void after_fork_in_parent() noexcept { arena_mutex.unlock(); }
void after_fork_in_child() noexcept {
    if (scheduler_started.load(std::memory_order_relaxed)) forked_after_start.store(true, std::memory_order_relaxed);
    arena_mutex.unlock();
}

[[maybe_unused]] const bool watching_forks =
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;

}  // namespace

bool usable() noexcept { return !forked_after_start.load(std::memory_order_relaxed); }

oneapi::tbb::task_arena& arena() {
    if (auto* a = current_arena.load(std::memory_order_acquire)) return *a;
    std::lock_guard<std::mutex> g(arena_mutex);
    if (auto* a = current_arena.load(std::memory_order_relaxed)) return *a;
    scheduler_started.store(true, std::memory_order_relaxed);
    // Never destroyed: searches may still run while static objects of other
    // translation units are torn down at exit.
    auto* a = new oneapi::tbb::task_arena();
    a->initialize();
    current_arena.store(a, std::memory_order_release);
    return *a;
}

size_t chunk_size(size_t n) noexcept {
    // About 16 chunks per worker, never below 1024 elements.
    const size_t workers = size_t(std::max(1, arena().max_concurrency()));
    return std::max<size_t>(1024, n / (workers * 16));
}

}  // namespace pool

}  // namespace vorlix
