#pragma once
// What this process may use of the machine: cores for the pool, memory for
// its arrays. Read from the process's affinity, its control groups and its
// environment.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// What limits the pool's size, as read from the process and its environment.
struct CpuLimits {
    size_t affinity_cpus = 0;                    // CPUs in the affinity mask; 0 when unknown
    std::vector<std::string> cgroup_v2_cpu_max;  // each cpu.max from the process's cgroup up to the root
    struct CfsQuota {
        std::string quota_us, period_us;         // cgroup v1 cpu.cfs_quota_us, cpu.cfs_period_us
    };
    std::vector<CfsQuota> cgroup_v1_quotas;      // likewise for cgroup v1
    std::optional<std::string> omp_num_threads;       // OMP_NUM_THREADS, when set
    std::optional<std::string> openblas_num_threads;  // OPENBLAS_NUM_THREADS, when set
};

// The pool size for these limits: the affinity CPUs, capped by every cgroup
// quota (quota / period rounded up), then by each thread variable that holds
// a positive count (for OMP_NUM_THREADS its first entry). Unreadable or
// unlimited entries cap nothing; the result is at least 1.
size_t thread_count_for(const CpuLimits& limits);

// The limits of the calling process: its affinity, /proc/self/cgroup, its environment.
CpuLimits current_cpu_limits();

// The most memory this process can ever be given (RAM plus swap, read once).
// Larger requests are refused before they reach the allocator.
size_t memory_ceiling_bytes();
