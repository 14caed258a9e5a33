// Half-open ranges over a text, in bytes or in UTF-16 code units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorl::shared::note::domain {

// A half-open range of bytes.
struct ByteRange {
  int64_t Start = 0;
  int64_t End = 0;

  bool Empty() const { return Start >= End; }
  int64_t Len() const { return End - Start; }

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// A half-open range of UTF-16 code units (a character above U+FFFF counts two).
struct UnitRange {
  int64_t Start = 0;
  int64_t End = 0;

  bool Empty() const { return Start >= End; }
  int64_t Len() const { return End - Start; }

  friend bool operator==(const UnitRange&, const UnitRange&) = default;
};

// A place to show: a path and byte ranges in it.
struct Place {
  std::string Path;
  std::vector<ByteRange> Ranges;

  friend bool operator==(const Place&, const Place&) = default;
};

}  // namespace quorl::shared::note::domain
