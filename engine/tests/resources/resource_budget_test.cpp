/*
 * Checks how a host's CPUs, memory and cgroup quota, together with the CORVANE_RESOURCE_FRACTION
 * variable or a set of caps, turn into a resource budget. FakeHost replaces these inputs, so a
 * test builds one and calls the budget functions while it is alive. Tables pair inputs with the
 * expected budget, and narrower tests cover what it rests on: the fraction text, the MemTotal line
 * and the cgroup files.
 */
#include "resources/resource_budget.h"

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "resources/cgroup_cpu.h"

namespace corvane::resources {
namespace {

constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;

// MemTotal stands between two other fields so that a reader has to find it by name. The division
// drops any part below 1 kB; 16 GiB becomes 16777216 kB and comes back exact.
std::string meminfo_of(std::uint64_t bytes) {
  return "MemFree:  1 kB\nMemTotal:       " + std::to_string(bytes / 1024) + " kB\nMemAvailable: 2 kB\n";
}

// A host with `cpus` CPUs, the given /proc/meminfo text, no cgroup quota and the fraction
// variable set or unset; everything the budget reads comes from here.
class FakeHost {
 public:
  // Leaving cgroup_files out makes each cgroup path unreadable, which the budget takes as no
  // quota. The values are captured by copy, so the caller's strings need not outlive the host.
  FakeHost(unsigned cpus, std::string meminfo, std::optional<std::string> fraction,
           std::map<std::string, std::string> cgroup_files = {})
      : seams_(SeamOverrides{.read_meminfo = [meminfo] { return meminfo; }, .cpu_count = [cpus] { return cpus; }}),
        cgroup_([files = std::move(cgroup_files)](const std::string& path) -> std::optional<std::string> {
          auto found = files.find(path);
          return found == files.end() ? std::nullopt : std::optional(found->second);
        }),
        fraction_("CORVANE_RESOURCE_FRACTION", std::move(fraction)) {}

