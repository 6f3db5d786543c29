#include "meshmend/cmdline.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "meshmend/msg.h"
#include "scan/scan.h"

namespace {

// The float nearest 1.0e-7. The help text says the default is 0.0 and is kept
// as it stands; the distance really used without -d is this one.
constexpr std::uint32_t kDefaultDistanceBits = 0x33D6BF95;

// Only A to Z change; every other byte (also above 0x7F) stays as it is.
void lower_case_in_place(char* path) {
  for (char* p = path; *p != '\0'; ++p) {
    if (*p >= 'A' && *p <= 'Z') {
      *p = static_cast<char>(*p - 'A' + 'a');
    }
  }
}

// The base name of PATH without its extension (the text from its last dot on),
// cut to 8 characters. A slash, a backslash, or a colon as the second character
// (a drive, as in "c:name") ends the directory part; any other colon belongs to
// the name.
std::string program_name(const char* path) {
  const std::size_t length = std::strlen(path);
  std::size_t start = (length >= 2 && path[1] == ':') ? 2 : 0;
  for (std::size_t i = start; i < length; ++i) {
    if (path[i] == '/' || path[i] == '\\') {
      start = i + 1;
    }
  }
  std::string name(path + start, length - start);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    name.erase(dot);
  }
  if (name.size() > 8) {
    name.resize(8);
  }
  return name;
}

// The help text, as four messages. The caller ends the run: status 0 when the
// help was asked for, 1 after a command-line error.
void usage(const char* path, const std::string& name) {
  msg_print("%s\n", path);
  msg_print(
      "   Weld neighboring points into single point\n"
      "   Points within a cube of given size are combined into \n"
      "\ta single point. This removes holes that often occur \n"
      "\twhen digitizing or combining objects\n"
      "\talso removes duplicat consecutive vertices, degenerate polys\n"
      "\t(less than three vertices) and unused points\n");
  msg_print("Usage: %s [-d distance] [infile] [outfile]\n", name.c_str());
  msg_print(
      "   -d distance\n"
      "      consolidate points within specified distance\n"
      "      Default = 0.0 (Exact match in x, y and z)\n");
  msg_print(
      "   -s scale\n"
      "      multiply the coordinates written by scale\n"
      "      Default = 1.0\n");
}

// Reads TEXT as a scale: the whole text one decimal number, finite and above
// zero as a 32-bit float (the writers multiply by it). False otherwise.
bool read_scale(const char* text, float& scale) {
  float value = 0.0F;
  const char* end = nullptr;
  if (scan_float(text, value, end) != scan_status::ok || *end != '\0' || !(value > 0.0F)) {
    return false;
  }
  scale = value;
  return true;
}

// Takes the value of -d or -s at ARGV[I + 1], moving I past it. Returns -1 to
// go on, or the exit status after the messages.
int take_value(int argc, char** argv, int& i, const char* path, const std::string& name,
               run_args& args) {
  const bool scale = argv[i][1] == 's';
  // The option takes the next argument as its value, whatever it begins with.
  if (i + 1 >= argc) {
    msg_print(scale ? "%s: ERROR no scale given\n" : "%s: ERROR no distance given\n", path);
    usage(path, name);
    return 1;
  }
  ++i;
  if (scale ? !read_scale(argv[i], args.scale) : !read_distance(argv[i], args.distance)) {
    msg_print(scale ? "%s: ERROR Bad -s scale : %s\n" : "%s: ERROR Bad -w distance : %s\n", path,
              argv[i]);
    usage(path, name);
    return 1;
  }
  return -1;
}

// Takes the -d, -s or -H option (or an unknown one) at ARGV[I], moving I past
// its value. Returns -1 to go on, or the exit status after the messages.
int take_option(int argc, char** argv, int& i, const char* path, const std::string& name,
                run_args& args) {
  const char* arg = argv[i];
  // Only the second character decides: -Help acts as -H, -dx as -d.
  if (arg[1] == 'H') {
    usage(path, name);
    return 0;
  }
  // A command-line error prints its message and the help text and ends the
  // run with status 1, so that scripts see the mistake.
  if (arg[1] != 'd' && arg[1] != 's') {
    msg_print("Unkown Option %s\n", arg);
    usage(path, name);
    return 1;
  }
  return take_value(argc, argv, i, path, name, args);
}

// Parses the arguments after the program PATH (NAME, its short form) into
// ARGS. Returns -1 when the pipeline should run, or the exit status after the
// messages.
int parse_arguments(int argc, char** argv, const char* path, const std::string& name,
                    run_args& args) {
  args.input.clear();
  args.output.clear();
  args.distance = std::bit_cast<float>(kDefaultDistanceBits);
  args.scale = 1.0F;
  args.program = name;
  if (argc < 2 || std::strcmp(argv[1], "-") == 0) {
    usage(path, name);
    return 0;
  }
  bool input_given = false;
  int names = 0;  // plain arguments seen
  // Options are taken strictly in order; the first bad one ends the run.
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '-') {
      const int status = take_option(argc, argv, i, path, name, args);
      if (status >= 0) {
        return status;
      }
      continue;
    }
    ++names;
    // The first plain argument, even an empty one, is the input; the last
    // later one is the output.
    (input_given ? args.output : args.input) = arg;
    input_given = true;
  }
  // A shell glob that expands to several files must not replace the last one.
  if (names > 2) {
    msg_print("%s: too many file names\n", name.c_str());
    return 1;
  }
  if (!input_given) {
    usage(path, name);
    return 0;
  }
  if (args.output.empty()) {
    msg_print("%s: missing output file\n", name.c_str());
    return 1;
  }
  return -1;
}

}  // namespace

bool read_distance(const char* text, float& distance) {
  float value = 0.0F;
  const char* end = nullptr;
  if (scan_float(text, value, end) == scan_status::no_number) {
    return false;
  }
  distance = value;
  return true;
}

int command_line(int argc, char** argv, run_args& args) {
  // With no arguments at all, not even a program path, the path is empty.
  char empty_path[] = "";
  char* path = (argc > 0 && argv[0] != nullptr) ? argv[0] : empty_path;
  lower_case_in_place(path);
  const std::string name = program_name(path);
  msg_open(nullptr);
  return parse_arguments(argc, argv, path, name, args);
}
