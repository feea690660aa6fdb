/*
 * Tests the rules that turn CPU and memory limits into a thread count and a memory ceiling. Thread
 * counts come from a CpuLimits value filled in by hand, without reading the running system. Cgroup
 * memory ceilings come from membership text read against a fake cgroup tree built afresh for each
 * case under /tmp. The resource-limit path runs in a forked child that lowers its own limit. The
 * expected values in each table spell out the rules, and failures are labelled with the case name.
 */
#include "system/limits.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

// The base is the affinity count, or 1 when that is 0. A readable cgroup quota caps it at quota
// divided by period, rounded up and at least 1. A valid OMP_NUM_THREADS, whose first list entry
// counts, can lower it but never raise it above the CPUs.
TEST(ThreadPool, SizeComesFromAffinityQuotasAndThreadVariables) {
    auto limits = [](size_t cpus) {
        CpuLimits l;
        l.affinity_cpus = cpus;
        return l;
    };
    struct Case {
        const char* name;
        CpuLimits limits;
        size_t expected;
    };
    std::vector<Case> cases;
    cases.push_back({"affinity alone", limits(8), 8});
    cases.push_back({"affinity unknown", limits(0), 1});
    CpuLimits l = limits(8);
    // 200000 / 100000 allows two CPUs.
    l.cgroup_v2_cpu_max = {"200000 100000\n"};
    cases.push_back({"v2 quota of two CPUs", l, 2});
    l.cgroup_v2_cpu_max = {"150000 100000\n"};
    // 1.5 CPUs rounds up to 2.
    cases.push_back({"v2 quota rounded up", l, 2});
    l.cgroup_v2_cpu_max = {"20000 100000\n"};
    cases.push_back({"v2 quota below one CPU", l, 1});
    // One entry per cgroup level; "max" levels impose nothing, so the one limited level of 300000
    // / 100000 gives 3.
    l.cgroup_v2_cpu_max = {"max 100000\n", "300000 100000\n", "max 100000\n"};
    cases.push_back({"v2 quota of an ancestor", l, 3});
    // Text that does not parse is skipped, leaving the affinity count of 8.
    l.cgroup_v2_cpu_max = {"max 100000\n", "garbage", ""};
    cases.push_back({"v2 unlimited or unreadable", l, 8});
    l = limits(8);
    // Each pair is a quota and a period; a quota of -1 means unlimited.
    l.cgroup_v1_quotas = {{"-1\n", "100000\n"}};
    cases.push_back({"v1 unlimited", l, 8});
    // The limited pair, 400000 / 100000, gives 4.
    l.cgroup_v1_quotas = {{"-1\n", "100000\n"}, {"400000\n", "100000\n"}};
    cases.push_back({"v1 quota", l, 4});
    // A zero period is ignored rather than divided by, so the count stays 8.
    l.cgroup_v1_quotas = {{"100000\n", "0\n"}};
    cases.push_back({"v1 zero period", l, 8});
    l = limits(8);
    l.omp_num_threads = "3";
    cases.push_back({"OMP_NUM_THREADS", l, 3});
    l.omp_num_threads = "3,2";
    cases.push_back({"OMP_NUM_THREADS list", l, 3});
    l.omp_num_threads = "16";
    cases.push_back({"OMP_NUM_THREADS above the CPUs", l, 8});
    // Zero, empty, non-numeric, negative and overflowing values all fall back to the affinity
    // count.
    for (const char* ignored : {"0", "", "two", "-1", "99999999999999999999999"}) {
        l.omp_num_threads = ignored;
        cases.push_back({"OMP_NUM_THREADS ignored", l, 8});
    }
    l.omp_num_threads = "4";
    l.openblas_num_threads = "1";
    // OPENBLAS_NUM_THREADS of 1 wins, although OMP_NUM_THREADS says 4.
    cases.push_back({"OPENBLAS_NUM_THREADS", l, 1});
    for (const Case& c : cases) EXPECT_EQ(thread_count_for(c.limits), c.expected) << c.name;
}

// A cgroup tree of files under a temporary directory, as /sys/fs/cgroup.
struct FakeCgroups {
    std::string root;
    FakeCgroups() {
        char pattern[] = "/tmp/brenik_cgroup_test.XXXXXX";
        // mkdtemp rewrites the XXXXXX in pattern with a unique suffix and creates the directory;
        // the path is copied into root before pattern goes out of scope.
        root = ::mkdtemp(pattern);
    }
    // Removes the whole tree, so no files leak from one case into the next.
    ~FakeCgroups() { std::system(("rm -rf '" + root + "'").c_str()); }
    void put(const std::string& file, const std::string& text) {
        std::string path = root + "/" + file;
        // Creates the file's parent directories first, so a nested path such as a/b/memory.max can
        // be written.
        std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str());
        std::ofstream(path) << text;
    }
};

