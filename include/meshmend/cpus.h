#pragma once
// How many CPUs this process may use, for the number of threads it starts.
#include <cstddef>
#include <string>

// The CPUs of the process's CPU set (sched_getaffinity), no more than its
// cgroup's CPU quota allows (cgroup v2 cpu.max, v1 cpu.cfs_quota_us over
// cpu.cfs_period_us, rounded up), at any level up to the root; at least 1.
// Read afresh on every call.
std::size_t usable_cpus();

// The CPUs a quota of QUOTA microseconds per PERIOD allows, rounded up; 0
// when there is no limit ("max", a quota of 0 or less, or text that is no
// pair of numbers).
std::size_t cpus_of_quota(const std::string& quota, const std::string& period);

// The same for the text of a cgroup v2 cpu.max file ("QUOTA PERIOD" or "max PERIOD").
std::size_t cpus_of_cpu_max(const std::string& text);
