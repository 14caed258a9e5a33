/*
 * Small read-only helpers of the query model: display names, default sort directions, literal
 * comparison and linear lookups by kind or name.
 */
#include "core/kernel/domain/searchquery/records.h"

#include <algorithm>

namespace quorl::core::kernel::domain::searchquery {

// The switch has no default label, so compilers that check enumerations can warn about a new value
// left out here. A number cast from outside the enumeration falls through to the last return.
std::string_view DisplayName(ValueType type) {
  switch (type) {
    case ValueType::kBool: return "bool";
    case ValueType::kString: return "string";
    case ValueType::kInt: return "int";
    case ValueType::kStringList: return "list(string)";
    case ValueType::kSearchResults: return "SearchResults";
    case ValueType::kTimestamp: return "timestamp";
    case ValueType::kDyn: return "dyn";
  }
  return "unknown";
}

bool IsDescendingByDefault(SortKey key) {
  return key == SortKey::kScore || key == SortKey::kModified || key == SortKey::kSize;
}

// Fields that Kind does not name count too: two kInt values of 3 differ if one still carries a
// Text.
bool IsSameValue(const Value& a, const Value& b) {
  // Double compared with == so that NaN is never the same; Time holds only
  // the instant, so the zone never counts.
  return a.Kind == b.Kind && a.Text == b.Text && a.Int == b.Int && a.Double == b.Double && a.Bool == b.Bool &&
         a.Time == b.Time;
}

bool Query::HasStage(StageKind kind) const {
  return std::any_of(Stages.begin(), Stages.end(), [kind](const Stage& s) { return s.Kind == kind; });
}

// Returns a copy, so it stays valid after the catalog is gone.
std::optional<Function> Catalog::FindFunction(std::string_view name) const {
  for (const Function& f : Functions) {
    if (f.Name == name) return f;
  }
  return std::nullopt;
}

}  // namespace quorl::core::kernel::domain::searchquery
