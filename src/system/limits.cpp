/*
 * Works out how many threads the pool may use and how much memory the process may ever hold.
 * current_cpu_limits only gathers raw texts: the affinity count, each cgroup's cpu.max or CFS
 * quota files from the process's group up to the root, and two environment variables.
 * thread_count_for parses those texts into a count. Both the CPU and the memory paths read
 * /proc/self/cgroup into a CgroupView and walk the directories that cgroup_directories lists.
 * memory_ceiling_bytes combines machine memory, cgroup limits and resource limits once per
 * process.
 */
#include "system/limits.hpp"

#include <sys/resource.h>
#if defined(__linux__)
#include <sched.h>
#include <sys/sysinfo.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace {

// A decimal count with nothing else around it but white space.
std::optional<uint64_t> decimal_count(const std::string& text) {
    // Only spaces, tabs and newlines are trimmed; blank text has no count, and any other
    // character, a sign or a second field included, refuses the whole text.
    size_t begin = text.find_first_not_of(" \t\n");
    size_t end = text.find_last_not_of(" \t\n");
    if (begin == std::string::npos) return std::nullopt;
    uint64_t value = 0;
    for (size_t i = begin; i <= end; ++i) {
        char c = text[i];
        // Checked before multiplying, so appending a digit cannot overflow; a 20-digit value close
        // to UINT64_MAX may be refused even though it would fit.
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

std::optional<uint64_t> positive_count(const std::string& text) {
    std::optional<uint64_t> value = decimal_count(text);
    // A nullopt compares unequal to 0 and passes through unchanged; only a parsed zero is dropped,
    // so a zero quota or variable caps nothing.
    if (value == 0u) return std::nullopt;
    return value;
}

// CPUs that a quota of `quota` microseconds per `period` allows, rounded up;
// none for "max", -1 (cgroup v1's "unlimited") or anything unreadable.
std::optional<size_t> quota_cpus(const std::string& quota, const std::string& period) {
    std::optional<uint64_t> q = positive_count(quota), p = positive_count(period);
    if (!q || !p) return std::nullopt;
    // Rounded up: a quota of 150000 over a period of 100000 gives 1 + 1 = 2 CPUs, and 50000 gives
    // 0 + 1 = 1, so a readable quota never yields zero.
    return size_t(*q / *p + (*q % *p != 0));
}

// cpu.max holds "QUOTA PERIOD" or "max PERIOD".
std::optional<size_t> cpu_max_cpus(const std::string& cpu_max) {
    std::istringstream fields(cpu_max);
    std::string quota, period;
    // Text with a single field leaves period empty, which quota_cpus refuses.
    fields >> quota >> period;
    return quota_cpus(quota, period);
}

}  // namespace

size_t thread_count_for(const CpuLimits& limits) {
    // An unknown affinity of 0 becomes 1, so the result stays at least 1 whatever the caps.
    size_t count = std::max<size_t>(limits.affinity_cpus, 1);
    auto cap = [&](std::optional<size_t> limit) {
        // Each limit can only lower the count, so the smallest readable one wins.
        if (limit) count = std::min(count, std::max<size_t>(*limit, 1));
    };
    for (const std::string& cpu_max : limits.cgroup_v2_cpu_max) cap(cpu_max_cpus(cpu_max));
    for (const CpuLimits::CfsQuota& q : limits.cgroup_v1_quotas) cap(quota_cpus(q.quota_us, q.period_us));
    auto variable_count = [](const std::optional<std::string>& value) -> std::optional<size_t> {
        if (!value) return std::nullopt;
        // Only the text before the first comma counts: OMP_NUM_THREADS=4,2 caps at 4.
        std::optional<uint64_t> n = positive_count(value->substr(0, value->find(',')));
        if (!n) return std::nullopt;
        return size_t(std::min<uint64_t>(*n, SIZE_MAX));
    };
    cap(variable_count(limits.omp_num_threads));
    cap(variable_count(limits.openblas_num_threads));
    return count;
}

namespace {

// 0 where there are no affinity masks (macOS): the caller counts the online CPUs.
size_t affinity_cpu_count() {
#if defined(__linux__)
    // The kernel's mask may be wider than the set, so the set doubles from 1024 CPUs until
    // sched_getaffinity accepts it, and gives up past 2^20.
    for (size_t cpus = 1024; cpus <= (size_t(1) << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) return 0;
        size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, set);
        int ok = sched_getaffinity(0, bytes, set);
        size_t count = ok == 0 ? size_t(CPU_COUNT_S(bytes, set)) : 0;
        CPU_FREE(set);
        if (ok == 0) return count;
        if (errno != EINVAL) return 0;  // EINVAL: the mask is larger than the set
    }
#endif
    return 0;
}

std::optional<std::string> file_text(const std::string& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// `path` inside `root` and each of its ancestors up to `root` itself.
std::vector<std::string> directories_up_to_root(const std::string& root, std::string path) {
    std::vector<std::string> directories;
    // Drops one component per step: root /sys/fs/cgroup with path /a/b gives /sys/fs/cgroup/a/b,
    // /sys/fs/cgroup/a, then the root; path / gives only the root.
    while (!path.empty() && path != "/") {
        directories.push_back(root + path);
        path.erase(path.rfind('/'));
    }
    directories.push_back(root);
    return directories;
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

CgroupView current_cgroup_view() {
    CgroupView view;
    // An unreadable file leaves membership empty, and every cgroup lookup then finds no
    // directories.
    view.membership = file_text("/proc/self/cgroup").value_or("");
    return view;
}

std::vector<std::string> cgroup_directories(const CgroupView& view, const std::string& controller) {
    // cgroup v2 has ID 0 and no controllers; a v1 line lists its hierarchy's
    // controllers, which also name its directory under the mount root.
    std::istringstream lines(view.membership);
    std::string line;
    while (std::getline(lines, line)) {
        size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        // The first matching line wins. Wrapping both sides in commas matches whole names only:
        // cpu is found in ,cpu,cpuacct, but not in ,cpuacct,.
        if (controller.empty() && controllers.empty()) return directories_up_to_root(view.mount_root, path);
        if (!controller.empty() && ("," + controllers + ",").find("," + controller + ",") != std::string::npos)
            return directories_up_to_root(view.mount_root + "/" + controllers, path);
    }
    return {};
}

CpuLimits current_cpu_limits() {
    CpuLimits limits;
    limits.affinity_cpus = affinity_cpu_count();
    // hardware_concurrency may also report 0, which thread_count_for turns into 1.
    if (limits.affinity_cpus == 0) limits.affinity_cpus = std::thread::hardware_concurrency();
    CgroupView view = current_cgroup_view();
    for (const std::string& dir : cgroup_directories(view, ""))
        if (auto cpu_max = file_text(dir + "/cpu.max")) limits.cgroup_v2_cpu_max.push_back(*cpu_max);
    for (const std::string& dir : cgroup_directories(view, "cpu")) {
        // A v1 group counts only when both of its files can be read.
        auto quota = file_text(dir + "/cpu.cfs_quota_us"), period = file_text(dir + "/cpu.cfs_period_us");
        if (quota && period) limits.cgroup_v1_quotas.push_back({*quota, *period});
    }
    limits.omp_num_threads = environment("OMP_NUM_THREADS");
    limits.openblas_num_threads = environment("OPENBLAS_NUM_THREADS");
    return limits;
}

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// A limit file's number; nullopt for "max", a missing file or anything else.
std::optional<uint64_t> limit_in(const std::string& file) {
    std::optional<std::string> text = file_text(file);
    return text ? decimal_count(*text) : std::nullopt;
}

struct MachineMemory {
    uint64_t ram_bytes = UINT64_MAX;  // unknown: no ceiling
    uint64_t swap_bytes = 0;
};

MachineMemory machine_memory() {
#if defined(__linux__)
    struct sysinfo info;
    // A failed sysinfo leaves RAM unknown and swap at 0, so only cgroups and resource limits bound
    // the ceiling.
    if (sysinfo(&info) != 0) return {};
    return {uint64_t(info.totalram) * info.mem_unit, uint64_t(info.totalswap) * info.mem_unit};
#else
    // Physical memory only: macOS grows its swap on demand.
    long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return {};
    return {uint64_t(pages) * uint64_t(page_size), 0};
#endif
}

}  // namespace

uint64_t process_memory_limit() {
    uint64_t limit = UINT64_MAX;
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit r;
        if (getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
            limit = std::min<uint64_t>(limit, r.rlim_cur);
    }
    return limit;
}

std::optional<uint64_t> cgroup_memory_limit(const CgroupView& view, uint64_t machine_swap_bytes) {
    std::optional<uint64_t> limit;
    auto cap = [&](uint64_t bytes) { limit = std::min(limit.value_or(UINT64_MAX), bytes); };
    for (const std::string& dir : cgroup_directories(view, "")) {
        std::optional<uint64_t> memory = limit_in(dir + "/memory.max");
        // A memory.max of max parses as nullopt and caps nothing. For example, a memory.max of 1
        // GiB with no swap.max and 2 GiB of machine swap caps at 3 GiB; caps over all groups
        // combine by minimum.
        if (memory) cap(saturating_add(*memory, limit_in(dir + "/memory.swap.max").value_or(machine_swap_bytes)));
    }
    for (const std::string& dir : cgroup_directories(view, "memory")) {
        // memsw already counts memory and swap together, so it is taken as it is; the machine's
        // swap is added only to memory.limit_in_bytes.
        if (std::optional<uint64_t> with_swap = limit_in(dir + "/memory.memsw.limit_in_bytes"))
            cap(*with_swap);
        else if (std::optional<uint64_t> memory = limit_in(dir + "/memory.limit_in_bytes"))
            cap(saturating_add(*memory, machine_swap_bytes));
    }
    return limit;
}

size_t memory_ceiling_bytes() {
    // Computed once, on the first call; later calls return the same value even if the limits
    // change.
    static const size_t ceiling = [] {
        MachineMemory machine = machine_memory();
        uint64_t groups = cgroup_memory_limit(current_cgroup_view(), machine.swap_bytes).value_or(UINT64_MAX);
        // Unknown RAM saturates at UINT64_MAX here, and SIZE_MAX keeps the result within size_t.
        return size_t(std::min<uint64_t>({saturating_add(machine.ram_bytes, machine.swap_bytes), groups,
                                          process_memory_limit(), SIZE_MAX}));
    }();
    return ceiling;
}
