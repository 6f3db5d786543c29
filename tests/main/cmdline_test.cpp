/*
 * Checks how the command line is parsed, both through the built program and by calling
 * command_line directly. The binary tests compare printed text and exit status: 0 after help, 1
 * after a bad command line, and 2 when parsing succeeds but the input cannot be read. The
 * in-process tests go through parse, which gives command_line a writable copy of the arguments and
 * captures stdout, so that the parsed values can be compared as well. There, status -1 means that
 * the arguments are complete and the run may go on. Tables of cases drive the larger tests, with
 * helper functions building the expected messages.
 */
#include "meshmend/cmdline.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_binary.h"

namespace {

using args_t = std::vector<std::string>;

// The help text for program path PATH and program name NAME.
std::string help(const std::string& path, const std::string& name) {
  // The path heads the text in full, while the usage line has the shortened name, so the two
  // differ for a program started as /usr/bin/mm. The result is compared byte for byte, spacing and
  // spelling included, and must change together with the program's own text.
  return path +
         "\n"
         "   Weld neighboring points into single point\n"
         "   Points within a cube of given size are combined into \n"
         "\ta single point. This removes holes that often occur \n"
         "\twhen digitizing or combining objects\n"
         "\talso removes duplicat consecutive vertices, degenerate polys\n"
         "\t(less than three vertices) and unused points\n"
         "Usage: " +
         name +
         " [-d distance] [infile] [outfile]\n"
         "   -d distance\n"
         "      consolidate points within specified distance\n"
         "      Default = 0.0 (Exact match in x, y and z)\n"
         "   -s scale\n"
         "      multiply the coordinates written by scale\n"
         "      Default = 1.0\n";
}

// The strings and tables below copy this one while they are initialized. Objects at namespace
// scope in one source file are initialized in order of definition, so it has to stay above them.
const std::string kHelp = help("meshmend", "meshmend");

std::string unknown(const std::string& option) { return "Unkown Option " + option + "\n" + kHelp; }
// This helper has the path meshmend built in. Cases with another program path spell out the whole
// message, because distance errors start with the full path and not the short name.
std::string bad_distance(const std::string& value) {
  return "meshmend: ERROR Bad -w distance : " + value + "\n" + kHelp;
}
const std::string kNoDistance = "meshmend: ERROR no distance given\n" + kHelp;
std::string bad_scale(const std::string& value) {
  return "meshmend: ERROR Bad -s scale : " + value + "\n" + kHelp;
}
const std::string kNoScale = "meshmend: ERROR no scale given\n" + kHelp;
// Unlike the option errors, this message and the next start with the short name and have no help
// text after them.
std::string missing_output(const std::string& name) { return name + ": missing output file\n"; }
std::string too_many(const std::string& name) { return name + ": too many file names\n"; }

// One command line that ends during parsing. The output is the complete stdout, for errors too, as
// stderr is expected to stay empty.
struct cli_case {
  const char* name;
  args_t argv;  // argv[0] included
  std::string out;
  int status;
};

// Command lines that end in the command line itself, with their whole output.
const cli_case kEndingCases[] = {
    {"no arguments", {"meshmend"}, kHelp, 0},
    {"lone dash first", {"meshmend", "-"}, kHelp, 0},
    {"lone dash first with names", {"meshmend", "-", "a", "b"}, kHelp, 0},
    {"-H", {"meshmend", "-H"}, kHelp, 0},
    {"-Help acts as -H", {"meshmend", "-Help", "in", "out"}, kHelp, 0},
    {"-H between complete names", {"meshmend", "in", "-H", "out"}, kHelp, 0},
    {"-H before a bad option", {"meshmend", "-H", "-x"}, kHelp, 0},
    {"-h is not -H", {"meshmend", "-h", "in", "out"}, unknown("-h"), 1},
    {"-D is not -d", {"meshmend", "-D", "1", "in", "out"}, unknown("-D"), 1},
    {"unknown option", {"meshmend", "-q", "a", "b"}, unknown("-q"), 1},
    {"bad option before -H", {"meshmend", "-x", "-H"}, unknown("-x"), 1},
    {"lone dash later", {"meshmend", "a", "-"}, unknown("-"), 1},
    {"bad option after the names", {"meshmend", "a", "b", "-x"}, unknown("-x"), 1},
    {"bad option before a single name", {"meshmend", "-x", "in"}, unknown("-x"), 1},
    {"bad option after a single name", {"meshmend", "in", "-x"}, unknown("-x"), 1},
    {"-d alone", {"meshmend", "-d"}, kNoDistance, 1},
    {"-d last", {"meshmend", "in", "out", "-d"}, kNoDistance, 1},
    {"-d value no number", {"meshmend", "-d", "x", "a", "b"}, bad_distance("x"), 1},
    {"-d0.5 takes the next argument", {"meshmend", "-d0.5", "in", "out"}, bad_distance("in"), 1},
    {"-d takes an option as its value",
     {"meshmend", "-d", "-H", "in", "out"},
     bad_distance("-H"),
     1},
    {"-d empty value", {"meshmend", "-d", "", "in", "out"}, bad_distance(""), 1},
    {"-d inf", {"meshmend", "-d", "inf", "in", "out"}, bad_distance("inf"), 1},
    {"-d nan", {"meshmend", "-d", "nan", "in", "out"}, bad_distance("nan"), 1},
    {"-d lone point", {"meshmend", "-d", ".", "in", "out"}, bad_distance("."), 1},
    {"bad -d after a good one", {"meshmend", "-d", "1", "-d", "y", "a", "b"}, bad_distance("y"), 1},
    {"-d but no names", {"meshmend", "-d", "1"}, kHelp, 0},
    // A scale must be one finite number above zero, the whole argument.
    {"-s alone", {"meshmend", "in", "out", "-s"}, kNoScale, 1},
    {"-s zero", {"meshmend", "-s", "0", "in", "out"}, bad_scale("0"), 1},
    {"-s negative", {"meshmend", "-s", "-2", "in", "out"}, bad_scale("-2"), 1},
    {"-s underflows to zero", {"meshmend", "-s", "1e-50", "in", "out"}, bad_scale("1e-50"), 1},
    {"-s overflows a float", {"meshmend", "-s", "1e39", "in", "out"}, bad_scale("1e39"), 1},
    {"-s inf", {"meshmend", "-s", "inf", "in", "out"}, bad_scale("inf"), 1},
    {"-s nan", {"meshmend", "-s", "nan", "in", "out"}, bad_scale("nan"), 1},
    {"-s trailing letters", {"meshmend", "-s", "2x", "in", "out"}, bad_scale("2x"), 1},
    {"-s empty", {"meshmend", "-s", "", "in", "out"}, bad_scale(""), 1},
    {"-s takes an option as its value",
     {"meshmend", "-s", "-d", "1", "a", "b"},
     bad_scale("-d"),
     1},
    {"-S is not -s", {"meshmend", "-S", "2", "in", "out"}, unknown("-S"), 1},
    {"single name", {"meshmend", "in"}, missing_output("meshmend"), 1},
    {"single name after -d", {"meshmend", "-d", "1", "in"}, missing_output("meshmend"), 1},
    {"empty output name", {"meshmend", "in", ""}, missing_output("meshmend"), 1},
    {"--help is an unknown option", {"meshmend", "--help"}, unknown("--help"), 1},
    {"three names", {"meshmend", "a", "b", "c"}, too_many("meshmend"), 1},
    {"three names around -d", {"meshmend", "a", "-d", "1", "b", "c"}, too_many("meshmend"), 1},
    {"a glob of many files",
     {"MM.exe", "-d", "0", "a.plg", "b.plg", "c.plg", "d.plg"},
     too_many("mm"),
     1},
    {"empty last of three names", {"meshmend", "a", "b", ""}, too_many("meshmend"), 1},
    {"bad option after three names", {"meshmend", "a", "b", "c", "-x"}, unknown("-x"), 1},
    {"-H after three names", {"meshmend", "a", "b", "c", "-H"}, kHelp, 0},

    // The program path: printed in full and lower-cased, its base name cut to 8.
    {"capitals lower-cased",
     {"/USR/Local/BIN/MeshMend.EXE"},
     help("/usr/local/bin/meshmend.exe", "meshmend"),
     0},
    {"distance errors print the path",
     {"/USR/BIN/MM", "-d", "x", "a", "b"},
     "/usr/bin/mm: ERROR Bad -w distance : x\n" + help("/usr/bin/mm", "mm"),
     1},
    {"no distance prints the path",
     {"/USR/BIN/MM", "-d"},
     "/usr/bin/mm: ERROR no distance given\n" + help("/usr/bin/mm", "mm"),
     1},
    {"only A to Z are lowered",
     {"\xC3\x84Weld@[Z]"},
     help("\xC3\x84weld@[z]", "\xC3\x84weld@["),
     0},
    {"empty program path", {""}, help("", ""), 0},
    {"long name cut to 8", {"weldingprogram", "in"}, missing_output("weldingp"), 1},
    {"name of 8 kept whole", {"abcdefgh.x", "in"}, missing_output("abcdefgh"), 1},
    {"name of 9 cut", {"abcdefghi.x", "in"}, missing_output("abcdefgh"), 1},
    {"long name with extension", {"/bin/VeryLongName.exe", "in"}, missing_output("verylong"), 1},
    {"last dot only", {"name.tar.gz", "in"}, missing_output("name.tar"), 1},
    {"dot in a folder name", {"/opt/v1.2/tool", "in"}, missing_output("tool"), 1},
    {"name that is all extension", {"./.hidden", "in"}, missing_output(""), 1},
    {"trailing slash", {"dir/", "in"}, missing_output(""), 1},
    {"backslashes", {"C:\\TOOLS\\Weld.Exe"}, help("c:\\tools\\weld.exe", "weld"), 0},
    {"last of mixed separators", {"dir\\sub/x\\prog.exe", "in"}, missing_output("prog"), 1},
    {"drive colon", {"C:MESHMEND", "in"}, missing_output("meshmend"), 1},
    {"drive only", {"d:", "in"}, missing_output(""), 1},
    {"colon after the second character", {"ab:cd", "in"}, missing_output("ab:cd"), 1},
    {"drive then a colon in the name", {"a:b:c.x", "in"}, missing_output("b:c"), 1},
    {"colon first", {":mm", "in"}, missing_output(":mm"), 1},
};

// Arguments are handled from left to right and the first one that ends the run decides: -H before
// -x prints help, -x before -H is an error. File names are counted only after that, so a, b, c, -x
// reports the option and not the extra name. Text attached to -d is ignored: with -d0.5 in out,
// the value is the next argument, "in", which is no number and is refused.
TEST(CommandLineBinary, EndsWithMessage) {
  const temp_dir cwd;
  for (const cli_case& c : kEndingCases) {
    SCOPED_TRACE(c.name);
    // The first argument is only the name the program sees for itself, which lets the cases try
    // paths that do not exist, or an empty one.
    const run_result r = run_binary(c.argv, cwd.path().string());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
  }
}

// One command line that parses completely, with the names the report must then show. Some
// distances here look odd but are accepted, such as -5, 1e39 and 7abc.
struct pipeline_case {
  const char* name;
  args_t argv;
  std::string input;
  std::string output;
};

// Complete command lines: the pipeline runs with the names below. The input
// never exists in the empty working folder, so the run ends with the read
// failure and nothing is written.
const pipeline_case kPipelineCases[] = {
    {"two names", {"meshmend", "in", "out"}, "in", "out"},
    {"empty input name counts", {"meshmend", "", "out"}, "", "out"},
    {"-d before the names", {"meshmend", "-d", "0.5", "in", "out"}, "in", "out"},
    {"-d between the names", {"meshmend", "in", "-d", "0.5", "out"}, "in", "out"},
    {"-dfoo acts as -d", {"meshmend", "-dfoo", "0.5", "in", "out"}, "in", "out"},
    {"-d overflow is accepted", {"meshmend", "-d", "1e39", "in", "out"}, "in", "out"},
    {"-d negative", {"meshmend", "-d", "-5", "in", "out"}, "in", "out"},
    {"-d trailing letters", {"meshmend", "-d", "7abc", "in", "out"}, "in", "out"},
    {"name with spaces", {"meshmend", "my in.plg", "my out.plg"}, "my in.plg", "my out.plg"},
};

TEST(CommandLineBinary, GoesOnToPipeline) {
  const temp_dir cwd;
  for (const pipeline_case& c : kPipelineCases) {
    SCOPED_TRACE(c.name);
    const run_result r = run_binary(c.argv, cwd.path().string());
    // Only the start and the end of the report are compared, so messages of the reader may stand
    // between them.
    const std::string head = "Reading from " + c.input + "\nOutput to " + c.output + "\n";
    const std::string tail = "Error Reading input file " + c.input + "\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
    // Without this stop, a report shorter than tail would make the unsigned subtraction below wrap
    // round, and substr would throw.
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    // Status 2 tells the failed read apart from the command line errors, which end with 1.
    EXPECT_EQ(r.status, 2);
    // The output file must not be created when the input cannot be read. The folder is shared by
    // all cases, so a file left by one would fail the later ones too.
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  }
}

TEST(CommandLineBinary, LongFileNamesAreKeptWhole) {
  const temp_dir cwd;
  const std::string in(300, 'i');
  const std::string out(5000, 'o');
  const run_result r = run_binary({"meshmend", in, out}, cwd.path().string());
  // 13 is the length of "Reading from " and 11 that of the line break with "Output to "; the last
  // 1 is the closing line break. With names of 300 and 5000 characters the compared part is 5325
  // characters long, so a name cut short anywhere shows up.
  EXPECT_EQ(r.out.substr(0, 13 + in.size() + 11 + out.size() + 1),
            "Reading from " + in + "\nOutput to " + out + "\n");
  EXPECT_EQ(r.status, 2);
}

// Runs command_line in this process on a copy of ARGV, with stdout captured.
struct parsed {
  // -1 when the run may go on, otherwise the exit status.
  int status;
  run_args args;
  std::string out;
  std::string argv0;  // argv[0] after the call
};

parsed parse(const args_t& argv) {
  // command_line lower-cases the program path in place, so it needs writable strings of its own.
  // The pointers taken below stay good because storage is not resized afterwards.
  std::vector<std::string> storage = argv;
  std::vector<char*> ptrs;
  for (std::string& s : storage) {
    ptrs.push_back(s.data());
  }
  // A real argv ends with a null pointer. It is not part of the count, which is why the call
  // passes storage.size() and not ptrs.size().
  ptrs.push_back(nullptr);
  // The fields start with values that no case expects, so one that command_line forgets to set
  // fails the comparison instead of passing by luck.
  parsed p{0, {"stale input", "stale output", 42.0F, 7.0F, "stale name"}, "", ""};
  // Text still buffered from earlier output would otherwise be written during the capture and
  // counted as output of command_line.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  p.status = command_line(static_cast<int>(storage.size()), ptrs.data(), p.args);
  p.out = testing::internal::GetCapturedStdout();
  // With no arguments ptrs[0] is the null terminator, and a std::string must not be built from
  // null.
  p.argv0 = storage.empty() ? "" : ptrs[0];
  return p;
}

// The float nearest to 1e-7, given by its bits so that the comparison is exact. The test
// DefaultDistanceWidened checks the same default as a decimal number.
constexpr std::uint32_t kDefaultBits = 0x33D6BF95;

// Comparing bits is stricter than comparing floats: 0.0 and -0.0 are equal as floats but differ
// here, so the underflow case must give a positive zero.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

struct parse_case {
  const char* name;
  args_t argv;
  std::string input;
  std::string output;
  std::uint32_t distance_bits;
  // Rows that leave this out check that the scale is 1 when no -s is given.
  float scale = 1.0F;
};

// A distance is read as far as it makes sense as a decimal number and the rest is dropped: 7abc
// gives 7, 1e gives 1, and 0x10 stops at the x and gives 0. A value too large for a float becomes
// infinity and one too small becomes zero. A scale is held to stricter rules, as the ending cases
// above show, so the scales here are plain finite numbers above zero.
const parse_case kParseCases[] = {
    {"default distance", {"mm", "in", "out"}, "in", "out", kDefaultBits},
    {"0.1 as the nearest float", {"mm", "-d", "0.1", "in", "out"}, "in", "out", bits(0.1F)},
    {"negative kept", {"mm", "-d", "-5", "in", "out"}, "in", "out", bits(-5.0F)},
    {"-dfoo takes the next argument", {"mm", "-dfoo", "0.5", "in", "out"}, "in", "out", bits(0.5F)},
    {"overflow is infinity",
     {"mm", "-d", "1e39", "in", "out"},
     "in",
     "out",
     bits(std::numeric_limits<float>::infinity())},
    {"negative overflow",
     {"mm", "-d", "-1e39", "in", "out"},
     "in",
     "out",
     bits(-std::numeric_limits<float>::infinity())},
    {"underflow is zero", {"mm", "-d", "1e-50", "in", "out"}, "in", "out", bits(0.0F)},
    {"trailing letters ignored", {"mm", "-d", "7abc", "in", "out"}, "in", "out", bits(7.0F)},
    {"leading white space", {"mm", "-d", " \t2.5", "in", "out"}, "in", "out", bits(2.5F)},
    {"exponent without digits", {"mm", "-d", "1e", "in", "out"}, "in", "out", bits(1.0F)},
    {"hex reads its zero", {"mm", "-d", "0x10", "in", "out"}, "in", "out", bits(0.0F)},
    {"later -d wins", {"mm", "-d", "1", "in", "-d", "2", "out"}, "in", "out", bits(2.0F)},
    {"empty input", {"mm", "", "out"}, "", "out", kDefaultBits},
    {"a scale", {"mm", "-s", "1000", "in", "out"}, "in", "out", kDefaultBits, 1000.0F},
    {"a scale with a sign and an exponent",
     {"mm", "-s", "+2.5e-1", "in", "out"},
     "in",
     "out",
     kDefaultBits,
     0.25F},
    {"-sx takes the next argument",
     {"mm", "-sx", "3", "-d", "1", "in", "out"},
     "in",
     "out",
     bits(1.0F),
     3.0F},
};

TEST(CommandLine, ParsedValues) {
  for (const parse_case& c : kParseCases) {
    SCOPED_TRACE(c.name);
    const parsed p = parse(c.argv);
    // Parsing that succeeds must print nothing, since the report of the run starts only after it.
    EXPECT_EQ(p.status, -1);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.args.input, c.input);
    EXPECT_EQ(p.args.output, c.output);
    EXPECT_EQ(bits(p.args.distance), c.distance_bits) << p.args.distance;
    // A plain comparison is exact enough here, because 1, 1000, 0.25 and 3 have exact float
    // values.
    EXPECT_EQ(p.args.scale, c.scale);
    EXPECT_EQ(p.args.program, "mm");
  }
}

