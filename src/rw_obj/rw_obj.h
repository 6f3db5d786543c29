#pragma once
// OBJ files, a text format. The reader keeps the points of the "v" lines and
// the polygons of the "f" lines (point numbers only, polygons of 1 or 2
// corners too), the first non-empty "o" name, and gives the mesh precision
// f64, ascii. It drops the rest, naming it in `dropped`: "vertex weights",
// "vertex colours", "texture coordinates", "normals", "parameter-space
// vertices", "lines", "point elements", "groups", "smoothing groups",
// "materials", "other statements". Errors name the physical line where the
// statement starts, "Error: NAME line N: WHAT\n", WHAT being "bad vertex
// line", "bad face line", "index 0", "index N out of range" (N as written),
// "too many points", "too many corners" or "too many polygons".
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "meshmend/mesh_data.h"

// Parses the whole file BYTES (named NAME in messages) into OUT. Returns true,
// or false after printing the reason through msg_print; OUT is then unspecified.
bool read_obj(std::string_view bytes, const char* name, mesh_data& out);

// read_obj parsing in PARTS stretches side by side (0: by the size and the
// CPUs, at most 16). The mesh and the messages never depend on PARTS.
bool read_obj_in_parts(std::string_view bytes, const char* name, mesh_data& out, std::size_t parts);

// Writes MESH as OBJ to FP with every coordinate multiplied by SCALE: a header
// comment, "o NAME" when the name is not empty, the "v" lines, then one "f"
// line per polygon of at least one corner (an empty polygon cannot be written
// and is left out). Returns false when a write failed.
bool write_obj(std::FILE* fp, const mesh_data& mesh, double scale, write_stats& stats);

// write_obj formatting in PARTS parts side by side (0: by the size and the
// CPUs, at most 16). The bytes never depend on PARTS.
bool write_obj_in_parts(std::FILE* fp, const mesh_data& mesh, double scale, write_stats& stats,
                        std::size_t parts);
