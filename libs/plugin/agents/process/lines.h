// Lines of a program's output, read through a small buffer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/result.h"

namespace quorl::plugin::agents::process {

// "the line is longer than %d bytes": a line that, with its "\n", does not fit.
class LineTooLongError : public base::ErrorNode {
 public:
  explicit LineTooLongError(size_t limit) : Limit(limit) {}
  std::string Message() const override;
  size_t Limit;
};

class LineReader {
 public:
  // limit: the most bytes a line may take with its "\n"; 0 for no limit.
  explicit LineReader(base::Reader& reader, size_t limit = 0) : reader_(reader), limit_(limit) {}
  // The next line without its "\n" (and a "\r" before it); a last line
  // without "\n" too. None at the end. A read failure or a line over the
  // limit fails, and so does every later call.
  base::Result<std::optional<std::string_view>> Next();

 private:
  base::Reader& reader_;
  const size_t limit_;
  std::string buffer_;
  size_t start_ = 0;
  bool eof_ = false;
  base::Error failed_;
};

}  // namespace quorl::plugin::agents::process
