#include "rw_plg/outfile.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace {

constexpr int kMaxLinks = 40;              // links followed before the direct open decides
constexpr std::size_t kMaxTempBase = 200;  // keeps ".BASE.XXXXXX" within a name's limit
constexpr mode_t kPermissionBits = 07777;

// The part of PATH up to and including its last '/', or "" for a bare name.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The text of the symbolic link PATH; false when it cannot be read.
bool read_link(const std::string& path, std::string& text) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) {
      return false;
    }
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      text = std::move(buf);
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

// True when the link PATH lies in the process file system, whose links (such as
// those behind /dev/stdout) name open streams rather than paths to replace.
bool in_proc(const std::string& path) {
  struct statfs fs {};
  const std::string folder = folder_of(path);
  return statfs(folder.empty() ? "." : folder.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Follows the symbolic links at the end of PATH to the path they finally name
// (which need not exist). False when the chain is too long or unreadable, or
// passes through the process file system.
bool follow_links(std::string& path) {
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return true;
    }
    std::string text;
    if (in_proc(path) || !read_link(path, text)) {
      return false;
    }
    path = (!text.empty() && text[0] == '/') ? text : folder_of(path) + text;
  }
  return false;
}

// Errors that say the system lacks resources, not that the folder refuses a new
// file: the target is then left alone rather than written in place.
bool lacks_resources(int error) {
  return error == ENOSPC || error == EDQUOT || error == EMFILE || error == ENFILE ||
         error == ENOMEM;
}

// Creates the hidden temporary ".BASE.XXXXXX" beside PATH (mode 0600). Returns
// its descriptor and name, or -1 with errno set.
int make_temp(const std::string& path, std::string& temp) {
  const std::string folder = folder_of(path);
  std::string base = path.substr(folder.size());
  if (base.empty()) {
    errno = EISDIR;
    return -1;
  }
  if (base.size() > kMaxTempBase) {
    base.resize(kMaxTempBase);
  }
  temp = folder + "." + base + ".XXXXXX";
  return mkostemp(temp.data(), O_CLOEXEC);
}

mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Gives the temporary FD the owner, group and permission bits of EXISTING, or,
// for a new file (null), the mode that fopen "w" gives. False when that fails.
bool match_metadata(int fd, const struct stat* existing) {
  if (existing == nullptr) {
    return fchmod(fd, 0666 & ~current_umask()) == 0;
  }
  struct stat own {};
  if (fstat(fd, &own) != 0) {
    return false;
  }
  if ((own.st_uid != existing->st_uid || own.st_gid != existing->st_gid) &&
      fchown(fd, existing->st_uid, existing->st_gid) != 0) {
    return false;
  }
  return fchmod(fd, existing->st_mode & kPermissionBits) == 0;
}

// Where the target lies and what it is, as far as atomic replacement cares.
enum class target_kind { direct, refused, existing, missing };

// Classifies NAME: a regular file reached through any symbolic links (PATH its
// final name, ST its status), a missing file, a target that may not be written
// (ERROR set), or anything that is opened directly as fopen would.
target_kind classify(const char* name, std::string& path, struct stat& st, int& error) {
  path = name;
  struct stat seen {};
  const bool exists = stat(name, &seen) == 0;
  if (!exists && errno != ENOENT) {
    return target_kind::direct;
  }
  if ((exists && !S_ISREG(seen.st_mode)) || !follow_links(path)) {
    return target_kind::direct;
  }
  if (!exists) {
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT ? target_kind::missing
                                                            : target_kind::direct;
  }
  // Opening for writing without truncation refuses what fopen "w" would refuse.
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return target_kind::refused;
  }
  const bool same = fstat(fd, &st) == 0 && st.st_dev == seen.st_dev && st.st_ino == seen.st_ino;
  close(fd);
  if (!same || st.st_nlink > 1) {
    return target_kind::direct;  // another name would keep the old bytes
  }
  return target_kind::existing;
}

}  // namespace

out_file out_file::open(const char* name, bool replace, int& error) {
  out_file file;
  error = 0;
  std::string path;
  struct stat st {};
  target_kind kind = replace ? classify(name, path, st, error) : target_kind::direct;
  if (kind == target_kind::refused) {
    return file;
  }
  if (kind == target_kind::existing || kind == target_kind::missing) {
    std::string temp;
    const int fd = make_temp(path, temp);
    if (fd < 0 && lacks_resources(errno)) {
      error = errno;
      return file;
    }
    if (fd >= 0) {
      if (match_metadata(fd, kind == target_kind::existing ? &st : nullptr)) {
        file.fp_ = fdopen(fd, "w");
      }
      if (file.fp_ == nullptr) {
        error = errno;
        close(fd);
        unlink(temp.c_str());
      } else {
        file.temp_ = std::move(temp);
        file.target_ = std::move(path);
        return file;
      }
    }
    // The folder takes no new file, or the new file cannot look like the old
    // one: write in place, as fopen "w" does.
  }
  file.fp_ = std::fopen(name, replace ? "w" : "a");
  error = file.fp_ == nullptr ? errno : 0;
  return file;
}

out_file::out_file(out_file&& other) noexcept
    : fp_(std::exchange(other.fp_, nullptr)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)) {
  other.temp_.clear();
}

out_file& out_file::operator=(out_file&& other) noexcept {
  if (this != &other) {
    discard();
    fp_ = std::exchange(other.fp_, nullptr);
    temp_ = std::move(other.temp_);
    target_ = std::move(other.target_);
    other.temp_.clear();
  }
  return *this;
}

out_file::~out_file() { discard(); }

void out_file::discard() {
  if (fp_ != nullptr) {
    std::fclose(std::exchange(fp_, nullptr));
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
}

void out_file::start_writeback() const {
  if (fp_ != nullptr && !temp_.empty()) {
    const int saved = errno;
    sync_file_range(fileno(fp_), 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: failure changes nothing
    errno = saved;
  }
}

int out_file::commit() {
  if (fp_ == nullptr) {
    return EBADF;
  }
  int error = 0;
  if (std::ferror(fp_) != 0) {
    error = errno != 0 ? errno : EIO;
  }
  if (error == 0 && std::fflush(fp_) != 0) {
    error = errno;
  }
  // The bytes reach the disk before the name moves, so a crash leaves the old
  // file or the whole new one.
  if (error == 0 && !temp_.empty() && fsync(fileno(fp_)) != 0 && errno != EINVAL) {
    error = errno;
  }
  if (std::fclose(std::exchange(fp_, nullptr)) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && !temp_.empty() && std::rename(temp_.c_str(), target_.c_str()) != 0) {
    error = errno;
  }
  if (error == 0) {
    temp_.clear();  // renamed: nothing left to remove
  }
  discard();
  return error;
}
