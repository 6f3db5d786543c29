#pragma once
// PLY files.
#include <cstdio>
#include <string_view>

#include "meshmend/mesh_data.h"

// Parses the whole file BYTES (named NAME in messages) into OUT. Returns true,
// or false after printing the reason through msg_print; OUT is then unspecified.
bool read_ply(std::string_view bytes, const char* name, mesh_data& out);

// Writes MESH as PLY to FP with every coordinate multiplied by SCALE.
// Returns false when a write failed (the stream's error indicator is set).
bool write_ply(std::FILE* fp, const mesh_data& mesh, double scale, write_stats& stats);
