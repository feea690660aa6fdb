#pragma once
// What this process may use of the machine: cores for the pool, memory for
// its arrays. Read from the process's affinity, its control groups, its
// resource limits and its environment.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where a process's control groups are listed and mounted.
struct CgroupView {
    std::string membership;  // /proc/self/cgroup: lines "ID:CONTROLLERS:PATH"
    std::string mount_root = "/sys/fs/cgroup";
};

// The calling process's view.
CgroupView current_cgroup_view();

// The directories of the process's group and of each of its ancestors, up to
// the hierarchy's root: in the unified (v2) hierarchy when `controller` is
// empty, else in the v1 hierarchy that has that controller ("cpu", "memory").
// A group seen from outside a container's namespace may not exist here: its
// ancestors, and the root (which is then the container's own group), still do.
std::vector<std::string> cgroup_directories(const CgroupView& view, const std::string& controller);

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

// The limits of the calling process: its affinity, its cgroups, its environment.
CpuLimits current_cpu_limits();

// The most memory, swap included, that the groups of `view` let the process
// use: the smallest over its groups of memory.max plus memory.swap.max (v2)
// or memory.memsw.limit_in_bytes, else memory.limit_in_bytes (v1). A group
// that limits memory but not swap may also use `machine_swap_bytes`.
// nullopt when no group limits memory.
std::optional<uint64_t> cgroup_memory_limit(const CgroupView& view, uint64_t machine_swap_bytes);

// The smaller of the process's soft RLIMIT_AS and RLIMIT_DATA; UINT64_MAX
// when neither is set.
uint64_t process_memory_limit();

// The most memory this process can ever be given: the smallest of the
// machine's RAM plus swap, its cgroups' limits and its own resource limits,
// read at the first request. Larger requests are refused before they reach an
// allocator, which might promise the memory and leave the kernel's OOM killer
// to end the process once it is touched. (A resource limit lowered later
// still makes the allocator itself fail.)
size_t memory_ceiling_bytes();
