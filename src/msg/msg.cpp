/*
 * Keeps one process-wide text channel and writes formatted messages and memory dumps to it.
 * Opening picks a file, standard output or standard error, and the remembered name lets the
 * channel be closed and later resumed in append mode. Printing goes through msg_print, which
 * flushes after a message while the flush flag is set; the dumps print through it too, with that
 * flag held off. With no stream open, printing, flushing and dumping do nothing.
 */
#include "meshmend/msg.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// The channel's state; the process has exactly one channel.
struct channel_t {
  std::FILE* stream = nullptr;
  std::string name;        // last file name given to msg_open, or "stdout"
  bool on_stderr = false;  // msg_open_error_stream was the last open
  // Set by a successful open and not cleared by msg_close, so msg_reopen can resume a closed
  // channel.
  int16_t opened = 0;
  int16_t flush = 1;
  int16_t reopen = 0;
};

channel_t& channel() {
  static channel_t instance;
  return instance;
}

bool on_standard_stream(const channel_t& ch) { return ch.stream == stdout || ch.stream == stderr; }

// Closes the current stream unless it is standard output; leaves none.
void drop_stream(channel_t& ch) {
  if (ch.stream != nullptr && !on_standard_stream(ch)) {
    std::fclose(ch.stream);
  }
  ch.stream = nullptr;
}

// "stdout" compared without regard to case.
bool names_stdout(const char* name) {
  // The loop covers the terminating zero too: "stdout.txt" differs at index 6, and a shorter name
  // differs at its own terminator, so nothing past its end is read.
  static const char kStdout[] = "stdout";
  for (std::size_t i = 0; i < sizeof kStdout; ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
    char want = static_cast<char>(kStdout[i] == '\0' ? '\0' : kStdout[i] - 'a' + 'A');
    if (c != want) {
      return false;
    }
  }
  return true;
}

}  // namespace

int msg_open(const char* name) {
  channel_t& ch = channel();
  drop_stream(ch);
  ch.on_stderr = false;
  if (name != nullptr && !names_stdout(name)) {
    // Stored before the open is tried, so after a failure the name is already the new one while
    // the stream is null.
    ch.name = name;
    ch.stream = std::fopen(name, "wt");
  } else {
    // One fixed spelling, whatever case the caller used, because msg_reopen compares the name
    // exactly.
    ch.name = "stdout";
    ch.stream = stdout;
  }
  if (ch.stream == nullptr) {
    return 0;
  }
  ch.opened = 1;
  return 1;
}

void msg_open_error_stream() {
  channel_t& ch = channel();
  drop_stream(ch);
  ch.name = "stdout";
  ch.on_stderr = true;
  ch.stream = stderr;
  ch.opened = 1;
}

void msg_close() { drop_stream(channel()); }

void msg_reopen() {
  channel_t& ch = channel();
  if (ch.opened == 0) {
    return;
  }
  drop_stream(ch);
  if (ch.name == "stdout") {
    ch.stream = ch.on_stderr ? stderr : stdout;
  } else {
    // Append mode keeps what was written before the close; the "wt" of msg_open would empty the
    // file.
    ch.stream = std::fopen(ch.name.c_str(), "a");
  }
}

int msg_flush() {
  channel_t& ch = channel();
  if (ch.stream == nullptr) {
    return 0;
  }
  // Closing writes the buffered text, so its failure is the flush's failure.
  int closed = 0;
  // Closing and reopening the file replaces a plain flush here; the standard streams are left open
  // and only flushed.
  if (ch.reopen != 0 && !on_standard_stream(ch)) {
    closed = std::fclose(ch.stream) == 0 ? 0 : -1;
    ch.stream = std::fopen(ch.name.c_str(), "a");
    if (ch.stream == nullptr) {
      return closed;
    }
  }
  const int flushed = std::fflush(ch.stream) == 0 ? 0 : -1;
  return closed != 0 ? closed : flushed;
}

// With the flush flag on, the result is that of msg_flush, 0 or -1; the character count of
// vfprintf comes back only with it off.
int msg_print(const char* format, ...) {
  channel_t& ch = channel();
  if (ch.stream == nullptr) {
    return 0;
  }
  std::va_list args;
  va_start(args, format);
  const int written = std::vfprintf(ch.stream, format, args);
  va_end(args);
  if (ch.flush != 0) {
    return msg_flush();
  }
  return written;
}

void msg_set_flush(int16_t flag) { channel().flush = flag != 0 ? 1 : 0; }

void msg_set_reopen(int16_t flag) { channel().reopen = flag != 0 ? 1 : 0; }

namespace {
// Turns the flush flag off for the life of a dump and restores it afterwards,
// without flushing, so a dump's many small messages are not flushed one by one.
class flush_suspended {
 public:
  flush_suspended() : saved_(channel().flush) { channel().flush = 0; }
  ~flush_suspended() { channel().flush = saved_; }
  flush_suspended(const flush_suspended&) = delete;
  flush_suspended& operator=(const flush_suspended&) = delete;

 private:
  int16_t saved_;
};

constexpr char kHexDigits[] = "0123456789ABCDEF";
}  // namespace

void msg_dump_text(const char* text) {
  if (channel().stream == nullptr) {
    return;
  }
  flush_suspended suspended;
  const long n = static_cast<long>(std::char_traits<char>::length(text));
  for (long r = 0; r < n; r += 16) {
    msg_print("%4.4ld: ", r);
    for (long i = r; i < r + 16 && i < n; ++i) {
      const auto code = static_cast<unsigned char>(text[i]);
      if (code >= 0x21 && code <= 0x7E) {
        msg_print("   %c", code);
      } else {
        // Both branches fill four columns: 'A' gives three blanks and the letter, a tab (0x09)
        // gives a blank, a backslash and 09.
        msg_print(" \\");
        if (code < 0x10) {
          msg_print("0");
        }
        msg_print("%X", code);
      }
    }
    msg_print("\n");
  }
}

void msg_dump_bytes(const void* block, int32_t length) {
  if (channel().stream == nullptr) {
    return;
  }
  flush_suspended suspended;
  msg_print("Dump of %ld=%lx bytes\n", static_cast<long>(length),
            static_cast<unsigned long>(static_cast<uint32_t>(length)));
  const auto* bytes = static_cast<const unsigned char*>(block);
  // 64-bit offsets: r + 16 must not overflow for a block near 2^31 bytes.
  for (int64_t r = 0; r < length; r += 16) {
    char address[64];
    std::snprintf(address, sizeof address, "%p: ", static_cast<const void*>(bytes + r));
    std::string row = address;
    for (int64_t s = 0; s < 16; ++s) {
      if (r + s < length) {
        const unsigned char b = bytes[r + s];
        row += kHexDigits[b >> 4];
        row += kHexDigits[b & 0xF];
        row += ' ';
      } else {
        // Blanks stand in for absent bytes so that the text column lines up: with length 20 the
        // second row has 4 bytes and 12 such gaps.
        row += "   ";
      }
      if (s == 7) {
        row += ' ';
      }
    }
    row += "  ";
    for (int64_t s = 0; s < 16 && r + s < length; ++s) {
      const unsigned char b = bytes[r + s];
      row += (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
      if (s == 7) {
        row += ' ';
      }
    }
    msg_print("%s\n", row.c_str());
  }
}
