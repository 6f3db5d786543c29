#pragma once
// The message channel: where the report and every reader's and writer's
// message go, standard output or a named text file (the fatal checks and the
// warnings after a run go to the error stream). One instance for the process.
#include <cstdint>

// Closes the current file (never standard output), then opens NAME with mode
// "wt", or standard output when NAME is null or "stdout" in any case.
// Returns 1 when the channel has a stream afterwards, 0 when the open failed.
int msg_open(const char* name);

// Closes the current file, then puts the channel on the error stream (which,
// like standard output, is never closed). plginfo's messages go there.
void msg_open_error_stream();

// Leaves the channel without a stream; a file is closed, standard output never.
// The remembered name stays, so msg_reopen can resume it.
void msg_close();

// Puts the channel back on its remembered destination (a file reopened with
// mode "a"); does nothing before the first successful msg_open.
void msg_reopen();

// Flushes the stream (closing and reopening a file first when the reopen flag
// is on). Returns 0, or -1 when writing the buffered text failed.
int msg_flush();

// printf-style message. Returns 0 without a stream; otherwise the flush result
// when the flush flag is on, else the number of characters written (negative
// on a write error).
[[gnu::format(printf, 1, 2)]] int msg_print(const char* format, ...);

// Set the flush flag / reopen flag to 1 when FLAG is nonzero, else 0.
void msg_set_flush(int16_t flag);
void msg_set_reopen(int16_t flag);

// Diagnostic dumps of a zero-terminated text and of a memory block; flushing is
// suspended for the dump and the flag restored afterwards.
void msg_dump_text(const char* text);
void msg_dump_bytes(const void* block, int32_t length);
