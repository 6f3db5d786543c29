#include "meshmend/out_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "files/sigtemp.h"
#include "meshmend/fatal.h"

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
// its descriptor and name, with NAME_COPY the same name for the removal guard
// (made before the file, so that a fatal end of memory leaves nothing behind),
// or -1 with errno set.
int make_temp(const std::string& path, std::string& temp, std::unique_ptr<char[]>& name_copy) {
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
  name_copy = temp_name_copy(temp);
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd >= 0) {
    std::memcpy(name_copy.get(), temp.c_str(), temp.size() + 1);
  }
  return fd;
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
// A linked target has other names that must see the new bytes too.
enum class target_kind { direct, refused, existing, linked, missing };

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
  if (!same) {
    return target_kind::direct;
  }
  // Renaming over a file with other names would leave them the old bytes.
  return st.st_nlink > 1 ? target_kind::linked : target_kind::existing;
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
  if (kind != target_kind::direct) {
    // Held back from the creation of the temporary until it is armed for
    // removal, so no signal leaves it behind in between.
    const signal_hold hold;
    std::string temp;
    std::unique_ptr<char[]> name_copy;
    const int fd = make_temp(path, temp, name_copy);
    if (fd < 0 && lacks_resources(errno)) {
      error = errno;
      return file;
    }
    if (fd >= 0) {
      // A linked target keeps its own owner and mode: it is copied into.
      if (kind == target_kind::linked ||
          match_metadata(fd, kind == target_kind::existing ? &st : nullptr)) {
        file.fp_ = fdopen(fd, "w");
      }
      if (file.fp_ == nullptr) {
        error = errno;
        close(fd);
        unlink(temp.c_str());
        if (error == ENOMEM) {
          fatal_out_of_memory();  // no memory for the stream: the target stays untouched
        }
      } else {
        arm_temp_removal(std::move(name_copy));
        file.temp_ = std::move(temp);
        file.target_ = std::move(path);
        file.copy_into_target_ = kind == target_kind::linked;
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
      target_(std::move(other.target_)),
      copy_into_target_(other.copy_into_target_) {
  other.temp_.clear();
}

out_file& out_file::operator=(out_file&& other) noexcept {
  if (this != &other) {
    discard();
    fp_ = std::exchange(other.fp_, nullptr);
    temp_ = std::move(other.temp_);
    target_ = std::move(other.target_);
    copy_into_target_ = other.copy_into_target_;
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
    const signal_hold hold;
    unlink(temp_.c_str());
    disarm_temp_removal();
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
  if (error == 0 && copy_into_target_) {
    error = copy_into_target();
    std::fclose(std::exchange(fp_, nullptr));
    discard();
    return error;
  }
  // The bytes reach the disk before the name moves, so a crash leaves the old
  // file or the whole new one.
  if (error == 0 && !temp_.empty() && fsync(fileno(fp_)) != 0 && errno != EINVAL) {
    error = errno;
  }
  if (std::fclose(std::exchange(fp_, nullptr)) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && !temp_.empty()) {
    // Held back over the rename and the disarming: a signal then ends the
    // run with the new file in place.
    const signal_hold hold;
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
      error = errno;
    } else {
      disarm_temp_removal();
      temp_.clear();  // renamed: nothing left to remove
    }
  }
  discard();
  return error;
}

namespace {

// Copies SIZE bytes of FROM into TO from the start through BUF. Returns 0 or
// the errno value.
int copy_bytes(int from, int to, off_t size, std::vector<char>& buf) {
  for (off_t done = 0; done < size;) {
    const ssize_t got = pread(from, buf.data(), buf.size(), done);
    if (got <= 0) {
      return got < 0 ? errno : EIO;
    }
    for (ssize_t put = 0; put < got;) {
      const ssize_t n =
          pwrite(to, buf.data() + put, static_cast<std::size_t>(got - put), done + put);
      if (n < 0) {
        return errno;
      }
      put += n;
    }
    done += got;
  }
  return 0;
}

}  // namespace

int out_file::copy_into_target() const {
  // Made first: exhausted memory then ends the run before the target changes.
  std::vector<char> buf(std::size_t{1} << 20);
  struct stat st {};
  if (fstat(fileno(fp_), &st) != 0) {
    return errno;
  }
  const int fd = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  // The space comes first, so that a full disk or a size limit stops the run
  // before a byte of the target changes.
  int error = st.st_size > 0 ? posix_fallocate(fd, 0, st.st_size) : 0;
  if (error == 0) {
    // A signal during the copy would leave the target half old, half new: it
    // is held back until the target is whole and synced.
    const signal_hold hold;
    error = copy_bytes(fileno(fp_), fd, st.st_size, buf);
    if (error == 0 && ftruncate(fd, st.st_size) != 0) {
      error = errno;
    }
    if (error == 0 && fsync(fd) != 0 && errno != EINVAL) {
      error = errno;
    }
  }
  if (close(fd) != 0 && error == 0) {
    error = errno;
  }
  return error;
}
