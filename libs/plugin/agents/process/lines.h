// Lines of a program's output, read through a small buffer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/result.h"

namespace quorl::plugin::agents::process {

// The most bytes one line of an agent program's output takes with its "\n",
// in every adapter: a program that never ends its line costs no more.
inline constexpr size_t kOutputLineLimit = 4 * 1024 * 1024;

// "the line is longer than %d bytes": a line that, with its "\n", does not fit.
class LineTooLongError : public base::ErrorNode {
 public:
  explicit LineTooLongError(size_t limit) : Limit(limit) {}
  std::string Message() const override;
  size_t Limit;
};

class LineReader {
 public:
  enum class Overlong { kFail, kSkip };
  // limit: the most bytes a line may take with its "\n"; 0 for no limit.
  // A longer line fails the reader, or with kSkip is dropped (read as an
  // empty line), so that an endless line cannot take unbounded memory.
  explicit LineReader(base::Reader& reader, size_t limit = 0, Overlong overlong = Overlong::kFail)
      : reader_(reader), limit_(limit), overlong_(overlong) {}
  // The next line without its "\n" (and a "\r" before it); a last line
  // without "\n" too. None at the end. A read failure or a line over the
  // limit fails, and so does every later call.
  base::Result<std::optional<std::string_view>> Next();

 private:
  base::Reader& reader_;
  const size_t limit_;
  const Overlong overlong_;
  bool skipping_ = false;  // inside a dropped line
  std::string buffer_;
  size_t start_ = 0;
  bool eof_ = false;
  base::Error failed_;
};

}  // namespace quorl::plugin::agents::process
