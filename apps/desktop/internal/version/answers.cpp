/*
 * Writes a program's early answers straight to file descriptors and gives the exit status for
 * them. Everything goes through WriteAll: its result decides between 0 and 1 for text on standard
 * output, and is dropped on standard error, where no further place to report is left.
 */
#include "desktop/internal/version/answers.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/flags.h"
#include "desktop/internal/version/version.h"

namespace quorl::desktop::internal::version {

int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // A signal came before any byte was written, so the same write is tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    // write may take only a part, say 4 of 10 bytes; the next round sends the other 6.
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

void Fatal(std::string_view program, std::string_view message) {
  (void)WriteAll(STDERR_FILENO, std::string(program) + ": " + std::string(message) + "\n");
}

int AnswerRefusedLine(const base::Error& refused, std::string_view usage) {
  if (base::Is(refused, base::ErrHelp())) return WriteAll(STDOUT_FILENO, usage) == 0 ? 0 : 1;
  (void)WriteAll(STDERR_FILENO, refused.Message() + "\n" + std::string(usage));
  return 2;
}

int PrintVersion(std::string_view program) {
  if (const int error = WriteAll(STDOUT_FILENO, GetVersionLine(program) + "\n"); error != 0) {
    Fatal(program, std::string("write version: ") + std::strerror(error));
    return 1;
  }
  return 0;
}

}  // namespace quorl::desktop::internal::version
