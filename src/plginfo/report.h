#pragma once
// The report in its three forms and the point map. Each writer gets a stream
// and reports write errors through it (the caller checks ferror).
#include <cstdio>
#include <string>

#include "analysis.h"

// Aligned plain text for people.
void write_text(std::FILE* fp, const std::string& file, const mesh_report& r);

// One JSON document (schema in doc/plginfo.1 and the README).
void write_json(std::FILE* fp, const std::string& file, const mesh_report& r);

// A self-contained SVG picture: the weld curve on a log axis of distance and
// the neighbour histogram beneath, with the suggestion marked.
void write_svg(std::FILE* fp, const std::string& file, const mesh_report& r);

// One line per input point: its number, then its number in the mended file or "-".
void write_map(std::FILE* fp, const mesh_report& r);

// The shortest text that reads back as the same float (what -d needs).
std::string distance_text(float d);

// The shortest text that reads back as the same coordinate V in PRECISION
// (for f32, the float's own, as distance_text).
std::string coord_text(double v, coord_type precision);
