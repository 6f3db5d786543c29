#pragma once
// OFF files, text only: the keyword [ST][C][N]OFF, the counts, one vertex per
// line (x y z and the variant's values, which are dropped), one face per line
// (n and n 0-based indices; colour values after them are dropped). The grammar
// is written out at the top of rw_off.cpp. Errors name the physical line.
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "meshmend/mesh_data.h"

// Parses the whole file BYTES (named NAME in messages) into OUT. Returns true,
// or false after printing the reason through msg_print; OUT is then unspecified.
// OUT gets f64 precision, no name, ascii set. A large file is parsed in parts
// side by side, as read_off_in_parts with 0 parts.
bool read_off(std::string_view bytes, const char* name, mesh_data& out);

// read_off with the lines after the counts parsed in PARTS parts side by side
// (1: on this thread only, in one pass; 0: one part per CPU, fewer for a small
// file). The result, the tables and the messages never depend on PARTS.
bool read_off_in_parts(std::string_view bytes, const char* name, mesh_data& out, std::size_t parts);

// Writes MESH as OFF to FP with every coordinate multiplied by SCALE: "OFF",
// the counts "points polygons 0", the shortest text of each coordinate (of its
// float for an f32 mesh, of the double for f64), then "n i1 ... in" per
// polygon, polygons of fewer than 3 corners included. The name is not written.
// STATS.rounded_points is set to 0 (a text keeps what the precision holds).
// A large mesh is formatted in parts side by side; the stream is flushed at
// the end. Returns false when a write failed (the stream's error indicator is set).
// Fatal: "fp != nullptr" (module rw_off).
bool write_off(std::FILE* fp, const mesh_data& mesh, double scale, write_stats& stats);

// write_off with blocks of about 1 MiB of text formatted PARTS at a time side
// by side (1: on this thread only; 0: one per CPU, fewer for a small mesh).
// The bytes never depend on PARTS.
bool write_off_in_parts(std::FILE* fp, const mesh_data& mesh, double scale, write_stats& stats,
                        std::size_t parts);
