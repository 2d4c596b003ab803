// Diagnostics on standard error. Every line is written with one write() so
// lines from different connection threads never interleave.
#pragma once

namespace quillpost {

// printf-style; the format carries its own line end.
void log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "<text>: <system error text>\n" for the current errno, like perror().
void log_perror(const char* text);
// The same for a given error number.
void log_error_text(const char* text, int error_number);

}  // namespace quillpost
