// plginfo reads -d as meshmend does: the same float for every text meshmend
// takes, a refusal for every text it refuses. Both command lines are parsed
// in this process and compared over a table of texts.
#include "options.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "meshmend/cmdline.h"

namespace {

struct reading {
  bool taken = false;
  uint32_t bits = 0;  // the float's bits, when taken
};

// ARGS as an argument vector of writable words.
struct words {
  explicit words(const std::vector<std::string>& args) : text(args) {
    for (std::string& w : text) {
      argv.push_back(w.data());
    }
  }
  std::vector<std::string> text;
  std::vector<char*> argv;
  int argc() const { return static_cast<int>(argv.size()); }
};

reading meshmend_reads(const std::string& distance) {
  words w({"meshmend", "-d", distance, "in.plg", "out.plg"});
  run_args args{};
  testing::internal::CaptureStdout();  // the help text after a refusal
  const int status = command_line(w.argc(), w.argv.data(), args);
  testing::internal::GetCapturedStdout();
  return status == -1 ? reading{true, std::bit_cast<uint32_t>(args.distance)} : reading{};
}

reading plginfo_reads(const std::string& distance) {
  words w({"plginfo", "-d", distance, "in.plg"});
  info_options options;
  std::string text;
  if (parse_options(w.argc(), w.argv.data(), options, text) != parse_outcome::run) {
    EXPECT_EQ(text.rfind("plginfo: bad distance for -d: '" + distance + "'\n", 0), 0U) << text;
    return {};
  }
  return {true, std::bit_cast<uint32_t>(options.distance.value_or(-1.0F))};
}

TEST(PlginfoDistance, ReadAsMeshmendReadsIt) {
  const char* const texts[] = {
      // Plain numbers, rounded to the float meshmend welds with.
      "1", "0.005", "-1", "-0", "+.5", "5.", "0.1", "0.30000001", "1e-3", "2E+2", "3.4028235e38",
      "16777217", "0.000000000000000000000000000000000000000000001",
      "123456789012345678901234567890",
      // What meshmend takes and scripts rely on: blanks before, anything after.
      " 2", "\t3", "\n4", "1,5", "-1,5", "0.5junk", "1e", "1e+", "1e-", "+.5e", "1.5.5", "0x10",
      "0x", "1 2", "7%",
      // Out of range: infinity and zero, as meshmend takes them.
      "1e39", "-1e39", "3.4028236e38", "1e-50", "-1e-46",
      "99999999999999999999999999999999999999999",
      // No number at all: refused by both.
      "", " ", "junk", "-", "+", ".", ".e1", "e5", "--5", "+-1", "-junk", "inf", "-inf", "infinity",
      "nan", "NAN", "\xff", "-d"};
  int taken = 0;
  for (const char* text : texts) {
    SCOPED_TRACE(std::string("-d '") + text + "'");
    const reading mm = meshmend_reads(text);
    const reading info = plginfo_reads(text);
    EXPECT_EQ(info.taken, mm.taken);
    EXPECT_EQ(info.bits, mm.bits);
    taken += mm.taken ? 1 : 0;
  }
  // The table holds both kinds.
  EXPECT_GT(taken, 20);
  EXPECT_LT(taken, static_cast<int>(std::size(texts)) - 10);
}

}  // namespace
