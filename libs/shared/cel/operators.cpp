/*
 * Tells CEL's internal operator names from ordinary function names by exact comparison with a
 * fixed table, which also holds two names, "_?._" and "_[?_]", without constants of their own.
 */
#include "shared/cel/operators.h"

#include <array>

namespace quorl::shared::cel::op {

bool IsOperator(std::string_view name) {
  static constexpr std::array<std::string_view, 23> kAll = {
      kConditional, kLogicalAnd, kLogicalOr, kLogicalNot, kEquals,   kNotEquals, kLess,  kLessEquals,
      kGreater,     kGreaterEquals, kAdd,    kSubtract,   kMultiply, kDivide,    kModulo, kNegate,
      kIndex,       kIn,         kNotStrictlyFalse, kOldIn, kOldNotStrictlyFalse, "_?._", "_[?_]"};
  for (std::string_view op : kAll) {
    if (op == name) return true;
  }
  return false;
}

}  // namespace quorl::shared::cel::op
