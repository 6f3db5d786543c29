#pragma once
// PLY files, text or binary of either byte order. The reader keeps the vertex
// element's x, y and z and the face element's vertex_indices (or vertex_index)
// list; every other property and element is read past and named in `dropped`.
// Coordinates of float or of integer types up to 16 bits give precision f32;
// int, uint or double ones give f64, so the values are always exact. The file
// has no name for the object. Header faults name the line, text body faults the
// line of the token, binary body faults the byte offset. White space and NUL
// bytes may follow the last element; in text any other token there is refused,
// in binary any other byte is read past and named in `dropped`.
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "meshmend/mesh_data.h"

class out_file;
class worker_team;

// Parses the whole file BYTES (named NAME in messages) into OUT. Returns true,
// or false after printing the reason through msg_print; OUT is then unspecified.
bool read_ply(std::string_view bytes, const char* name, mesh_data& out);
// The same with the fast walks of large binary elements in parts on TEAM (may
// be null); the results and messages never depend on it.
bool read_ply_on(std::string_view bytes, const char* name, mesh_data& out, worker_team* team);

// The reference form of read_ply: every binary element read property by
// property, without the fast walks of the common layouts that read_ply takes.
// Same results and messages; tests/rw_ply/reader_test.cpp ties the two.
bool read_ply_plain(std::string_view bytes, const char* name, mesh_data& out);

// read_ply with a text body of the common layout (a vertex element of scalars,
// a face element of one corner list, a record a line) read in PARTS parts
// whatever its size, as read_ply does for a large one; any other body as
// read_ply reads it. Same results and messages; the tests tie it to the plain form.
bool read_ply_in_parts(std::string_view bytes, const char* name, mesh_data& out, std::size_t parts);

// Writes MESH as PLY to FP with every coordinate multiplied by SCALE: binary
// little-endian, or text when mesh.ascii is set; coordinates as float for an
// f32 mesh and double for f64 (see ply_write_precision), so none is rounded and
// STATS is left as it is. Polygons of fewer than 3 corners are written as they
// are. Returns false when a write failed (the stream's error indicator is set).
// FILE, when given, is the output file behind FP, asked to start its writeback
// as the bytes go out. Fatal: "fp != NULL", a mesh whose start table does not
// match its corners. With TEAM the records are made in blocks on it, the
// writing of each batch beside the making of the next; the bytes never depend
// on it.
bool write_ply(std::FILE* fp, const mesh_data& mesh, double scale, write_stats& stats,
               const out_file* file = nullptr, worker_team* team = nullptr);

// The precision write_ply gives MESH's coordinates: always mesh.precision.
coord_type ply_write_precision(const mesh_data& mesh);
