#pragma once
// Whole-input checks shared by the fuzz targets and the regression suite. Each
// takes arbitrary bytes and returns "" when every promise held, else a text
// saying what broke. Messages go to the channel as it is open.
#include <cstddef>
#include <cstdint>
#include <string>

// Reads DATA as a PLG text from a memory stream. When an object comes back it
// is welded (the distance picked by the last byte: 0, negative, tiny, huge and
// infinite ones among them), cleaned by the three removal passes and written to
// memory; the written text must read back with the same counts, codes, vertex
// numbers and truncated coordinates, and write again to the same text.
std::string check_plg_round_trip(const uint8_t* data, std::size_t size);

// Reads DATA as a PLG file twice: with read_plg_in_parts from a pipe that gives
// it in pieces, in windows and parts (the last three bytes pick pieces and
// windows of 1 to 4096 characters and 1 to 8 parts), and with read_plg_stream.
// Both must fail, or both give the same object: name, point numbers,
// coordinates bit for bit, codes and corners; and the messages must be the
// same. It opens the message channel on a file of its own and leaves it closed.
// A third read, read_plg_flat_in_parts in the same way, must give the same
// messages and what flatten makes of the object, bit for bit, or fail with them.
std::string check_plg_windowed(const uint8_t* data, std::size_t size);

// Splits DATA at NUL bytes and line feeds into an argument vector, argv[0]
// included (no bytes: no argv[0] either), and runs command_line on it. The
// status must be -1, 0 or 1 as the rules give it, argv[0] lower-cased, and on
// -1 the names and the distance those the rules pick.
std::string check_command_line(const uint8_t* data, std::size_t size);
