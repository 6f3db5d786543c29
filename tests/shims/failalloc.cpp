// failalloc: an LD_PRELOAD shim that makes large allocations fail on cue, so
// that the fault tests can run out of memory at a chosen step of a real run.
//
// Every allocation of at least FAILALLOC_MIN_SIZE bytes (64 KiB when unset)
// through malloc, calloc, realloc, aligned_alloc, posix_memalign, memalign,
// valloc, pvalloc or an anonymous mmap fails (null, MAP_FAILED or ENOMEM) when
//   FAILALLOC_AFTER_TEMP=1  and a hidden temporary has been created: a file of
//                           the mkstemp family whose name starts with '.';
//   FAILALLOC_IN_THREADS=1  and the caller is not the process's main thread;
// except that the first FAILALLOC_SKIP (0 when unset) of them are let through.
// Everything else goes to the C library's own allocator untouched.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace {

// The settings, read once on first use (getenv allocates nothing).
struct settings {
  bool after_temp = false;
  bool in_threads = false;
  std::size_t min_size = std::size_t{64} << 10;
  long long skip = 0;
};

bool flag_set(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && strcmp(value, "1") == 0;
}

const settings& the_settings() {
  static const settings read = [] {
    settings s;
    s.after_temp = flag_set("FAILALLOC_AFTER_TEMP");
    s.in_threads = flag_set("FAILALLOC_IN_THREADS");
    if (const char* text = getenv("FAILALLOC_MIN_SIZE")) {
      s.min_size = static_cast<std::size_t>(strtoull(text, nullptr, 10));
    }
    if (const char* text = getenv("FAILALLOC_SKIP")) {
      s.skip = strtoll(text, nullptr, 10);
    }
    return s;
  }();
  return read;
}

std::atomic<bool> temp_made{false};
std::atomic<long long> skipped{0};  // allocations due to fail so far

// True when an allocation of SIZE bytes is to fail now.
bool fails(std::size_t size) {
  const settings& s = the_settings();
  if (size < s.min_size) {
    return false;
  }
  const bool due =
      (s.after_temp && temp_made.load()) || (s.in_threads && syscall(SYS_gettid) != getpid());
  return due && skipped.fetch_add(1) >= s.skip;
}

// Notes a created temporary whose file name (the part after the last '/')
// starts with '.'.
void note_temp(const char* name, int fd) {
  if (fd < 0) {
    return;
  }
  const char* slash = strrchr(name, '/');
  if ((slash != nullptr ? slash[1] : name[0]) == '.') {
    temp_made.store(true);
  }
}

template <class Fn>
Fn next_symbol(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  Fn fn = nullptr;
  static_assert(sizeof fn == sizeof symbol);
  memcpy(&fn, &symbol, sizeof fn);
  return fn;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
  return fails(size) ? (errno = ENOMEM, nullptr) : __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  const std::size_t total = size == 0 || count <= SIZE_MAX / size ? count * size : SIZE_MAX;
  return fails(total) ? (errno = ENOMEM, nullptr) : __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) noexcept {
  return fails(size) ? (errno = ENOMEM, nullptr) : __libc_realloc(block, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  return fails(size) ? (errno = ENOMEM, nullptr) : __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
    return EINVAL;
  }
  if (fails(size)) {
    return ENOMEM;
  }
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) {
    return ENOMEM;
  }
  *result = block;
  return 0;
}

void* valloc(std::size_t size) noexcept {
  return fails(size) ? (errno = ENOMEM, nullptr) : __libc_valloc(size);
}

void* pvalloc(std::size_t size) noexcept {
  return fails(size) ? (errno = ENOMEM, nullptr) : __libc_pvalloc(size);
}

void* mmap(void* address, std::size_t length, int protection, int flags, int fd,
           off_t offset) noexcept {
  if ((flags & MAP_ANONYMOUS) != 0 && fails(length)) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return reinterpret_cast<void*>(syscall(SYS_mmap, address, length, protection, flags, fd, offset));
}

void* mmap64(void* address, std::size_t length, int protection, int flags, int fd,
             off_t offset) noexcept {
  return mmap(address, length, protection, flags, fd, offset);
}

int mkstemp(char* name) {
  static const auto next = next_symbol<int (*)(char*)>("mkstemp");
  const int fd = next(name);
  note_temp(name, fd);
  return fd;
}

int mkostemp(char* name, int flags) {
  static const auto next = next_symbol<int (*)(char*, int)>("mkostemp");
  const int fd = next(name, flags);
  note_temp(name, fd);
  return fd;
}

int mkstemp64(char* name) { return mkstemp(name); }
int mkostemp64(char* name, int flags) { return mkostemp(name, flags); }

}  // extern "C"
