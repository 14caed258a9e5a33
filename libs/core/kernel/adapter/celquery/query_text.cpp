/*
 * Decodes a query once into code points and converts between the places used by CEL, offsets into
 * that text, and the line and column shown to the user. Offsets count code points, not bytes, so
 * an accented letter moves a column by one.
 */
#include "core/kernel/adapter/celquery/query_text.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "base/unicode.h"
#include "shared/cel/lexer.h"
#include "shared/cel/operators.h"

namespace quorl::core::kernel::adapter::celquery {

QueryText QueryText::Of(std::string_view text) {
  QueryText q;
  q.runes = shared::cel::DecodeText(text);
  q.line_starts.push_back(0);
  for (size_t i = 0; i < q.runes.size(); ++i) {
    if (q.runes[i] == '\n') q.line_starts.push_back(static_cast<int>(i + 1));
  }
  return q;
}

// Only the whole text bounds the column, so one past the end of its line runs on into the next.
int QueryText::OffsetOf(shared::cel::Location location) const {
  const int line = std::clamp(location.line, 1, static_cast<int>(line_starts.size()));
  const int column = std::max(location.column, 0);
  return std::min(line_starts[line - 1] + column, size());
}

int QueryText::NameStart(int offset) const {
  if (offset < 0 || offset >= size() || runes[offset] != '(') return offset;
  int i = offset - 1;
  while (i >= 0 && base::IsSpace(runes[i])) --i;
  int start = i + 1;
  while (i >= 0 && IsNameRune(runes[i])) start = i--;
  // Without a name before it the parenthesis keeps its place: in "&& (" the start found is the
  // space, which is no name character.
  return start <= offset - 1 && IsNameRune(runes[start]) ? start : offset;
}

sq::Position QueryText::PositionOf(int offset) const {
  offset = std::clamp(offset, 0, size());
  auto it = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
  const int line = static_cast<int>(it - line_starts.begin());
  return sq::Position{line, offset - line_starts[line - 1] + 1};
}

sq::Position QueryText::PositionOf(const shared::cel::Expr& e) const {
  int offset = std::max(e.offset, 0);
  if (e.kind == shared::cel::ExprKind::kCall && !shared::cel::op::IsOperator(e.name)) offset = NameStart(offset);
  return PositionOf(offset);
}

bool IsNameRune(char32_t c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsWordRune(char32_t c) {
  if (c == '_') return true;
  const UChar32 u = static_cast<UChar32>(c);
  // Marks count, so a letter followed by a combining accent stays in one word.
  return u_isalpha(u) || u_charType(u) == U_DECIMAL_DIGIT_NUMBER ||
         (U_GET_GC_MASK(u) & U_GC_M_MASK) != 0;
}

}  // namespace quorl::core::kernel::adapter::celquery