TEST(MemoryCeiling, CgroupLimitsOfTheGroupAndItsAncestors) {
    constexpr uint64_t swap = 1000;  // the machine's
    // With no swap limit the machine's 1000 is added: 5000 becomes 6000 and the ancestor's 7000
    // becomes 8000. An explicit v2 swap limit is added as given, 5000 + 300 = 5300. A v1 memsw
    // limit is already the total, 2500. When v1 and v2 both apply, the smaller total, 1500 + 1000
    // = 2500, wins over 2000 + 1000. A group path absent from the tree falls back to the root's
    // files, 4000 + 1000.
    struct Case {
        const char* name;
        const char* membership;
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<uint64_t> expected;
    } cases[] = {
        {"no limits", "0::/a\n", {{"a/memory.max", "max\n"}}, std::nullopt},
        {"v2 without swap", "0::/a/b\n", {{"a/b/memory.max", "5000\n"}, {"a/b/memory.swap.max", "0\n"}}, 5000},
        {"v2 with swap", "0::/a/b\n", {{"a/b/memory.max", "5000\n"}, {"a/b/memory.swap.max", "300\n"}}, 5300},
        {"v2 swap unlimited", "0::/a/b\n", {{"a/b/memory.max", "5000\n"}, {"a/b/memory.swap.max", "max\n"}}, 6000},
        {"v2 ancestor", "0::/a/b\n", {{"a/b/memory.max", "max\n"}, {"a/memory.max", "7000\n"}}, 8000},
        {"v2 unreadable", "0::/a\n", {{"a/memory.max", "lots\n"}}, std::nullopt},
        {"v2 group seen from outside its namespace", "0::/outside/c\n", {{"memory.max", "4000\n"}}, 5000},
        {"v1 with swap accounting", "9:pids:/\n4:memory:/p/q\n",
         {{"memory/p/q/memory.limit_in_bytes", "2000\n"}, {"memory/p/q/memory.memsw.limit_in_bytes", "2500\n"}},
         2500},
        {"v1 without", "4:memory:/p/q\n", {{"memory/p/memory.limit_in_bytes", "2000\n"}}, 3000},
        {"v1 unlimited", "4:memory:/p\n", {{"memory/p/memory.limit_in_bytes", "9223372036854771712\n"}},
         9223372036854771712ull + swap},
        {"v1 hierarchy of several controllers", "3:cpuset,memory:/p\n",
         {{"cpuset,memory/p/memory.limit_in_bytes", "2000\n"}}, 3000},
        {"v1 and v2 both", "4:memory:/p\n0::/p\n",
         {{"memory/p/memory.limit_in_bytes", "2000\n"}, {"p/memory.max", "1500\n"}}, 2500},
    };
    for (const Case& c : cases) {
        // A fresh tree for each case, so only that case's files are present.
        FakeCgroups tree;
        for (const auto& [file, text] : c.files) tree.put(file, text);
        EXPECT_EQ(cgroup_memory_limit(CgroupView{c.membership, tree.root}, swap), c.expected) << c.name;
    }
}

class MemoryCeilingRlimit : public testing::TestWithParam<int> {};
// Runs the same test once for the address-space limit and once for the data-segment limit, named
// by the lambda.
INSTANTIATE_TEST_SUITE_P(MemoryCeiling, MemoryCeilingRlimit, testing::Values(RLIMIT_AS, RLIMIT_DATA),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == RLIMIT_AS ? "address_space" : "data";
                         });

TEST_P(MemoryCeilingRlimit, ResourceLimitCaps) {
    // In a child, whose limit harms no other test.
    constexpr rlim_t limit = rlim_t(300) << 20;
    // The current limit must already exceed 300 MiB, or lowering it to 300 MiB would not show that
    // process_memory_limit follows the change.
    ASSERT_GT(process_memory_limit(), limit);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only the soft limit is lowered; the hard limit stays infinite.
        rlimit r{limit, RLIM_INFINITY};
        ::_exit(::setrlimit(GetParam(), &r) == 0 && process_memory_limit() == limit ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child exits with 0 only when setrlimit succeeded and process_memory_limit reported
    // exactly the new limit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
