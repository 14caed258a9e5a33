#include "tools-media-importer/backend/usecase/link/links.h"

namespace quorl::tools_media_importer::backend::usecase::link {

QUORL_DEFINE_ERROR(ErrNotCopyable, kFailedPrecondition, "nothing on this machine copies what this address publishes")

base::Result<Link> Links::Read(const base::Context& ctx, std::string_view path) const {
  auto scope = host_.open("");
  const LinkVault& vault = scope->Vault();
  return ReadLink(ctx, vault.files, vault.vaults, path);
}

base::Result<std::pair<Link, bool>> Links::FindOrCreate(const base::Context& ctx, const std::string& vault,
                                                        std::string_view folder, std::string_view address) const {
  auto scope = host_.open(vault);
  return link::FindOrCreate(ctx, GetMaker(), scope->Vault(), folder, address);
}

bool Links::IsCopyable(std::string_view address) const {
  auto fetcher = fetcher_ ? fetcher_() : nullptr;
  return fetcher != nullptr && fetcher->CanCopy(address);
}

void Links::Configure(const std::function<void()>& update) {
  if (update) update();
  std::lock_guard lock(mu_);
  configured_ = true;
}

bool Links::IsConfigured() const {
  std::lock_guard lock(mu_);
  return configured_;
}

}  // namespace quorl::tools_media_importer::backend::usecase::link
