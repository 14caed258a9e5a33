#include "core/kernel/usecase/modelfile/fetch.h"

#include <cctype>

#include "core/kernel/domain/plugin/contributions.h"
#include "core/kernel/domain/plugin/records.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::core::kernel::usecase::modelfile {

namespace {

// The file an address names, for the notice: its last path part.
std::string FileOf(std::string_view address) {
  address = address.substr(0, address.find_first_of("?#"));
  const size_t slash = address.rfind('/');
  return std::string(slash == std::string_view::npos ? address : address.substr(slash + 1));
}

// At most max bytes of text, cut at a character's start.
std::string Cut(std::string text, size_t max) {
  if (text.size() <= max) return text;
  size_t at = max - 3;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  text.resize(at);
  return text + "...";
}

}  // namespace

base::Result<std::string> Fetch::Execute(const base::Context& ctx, std::string_view address,
                                         std::string_view digest) const {
  std::string lower(digest);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  QUORL_ASSIGN_OR_RETURN(auto requirement, quorl::plugin::catalog::manifest::NewModelFile(address, lower));
  std::shared_ptr<DependencyRegistry> registry = registry_ ? registry_() : nullptr;
  if (!registry) return std::unexpected(base::NewError("the installation has no dependency registry"));
  auto resolved = registry->Provision(ctx, requirement, {});
  const std::string plugin = domain::plugin::GetCaller(ctx).first.PluginID;
  if (health_ != nullptr && !plugin.empty()) {
    if (resolved) {
      health_->Remove(plugin, std::string(domain::plugin::kDownloadHealthKey));
    } else if (!ctx.Done()) {  // a caller that gave up learnt nothing of the file
      const std::string file = FileOf(address);
      health_->Set(domain::plugin::HealthItem{
          plugin, std::string(domain::plugin::kDownloadHealthKey), domain::plugin::Severity::kError,
          Cut("Its model file " + file + " could not be downloaded", domain::plugin::kMaxHealthText),
          Cut("What needs the file waits for it; it is tried again when next needed. The cause: " +
                  resolved.error().Message(),
              domain::plugin::kMaxHealthDetail),
          std::nullopt});
    }
  }
  if (!resolved) return base::Fail(resolved.error());
  return resolved->PrimaryPath;
}

}  // namespace quorl::core::kernel::usecase::modelfile
