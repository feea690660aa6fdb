/*
 * Tests the thread pool's two entry points: run_tasks on a pool built by make_thread_pool with a
 * thread count and a spin time, and parallel_for, which takes no pool. Each test passes a callback
 * taking a task index from 0 to n-1 and checks its effects through atomics. The tests check that
 * every index runs once, that the lowest failing index's exception is rethrown only after the
 * other tasks finish, and that calls from several threads, nested calls and calls in a forked
 * child all complete. each_task_ran_once wraps both entry points so one counting check serves for
 * each.
 */
#include "pool/thread_pool.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "panic.hpp"

namespace {

using std::chrono::microseconds;

// Runs `count` tasks and reports whether each ran exactly once.
template <class Run>
bool each_task_ran_once(size_t count, Run run) {
    // One atomic counter per index, since tasks may run on several threads at once; a count of 0
    // (skipped) or 2 (repeated) both fail.
    std::vector<std::atomic<int>> runs(count);
    run(count, [&](size_t task) { runs[task].fetch_add(1); });
    for (const std::atomic<int>& r : runs)
        if (r.load() != 1) return false;
    return true;
}

TEST(ThreadPool, RunsEveryTaskExactlyOnce) {
    for (size_t threads : {1, 2, 4})
        for (long spin : {0L, 50L}) {
            ThreadPoolHandle pool = make_thread_pool(threads, microseconds(spin));
            // Counts of 0 and 1 are the edge cases, and 17 and 1000 exceed every thread count; the
            // 20 calls per count reuse the same pool.
            for (size_t count : {0, 1, 2, 3, 17, 1000})
                for (int call = 0; call < 20; ++call)
                    EXPECT_TRUE(each_task_ran_once(count, [&](size_t n, const std::function<void(size_t)>& task) {
                        run_tasks(*pool, n, task);
                    })) << threads << " threads, spin " << spin << ", " << count << " tasks";
        }
    EXPECT_TRUE(each_task_ran_once(100, parallel_for));
}

TEST(ThreadPool, RethrowsTheLowestFailingTasksExceptionAfterTheOthersFinish) {
    ThreadPoolHandle pool = make_thread_pool(4, microseconds(0));
    for (int call = 0; call < 50; ++call) {
        std::atomic<int> running{0};
        std::string message;
        try {
            run_tasks(*pool, 64, [&](size_t task) {
                running.fetch_add(1);
                // Three tasks fail, and the expected message is "task 5", the lowest index,
                // whichever thread throws first.
                if (task == 9 || task == 5 || task == 40) {
                    running.fetch_sub(1);
                    throw Panic("task " + std::to_string(task));
                }
                std::this_thread::yield();
                running.fetch_sub(1);
            });
        } catch (const Panic& e) {
            message = e.what();
        }
        EXPECT_EQ(message, "task 5");
        // running is back to 0 only if every started task finished before run_tasks rethrew.
        EXPECT_EQ(running.load(), 0);  // nothing still running when the call returned
    }
    // An exception that is not a Panic, here std::bad_alloc, still arrives with its own type.
    EXPECT_THROW(run_tasks(*pool, 8, [](size_t task) { if (task == 3) throw std::bad_alloc(); }),
                 std::bad_alloc);
    EXPECT_THROW(parallel_for(8, [](size_t task) { if (task == 7) throw Panic("last"); }), Panic);
    // The pool works on after failures.
    EXPECT_TRUE(each_task_ran_once(100, [&](size_t n, const std::function<void(size_t)>& task) {
        run_tasks(*pool, n, task);
    }));
}

TEST(ThreadPool, TakesCallsFromSeveralThreadsAndFromInsideTasks) {
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int call = 0; call < 100; ++call)
                if (!each_task_ran_once(7, parallel_for)) failures.fetch_add(1);
        });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(failures.load(), 0);
    std::atomic<int> inner_runs{0};
    // Four outer tasks each run three inner ones, so 12 counts only if calls made from inside
    // tasks complete.
    parallel_for(4, [&](size_t) { parallel_for(3, [&](size_t) { inner_runs.fetch_add(1); }); });
    EXPECT_EQ(inner_runs.load(), 12);
}

TEST(ThreadPool, AForkedChildGetsAPoolOfItsOwn) {
    ASSERT_TRUE(each_task_ran_once(10, parallel_for));  // the parent's pool exists
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        alarm(20);  // a hang fails the test instead of blocking it
        // The exit code is 0 only if all 1000 tasks ran once in the child; the parent reads it
        // through waitpid.
        _exit(each_task_ran_once(1000, parallel_for) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    // The parent's pool still works after the fork.
    EXPECT_TRUE(each_task_ran_once(10, parallel_for));
}

}  // namespace
