/*
 * Checks the PLG writer byte by byte, first in memory and then on disk. Objects are built through
 * make_object, and plg_text captures what the stream writer produces for them; golden texts and a
 * reference formatting establish that this text is right. The WritePlgFile tests then take that
 * captured text as the expected contents of files written by write_plg, and also look at reported
 * errors, modes, inodes and the names left in the folder. Writes that need a file size limit or a
 * redirected standard output run in a forked child, so the test process keeps its own limits and
 * streams. The last test compares formatting in several parts with formatting in one.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "meshmend/msg.h"
#include "meshmend/newfree.h"
#include "meshmend/out_file.h"
#include "meshmend/rw_plg.h"
#include "rw_plg/truncation.h"
#include "support/files.h"
#include "support/mesh.h"

namespace {

// The space before the newline belongs to the format. The golden texts spell this line out
// themselves, so they would catch a change made here and in the writer together.
constexpr const char* kHeaderComment = "# Ascii Morvex Object, PLG format \n";

// Corners are 0-based, as in the written text, while the index field the writer stores in a point
// is 1-based.
struct poly_spec {
  uint32_t code;
  std::vector<int> corners;  // 0-based positions in the points list
};

using coords = test_mesh::xyz;

// Builds an object named NAME (none when null) with the model API: points in
// order, polygons whose corners name points by their 0-based position.
object_ptr make_object(const char* name, const std::vector<coords>& points,
                       const std::vector<poly_spec>& polys) {
  // Codes and polys are parallel lists: they are extended together, so entry k of both describes
  // the same polygon.
  test_mesh::mesh m{points, {}, {}};
  for (const poly_spec& spec : polys) {
    m.codes.push_back(spec.code);
    m.polys.emplace_back(spec.corners.begin(), spec.corners.end());
  }
  object_ptr op = test_mesh::make_object(m);
  // Without set_name the object keeps no name, and the writer is expected to print "noname" in its
  // place.
  if (name != nullptr) {
    set_name(op.get(), name);
  }
  return op;
}

// What write_plg_stream writes for OP, captured in memory; formatted in PARTS
// parts when it is not 0, feeding CHECK when given.
std::string plg_text(object_t* op, float scale = 1.0F, std::size_t parts = 0,
                     truncation_check* check = nullptr) {
  // open_memstream sets data and size reliably after a flush or close, so the string is made after
  // fclose. The buffer then belongs to the caller and is released with free.
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* fp = open_memstream(&data, &size);
  EXPECT_NE(fp, nullptr);
  if (fp == nullptr) {
    return {};
  }
  // With 0 parts the public entry point is used and CHECK is not fed, so a caller that wants
  // clashes counted has to pass a part count of at least 1.
  if (parts != 0) {
    write_plg_stream_in_parts(op, fp, scale, parts, check);
  } else {
    write_plg_stream(op, fp, scale);
  }
  // The error flag has to be read while the stream is still open, as fclose ends the life of fp.
  EXPECT_EQ(std::ferror(fp), 0);
  std::fclose(fp);
  std::string text(data, size);
  std::free(data);
  return text;
}

// ---------------------------------------------------------------- the text

struct golden_case {
  const char* name;
  // A plain function pointer, which the captureless lambdas convert to. The object is thus built
  // inside the running test, not while the table is initialised.
  object_ptr (*build)();
  const char* expected;
};

// The texts pin the layout: header, name with point and polygon counts, points, polygons, then an
// empty line. A polygon is its code in hex, its corner count and its corners, with a space after
// the last one, as in "0x1f 3 0 1 2 ". Repeated corners are kept: {1, 1, 0} counts as 3.
const golden_case kGoldenCases[] = {
    {"empty object", [] { return make_object("empty", {}, {}); },
     "# Ascii Morvex Object, PLG format \nempty 0 0\n# Points\n# Polys\n\n"},
    {"no name",
     [] {
       return make_object(nullptr, {{1, 2, 3}}, {});
     },
     "# Ascii Morvex Object, PLG format \nnoname 1 0\n# Points\n1 2 3\n# Polys\n\n"},
    {"code 0 without vertices",
     [] {
       return make_object("p", {}, {{0, {}}});
     },
     "# Ascii Morvex Object, PLG format \np 0 1\n# Points\n# Polys\n0x0 0 \n\n"},
    {"code 0x1f with points 1 2 3",
     [] {
       return make_object("tri", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{0x1f, {0, 1, 2}}});
     },
     "# Ascii Morvex Object, PLG format \ntri 3 1\n# Points\n0 0 0\n10 0 0\n0 10 0\n"
     "# Polys\n0x1f 3 0 1 2 \n\n"},
    {"full 32-bit code, shared and repeated corners",
     [] {
       return make_object("q", {{0, 0, 0}, {1, 1, 1}},
                          {{0xFFFFFFFFU, {1, 1, 0}}, {0xABCD, {0, 1, 0, 1}}});
     },
     "# Ascii Morvex Object, PLG format \nq 2 2\n# Points\n0 0 0\n1 1 1\n# Polys\n"
     "0xffffffff 3 1 1 0 \n0xabcd 4 0 1 0 1 \n\n"},
};

TEST(WritePlgStream, GoldenTexts) {
  for (const golden_case& c : kGoldenCases) {
    SCOPED_TRACE(c.name);
    object_ptr op = c.build();
    EXPECT_EQ(plg_text(op.get()), c.expected);
  }
}

// The expected text is a std::string because some rows are put together at run time, such as "-" +
// kDblMax.
struct coordinate_case {
  const char* name;
  float value;
  float scale;
  std::string expected;
};

constexpr float kInf = std::numeric_limits<float>::infinity();
// The largest finite double written out in full, 309 digits, to which infinite products are
// clamped. It is initialised at run time, so it must stay above kCoordinateCases, whose rows copy
// it: objects in one source file are initialised in order of definition.
const std::string kDblMax =
    "1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895586327"
    "6"
    "6878171540458953514382464234321326889464182768467546703537516986049910576551282076245490090389"
    "3"
    "2894407586850845513394230458323690322294816580855933212334827479782620414472316873817718091929"
    "9"
    "881250404026184124858368";

// The rows separate double from float arithmetic and cross the integer limits. 0.7F is slightly
// below 0.7, so times 10 in double it is 6.9999998 and truncates to 6, where a float product would
// round to 7. 16777215 x 3 = 50331645 is odd, but floats of that size are 4 apart, so a float
// product would print 50331644. Values from 2^63 up show that the digits cannot come from a cast
// to a signed 64-bit integer.
const coordinate_case kCoordinateCases[] = {
    {"fraction toward zero", 1.9F, 1.0F, "1"},
    {"negative fraction toward zero", -1.9F, 1.0F, "-1"},
    {"negative half is zero, not -0", -0.5F, 1.0F, "0"},
    {"negative zero", -0.0F, 1.0F, "0"},
    {"smallest negative subnormal", -FLT_TRUE_MIN, 1.0F, "0"},
    {"0.7 times 10 is formed in double precision", 0.7F, 10.0F, "6"},
    {"product not rounded to a float", 16777215.0F, 3.0F, "50331645"},
    {"2^24+1 is no float", 16777217.0F, 1.0F, "16777216"},
    {"negative scale", 5.0F, -1.0F, "-5"},
    {"zero scale of a negative value", -3.0F, 0.0F, "0"},
    {"2^31", 2147483648.0F, 1.0F, "2147483648"},
    {"-2^31 - 2^8", -2147483904.0F, 1.0F, "-2147483904"},
    {"largest float below 2^63", 9223371487098961920.0F, 1.0F, "9223371487098961920"},
    {"2^63", 9223372036854775808.0F, 1.0F, "9223372036854775808"},
    {"-2^63", -9223372036854775808.0F, 1.0F, "-9223372036854775808"},
    {"2^64", 18446744073709551616.0F, 1.0F, "18446744073709551616"},
    {"10^10 x 2^30 (a group of nine zeros)", 1.073741824e19F, 1.0F, "10737418240000000000"},
    {"largest float", FLT_MAX, 1.0F, "340282346638528859811704183484516925440"},
    {"negative largest float", -FLT_MAX, 1.0F, "-340282346638528859811704183484516925440"},
    {"largest float squared", FLT_MAX, FLT_MAX,
     "115792075433823913218582740440686722041514719101048865382650882077830519193600"},
    {"infinite scale saturates", 1.0F, kInf, kDblMax},
    {"negative infinite product saturates", -1.0F, kInf, "-" + kDblMax},
    {"zero times infinity is 0", 0.0F, kInf, "0"},
    {"NaN scale is 0", 1.0F, std::numeric_limits<float>::quiet_NaN(), "0"},
};

TEST(WritePlgStream, CoordinatesAreExactTruncatedProducts) {
  for (const coordinate_case& c : kCoordinateCases) {
    SCOPED_TRACE(c.name);
    // The same value goes into x, y and z, so a difference in the handling of one column shows up
    // too.
    object_ptr op = make_object("c", {{c.value, c.value, c.value}}, {});
    const std::string& e = c.expected;
    EXPECT_EQ(plg_text(op.get(), c.scale), std::string(kHeaderComment) + "c 1 0\n# Points\n" + e +
                                               " " + e + " " + e + "\n# Polys\n\n");
  }
}

TEST(WritePlgStream, IndicesAreListPositionsAfterRemoval) {
  object_ptr op = make_object("gap", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
                              {{0x1, {0, 2, 3}}, {0x2, {3, 2}}});
  // Neither polygon uses the point at position 1, so no corner is left naming freed memory. The
  // points after it move down one place: corners {0, 2, 3} are written as 0 1 2, and {3, 2} as 2
  // 1.
  point_t* second = ll_entry<point_t>(op->points->head->next);
  ll_remove(op->points, second);
  // Unlinking comes first, because ll_remove still works on the point; the list does not free it,
  // so the test does.
  std::free(second);
  // A stale vertex count is corrected from the list.
  ll_entry<poly_t>(op->polys->head)->vtx->count = 7;
  EXPECT_EQ(plg_text(op.get()), std::string(kHeaderComment) +
                                    "gap 3 2\n# Points\n0 0 0\n2 0 0\n3 0 0\n# Polys\n"
                                    "0x1 3 0 1 2 \n0x2 2 2 1 \n\n");
  // Writing also renumbers the points in the object, counting from 1: the last of the three
  // remaining points holds 3 while the text calls it 2.
  EXPECT_EQ(ll_entry<point_t>(op->points->tail)->index, 3);
}

TEST(WritePlgStream, NameHasNoLengthLimit) {
  // Just beyond the room left in the first output block, and beyond any block.
  for (const std::size_t length : {std::size_t{65500}, std::size_t{200000}}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    object_ptr op = make_object(name.c_str(), {{1, 2, 3}}, {});
    // Compared inside EXPECT_TRUE so that a failure does not print texts of up to 200000
    // characters; the trace gives the length instead.
    EXPECT_TRUE(plg_text(op.get()) == kHeaderComment + name + " 1 0\n# Points\n1 2 3\n# Polys\n\n");
  }
}

// A big object (many output blocks, a polygon longer than a block, stale list
// counts) against a plain reference formatting with snprintf.
TEST(WritePlgStream, BigObjectMatchesReferenceFormatting) {
  std::vector<coords> points;
  std::vector<poly_spec> polys;
  // Random points and polygons, the first polygon longer than an output block.
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, so the object is the same on each run. The
  // low 8 bits, which repeat after short periods, are dropped, leaving values from 0 to 2^24 - 1.
  auto next = [&seed] {
    seed = seed * 1103515245U + 12345U;
    return seed >> 8;
  };
  for (int i = 0; i < 30000; ++i) {
    // Gives multiples of 1/64 from -131072 to just below 131072. The 24-bit integer fits a float
    // exactly and dividing by a power of two loses nothing, so no rounding enters before the scale
    // is applied.
    auto coordinate = [&next] {
      return static_cast<float>(static_cast<int32_t>(next()) - (1 << 23)) / 64.0F;
    };
    points.push_back({coordinate(), coordinate(), coordinate()});
  }
  for (int j = 0; j < 7000; ++j) {
    poly_spec poly{next(), {}};
    // The first polygon takes at least 80000 bytes, as a corner is one digit or more and a space.
    // The others have 0 to 8 corners, so polygons without corners occur as well.
    const std::size_t corners = j == 0 ? 40000 : next() % 9;
    for (std::size_t k = 0; k < corners; ++k) {
      poly.corners.push_back(static_cast<int>(next() % points.size()));
    }
    polys.push_back(poly);
  }
  // The reference formatting.
  const float scale = 3.5F;
  std::string expected = kHeaderComment + std::string("big 30000 7000\n# Points\n");
  char line[128];
  for (const coords& c : points) {
    // The products stay within 131072 x 3.5 = 458752 in size, so the cast to long long is defined
    // and truncates toward zero. This simple form would not do for the huge values in
    // kCoordinateCases.
    auto scaled = [scale](float v) {
      return static_cast<long long>(static_cast<double>(v) * static_cast<double>(scale));
    };
    std::snprintf(line, sizeof line, "%lld %lld %lld\n", scaled(c.x), scaled(c.y), scaled(c.z));
    expected += line;
  }
  expected += "# Polys\n";
  for (const poly_spec& poly : polys) {
    std::snprintf(line, sizeof line, "0x%x %zu ", poly.code, poly.corners.size());
    expected += line;
    for (int corner : poly.corners) {
      expected += std::to_string(corner) + " ";
    }
    expected += "\n";
  }
  expected += "\n";
  object_ptr op = make_object("big", points, polys);
  // The writer recounts the polygon list and every vtx list.
  op->polys->count = 3;
  int j = 0;
  for (lnode_t* node = op->polys->head; node != nullptr; node = node->next, ++j) {
    // Spoils the corner count of polygons 7, 107, 207 and so on, so that right and wrong counts
    // are mixed through the output.
    if (j % 100 == 7) {
      ll_entry<poly_t>(node)->vtx->count = 99;
    }
  }
  // EXPECT_TRUE again keeps a failure from printing the whole text.
  EXPECT_TRUE(plg_text(op.get(), scale) == expected);
  EXPECT_EQ(op->polys->count, 7000);
}

TEST(WritePlgDeathTest, NullObjectOrStream) {
  object_ptr op = make_object("o", {}, {});
  // EXPECT_EXIT runs the statement in a child process and matches the pattern against its standard
  // error, so the test itself carries on after the exit with status 3.
  EXPECT_EXIT(
      write_plg_stream(nullptr, stdout, 1.0F), testing::ExitedWithCode(3),
      "Assertion failed: op != NULL, file rw_plg, line [0-9]+\nAbnormal program termination");
  EXPECT_EXIT(write_plg_stream(op.get(), nullptr, 1.0F), testing::ExitedWithCode(3),
              "Assertion failed: fp != NULL, file rw_plg, line [0-9]+");
  // Checked before anything is opened: no file and no temporary appear.
  const temp_dir folder;
  const std::string target = folder.file("out.plg");
  EXPECT_EXIT(write_plg(nullptr, target.c_str(), 1.0F, 1), testing::ExitedWithCode(3),
              "Assertion failed: op != NULL, file rw_plg");
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// ---------------------------------------------------------------- files

// A fresh folder for the files of one test and the message channel captured
// in a file outside it.
class WritePlgFile : public testing::Test {
 protected:
  void SetUp() override {
    // The folder is one level below root_ and the message file lies beside it, so entries() lists
    // what the writer left and not the captured messages.
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    ASSERT_EQ(msg_open(messages_.c_str()), 1);
    object_ = make_object("cube", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0x11, {0, 1, 2}}});
    // Taken from the stream writer, so the file tests check that these bytes reach the disk;
    // whether the bytes are right is settled by the stream tests.
    text_ = plg_text(object_.get());
  }
  // The folder is made writable again for its removal.
  void TearDown() override {
    msg_open(nullptr);
    chmod(dir_.c_str(), 0755);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string messages() const { return read_file(messages_); }
  // Flag 1 replaces the contents of the target and flag 0 appends to it. The result is 1 on
  // success and 0 on failure.
  int write(const std::string& target, int16_t flag = 1) {
    return write_plg(object_.get(), target.c_str(), 1.0F, flag);
  }
  // The names in the folder, hidden ones included: no temporary may remain.
  std::set<std::string> entries() const {
    // A set, because directory iteration has no fixed order; the iterator leaves out "." and ".."
    // by itself.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  static struct stat status(const std::string& p) {
    // lstat describes a symbolic link itself instead of the file behind it, which the link test
    // needs to see that links are still links.
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st;
  }
  // Runs WORK in a child process and returns its exit status.
  static int in_child(const std::function<int()>& work) {
    // Output still buffered at the fork would exist in both processes and could be written twice,
    // so it is flushed first.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int status = work();
      // _exit flushes no stdio buffers, so the message channel is closed beforehand for the parent
      // to read what the child reported. _exit itself skips exit handlers and the fixture's
      // destructors, which would otherwise clean up the parent's folder from the child.
      msg_close();
      _exit(status);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which differs from both results of write_plg.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Has to be declared before dir_ and messages_, whose initialisers call it; members are
  // initialised in order of declaration.
  const temp_dir root_;
  const std::string dir_ = root_.file("d");
  const std::string messages_ = root_.file("messages");
  object_ptr object_;
  std::string text_;  // what the writer writes for object_
};

TEST_F(WritePlgFile, NewFileGetsModeOfUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    const mode_t saved = umask(mask);
    // The name holds the mask in decimal, so 022 gives new18.plg and 027 gives new23.plg. The
    // modes expected are 0644, 0640 and, for mask 0, 0666.
    const std::string target = path("new" + std::to_string(mask) + ".plg");
    EXPECT_EQ(write(target), 1);
    // The umask belongs to the whole process, so it is put back before anything else creates a
    // file.
    umask(saved);
    EXPECT_EQ(read_file(target), text_);
    EXPECT_EQ(status(target).st_mode & 07777, 0666 & ~mask);
  }
  EXPECT_EQ(entries(), (std::set<std::string>{"new0.plg", "new18.plg", "new23.plg"}));
  EXPECT_EQ(messages(), "");
}

TEST_F(WritePlgFile, ReplacesExistingFileKeepingItsMode) {
  const std::string target = path("out.plg");
  write_file(target, std::string(10000, 'x'));  // longer than the new text
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  std::ifstream reader(target, std::ios::binary);  // opened before: keeps the old file
  EXPECT_EQ(write(target), 1);
  EXPECT_EQ(read_file(target), text_);
  std::ostringstream seen;
  // Reading the old 10000 bytes after the write shows that the path now leads to another file;
  // truncating in place would have changed what this stream sees.
  seen << reader.rdbuf();
  EXPECT_EQ(seen.str(), std::string(10000, 'x'));
  EXPECT_EQ(status(target).st_mode & 07777, 0640U);
  EXPECT_EQ(entries(), std::set<std::string>{"out.plg"});
}

TEST_F(WritePlgFile, SymbolicLinksAreFollowed) {
  const std::string real = path("real.plg");
  write_file(real, "old\n");
  ASSERT_EQ(symlink("real.plg", path("link1").c_str()), 0);
  ASSERT_EQ(symlink(path("link1").c_str(), path("link2").c_str()), 0);  // absolute, to a link
  // The target of link3 does not exist yet: the writer must create dangling.plg and leave the
  // link, not put a regular file in its place.
  ASSERT_EQ(symlink("dangling.plg", path("link3").c_str()), 0);
  EXPECT_EQ(write(path("link2")), 1);
  EXPECT_EQ(write(path("link3")), 1);
  EXPECT_EQ(read_file(real), text_);
  EXPECT_EQ(read_file(path("dangling.plg")), text_);
  for (const char* link : {"link1", "link2", "link3"}) {
    EXPECT_TRUE(S_ISLNK(status(path(link)).st_mode)) << link;
  }
  EXPECT_EQ(entries(),
            (std::set<std::string>{"real.plg", "dangling.plg", "link1", "link2", "link3"}));
}

// Every name of a hard-linked file sees the new bytes, which are written whole
// to a temporary first: a write that fails (here at the file size limit)
// leaves every name the old bytes.
TEST_F(WritePlgFile, HardLinkedFileGetsTheNewBytesOnlyWhenComplete) {
  const std::string first = path("a.plg");
  const std::string old_text(10000, 'x');  // longer than the new text
  write_file(first, old_text);
  ASSERT_EQ(chmod(first.c_str(), 0640), 0);
  ASSERT_EQ(link(first.c_str(), path("b.plg").c_str()), 0);
  const ino_t inode = status(first).st_ino;
  // Each point line, "1234567 -1234567 7654321" and its newline, takes 25 bytes, so the text is
  // about 125000 bytes, far beyond the limit of 20000 set below.
  object_ptr big = make_object("big", std::vector<coords>(5000, {1234567, -1234567, 7654321}), {});
  EXPECT_EQ(in_child([&] {
              // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG, error 27; by
              // default the signal would end the child before anything could be reported.
              std::signal(SIGXFSZ, SIG_IGN);
              const rlimit limit{20000, 20000};
              setrlimit(RLIMIT_FSIZE, &limit);
              return write_plg(big.get(), first.c_str(), 1.0F, 1);
            }),
            0);
  EXPECT_EQ(messages(), "Error 27 writing file " + first + "\n");
  EXPECT_EQ(read_file(first), old_text);
  EXPECT_EQ(read_file(path("b.plg")), old_text);
  EXPECT_EQ(entries(), (std::set<std::string>{"a.plg", "b.plg"}));

  EXPECT_EQ(write(first), 1);
  EXPECT_EQ(read_file(first), text_);
  EXPECT_EQ(read_file(path("b.plg")), text_);
  // The inode must stay the same: renaming a temporary over a.plg would give that name a new file
  // and leave b.plg with the old bytes.
  EXPECT_EQ(status(first).st_ino, inode);
  EXPECT_EQ(status(first).st_nlink, 2U);
  EXPECT_EQ(status(first).st_mode & 07777, 0640U);
  EXPECT_EQ(entries(), (std::set<std::string>{"a.plg", "b.plg"}));
}

TEST_F(WritePlgFile, OwnerAndGroupAreKept) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving a file another owner needs root";
  }
  const std::string target = path("theirs.plg");
  write_file(target, "old\n");
  ASSERT_EQ(chown(target.c_str(), 12345, 23456), 0);
  // A mode without group bits, unlike what a common umask such as 022 would give a new file, so a
  // match shows that it was carried over.
  ASSERT_EQ(chmod(target.c_str(), 0604), 0);
  EXPECT_EQ(write(target), 1);
  EXPECT_EQ(read_file(target), text_);
  const struct stat st = status(target);
  EXPECT_EQ(st.st_uid, 12345U);
  EXPECT_EQ(st.st_gid, 23456U);
  EXPECT_EQ(st.st_mode & 07777, 0604U);
  EXPECT_EQ(entries(), std::set<std::string>{"theirs.plg"});
}

TEST_F(WritePlgFile, PermissionsRefuseOrForceWritingInPlace) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "root is never refused";
  }
  const std::string locked = path("locked.plg");
  write_file(locked, "old\n");
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  // The folder is writable here, so a rename over the file would be possible; the writer must
  // still refuse because the file itself is read-only.
  EXPECT_EQ(write(locked), 0);
  EXPECT_EQ(read_file(locked), "old\n");

  // A folder that takes no new file: an existing writable file is written in
  // place, a new one is refused.
  const std::string open_file = path("open.plg");
  write_file(open_file, "old\n");
  // Mode 0555 keeps a temporary from being created beside the target. TearDown restores the mode,
  // as the folder could not be emptied otherwise.
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  EXPECT_EQ(write(open_file), 1);
  EXPECT_EQ(read_file(open_file), text_);
  EXPECT_EQ(write(path("new.plg")), 0);
  EXPECT_EQ(messages(), "Error 13 opening file " + locked + "\nError 13 opening file " +
                            path("new.plg") + "\n");
  EXPECT_EQ(entries(), (std::set<std::string>{"locked.plg", "open.plg"}));
}

TEST_F(WritePlgFile, OpenErrorsAreThoseOfFopen) {
  const std::string missing = path("no/such/folder.plg");
  EXPECT_EQ(write(missing), 0);
  EXPECT_EQ(write(dir_), 0);
  EXPECT_EQ(write(dir_ + "/"), 0);
  EXPECT_EQ(write(dir_, 0), 0);
  // Error 2 is ENOENT and 21 is EISDIR. The path is reported as it was passed, with its trailing
  // slash, and appending gives the same error as replacing.
  EXPECT_EQ(messages(), "Error 2 opening file " + missing + "\nError 21 opening file " + dir_ +
                            "\nError 21 opening file " + dir_ + "/\nError 21 opening file " + dir_ +
                            "\n");
  EXPECT_TRUE(entries().empty());
}

TEST_F(WritePlgFile, DeviceFilesAreOpenedDirectly) {
  // Listed before the writes, since names already in /dev must not count as leftovers. Other
  // programs may add devices meanwhile, so the check below objects just to new names that start
  // with ".full".
  const std::set<std::string> before = [] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }();
  // /dev/full can be opened but refuses data with ENOSPC, error 28, so the failure has to be
  // reported as one of writing and not of opening.
  EXPECT_EQ(write("/dev/full"), 0);
  EXPECT_EQ(write("/dev/full", 0), 0);
  EXPECT_EQ(write("/dev/null"), 1);
  EXPECT_EQ(messages(), "Error 28 writing file /dev/full\nError 28 writing file /dev/full\n");
  for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(before.count(name) == 1 || name.rfind(".full", 0) != 0) << name;
  }
  // Replacing the path by a temporary, which root could do, would have turned the device into a
  // regular file.
  EXPECT_TRUE(S_ISCHR(status("/dev/null").st_mode));
}

TEST_F(WritePlgFile, FlagZeroAppends) {
  const std::string target = path("log.plg");
  write_file(target, "before\n");
  EXPECT_EQ(write(target, 0), 1);
  EXPECT_EQ(write(target, 0), 1);
  EXPECT_EQ(read_file(target), "before\n" + text_ + text_);
  EXPECT_EQ(write(path("fresh.plg"), 0), 1);
  EXPECT_EQ(read_file(path("fresh.plg")), text_);
  EXPECT_EQ(entries(), (std::set<std::string>{"log.plg", "fresh.plg"}));
}

// A write that fails (the file would grow beyond the size limit, EFBIG) is
// reported, removes its temporary and leaves the old file byte for byte.
TEST_F(WritePlgFile, FailedWriteKeepsOldFile) {
  object_ptr big = make_object("big", std::vector<coords>(5000, {1234567, -1234567, 7654321}), {});
  const std::string old_text = "old contents\n";
  const std::string kept = path("kept.plg");
  const std::string appended = path("appended.plg");
  write_file(kept, old_text);
  write_file(appended, old_text);
  // The limit of 4096 bytes is set in the child, so the parent can go on writing files of normal
  // size. The text of about 125000 bytes passes it in both modes.
  auto write_limited = [&big](const std::string& target, int16_t flag) {
    return in_child([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
      return write_plg(big.get(), target.c_str(), 1.0F, flag);
    });
  };
  EXPECT_EQ(write_limited(kept, 1), 0);
  EXPECT_EQ(read_file(kept), old_text);
  EXPECT_EQ(write_limited(path("new.plg"), 1), 0);
  EXPECT_EQ(write_limited(appended, 0), 0);
  EXPECT_EQ(messages(), "Error 27 writing file " + kept + "\nError 27 writing file " +
                            path("new.plg") + "\nError 27 writing file " + appended + "\n");
  // new.plg is absent: a failed write to a new name must leave neither the file nor a temporary.
  EXPECT_EQ(entries(), (std::set<std::string>{"kept.plg", "appended.plg"}));
}

// An output of many megabytes, whose writeback is started while it is being
// written, is written whole; a write that fails behind such a start is still
// reported with its own error and leaves the old file.
TEST_F(WritePlgFile, LargeOutputIsWrittenWholeOrNotAtAll) {
  // 420000 points of 25 bytes make 10500000 bytes, just above the 10 MiB (10485760 bytes) asserted
  // below. The later limit of 9 MiB therefore strikes when most of the text has been written.
  object_ptr big =
      make_object("big", std::vector<coords>(420000, {1234567, -1234567, 7654321}), {});
  const std::string expected = plg_text(big.get());
  ASSERT_GT(expected.size(), std::size_t{10} << 20);
  const std::string target = path("big.plg");
  EXPECT_EQ(write_plg(big.get(), target.c_str(), 1.0F, 1), 1);
  EXPECT_TRUE(read_file(target) == expected);
  const std::string old_text = "old contents\n";
  write_file(target, old_text);
  const int status = in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{std::size_t{9} << 20, std::size_t{9} << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    return write_plg(big.get(), target.c_str(), 1.0F, 1);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(target), old_text);
  EXPECT_EQ(messages(), "Error 27 writing file " + target + "\n");
  EXPECT_EQ(entries(), (std::set<std::string>{"big.plg"}));
}

// /dev/stdout names an open stream, not a path to replace: a file behind it
// is written in place, so the process's standard output stays on that file.
TEST_F(WritePlgFile, StdoutOnAFileIsWrittenInPlace) {
  const std::string target = path("stdout.plg");
  write_file(target, "old\n");
  const ino_t inode = status(target).st_ino;
  EXPECT_EQ(in_child([&] {
              const int fd = open(target.c_str(), O_WRONLY);
              if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
                // Status 2 marks a failed setup, apart from the 0 and 1 that write returns.
                return 2;
              }
              return write("/dev/stdout");
            }),
            1);
  EXPECT_EQ(read_file(target), text_);
  EXPECT_EQ(status(target).st_ino, inode);
  EXPECT_EQ(entries(), std::set<std::string>{"stdout.plg"});
}

TEST_F(WritePlgFile, UncommittedOutputLeavesTargetAlone) {
  const std::string target = path("out.plg");
  write_file(target, "old\n");
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing);
    const std::string name = existing ? target : path("none.plg");
    // Starts at -1 so that the 0 expected below must have been stored by open.
    int error = -1;
    out_file file = out_file::open(name.c_str(), true, error);
    ASSERT_NE(file.stream(), nullptr);
    EXPECT_EQ(error, 0);
    std::fputs("partial", file.stream());
    // In the second round none.plg does not exist, but out.plg from the first round is still
    // there, so the count is 2 again.
    EXPECT_EQ(entries().size(), 2U);  // the target (or nothing) and one temporary
    // Both objects end with this block without a commit. The temporary has passed to the new owner
    // and must be gone afterwards, with the moved-from object causing no harm.
    out_file moved = std::move(file);
  }
  EXPECT_EQ(read_file(target), "old\n");
  EXPECT_EQ(entries(), std::set<std::string>{"out.plg"});
}

}  // namespace

// A large object formatted in parts side by side gives the bytes of writing it
// record by record on one thread, whatever the number of parts, at sizes on
// and around the edges of the parts' runs; and it is numbered the same.
TEST(WritePlgInParts, MatchesWritingOnOneThread) {
  std::minstd_rand random(7);
  // -0.0F and 0.5F both truncate to 0, which gives different points on the same integers for the
  // check to count; the large values need long digit strings, so record lengths vary strongly.
  const float specials[] = {-0.0F, 0.5F, -2.9F, 1e30F, -3e38F, 16777217.0F, 2147483648.0F};
  // 40000 and 40960 are even and get a name, 40961 and 70001 are odd and are written as "noname".
  for (const int n : {40000, 8192 * 5, 8192 * 5 + 1, 70001}) {
    SCOPED_TRACE(std::to_string(n) + " points");
    std::vector<coords> points;
    std::vector<poly_spec> polys;
    for (int i = 0; i < n; ++i) {
      const auto pick = [&] {
        return random() % 8 == 0 ? specials[random() % std::size(specials)]
                                 : static_cast<float>(random() % 200001) / 10.0F - 10000.0F;
      };
      points.push_back({pick(), pick(), pick()});
    }
    for (int j = 0; j < n / 2; ++j) {
      poly_spec spec{static_cast<uint32_t>(random() % 0x10000), {}};
      for (auto k = random() % 6; k > 0; --k) {
        spec.corners.push_back(static_cast<int>(random() % static_cast<unsigned>(n)));
      }
      polys.push_back(spec);
    }
    object_ptr op = make_object(n % 2 == 0 ? "even" : nullptr, points, polys);
    // The check, fed in list order beside the formatting, counts as when fed
    // on the one thread.
    truncation_check one_check(points.size(), 1.0F);
    const std::string expected = plg_text(op.get(), 1.0F, 1, &one_check);
    // Without clashes the comparison below would hold for a check that counted nothing.
    ASSERT_GT(one_check.clashes(), 0);
    for (const std::size_t parts : {2U, 3U, 16U}) {
      SCOPED_TRACE(std::to_string(parts) + " parts");
      for (lnode_t* node = op->points->head; node != nullptr; node = node->next) {
        // Clears the numbers left by the previous run, so the loop after the write sees the
        // numbering of this run.
        ll_entry<point_t>(node)->index = 0;
      }
      // The check accumulates what it is fed, so a new one is needed for each number of parts.
      truncation_check check(points.size(), 1.0F);
      EXPECT_EQ(plg_text(op.get(), 1.0F, parts, &check), expected);
      EXPECT_EQ(check.clashes(), one_check.clashes());
      int32_t number = 0;
      for (lnode_t* node = op->points->head; node != nullptr; node = node->next) {
        ASSERT_EQ(ll_entry<point_t>(node)->index, ++number);
      }
    }
  }
}