 private:
  ScopedSeams seams_;
  ScopedCgroupFiles cgroup_;
  ScopedEnv fraction_;
};

struct Caps {
  std::uint8_t cpu, gpu, memory, storage;
};

// A fraction the budget refuses is said, with what the budget uses instead.
TEST(ResourceBudgetTest, ARefusedFractionIsSaidWithTheShareUsed) {
  const std::string mem16 = meminfo_of(16 * kGiB);
  const std::pair<std::string, std::string> rows[] = {
      {"abc", "CORVANE_RESOURCE_FRACTION=abc is not a fraction above 0 and at most 1; using 0.1"},
      {"2.5", "CORVANE_RESOURCE_FRACTION=2.5 is not a fraction above 0 and at most 1; using 0.1"},
  };
  for (const auto& [value, said] : rows) {
    FakeHost host(8, mem16, value);
    // The capture starts before the budget call and ends with the iteration, so the one line
    // counted below belongs to this value alone.
    ScopedStatusCapture status;
    EXPECT_DOUBLE_EQ(default_resource_budget().fraction, 0.1);
    const auto lines = status.lines();
    ASSERT_EQ(lines.size(), 1u) << value;
    EXPECT_NE(lines[0].find("corvane: " + said), std::string::npos) << lines[0];
  }
  // With caps given, a refused fraction falls back to the caps and not to 0.1, and the message
  // ends differently to say so.
  FakeHost host(8, mem16, "-1");
  ScopedStatusCapture status;
  (void)resource_budget_from_caps(50, 20, 25, 10);
  ASSERT_EQ(status.lines().size(), 1u);
  EXPECT_NE(status.lines()[0].find("=-1 is not a fraction above 0 and at most 1; using the published resource caps"),
            std::string::npos);
}

TEST(ResourceBudgetTest, PermitsAndMemoryFollowCpusFractionAndCaps) {
  // An empty fraction leaves the variable unset, and empty caps select default_resource_budget
  // instead of resource_budget_from_caps.
  struct Row {
    const char* name;
    unsigned cpus;
    std::string meminfo;
    std::optional<std::string> fraction;
    std::optional<Caps> caps;
    ResourceBudget expected;
  };
  const std::string mem16 = meminfo_of(16 * kGiB);
  // Permits are cpus times fraction, rounded to nearest but at least 1: 16 * 0.1 = 1.6 gives 2.
  // Memory drops the part below a byte: 17179869184 * 0.1 = 1717986918.4 gives 1717986918. With
  // caps, the CPU cap becomes the fraction while memory has its own: 50 and 25 on 8 CPUs and 16
  // GiB give 4 permits and 4 GiB. A valid variable overrides both, but the GPU and storage caps
  // stay.
  const Row rows[] = {
      {"8 cpus, default tenth rounds 0.8 up", 8, mem16, {}, {}, {8, 16 * kGiB, 0.1, 1, 1717986918, 0.1, 0.1}},
      {"16 cpus, default tenth", 16, mem16, {}, {}, {16, 16 * kGiB, 0.1, 2, 1717986918, 0.1, 0.1}},
      {"4 cpus, 0.4 rounds to 0, minimum 1", 4, mem16, {}, {}, {4, 16 * kGiB, 0.1, 1, 1717986918, 0.1, 0.1}},
      {"5 cpus, half rounds away from zero", 5, mem16, "0.5", {}, {5, 16 * kGiB, 0.5, 3, 8 * kGiB, 0.5, 0.5}},
      {"no meminfo: 8 GiB assumed", 8, "", {}, {}, {8, 8 * kGiB, 0.1, 1, 858993459, 0.1, 0.1}},
      {"fraction 1 grants the whole host", 8, mem16, "1", {}, {8, 16 * kGiB, 1.0, 8, 16 * kGiB, 1.0, 1.0}},
      {"invalid fraction ignored", 8, mem16, "1.5", {}, {8, 16 * kGiB, 0.1, 1, 1717986918, 0.1, 0.1}},
      {"caps", 8, mem16, {}, Caps{50, 20, 25, 10}, {8, 16 * kGiB, 0.5, 4, 4 * kGiB, 0.2, 0.1}},
      {"caps 0 and 250 count as 1 and 100", 8, mem16, {}, Caps{0, 0, 250, 255},
       {8, 16 * kGiB, 0.01, 1, 16 * kGiB, 0.01, 1.0}},
      {"fraction replaces cpu and memory caps only", 8, mem16, "0.25", Caps{50, 30, 50, 40},
       {8, 16 * kGiB, 0.25, 2, 4 * kGiB, 0.3, 0.4}},
      {"invalid fraction leaves caps", 8, mem16, "0", Caps{75, 30, 50, 40},
       {8, 16 * kGiB, 0.75, 6, 8 * kGiB, 0.3, 0.4}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeHost host(row.cpus, row.meminfo, row.fraction);
    ResourceBudget got = row.caps ? resource_budget_from_caps(row.caps->cpu, row.caps->gpu, row.caps->memory,
                                                              row.caps->storage)
                                  : default_resource_budget();
    EXPECT_EQ(got.cpus, row.expected.cpus);
    EXPECT_EQ(got.total_memory_bytes, row.expected.total_memory_bytes);
    EXPECT_DOUBLE_EQ(got.fraction, row.expected.fraction);
    EXPECT_EQ(got.cpu_permits, row.expected.cpu_permits);
    EXPECT_EQ(got.memory_bytes, row.expected.memory_bytes);
    EXPECT_DOUBLE_EQ(got.gpu_fraction, row.expected.gpu_fraction);
    EXPECT_DOUBLE_EQ(got.storage_fraction, row.expected.storage_fraction);
  }
}

TEST(ResourceBudgetTest, FractionMustBeAPlainNumberAboveZeroAndAtMostOne) {
  // A plus sign, a missing digit before or after the point and an exponent are accepted as long as
  // the value lands in range: 5e-1 is 0.5.
  for (const char* valid : {"1", "0.25", "+0.5", ".5", "5e-1", "1.", "1e0", "0.0001"}) {
    EXPECT_TRUE(parse_resource_fraction(valid)) << valid;
  }
  // Some of these are well-formed numbers out of range, such as 1e1, which is 10. Others are forms
  // a lenient parser would let through: outer spaces, a second sign, nan, inf, hex and a decimal
  // comma.
  for (const char* invalid : {"0", "0.0", "1.5", "-0.5", "-0", "half", " 0.5", "0.5 ", "", "+", "++0.5", "+-0.5",
                              "nan", "inf", "0x0.8", "1e1", "0,5", "1.0.0"}) {
    EXPECT_FALSE(parse_resource_fraction(invalid)) << "'" << invalid << "'";
  }
  EXPECT_DOUBLE_EQ(*parse_resource_fraction("+0.5"), 0.5);
}

TEST(ResourceBudgetTest, TotalMemoryComesFromTheFirstMemTotalLine) {
  struct Row {
    std::string meminfo;
    std::optional<std::uint64_t> expected;
  };
  // The label must start its line in exactly this case, while the gap before the number, a plus
  // sign and the unit may vary. The value is in kB, so 16 gives 16384 bytes.
  const Row rows[] = {
      {"MemTotal:       16 kB\n", 16 * 1024},
      {"MemFree: 1 kB\r\nMemTotal: 2 kB\r\nMemTotal: 3 kB\r\n", 2 * 1024},
      {"MemTotal:+7 kB", 7 * 1024},
      {"MemTotal:\t9", 9 * 1024},
      {"MemTotal: seven kB\n", std::nullopt},
      {"MemTotal: -7 kB\n", std::nullopt},
      {"MemTotal:\n", std::nullopt},
      {" MemTotal: 5 kB\nMemFree: 1 kB\n", std::nullopt},
      {"memtotal: 5 kB\n", std::nullopt},
      {"MemTotal: 18446744073709551615 kB\n", std::nullopt},  // would not fit in bytes
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    ScopedSeams seams(SeamOverrides{.read_meminfo = [&] { return row.meminfo; }});
    EXPECT_EQ(read_total_memory_bytes(), row.expected) << row.meminfo;
  }
}

TEST(ResourceBudgetTest, CgroupQuotaCapsTheCpus) {
  const std::string v2_mount = "30 1 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
  const std::string v1_mount =
      "31 25 0:27 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
      "32 25 0:28 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n";
  struct Row {
    const char* name;
    std::map<std::string, std::string> files;
    std::optional<unsigned> limit;
  };
  // The limit is quota divided by period, rounded down but at least 1: 250000 / 100000 = 2.5 gives
  // 2. Under v2 the ancestors count too, so for /a/b the 3 CPUs of /a apply although the group
  // itself says max. Under v1 the directory is the cpu controller's mount point plus the group
  // path, and a quota of -1 means none.
  const Row rows[] = {
      {"v2 quota of 2.5 CPUs gives 2",
       {{"/proc/self/mountinfo", v2_mount},
        {"/proc/self/cgroup", "0::/app.slice\n"},
        {"/sys/fs/cgroup/app.slice/cpu.max", "250000 100000\n"}},
       2u},
      {"v2 without quota",
       {{"/proc/self/mountinfo", v2_mount},
        {"/proc/self/cgroup", "0::/\n"},
        {"/sys/fs/cgroup/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v2 parent tighter than the group",
       {{"/proc/self/mountinfo", v2_mount},
        {"/proc/self/cgroup", "0::/a/b\n"},
        {"/sys/fs/cgroup/a/b/cpu.max", "max 100000\n"},
        {"/sys/fs/cgroup/a/cpu.max", "300000 100000\n"},
        {"/sys/fs/cgroup/cpu.max", "max 100000\n"}},
       3u},
      {"v2 quota below one CPU still allows one",
       {{"/proc/self/mountinfo", v2_mount},
        {"/proc/self/cgroup", "0::/\n"},
        {"/sys/fs/cgroup/cpu.max", "50000 100000\n"}},
       1u},
      {"v1 quota",
       {{"/proc/self/mountinfo", v1_mount},
        {"/proc/self/cgroup", "5:memory:/docker/x\n4:cpu,cpuacct:/docker/x\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/docker/x/cpu.cfs_quota_us", "400000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/docker/x/cpu.cfs_period_us", "100000\n"}},
       4u},
      {"v1 unlimited",
       {{"/proc/self/mountinfo", v1_mount},
        {"/proc/self/cgroup", "4:cpu,cpuacct:/\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"nothing readable", {}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeHost host(8, meminfo_of(16 * kGiB), std::nullopt, row.files);
    EXPECT_EQ(cgroup_cpu_limit(), row.limit);
    EXPECT_EQ(available_cpus(), row.limit ? std::min(8u, *row.limit) : 8u);
  }

  // A quota caps the permits the budget hands out.
  FakeHost host(16, meminfo_of(16 * kGiB), "0.5",
                {{"/proc/self/mountinfo", v2_mount},
                 {"/proc/self/cgroup", "0::/\n"},
                 {"/sys/fs/cgroup/cpu.max", "400000 100000\n"}});
  // 400000 / 100000 leaves 4 of the 16 CPUs, and the fraction 0.5 then applies to those 4, giving
  // 2 permits; from all 16 it would be 8.
  ResourceBudget budget = default_resource_budget();
  EXPECT_EQ(budget.cpus, 4u);
  EXPECT_EQ(budget.cpu_permits, 2u);
}

}  // namespace
}  // namespace corvane::resources
