#pragma once

#include <string_view>

#include <string>

// Diagnostic traces go to stderr, one line per call, never with an account or password. Bytes
// below 0x20 and 0x7F are written as \xNN (one line end closes each call), so a recorder's or a
// file's text can neither start a line of its own nor steer the terminal.
void Trace_Write(std::string_view text);

// The line Trace_Write writes for `text`.
std::string Trace_Escape(std::string_view text);

// printf-style trace for our own fixed formats only; never pass outside text as the format.
void Trace_Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
