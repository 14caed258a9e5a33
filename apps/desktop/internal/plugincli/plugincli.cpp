#include "desktop/internal/plugincli/plugincli.h"

#include <vector>

#include "base/format.h"

namespace quorl::desktop::internal::plugincli {

int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  (void)out;  // the command's reports will go here
  const std::vector<std::string> given(args.begin(), args.end());
  err << base::Sprintf("quorl plugin: the plugin developer command is not built yet (arguments: %q)\n", given);
  err.flush();
  return 2;
}

}  // namespace quorl::desktop::internal::plugincli
