// read_obj against its plain form (reference_obj.h) on generated files: the
// same result, the same mesh and the same message, on good and damaged text.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "meshmend/mesh_data.h"
#include "rw_obj/obj_support.h"
#include "rw_obj/reference_obj.h"

using namespace std::string_literals;

namespace {
// Tokens that make a number, a corner or neither, with the edge cases of each.
const std::vector<std::string> kNumbers = {
    "0",     "-0",   "1",     "+2.5",      "-3.25",   ".5",
    "5.",    "1e3",  "1E-3",  "-1e+2",     "1e-400",  "-1e-400",
    "1e309", "0x10", "inf",   "nan",       "1e",      ".",
    "-",     "+-1",  "1.2.3", "12.345678", "100.125", "4.9e-324",
    "1,2",   "x",    "1#",    "007",       "-.5e1",   "1.7976931348623159e308"};
const std::vector<std::string> kCorners = {
    "1",     "2",       "3", "-1", "-2",  "+1",   "1/1",        "2//3",       "3/1/2",
    "1//-3", "3/-1/+1", "0", "-0", "1/",  "1//",  "1/2/",       "/1",         "1/x",
    "a",     "1.0",     "9", "-9", "+-1", "1/+2", "2147483648", "-2147483649"};
const std::vector<std::string> kBlanks = {" ", " ", " ", "\t", "  ", "\r", "\v", "\f"};
const std::vector<std::string> kEnds = {"\n",     "\n",    "\n",       "\r\n", "\\\n",
                                        "\\\r\n", "\0\n"s, "\0x\\\n"s, ""};
const std::vector<std::string> kOthers = {
    "vt 0 0",      "vn 0 0 1", "vp 1",     "l 1 2",   "p 1", "g a b", "s off",
    "usemtl m",    "mtllib x", "curv 0 1", "# note",  "#",   "",      "o",
    "o  name  x ", "o second", "o a\\",    "V 1 2 3", "F 1", "   ",   "\\"};

template <class T>
const T& pick(std::mt19937& rng, const std::vector<T>& from) {
  return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
}

int below(std::mt19937& rng, int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

// A statement made of KEYWORD and COUNT tokens from TOKENS (mostly good ones).
std::string statement(std::mt19937& rng, const char* keyword,
                      const std::vector<std::string>& tokens, int count, int good) {
  std::string text = below(rng, 8) == 0 ? pick(rng, kBlanks) : "";
  text += keyword;
  for (int k = 0; k < count; ++k) {
    text += pick(rng, kBlanks);
    text += tokens[static_cast<std::size_t>(
        below(rng, 20) == 0 ? below(rng, static_cast<int>(tokens.size())) : below(rng, good))];
  }
  if (below(rng, 10) == 0) {
    text += " # trailing";
  }
  return text;
}

std::string random_file(std::mt19937& rng) {
  std::string text;
  const int lines = below(rng, 40);
  for (int k = 0; k < lines; ++k) {
    const int kind = below(rng, 10);
    if (kind < 4) {
      const int count = below(rng, 12) == 0 ? below(rng, 9) : 3;
      text += statement(rng, "v", kNumbers, count, 12);
    } else if (kind < 7) {
      text += statement(rng, "f", kCorners, 1 + below(rng, 5), 11);
    } else {
      text += pick(rng, kOthers);
    }
    text += below(rng, 6) == 0 ? pick(rng, kEnds) : "\n";
  }
  return text;
}

// The reader, whole and in PARTS stretches, gives what the plain form gives.
void expect_agree(const std::string& text, std::initializer_list<std::size_t> parts) {
  mesh_data plain;
  std::string plain_message;
  const bool plain_ok = reference_obj::read(text, "in.obj", plain, plain_message);
  for (const std::size_t n : parts) {
    SCOPED_TRACE("parts " + std::to_string(n));
    mesh_data fast;
    std::string fast_messages;
    const bool fast_ok = obj_test::read_captured(text, fast, fast_messages, n);
    ASSERT_EQ(fast_ok, plain_ok) << testing::PrintToString(text) << fast_messages << plain_message;
    if (fast_ok) {
      EXPECT_EQ(fast_messages, "");
      obj_test::expect_same(fast, plain);
    } else {
      EXPECT_EQ(fast_messages, plain_message) << testing::PrintToString(text);
    }
  }
}

TEST(ObjDifferential, GeneratedFiles) {
  std::mt19937 rng(20261226);
  int good = 0;
  for (int k = 0; k < 4000; ++k) {
    const std::string text = random_file(rng);
    SCOPED_TRACE(testing::PrintToString(text));
    // Every fourth file in stretches too (threads are dear to start).
    if (k % 4 == 0) {
      expect_agree(text, {0, 2 + static_cast<std::size_t>(k / 4 % 6)});
    } else {
      expect_agree(text, {0});
    }
    mesh_data mesh;
    std::string message;
    good += reference_obj::read(text, "in.obj", mesh, message) ? 1 : 0;
    if (HasFailure()) {
      return;
    }
  }
  // Both kinds of file must be common, or the comparison says little.
  EXPECT_GT(good, 400);
  EXPECT_LT(good, 3600);
}

// Every cut of a file that uses each form (as a truncated download would be).
TEST(ObjDifferential, EveryTruncation) {
  const std::string text =
      "# file\r\no cube\nmtllib c.mtl\nv 1.5 -2 3e2\nv 4 5 6 1\nv -7 .8 9 1 0 0\n"
      "vt 0 1\nvn 0 0 1\ng side\ns 1\nf 1/1/1 2/1/1 3/1/1\nf -1 -2 \\\n -3\nl 1 2\n"
      "f 1//1 2//1\nv 1e-5 2 3\0 x\nf 4 3 2 1 # quad\n"s;
  for (std::size_t n = 0; n <= text.size(); ++n) {
    SCOPED_TRACE(n);
    expect_agree(text.substr(0, n), {0, 4});
    if (HasFailure()) {
      return;
    }
  }
}
// A file large enough for the automatic split, with negative indices and
// joined lines everywhere, read whole and in stretches; then with faults in
// two places, of which the first must be named.
TEST(ObjDifferential, LargeFileInStretches) {
  std::mt19937 rng(5);
  std::string text = "o big\n";
  for (int k = 0; k < 120000; ++k) {
    text += "v " + std::to_string(below(rng, 2000) - 1000) + "." +
            std::to_string(below(rng, 1000)) + " " + std::to_string(k) +
            (k % 7 == 0 ? " \\\n" : " ") + "-0.5\n";
    if (k % 3 == 2) {
      text += k % 11 == 0 ? "f -3 \\\r\n-2/1 -1//4\n" : "f " + std::to_string(k - 1) + " -2 -1\n";
    }
    if (k % 5000 == 0) {
      text += "vn 0 0 1\n# comment \\\nstill comment\ng part\n";
    }
  }
  mesh_data whole;
  std::string messages;
  ASSERT_TRUE(obj_test::read_captured(text, whole, messages, 1)) << messages;
  EXPECT_EQ(whole.points(), 120000);
  EXPECT_EQ(whole.polygons(), 40000);
  for (const std::size_t parts :
       {std::size_t{0}, std::size_t{2}, std::size_t{5}, std::size_t{16}}) {
    SCOPED_TRACE(parts);
    mesh_data split;
    ASSERT_TRUE(obj_test::read_captured(text, split, messages, parts)) << messages;
    obj_test::expect_same(split, whole);
  }

  std::string damaged = text;
  damaged.insert(damaged.size() * 3 / 4, "\nf 0\n");
  damaged.insert(damaged.size() / 3, "\nv 1 2\n");
  std::string expected;
  mesh_data ignored;
  EXPECT_FALSE(obj_test::read_captured(damaged, ignored, expected, 1));
  EXPECT_NE(expected.find("bad vertex line"), std::string::npos) << expected;
  for (const std::size_t parts : {std::size_t{0}, std::size_t{3}, std::size_t{8}}) {
    SCOPED_TRACE(parts);
    EXPECT_FALSE(obj_test::read_captured(damaged, ignored, messages, parts));
    EXPECT_EQ(messages, expected);
  }
}
}  // namespace
