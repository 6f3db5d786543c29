#pragma once
// STL files, binary and ASCII, told apart by content. Every facet's three
// corners become three points of their own (a soup) and the facet a triangle of
// them; precision f32. The facets' normals are read and dropped, and so are
// binary attribute bytes. Errors name the line (ASCII) or byte offset (binary).
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "meshmend/mesh_data.h"

class out_file;
class worker_team;

// Parses the whole file BYTES (named NAME in messages) into OUT. Returns true,
// or false after printing the reason through msg_print; OUT is then unspecified.
// Binary when the size is 84 + 50 x the count at byte 80; otherwise ASCII when it
// begins (after white space) with the word "solid" and its first 84 bytes hold
// no NUL; otherwise binary of the wrong size, an error. An ASCII file's first
// solid is read and anything after its endsolid ignored.
bool read_stl(std::string_view bytes, const char* name, mesh_data& out);
// The same with the parts of a large binary file on TEAM (may be null); the
// results and messages never depend on it.
bool read_stl_on(std::string_view bytes, const char* name, mesh_data& out, worker_team* team);

// Writes MESH as binary STL to FP with every coordinate multiplied by SCALE:
// polygons of more than three corners as fans from their first corner, those of
// fewer skipped. Returns false when a write failed (the stream's error
// indicator is set). FILE, when given, is the output file behind FP, asked to
// start its writeback as the bytes go out. Fatal: "consistent(mesh)" (module
// rw_stl). With TEAM the records are made in parts on it, the writing of each
// batch beside the making of the next; the bytes never depend on it.
bool write_stl(std::FILE* fp, const mesh_data& mesh, double scale, write_stats& stats,
               const out_file* file = nullptr, worker_team* team = nullptr);

// The number of triangles write_stl writes for MESH.
int64_t stl_facets(const mesh_data& mesh);
