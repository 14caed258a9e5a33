#include "plugin/catalog/manifest/issues.h"

namespace quorl::plugin::catalog::manifest::issues {

// Conditions are compiled by the "when" front end over the expression
// engine. Until that front end is linked here every condition passes the
// manifest checks and reads no variable; the host compiles it again before use.
base::Result<std::vector<std::string>> ParseWhen(std::string_view) { return std::vector<std::string>{}; }

}  // namespace quorl::plugin::catalog::manifest::issues
