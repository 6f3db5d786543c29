#include "meshmend/msg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.h"
#include "support/run_binary.h"

namespace fs = std::filesystem;

namespace {

// The whole file, or "" when it cannot be opened.
void start_stdout_capture() {
  // Text still buffered from earlier must go out first, or it would be flushed into the capture
  // and spoil the comparison.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
}

// Runs the test body inside a folder and goes back afterwards, so a file the
// channel might create under a relative name lands in the scratch folder.
class scoped_cwd {
 public:
  // The current folder is saved before the change, as the member is initialised ahead of the body.
  explicit scoped_cwd(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~scoped_cwd() { fs::current_path(saved_); }
  // A copy would change the folder back a second time, when its own life ends.
  scoped_cwd(const scoped_cwd&) = delete;
  scoped_cwd& operator=(const scoped_cwd&) = delete;

 private:
  fs::path saved_;
};

// The channel is one per process: every test starts from the default flags and
// leaves the channel on standard output, as the program itself has it.
class MsgChannel : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  // Reopening on standard output closes the test's log while the scratch folder, a member of the
  // fixture, still exists.
  void TearDown() override { reset(); }
  static void reset() {
    msg_set_flush(1);
    msg_set_reopen(0);
    // A null name selects standard output.
    msg_open(nullptr);
  }
  temp_dir dir_;
};

TEST_F(MsgChannel, FlushFlagDecidesTheResult) {
  const std::string log = dir_.file("log");
  ASSERT_EQ(msg_open(log.c_str()), 1);
  EXPECT_EQ(msg_print("%d-%s\n", 42, "ab"), 0);
  EXPECT_EQ(read_file(log), "42-ab\n");

  msg_set_flush(0);
  // With flushing off the result is the number of characters, 5 for "7-cd" and its newline; with
  // flushing on it is the result of the flush, 0 on success.
  EXPECT_EQ(msg_print("%d-%s\n", 7, "cd"), 5);
  EXPECT_EQ(read_file(log), "42-ab\n") << "flushed although the flag is off";
  EXPECT_EQ(msg_flush(), 0);
  EXPECT_EQ(read_file(log), "42-ab\n7-cd\n");

  msg_set_flush(5);  // any nonzero value turns it on
  EXPECT_EQ(msg_print("x"), 0);
  EXPECT_EQ(read_file(log), "42-ab\n7-cd\nx");
}

TEST_F(MsgChannel, StdoutInAnyCaseIsStandardOutput) {
  const scoped_cwd in_dir(dir_.path());
  for (const char* name : {"stdout", "STDOUT", "StdOut", "sTdOuT"}) {
    SCOPED_TRACE(name);
    start_stdout_capture();
    EXPECT_EQ(msg_open(name), 1);
    EXPECT_EQ(msg_print("to %s\n", name), 0);
    // The name is remembered in lower case, so reopening finds standard output.
    msg_close();
    msg_reopen();
    EXPECT_EQ(msg_print("again\n"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("to ") + name + "\nagain\n");
  }
  // The scratch folder is the current one, so a name mistaken for a file would have left that file
  // here.
  EXPECT_TRUE(fs::is_empty(dir_.path()));

  // Only the whole word counts.
  for (const char* name : {"stdou", "stdoutx"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(msg_open(name), 1);
    msg_print("file\n");
    EXPECT_EQ(read_file(dir_.file(name)), "file\n");
  }
}

TEST_F(MsgChannel, SecondOpenClosesTheFirstAndStartsEmpty) {
  const std::string first = dir_.file("first");
  const std::string second = dir_.file("second");
  write_file(second, "old text\n");
  ASSERT_EQ(msg_open(first.c_str()), 1);
  // With flushing off, "one" waits in the buffer, so it can reach the first file only when the
  // second open closes it.
  msg_set_flush(0);
  msg_print("one\n");
  ASSERT_EQ(msg_open(second.c_str()), 1);
  EXPECT_EQ(read_file(first), "one\n") << "first file not closed";
  // Opening empties an existing file at once, before anything is printed.
  EXPECT_EQ(read_file(second), "");
  msg_print("two\n");
  EXPECT_EQ(msg_flush(), 0);
  EXPECT_EQ(read_file(second), "two\n");
  EXPECT_EQ(read_file(first), "one\n");
}

TEST_F(MsgChannel, FailedOpenSilencesTheChannel) {
  const std::string log = dir_.file("log");
  const std::string bad = dir_.file("no/such/folder/log");
  ASSERT_EQ(msg_open(log.c_str()), 1);
  msg_set_flush(0);
  msg_print("kept\n");
  // The old stream is closed even though the new one cannot be opened, and the channel falls back
  // neither to the old file nor to standard output.
  EXPECT_EQ(msg_open(bad.c_str()), 0);
  EXPECT_EQ(read_file(log), "kept\n") << "old file not closed before the new open";

  // Also when it was writing to standard output before.
  ASSERT_EQ(msg_open(nullptr), 1);
  start_stdout_capture();
  EXPECT_EQ(msg_open(bad.c_str()), 0);
  // Flushing is still off, so a live stream would return 5 here; 0 means that there was no stream
  // to print to.
  EXPECT_EQ(msg_print("lost\n"), 0);
  msg_reopen();  // tries the failed name again
  EXPECT_EQ(msg_print("lost\n"), 0);
  EXPECT_EQ(msg_flush(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(fs::exists(bad));
  EXPECT_EQ(msg_open(nullptr), 1);
}

TEST_F(MsgChannel, CloseAndReopenOnStdout) {
  start_stdout_capture();
  msg_close();
  // The result is 0 with or without a stream while flushing is on, so the captured text below is
  // what proves the loss.
  EXPECT_EQ(msg_print("lost\n"), 0);
  msg_reopen();
  EXPECT_EQ(msg_print("back\n"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "back\n");
  // Standard output itself was never closed.
  EXPECT_NE(std::fputs("", stdout), EOF);
  EXPECT_EQ(std::ferror(stdout), 0);
}

// The error stream, as plginfo uses it: never closed, resumed by a reopen,
// and left for standard output again by the next open.
TEST_F(MsgChannel, ErrorStreamIsKeptAndResumed) {
  std::fflush(stderr);
  testing::internal::CaptureStderr();
  start_stdout_capture();
  msg_open_error_stream();
  EXPECT_EQ(msg_print("to stderr\n"), 0);
  msg_close();
  EXPECT_EQ(msg_print("lost\n"), 0);
  msg_reopen();
  EXPECT_EQ(msg_print("again\n"), 0);
  msg_open(nullptr);
  EXPECT_EQ(msg_print("to stdout\n"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\nagain\n");
  EXPECT_NE(std::fputs("", stderr), EOF);
  EXPECT_EQ(std::ferror(stderr), 0);
}

TEST_F(MsgChannel, CloseAndReopenOnFileAppends) {
  const std::string log = dir_.file("log");
  ASSERT_EQ(msg_open(log.c_str()), 1);
  msg_print("first\n");
  msg_close();
  EXPECT_EQ(msg_print("lost\n"), 0);
  // Reopening appends, unlike msg_open, which would have emptied the file and lost "first".
  msg_reopen();
  msg_print("second\n");
  EXPECT_EQ(read_file(log), "first\nsecond\n");
}

TEST_F(MsgChannel, ReopenFlagReopensFileOnEveryFlush) {
  const std::string log = dir_.file("log");
  const std::string moved = dir_.file("moved");
  ASSERT_EQ(msg_open(log.c_str()), 1);
  msg_set_reopen(1);
  EXPECT_EQ(msg_print("1\n"), 0);
  // The rename changes only the name: the open stream goes on writing to the same file, now called
  // "moved", until a flush closes it.
  fs::rename(log, moved);
  // Written to the open stream (now "moved"), then closed and "log" opened anew.
  EXPECT_EQ(msg_print("2\n"), 0);
  EXPECT_EQ(msg_print("3\n"), 0);
  EXPECT_EQ(read_file(moved), "1\n2\n");
  EXPECT_EQ(read_file(log), "3\n");
}

TEST_F(MsgChannel, FailedReopeningLeavesNoStream) {
  const fs::path sub = dir_.path() / "sub";
  fs::create_directory(sub);
  const std::string log = (sub / "log").string();
  ASSERT_EQ(msg_open(log.c_str()), 1);
  msg_set_reopen(1);
  fs::remove_all(sub);
  // The result is still 0 because the text itself was written; the failed reopening shows only in
  // the next text being dropped.
  EXPECT_EQ(msg_print("into the removed file\n"), 0);  // the reopen fails
  EXPECT_EQ(msg_print("dropped\n"), 0);
  msg_reopen();  // fails as well
  EXPECT_EQ(msg_print("dropped\n"), 0);
  EXPECT_FALSE(fs::exists(sub));

  fs::create_directory(sub);
  // The name outlives the failed attempts, so reopening works as soon as the folder is back.
  msg_reopen();
  EXPECT_EQ(msg_print("back\n"), 0);
  EXPECT_EQ(read_file(log), "back\n");
}

TEST_F(MsgChannel, ReopenFlagOnStdoutOnlyFlushes) {
  const scoped_cwd in_dir(dir_.path());
  // Closing and reopening by name makes no sense for standard output, so here the flag must leave
  // a plain flush and create no file.
  msg_set_reopen(1);
  start_stdout_capture();
  EXPECT_EQ(msg_print("a\n"), 0);
  EXPECT_EQ(msg_print("b\n"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\nb\n");
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(MsgChannel, WriteErrorShowsOnlyInResults) {
  // This device can be opened like a file, but writes to it fail for lack of space, which makes
  // the flush fail.
  if (msg_open("/dev/full") != 1) {
    GTEST_SKIP() << "no /dev/full";
  }
  EXPECT_EQ(msg_print("x\n"), -1);
  msg_set_flush(0);
  // Formatting into the buffer succeeds and returns the 3 characters; the error comes up only when
  // they are flushed.
  EXPECT_EQ(msg_print("abc"), 3);  // still in the buffer
  EXPECT_EQ(msg_flush(), -1);
}

TEST_F(MsgChannel, WriteErrorOnReopeningFlushShowsInResults) {
  if (msg_open("/dev/full") != 1) {
    GTEST_SKIP() << "no /dev/full";
  }
  msg_set_reopen(1);
  // The text is lost when the stream is closed for reopening.
  EXPECT_EQ(msg_print("x\n"), -1);
  msg_set_flush(0);
  EXPECT_EQ(msg_print("abc"), 3);
  EXPECT_EQ(msg_flush(), -1);
}

// --- Dumps -----------------------------------------------------------------

class MsgDump : public MsgChannel {
 protected:
  // Opens the log, runs DUMP, flushes and returns what reached the file.
  template <class F>
  std::string dumped(F dump) {
    const std::string log = dir_.file("dump");
    // The ASSERT macros return without a value, so a helper that returns a string has to use
    // EXPECT.
    EXPECT_EQ(msg_open(log.c_str()), 1);
    dump();
    // A dump does not flush by itself, so without this call the file could still be empty when it
    // is read.
    EXPECT_EQ(msg_flush(), 0);
    return read_file(log);
  }
  std::string text_dump(const char* text) {
    return dumped([text] { msg_dump_text(text); });
  }
  std::string bytes_dump(const void* block, int32_t length) {
    return dumped([block, length] { msg_dump_bytes(block, length); });
  }
};

// The "%p: " text that starts the byte dump's row for P.
std::string address(const void* p) {
  char text[64];
  // The form of a printed pointer depends on the platform, so the expected text is made with the
  // same format instead of being spelled out.
  std::snprintf(text, sizeof text, "%p: ", p);
  return text;
}

TEST_F(MsgDump, TextRows) {
  struct row {
    const char* name;
    const char* text;
    const char* expected;
  };
  // Each character fills a cell of four: right-aligned when printed as it is, or a blank, a
  // backslash and two hex digits. The space is escaped too, as \20. Row offsets are decimal, so
  // the 17th character starts the row 0016.
  const row rows[] = {
      {"empty text prints nothing", "", ""},
      {"16 characters, one row", "abcdefghijklmnop",
       "0000:    a   b   c   d   e   f   g   h   i   j   k   l   m   n   o   p\n"},
      {"17 characters, second row of one", "abcdefghijklmnopq",
       "0000:    a   b   c   d   e   f   g   h   i   j   k   l   m   n   o   p\n"
       "0016:    q\n"},
      {"escapes", " \n\x7F\x80\xFF\x01!~", "0000:  \\20 \\0A \\7F \\80 \\FF \\01   !   ~\n"},
      {"NUL ends the text", "ab\0cd", "0000:    a   b\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(text_dump(r.text), r.expected);
  }
}

TEST_F(MsgDump, TextOffsetsTakeFiveDigitsFrom10000) {
  // Of 10001 characters the first 10000 fill 625 rows of 16, the last of them at offset 9984; the
  // one left over stands alone in the row at 10000.
  const std::string text(10001, 'a');
  const std::string out = text_dump(text.c_str());
  EXPECT_EQ(out.substr(0, 6), "0000: ");
  EXPECT_NE(out.find("\n0016: "), std::string::npos);
  EXPECT_NE(out.find("\n9984: "), std::string::npos);
  const std::string last = "\n10000:    a\n";
  // Guards the subtraction below, which would wrap around if the output were shorter than the
  // expected row.
  ASSERT_GE(out.size(), last.size());
  EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

TEST_F(MsgDump, BytesHeaderOnly) {
  const unsigned char block[1] = {0x41};
  EXPECT_EQ(bytes_dump(block, 0), "Dump of 0=0 bytes\n");
  // The hex form shows the same 32 bits as unsigned, hence ffffffff for -1; a length of zero or
  // less gives the header and no rows.
  EXPECT_EQ(bytes_dump(block, -1), "Dump of -1=ffffffff bytes\n");
  EXPECT_EQ(bytes_dump(block, INT32_MIN), "Dump of -2147483648=80000000 bytes\n");
}

TEST_F(MsgDump, BytesFullRow) {
  const unsigned char block[16] = {0x00, 0x1F, 0x20, 0x41, 0x7E, 0x7F, 0x80, 0xFF,
                                   'h',  'e',  'l',  'l',  'o',  ' ',  '!',  '~'};
  // An extra blank parts the two groups of eight in both the hex and the text column. Bytes below
  // 20 and from 7F up appear as dots, while the space stays a space.
  EXPECT_EQ(bytes_dump(block, 16),
            "Dump of 16=10 bytes\n" + address(block) +
                "00 1F 20 41 7E 7F 80 FF  68 65 6C 6C 6F 20 21 7E   .. A~... hello !~\n");
}

TEST_F(MsgDump, BytesShortLastRows) {
  const char block[] = "ABCDEFGH";
  // Three missing bytes leave 9 blanks, followed by 1 for the gap between the groups, 24 for the
  // second group and 2 before the text, so the text column stays aligned.
  EXPECT_EQ(bytes_dump(block, 5), "Dump of 5=5 bytes\n" + address(block) + "41 42 43 44 45 " +
                                      std::string(9 + 1 + 24 + 2, ' ') + "ABCDE\n");
  // The gap in the text column follows the eighth character even when no ninth comes, hence the
  // blank before the newline; the row of five ends without one.
  EXPECT_EQ(bytes_dump(block, 8), "Dump of 8=8 bytes\n" + address(block) +
                                      "41 42 43 44 45 46 47 48 " + std::string(1 + 24 + 2, ' ') +
                                      "ABCDEFGH \n");
}

TEST_F(MsgDump, Bytes300) {
  unsigned char block[300];
  for (int i = 0; i < 300; ++i) {
    // The values wrap at 256, so the byte at 288 is 20 in hex again, the first one of the last
    // row.
    block[i] = static_cast<unsigned char>(i);
  }
  const std::string out = bytes_dump(block, 300);
  std::size_t pos = out.find('\n');
  ASSERT_EQ(out.substr(0, pos + 1), "Dump of 300=12c bytes\n");
  int rows = 0;
  std::string last;
  for (++pos; pos < out.size(); ++rows) {
    const std::size_t end = out.find('\n', pos);
    // Without this stop a missing newline would set the position back to 0, as npos + 1 wraps, and
    // the loop would not end.
    ASSERT_NE(end, std::string::npos);
    last = out.substr(pos, end - pos);
    const std::string start = address(block + 16 * rows);
    EXPECT_EQ(last.substr(0, start.size()), start) << "row " << rows;
    if (rows < 18) {
      // A full row has 49 columns of hex (16 cells of three and the gap), 2 blanks and 17 columns
      // of text (16 characters and the gap).
      EXPECT_EQ(last.size(), start.size() + 49 + 2 + 17) << "row " << rows;
    }
    pos = end + 1;
  }
  // 300 bytes make 18 full rows and one of 12, whose four missing cells leave the 12 blanks
  // expected below.
  EXPECT_EQ(rows, 19);
  EXPECT_EQ(last, address(block + 288) + "20 21 22 23 24 25 26 27  28 29 2A 2B " +
                      std::string(12 + 2, ' ') + " !\"#$%&' ()*+");
}

TEST_F(MsgDump, SuspendsFlushingAndRestoresTheFlag) {
  const std::string log = dir_.file("log");
  ASSERT_EQ(msg_open(log.c_str()), 1);
  // A named array gives the dump and the expected text the same address.
  const char abc[] = "abc";
  msg_dump_text(abc);
  msg_dump_bytes(abc, 3);
  EXPECT_EQ(read_file(log), "") << "the dump flushed";
  EXPECT_EQ(msg_print("end\n"), 0) << "flush flag not restored";
  EXPECT_EQ(read_file(log), "0000:    a   b   c\nDump of 3=3 bytes\n" + address(abc) + "61 62 63 " +
                                std::string(5 * 3 + 1 + 24 + 2, ' ') + "abc\nend\n");

  // A flag that was off stays off.
  msg_set_flush(0);
  msg_dump_text("abc");
  // A result of 1, the character count, shows that flushing is still off; had the dump turned it
  // on, this would be 0.
  EXPECT_EQ(msg_print("x"), 1);
}

TEST_F(MsgDump, NothingWithoutStream) {
  const std::string log = dir_.file("log");
  ASSERT_EQ(msg_open(log.c_str()), 1);
  msg_close();
  msg_dump_text("abc");
  msg_dump_bytes("abc", 3);
  msg_reopen();
  // Had the dumps left flushing off, the result would be 2; the file then shows that their text
  // was dropped, not kept for the reopened stream.
  EXPECT_EQ(msg_print("x\n"), 0) << "flush flag changed";
  EXPECT_EQ(read_file(log), "x\n");
}

// The channel's state before the first msg_open can only be seen in a process
// of its own: the death-test child re-runs just this test in a fresh process.
TEST(MsgFreshDeathTest, NothingBeforeTheFirstOpen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The test does without the fixture, whose reset would already open the channel. _Exit does not
  // flush stdio buffers, so "open" appears, and ahead of the results, only because the channel
  // flushes by default.
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        ::dup2(STDERR_FILENO, STDOUT_FILENO);  // show the channel's text in stderr
        const int before = msg_print("dropped\n");
        msg_reopen();  // no successful open yet: nothing to resume
        const int after_reopen = msg_print("dropped\n");
        msg_open(nullptr);
        msg_print("open\n");
        std::fprintf(stderr, "results %d %d\n", before, after_reopen);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^open\nresults 0 0\n$");
}

}  // namespace
