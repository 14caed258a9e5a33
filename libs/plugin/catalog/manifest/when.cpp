#include "plugin/catalog/manifest/issues.h"
#include "plugin/catalog/when/when.h"

namespace quorl::plugin::catalog::manifest::issues {

// One-off: validation runs once per manifest, and a fresh environment per
// condition keeps the checks free of shared state.
base::Result<std::vector<std::string>> ParseWhen(std::string_view condition) {
  auto parsed = when::Parse(condition);
  if (!parsed) return base::Fail(parsed.error());
  return parsed->ListNames();
}

}  // namespace quorl::plugin::catalog::manifest::issues
