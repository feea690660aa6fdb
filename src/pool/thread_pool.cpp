#include "pool/thread_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "system/condition_wait.hpp"
#include "system/limits.hpp"

// --- The pool ------------------------------------------------------------------

namespace {

thread_local bool inside_task = false;

void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until done() holds or `limit` has passed; returns done().
template <class Done>
bool spin_until(Done done, std::chrono::microseconds limit) {
    if (done()) return true;
    if (limit.count() == 0) return false;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            spin_pause();
            if (done()) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return done();
    }
}

// One parallel_for call. Shared with the workers, so a worker that wakes late
// touches only this record, never the caller's frame.
struct Job {
    size_t task_count = 0;
    const std::function<void(size_t)>* task = nullptr;  // valid while tasks remain
    std::atomic<size_t> next{0};                        // next task to claim
    std::atomic<size_t> unfinished{0};                  // tasks neither finished nor skipped
    std::atomic<size_t> failed_task{SIZE_MAX};          // lowest task that threw so far
    std::exception_ptr failure;                         // its exception; under failure_mutex
    std::mutex failure_mutex;
    bool finished = false;                              // under done_mutex
    std::mutex done_mutex;
    std::condition_variable done;
};

void record_failure(Job& job, size_t task, std::exception_ptr failure) {
    std::lock_guard<std::mutex> lock(job.failure_mutex);
    if (task < job.failed_task.load(std::memory_order_relaxed)) {
        job.failure = std::move(failure);
        job.failed_task.store(task, std::memory_order_release);
    }
}

// Claims and runs tasks until none is left. A task above a failed one is
// skipped: its result would be thrown away with the rest of the call's.
void work_on(Job& job) {
    for (;;) {
        size_t task = job.next.fetch_add(1, std::memory_order_relaxed);
        if (task >= job.task_count) return;
        if (task < job.failed_task.load(std::memory_order_acquire)) {
            inside_task = true;
            try {
                (*job.task)(task);
            } catch (...) {
                record_failure(job, task, std::current_exception());
            }
            inside_task = false;
        }
        if (job.unfinished.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(job.done_mutex);
            job.finished = true;
            job.done.notify_all();
        }
    }
}

// The tasks in order on the calling thread, up to the first that throws.
void run_inline(size_t task_count, const std::function<void(size_t)>& task) {
    bool was_inside = inside_task;
    inside_task = true;
    try {
        for (size_t i = 0; i < task_count; ++i) task(i);
    } catch (...) {
        inside_task = was_inside;
        throw;
    }
    inside_task = was_inside;
}

}  // namespace

struct ThreadPool {
    size_t threads = 1;
    std::chrono::microseconds spin{0};
    std::mutex dispatch;  // one call at a time

    std::mutex mutex;  // guards current, sleepers, stopping and changes of generation
    std::condition_variable wake;
    std::shared_ptr<Job> current;
    std::atomic<uint64_t> generation{0};  // bumped for every job; spinning workers watch it
    size_t sleepers = 0;
    bool stopping = false;
    std::vector<std::thread> workers;
};

namespace {

// The next job after the one numbered `seen`, or null when the pool stops.
std::shared_ptr<Job> next_job(ThreadPool& pool, uint64_t& seen) {
    auto changed = [&] { return pool.generation.load(std::memory_order_acquire) != seen; };
    spin_until(changed, pool.spin);
    std::unique_lock<std::mutex> lock(pool.mutex);
    if (!changed() && !pool.stopping) {
        ++pool.sleepers;
        condition_wait(pool.wake, lock, [&] { return changed() || pool.stopping; });
        --pool.sleepers;
    }
    if (pool.stopping) return nullptr;
    seen = pool.generation.load(std::memory_order_relaxed);
    return pool.current;
}

void worker_main(ThreadPool* pool) {
    uint64_t seen = 0;
    while (std::shared_ptr<Job> job = next_job(*pool, seen)) work_on(*job);
}

void stop_workers(ThreadPool& pool) {
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.stopping = true;
    }
    pool.wake.notify_all();
    for (std::thread& worker : pool.workers) worker.join();
}

}  // namespace

void ThreadPoolDeleter::operator()(ThreadPool* pool) const {
    stop_workers(*pool);
    delete pool;
}

