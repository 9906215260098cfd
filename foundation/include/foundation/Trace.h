#pragma once

#include <string_view>

// Diagnostic traces go to stderr, one line per call, never with an account or password.
void Trace_Write(std::string_view text);

// printf-style trace for our own fixed formats only; never pass outside text as the format.
void Trace_Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
