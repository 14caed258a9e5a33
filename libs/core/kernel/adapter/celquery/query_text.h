// A query text as code points with its line starts, and the position rules
// that every step of the parser shares.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/domain/searchquery/records.h"
#include "shared/cel/ast.h"

namespace quorl::core::kernel::adapter::celquery {

namespace sq = ::quorl::core::kernel::domain::searchquery;

struct QueryText {
  std::u32string runes;          // an invalid byte is one U+FFFD
  std::vector<int> line_starts;  // 0, then one after each line feed

  static QueryText Of(std::string_view text);
  int size() const { return static_cast<int>(runes.size()); }

  // A CEL location (line from 1, column from 0), clamped into the text.
  int OffsetOf(shared::cel::Location location) const;
  // Back over white space from "(" to the name before it, else the offset itself.
  int NameStart(int offset) const;
  sq::Position PositionOf(int offset) const;
  // Where a node stands: its recorded place, a named call at its name.
  sq::Position PositionOf(const shared::cel::Expr& e) const;
};

// ASCII letters, digits and "_".
bool IsNameRune(char32_t c);
// "_", and every Unicode letter, decimal digit or mark.
bool IsWordRune(char32_t c);

}  // namespace quorl::core::kernel::adapter::celquery
