#pragma once
// Worker threads for data-parallel passes. The process has one fixed pool,
// sized once to the cores it may use and created on first use; workers run
// only the tasks handed to them (never Python code) and sleep between calls
// after a short spin.
//
// Results must not depend on the thread count: callers split their work into
// tasks whose boundaries are fixed by the data alone, and combine anything
// summed over tasks themselves, in task order, after the call returns.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

// Runs task(0), ..., task(task_count - 1), each exactly once, on the process's
// pool and the calling thread, tasks claimed dynamically; returns when all
// have finished. When tasks throw, the exception of the lowest-indexed
// failing task is rethrown once the others have finished (tasks above a
// failed one may be skipped). Calls from several threads run one at a time; a
// call from inside a task runs its tasks inline on that thread. After fork()
// the child gets a fresh pool on its first call (a task itself must not fork).
void parallel_for(size_t task_count, const std::function<void(size_t task)>& task);

// The same, while the calling thread first runs `meanwhile` (work that must
// stay on it, such as handing bytes to a file) before it joins the tasks. An
// exception of `meanwhile` is rethrown once the tasks have finished, ahead of
// theirs.
void parallel_for_alongside(size_t task_count, const std::function<void(size_t task)>& task,
                            const std::function<void()>& meanwhile);

// body(first, count) over [0, n) in chunks of `chunk` items (the last one
// shorter), on the pool when there is more than one. For chunks that are
// independent of each other, each worth a hand-over (some microseconds).
void parallel_chunks(size_t n, size_t chunk, const std::function<void(size_t first, size_t count)>& body);

// Threads the process's pool works with, the caller's included (at least 1).
size_t pool_thread_count();

// A pool of its own, for tests and benchmarks: `threads` including the
// caller's, workers spinning for `spin` before they sleep. Destroying it
// joins the workers.
struct ThreadPool;
struct ThreadPoolDeleter {
    void operator()(ThreadPool* pool) const;
};
using ThreadPoolHandle = std::unique_ptr<ThreadPool, ThreadPoolDeleter>;
ThreadPoolHandle make_thread_pool(size_t threads, std::chrono::microseconds spin);
// parallel_for on that pool.
void run_tasks(ThreadPool& pool, size_t task_count, const std::function<void(size_t task)>& task,
               const std::function<void()>& meanwhile = nullptr);
