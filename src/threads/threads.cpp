#include "meshmend/threads.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kCgroupRoot = "/sys/fs/cgroup";

// The CPUs of the calling thread's CPU set; 0 when it cannot be read. The set
// grows until it holds every CPU the system may have.
std::size_t affinity_cpus() {
  for (std::size_t cpus = 1024; cpus <= (std::size_t{1} << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) {
      return 0;
    }
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const bool read = sched_getaffinity(0, size, set) == 0;
    const std::size_t count = read ? static_cast<std::size_t>(CPU_COUNT_S(size, set)) : 0;
    CPU_FREE(set);
    if (read) {
      return count;
    }
  }
  return 0;
}

// The text of the file PATH (a small file of the proc or cgroup file
// systems), or as much of it as could be read: "" when it cannot be opened.
// Read with plain calls rather than a file stream, which would bring the
// stream and locale machinery into every program, and its start-up costs.
std::string file_text(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return text;
  }
  char buf[4096];
  for (;;) {
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    text.append(buf, static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

// White space as the C locale has it.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The words of TEXT, up to WANTED of them: the stretches between white space.
std::vector<std::string> words_of(std::string_view text, std::size_t wanted) {
  std::vector<std::string> words;
  std::size_t k = 0;
  while (words.size() < wanted) {
    while (k < text.size() && is_space(text[k])) {
      ++k;
    }
    if (k == text.size()) {
      break;
    }
    const std::size_t begin = k;
    while (k < text.size() && !is_space(text[k])) {
      ++k;
    }
    words.emplace_back(text.substr(begin, k - begin));
  }
  return words;
}

// The first word of the file PATH, or "" when it cannot be read.
std::string first_word(const std::string& path) {
  std::vector<std::string> words = words_of(file_text(path), 1);
  return words.empty() ? std::string() : std::move(words[0]);
}

// The first line of the file PATH without its line feed, or "".
std::string first_line(const std::string& path) {
  std::string text = file_text(path);
  const std::size_t end = text.find('\n');
  if (end != std::string::npos) {
    text.erase(end);
  }
  return text;
}

bool positive_number(const std::string& text, long long& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && value > 0;
}

// The smaller of two limits, where 0 is none.
std::size_t tighter(std::size_t a, std::size_t b) {
  return a == 0 ? b : b == 0 ? a : std::min(a, b);
}

// The tightest quota of the cgroup at DIR (under ROOT) and of every level above
// it, read by READ_LEVEL from a folder.
template <class ReadLevel>
std::size_t quota_up_to_root(const std::string& root, std::string dir,
                             const ReadLevel& read_level) {
  std::size_t limit = 0;
  for (;;) {
    limit = tighter(limit, read_level(root + dir));
    const std::size_t slash = dir.rfind('/');
    if (dir.empty() || slash == std::string::npos) {
      return limit;
    }
    dir.erase(slash);
  }
}

// The quota set for this process's cgroups (v2 and v1), 0 for none. Each line
// of /proc/self/cgroup reads "ID:CONTROLLERS:PATH".
std::size_t cgroup_cpus() {
  const std::string text = file_text("/proc/self/cgroup");
  std::size_t limit = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      continue;
    }
    // Built by appends: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal
    // prepended to a temporary string.
    std::string controllers(1, ',');
    controllers.append(line, first + 1, second - first - 1).push_back(',');
    std::string path = line.substr(second + 1);
    if (path == "/") {
      path.clear();
    }
    if (controllers == ",,") {
      limit = tighter(limit, quota_up_to_root(kCgroupRoot, path, [](const std::string& dir) {
                        return cpus_of_cpu_max(first_line(dir + "/cpu.max"));
                      }));
    } else if (controllers.find(",cpu,") != std::string::npos) {
      for (const char* mount : {"/cpu", "/cpu,cpuacct", "/cpuacct,cpu"}) {
        limit = tighter(
            limit,
            quota_up_to_root(std::string(kCgroupRoot) + mount, path, [](const std::string& dir) {
              return cpus_of_quota(first_word(dir + "/cpu.cfs_quota_us"),
                                   first_word(dir + "/cpu.cfs_period_us"));
            }));
      }
    }
  }
  return limit;
}

}  // namespace

std::size_t cpus_of_quota(const std::string& quota, const std::string& period) {
  long long q = 0;
  long long p = 0;
  if (!positive_number(quota, q) || !positive_number(period, p)) {
    return 0;
  }
  return static_cast<std::size_t>(q / p + (q % p != 0 ? 1 : 0));
}

std::size_t cpus_of_cpu_max(const std::string& text) {
  const std::vector<std::string> words = words_of(text, 2);
  return words.size() < 2 ? 0 : cpus_of_quota(words[0], words[1]);
}

std::size_t usable_cpus() {
  return std::max<std::size_t>(tighter(affinity_cpus(), cgroup_cpus()), 1);
}

std::size_t usable_threads() { return std::min(usable_cpus(), kMaxThreads); }

std::size_t parts_for(std::size_t items, std::size_t least_part) {
  if (items < kLargeInput) {
    return 1;  // too little to share: the CPUs need not be counted
  }
  return std::clamp<std::size_t>(items / std::max<std::size_t>(least_part, 1), 1, usable_threads());
}
