#pragma once
// The CPU limit that the process's control group imposes (a container's CPU quota), read from
// /proc and the cgroup file system. Both cgroup v2 ("cpu.max") and v1 ("cpu.cfs_quota_us" with
// "cpu.cfs_period_us") are understood; the tightest quota between the process's own group and
// the root of the mount wins.
//
// Tests give the files through `ScopedCgroupFiles`; the override is process-wide, like the
// core seams.

#include <functional>
#include <optional>
#include <string>

namespace corvane::resources {

// Whole CPUs the quota allows (rounded down, at least 1), or none when no quota applies or
// the files cannot be read.
std::optional<unsigned> cgroup_cpu_limit();

// Reads one file for `cgroup_cpu_limit`; none when it is absent or unreadable.
// Reads the real files in production; tests install their own with `ScopedCgroupFiles`.
using CgroupFileReader = std::function<std::optional<std::string>(const std::string& path)>;

// Makes `cgroup_cpu_limit` read through `reader` until destroyed.
class ScopedCgroupFiles {
 public:
  explicit ScopedCgroupFiles(CgroupFileReader reader);
  ~ScopedCgroupFiles();
  ScopedCgroupFiles(const ScopedCgroupFiles&) = delete;
  ScopedCgroupFiles& operator=(const ScopedCgroupFiles&) = delete;

 private:
  CgroupFileReader previous_;
};

}  // namespace corvane::resources