// Widening a float to double changes nothing, so the digits after 1.00000001 come from rounding
// 1e-7 to a float. A default kept in double precision would give 1e-07 and fail.
TEST(CommandLine, DefaultDistanceWidened) {
  const parsed p = parse({"mm", "in", "out"});
  EXPECT_EQ(static_cast<double>(p.args.distance), 1.0000000116860974e-07);
}

// The two bytes at the start of the name lie outside A to Z and must stay as they are. The name is
// cut to 8 bytes, not characters: those two and "meshme" make 8, so the final "nd" is lost.
TEST(CommandLine, LowerCasesProgramPathInPlace) {
  const parsed p = parse({"/Some/DIR/\xC3\x84MeshMend", "-H"});
  EXPECT_EQ(p.argv0, "/some/dir/\xC3\x84meshmend");
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, help("/some/dir/\xC3\x84meshmend", "\xC3\x84meshme"));
}

// A count of 0 is legal, and argv[0] is then null. It must be treated like an empty program path,
// which prints the help with both names empty and returns 0. The call is made without parse to
// keep the argument array down to its terminator.
TEST(CommandLine, NoProgramPath) {
  char* argv[] = {nullptr};
  run_args args;
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  const int status = command_line(0, argv, args);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), help("", ""));
  EXPECT_EQ(status, 0);
}

// command_line must return these statuses and leave the exit to its caller; an exit inside it
// would end the test program here. The lone dash counts as an unknown option because a name comes
// before it, while as the first argument it asks for help.
TEST(CommandLine, EndingStatusesInProcess) {
  EXPECT_EQ(parse({"mm", "in"}).status, 1);
  EXPECT_EQ(parse({"mm", "-d"}).status, 1);
  EXPECT_EQ(parse({"mm", "a", "-"}).status, 1);
  EXPECT_EQ(parse({"mm", "a", "b", "c"}).status, 1);
  EXPECT_EQ(parse({"mm", "-H"}).status, 0);
}

}  // namespace
