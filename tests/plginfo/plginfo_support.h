#pragma once
// Helpers for plginfo's tests: running the built plginfo, random meshes and a
// small PLG parser for meshmend's output.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "meshmend/flat_mesh.h"
#include "meshmend/newfree.h"

struct tool_run {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs plginfo with ARGS (each passed as one word) through the shell; INPUT,
// when not empty, is its standard input file. FILE_BLOCKS, when positive, limits
// the size of the files it writes (in 512-byte blocks; a write past it fails).
// OUTPUT, when not empty, takes its standard output (as /dev/full) instead of OUT.
tool_run run_plginfo(const std::vector<std::string>& args, const std::string& input = "",
                     int file_blocks = 0, const std::string& output = "");

// PLG text of MESH, coordinates printed exactly.
std::string plg_text(const flat_mesh& mesh);

// Parses a PLG file as meshmend writes it (no error handling: test input only).
flat_mesh parse_plg(const std::string& text);

// Makes a new object with the mesh's points in order and its polygons, as the
// reader would have made it.
object_ptr make_object(const flat_mesh& mesh);

// A random mesh of N points on a coarse lattice with jitter (so exact twins,
// near twins and unused points all occur) and M polygons of 1 to 5 corners,
// some with repeated consecutive corners.
flat_mesh random_mesh(std::mt19937& rng, int32_t n, int32_t m);
