#pragma once
// The PLG reader and writer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "meshmend/flat_mesh.h"
#include "meshmend/model.h"

class truncation_check;
class worker_team;

// Cuts LINE at its first line feed, '#' or '*'.
void strip_comment(std::string& line);

// Reads the next data line (one holding a non-white character after its comment
// is cut) into BUF, whole and cut at a NUL byte. Returns 1, or 0 at the end of
// the input or on a read error, after "Error: premature EOF in plg file\n".
int read_data_line(std::FILE* fp, std::string& buf);

// Reads one object from the stream's current position. Returns a new object that
// the caller owns (free_object), or null after printing the reason; nothing is
// left allocated on failure. The stream stays open.
object_t* read_plg_stream(std::FILE* fp);

// Opens FILENAME ("r"), reads it with read_plg_stream and closes it. Prints
// "Error %d opening file %s\n" and returns null when it cannot be opened.
object_t* read_plg(const char* filename);
// How read_plg parses a large file: windows of about WINDOW characters, each
// cut into PARTS chunks parsed side by side (1: one thread parses beside the
// one that makes the records; 0: one part per processor, fewer for a small file).
struct read_parts {
  std::size_t parts = 0;
  std::size_t window = std::size_t{1} << 22;
};
// read_plg parsing as PARTS says. The result and the messages never depend on it.
object_t* read_plg_in_parts(const char* filename, read_parts parts);

// What flatten gives of the object read_plg reads from FILENAME, into MESH,
// with the same messages, and no records made: the tables straight from the
// parsed lines. True, or false with MESH empty where read_plg gives null.
bool read_plg_flat(const char* filename, flat_mesh& mesh);
// The same parsing as PARTS says.
bool read_plg_flat_in_parts(const char* filename, read_parts parts, flat_mesh& mesh);

// Writes the object in PLG form (renumbering its points first). Write errors
// show in the stream's error indicator.
// Fatal: "op != NULL", "fp != NULL" (module rw_plg).
void write_plg_stream(object_t* op, std::FILE* fp, float scale);
// write_plg_stream with a large object formatted in PARTS parts side by side
// (1: on this thread only; 0: one per processor, as write_plg_stream does).
// The bytes never depend on PARTS. CHECK, when given, is fed every point in
// list order, as write_plg feeds it.
void write_plg_stream_in_parts(object_t* op, std::FILE* fp, float scale, std::size_t parts,
                               truncation_check* check = nullptr);

// Writes the object to FILENAME: FLAG nonzero replaces the file (atomically
// where the target is a regular file or missing), 0 appends. Returns 1 when the
// whole file was written; 0 after "Error %d opening file %s\n" or
// "Error %d writing file %s\n", with any existing target left unchanged.
// CHECK, when given, is fed every point as it is written.
int write_plg(object_t* op, const char* filename, float scale, int16_t flag,
              truncation_check* check = nullptr);
// The same with a large object formatted on TEAM (kept for the whole run; null:
// threads started for the write). The bytes never depend on it. RELEASE, when
// given, is called once the file is open and the object written (CHECK fed
// every point), on a thread of its own beside the sync and rename of the
// output, so that the object's release overlaps them; OP must not be used
// after it.
int write_plg_on(object_t* op, const char* filename, float scale, int16_t flag,
                 truncation_check* check, worker_team* team,
                 const std::function<void()>& release = {});

// The count behind meshmend's warning on integer output: of the points
// (X[k], Y[k], Z[k]) for k in ORDER, written in that order as PLG's integers
// trunc(coordinate x SCALE), those whose integers equal those of the first
// point written there while their coordinates differ from its. Every number
// in ORDER must index the tables. The same check as write_plg's.
int32_t truncation_clashes(const std::vector<float>& x, const std::vector<float>& y,
                           const std::vector<float>& z, const std::vector<int32_t>& order,
                           float scale);