ThreadPoolHandle make_thread_pool(size_t threads, std::chrono::microseconds spin) {
    ThreadPoolHandle pool(new ThreadPool);
    pool->threads = std::max<size_t>(threads, 1);
    pool->spin = spin;
    try {
        for (size_t i = 1; i < pool->threads; ++i) pool->workers.emplace_back(worker_main, pool.get());
    } catch (...) {
        // No thread could be started: the pool works with those it has.
        pool->threads = pool->workers.size() + 1;
    }
    return pool;
}

void run_tasks(ThreadPool& pool, size_t task_count, const std::function<void(size_t)>& task,
               const std::function<void()>& meanwhile) {
    // One task alone is worth a hand-over only while the caller has work of its own.
    if (task_count == 0 || (task_count == 1 && !meanwhile) || pool.threads == 1 || inside_task) {
        if (meanwhile) meanwhile();
        return run_inline(task_count, task);
    }
    std::lock_guard<std::mutex> dispatch(pool.dispatch);
    auto job = std::make_shared<Job>();
    job->task_count = task_count;
    job->task = &task;
    job->unfinished.store(task_count, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.current = job;
        pool.generation.fetch_add(1, std::memory_order_release);
        if (pool.sleepers > 0) pool.wake.notify_all();
    }
    // The tasks read the caller's frame: they must finish before anything leaves it.
    std::exception_ptr meanwhile_failure;
    if (meanwhile) {
        try {
            meanwhile();
        } catch (...) {
            meanwhile_failure = std::current_exception();
        }
    }
    work_on(*job);
    if (!spin_until([&] { return job->unfinished.load(std::memory_order_acquire) == 0; }, pool.spin)) {
        std::unique_lock<std::mutex> lock(job->done_mutex);
        condition_wait(job->done, lock, [&] { return job->finished; });
    }
    if (meanwhile_failure) std::rethrow_exception(meanwhile_failure);
    if (job->failure) std::rethrow_exception(job->failure);
}

// --- The process's pool -----------------------------------------------------------

namespace {

// Long enough to keep workers awake across the short serial steps between
// the passes of a small network's epoch.
constexpr std::chrono::microseconds process_pool_spin{100};

std::mutex process_pool_mutex;  // guards process_pool; held across fork()
ThreadPool* process_pool = nullptr;
ThreadPool* abandoned_pool = nullptr;  // a forked child's copy of its parent's, kept reachable

// A forked child has only the thread that called fork(): the parent's workers
// do not exist there, so their pool is left as it is (never joined or freed)
// and the child starts a new one when it needs one. No call is under way in
// the pool while fork() copies it.
void before_fork() {
    process_pool_mutex.lock();
    if (process_pool != nullptr) process_pool->dispatch.lock();
}
void after_fork_in_parent() {
    if (process_pool != nullptr) process_pool->dispatch.unlock();
    process_pool_mutex.unlock();
}
void after_fork_in_child() {
    if (process_pool != nullptr) abandoned_pool = process_pool;
    process_pool = nullptr;
    process_pool_mutex.unlock();
}

ThreadPool& the_process_pool() {
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child); });
    std::lock_guard<std::mutex> lock(process_pool_mutex);
    if (process_pool == nullptr)
        process_pool = make_thread_pool(thread_count_for(current_cpu_limits()), process_pool_spin).release();
    return *process_pool;
}

}  // namespace

void parallel_for(size_t task_count, const std::function<void(size_t)>& task) {
    if (task_count <= 1 || inside_task) return run_inline(task_count, task);
    run_tasks(the_process_pool(), task_count, task);
}

void parallel_for_alongside(size_t task_count, const std::function<void(size_t)>& task,
                            const std::function<void()>& meanwhile) {
    run_tasks(the_process_pool(), task_count, task, meanwhile);
}

void parallel_chunks(size_t n, size_t chunk, const std::function<void(size_t first, size_t count)>& body) {
    size_t chunks = (n + chunk - 1) / chunk;
    parallel_for(chunks, [&](size_t c) { body(c * chunk, std::min(chunk, n - c * chunk)); });
}

size_t pool_thread_count() { return the_process_pool().threads; }
