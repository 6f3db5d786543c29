/*
 * Takes in a file in one of two ways that end in the same pointer and size. read() tries a
 * read-only mapping first and falls back to read_rest(), which fills a string, when there is
 * nothing it can map. The mapped_ flag records which way was taken, and moving and release() go by
 * it.
 */
#include "files/whole_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

// Closes a descriptor on every path out of read().
struct descriptor {
  int fd;
  ~descriptor() {
    if (fd >= 0) {
      close(fd);
    }
  }
};

// Appends what is left to read from FD to TEXT, in blocks that grow with the
// file; 0 or the errno value of the failed read.
int read_rest(int fd, std::string& text) {
  std::size_t block = std::size_t{1} << 16;
  for (;;) {
    const std::size_t old = text.size();
    text.resize(old + block);
    const ssize_t n = ::read(fd, text.data() + old, block);
    if (n < 0) {
      if (errno == EINTR) {
        text.resize(old);
        continue;
      }
      // Saved first, because the resize may change errno.
      const int error = errno;
      text.resize(old);
      return error;
    }
    text.resize(old + static_cast<std::size_t>(n));
    if (n == 0) {
      return 0;
    }
    // Blocks double from 64 KiB up to 16 MiB, so long input takes fewer calls.
    if (block < (std::size_t{1} << 24)) {
      block *= 2;
    }
  }
}

}  // namespace

whole_file whole_file::read(const char* name, int& error, bool& opened) {
  whole_file file;
  error = 0;
  const descriptor d{::open(name, O_RDONLY | O_CLOEXEC)};
  opened = d.fd >= 0;
  if (!opened) {
    error = errno;
    return file;
  }
  struct stat st {};
  // A reported size of 0 goes to read_rest() too: mmap refuses a zero length, and some special
  // files report 0 yet hold bytes.
  if (fstat(d.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, d.fd, 0);
    if (map != MAP_FAILED) {
      file.data_ = static_cast<const char*>(map);
      file.size_ = size;
      file.mapped_ = true;
      // The mapping stays valid after D closes the descriptor.
      return file;
    }
  }
  error = read_rest(d.fd, file.read_);
  if (error != 0) {
    file.read_.clear();
  }
  file.data_ = file.read_.data();
  file.size_ = file.read_.size();
  return file;
}

whole_file::whole_file(whole_file&& other) noexcept { *this = std::move(other); }

whole_file& whole_file::operator=(whole_file&& other) noexcept {
  if (this != &other) {
    release();
    read_ = std::move(other.read_);
    mapped_ = std::exchange(other.mapped_, false);
    size_ = std::exchange(other.size_, 0);
    const char* data = std::exchange(other.data_, "");
    // A short string can keep its bytes inside the object itself, so after the move the pointer is
    // taken again from this read_.
    data_ = mapped_ ? data : read_.data();
  }
  return *this;
}

whole_file::~whole_file() { release(); }

void whole_file::release() {
  if (mapped_) {
    munmap(const_cast<char*>(data_), size_);
    mapped_ = false;
  }
  data_ = "";
  size_ = 0;
}
