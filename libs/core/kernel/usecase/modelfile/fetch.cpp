#include "core/kernel/usecase/modelfile/fetch.h"

#include <cctype>

#include "plugin/catalog/manifest/manifest.h"

namespace quorl::core::kernel::usecase::modelfile {

base::Result<std::string> Fetch::Execute(const base::Context& ctx, std::string_view address,
                                         std::string_view digest) const {
  std::string lower(digest);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  QUORL_ASSIGN_OR_RETURN(auto requirement, quorl::plugin::catalog::manifest::NewModelFile(address, lower));
  std::shared_ptr<DependencyRegistry> registry = registry_ ? registry_() : nullptr;
  if (!registry) return std::unexpected(base::NewError("the installation has no dependency registry"));
  QUORL_ASSIGN_OR_RETURN(auto resolved, registry->Provision(ctx, requirement, {}));
  return resolved.PrimaryPath;
}

}  // namespace quorl::core::kernel::usecase::modelfile
