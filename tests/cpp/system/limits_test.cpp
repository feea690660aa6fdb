#include "system/limits.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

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
    l.cgroup_v2_cpu_max = {"200000 100000\n"};
    cases.push_back({"v2 quota of two CPUs", l, 2});
    l.cgroup_v2_cpu_max = {"150000 100000\n"};
    cases.push_back({"v2 quota rounded up", l, 2});
    l.cgroup_v2_cpu_max = {"20000 100000\n"};
    cases.push_back({"v2 quota below one CPU", l, 1});
    l.cgroup_v2_cpu_max = {"max 100000\n", "300000 100000\n", "max 100000\n"};
    cases.push_back({"v2 quota of an ancestor", l, 3});
    l.cgroup_v2_cpu_max = {"max 100000\n", "garbage", ""};
    cases.push_back({"v2 unlimited or unreadable", l, 8});
    l = limits(8);
    l.cgroup_v1_quotas = {{"-1\n", "100000\n"}};
    cases.push_back({"v1 unlimited", l, 8});
    l.cgroup_v1_quotas = {{"-1\n", "100000\n"}, {"400000\n", "100000\n"}};
    cases.push_back({"v1 quota", l, 4});
    l.cgroup_v1_quotas = {{"100000\n", "0\n"}};
    cases.push_back({"v1 zero period", l, 8});
    l = limits(8);
    l.omp_num_threads = "3";
    cases.push_back({"OMP_NUM_THREADS", l, 3});
    l.omp_num_threads = "3,2";
    cases.push_back({"OMP_NUM_THREADS list", l, 3});
    l.omp_num_threads = "16";
    cases.push_back({"OMP_NUM_THREADS above the CPUs", l, 8});
    for (const char* ignored : {"0", "", "two", "-1", "99999999999999999999999"}) {
        l.omp_num_threads = ignored;
        cases.push_back({"OMP_NUM_THREADS ignored", l, 8});
    }
    l.omp_num_threads = "4";
    l.openblas_num_threads = "1";
    cases.push_back({"OPENBLAS_NUM_THREADS", l, 1});
    for (const Case& c : cases) EXPECT_EQ(thread_count_for(c.limits), c.expected) << c.name;
}

}  // namespace
