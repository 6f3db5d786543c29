#pragma once
#include <string>

// Reads, welds, cleans and writes one object with its coordinates multiplied
// by SCALE, printing the report. Once the
// output is written, warns on the error stream, under the name PROGRAM, when
// truncation to integers made distinct points share a position. Returns the
// exit status: 0 when the output was written, 2 when the input could not be
// read, 4 when the output could not be written.
int run_pipeline(const std::string& input, const std::string& output, float distance, float scale,
                 const std::string& program);
