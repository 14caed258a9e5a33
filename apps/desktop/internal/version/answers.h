// What a desktop program answers of its command line itself, before any
// start: the usage for -h, a malformed line, the version line and a fatal
// failure. Each writes with write(2) rather than through a stream, so that
// a closed or full output is seen and reported (">&-", "> /dev/full").
#pragma once

#include <string_view>

#include "base/error.h"

namespace quorl::desktop::internal::version {

// text written whole to the file descriptor; the errno of a failed write,
// 0 when it went through.
int WriteAll(int fd, std::string_view text);

// "<program>: <message>" and a line end on standard error.
void Fatal(std::string_view program, std::string_view message);

// The exit status for a line the flags refused: the usage on standard
// output for -h (0; 1 when it could not be written), otherwise the
// refusal's message and the usage on standard error (2).
int AnswerRefusedLine(const base::Error& refused, std::string_view usage);

// The program's version line on standard output: 0, or 1 with "<program>:
// write version: <reason>" on standard error when it could not be written.
int PrintVersion(std::string_view program);

}  // namespace quorl::desktop::internal::version
