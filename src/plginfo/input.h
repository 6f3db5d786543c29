#pragma once
// plginfo's input: one mesh file read with meshmend's own readers, its format
// chosen by the name's extension as meshmend chooses it (standard input is
// PLG), as a flat mesh of the precision meshmend welds it in.
#include <string>
#include <variant>

#include "meshmend/flat_mesh.h"
#include "meshmend/formats.h"

struct info_input {
  mesh_format format = mesh_format::plg;
  // Floats for PLG, STL and float PLY; doubles for OBJ, OFF and double PLY.
  // Points are numbered from 0 in file order, in every format.
  std::variant<flat_mesh, flat_mesh64> mesh;
};

// Reads INPUT ("-" for standard input) into OUT. False, after one line on the
// error stream, when it cannot be opened or is a folder: "plginfo: cannot
// read NAME: " and the system's words, or "it is a folder". False too when a
// reader refuses it, after the reader's messages and "Error Reading input file
// NAME" as meshmend prints them, on the error stream.
bool read_input(const std::string& input, info_input& out);

// The flat mesh of MESH's tables in the precision they were read in (f32
// values are floats already), every polygon code 0. MESH is left empty.
std::variant<flat_mesh, flat_mesh64> flat_mesh_of(mesh_data&& mesh);
