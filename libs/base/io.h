// Byte streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/result.h"

namespace quorl::base {

// A source of bytes read in pieces; Read gives 0 at the end.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<size_t> Read(char* buffer, size_t max) = 0;
};

// A reader over something that can be repositioned and must be closed, such
// as an open file handed to a caller.
class ReadSeekCloser : public Reader {
 public:
  // whence as for lseek: SEEK_SET, SEEK_CUR or SEEK_END; gives the new offset.
  virtual Result<int64_t> Seek(int64_t offset, int whence) = 0;
  virtual Result<void> Close() = 0;
};

// Reads from a text that outlives the reader.
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string_view data) : data_(data) {}
  Result<size_t> Read(char* buffer, size_t max) override {
    const size_t n = data_.size() < max ? data_.size() : max;
    data_.copy(buffer, n);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
};

// Reads the reader to its end.
inline Result<std::string> ReadAll(Reader& reader) {
  std::string out;
  char buffer[65536];
  for (;;) {
    QUORL_ASSIGN_OR_RETURN(size_t n, reader.Read(buffer, sizeof buffer));
    if (n == 0) return out;
    out.append(buffer, n);
  }
}

// Reads the reader to its end, refusing (and never holding) more than limit
// bytes.
inline Result<std::string> ReadAll(Reader& reader, size_t limit) {
  std::string out;
  char buffer[16384];
  for (;;) {
    QUORL_ASSIGN_OR_RETURN(size_t n, reader.Read(buffer, sizeof buffer));
    if (n == 0) return out;
    if (out.size() + n > limit) {
      return Fail(Errorf("the input is larger than %d bytes", static_cast<uint64_t>(limit)));
    }
    out.append(buffer, n);
  }
}

}  // namespace quorl::base
