#pragma once
// The file formats besides PLG, chosen by a file name's extension, read into
// and written from flat tables; and the conversions between those tables and
// the object records that the PLG path works on.
#include <cstdio>
#include <string_view>

#include "meshmend/mesh_data.h"
#include "meshmend/newfree.h"

class worker_team;

enum class mesh_format { plg, stl, obj, ply, off };

// The format of the file NAME: .stl, .obj, .ply or .off in any case; PLG for
// every other name.
mesh_format format_of(std::string_view name);

// Reads FILENAME, held in FORMAT (not PLG), into OUT. Returns true, or false
// after printing the reason ("Error %d opening file %s\n", "Error %d reading
// file %s\n" or the reader's own), with nothing left allocated. TEAM, when
// given, is a team kept for the run that the STL and PLY readers share a
// large file out on (the results never depend on it).
bool read_mesh_file(const char* filename, mesh_format format, mesh_data& out,
                    worker_team* team = nullptr);

// The points of MESH that FORMAT cannot hold once scaled by SCALE: a coordinate
// beyond the largest finite value of the type written. A mesh of 32-bit floats
// taken past their range is written in double precision where the format has
// it (OBJ, OFF, PLY); STL holds floats only; for PLG, whose records hold
// floats and whose writer scales them itself, the unscaled coordinates count.
int32_t points_beyond_range(const mesh_data& mesh, mesh_format format, double scale);

// Writes MESH to FILENAME in FORMAT (not PLG) with its coordinates multiplied
// by SCALE, replacing the file only once the new one is complete, as
// write_plg does. Returns 1, or 0 after "Error %d opening file %s\n",
// "Error %d writing file %s\n" or, with nothing written, "Error writing file
// %s: %d points lie beyond the range of its coordinates\n", with any existing
// target left unchanged. TEAM, when given, is a team kept for the run that
// the writers of STL and PLY share their work out on (the bytes never depend
// on it).
int write_mesh_file(const mesh_data& mesh, const char* filename, mesh_format format, double scale,
                    write_stats& stats, worker_team* team = nullptr);

// The same on BYTES already in memory (NAME for the messages) and on an open
// stream (false when a write failed, the stream's error indicator then set,
// or, with nothing written, when points lie beyond the format's range).
bool read_mesh_bytes(std::string_view bytes, const char* name, mesh_format format, mesh_data& out);
bool write_mesh_stream(std::FILE* fp, const mesh_data& mesh, mesh_format format, double scale,
                       write_stats& stats);

// The object's points (in list order, their numbers renumbered 1..n), its
// polygons and its name as flat tables of 32-bit precision. Codes are not
// kept: "polygon codes" is dropped when any is not 0.
mesh_data mesh_of_object(object_t& obj);

// An object with MESH's points in order (rounded to 32-bit floats), its
// polygons, each with the code 0, and its name as one word (blanks and comment
// marks made '_'; no name when empty).
object_ptr object_of_mesh(const mesh_data& mesh);
