/*
 * Binds the link use case to the host: it bundles one vault's clients into a scope, and gives
 * Links its reading, finding and configuring calls. Such a call opens a scope for the vault it
 * needs, works through the LinkVault view of it and drops it on return. Configure also starts the
 * follower of new link notes, whose background threads the destructor waits for.
 */
#include "tools-media-importer/backend/usecase/link/links.h"

#include <vector>

namespace quorl::plugins::tools_media_importer::backend::usecase::link {

namespace {

namespace host = plugin::sdk::host;

// The clients of one vault, which the LinkVault refers to.
class HostScope final : public VaultScope {
 public:
  // The view refers to the other members and its scan closure holds this object, so view_ is
  // declared last and built once they exist. For the same reason the scope cannot be copied: a
  // copy's view would still point into the first one.
  HostScope(host::Client vault, host::StoreClient store, host::TextClient texts)
      : vault_(std::move(vault)),
        store_(std::move(store)),
        texts_(std::move(texts)),
        cursors_(store_),
        view_{vault_, vault_, vault_, vault_,
              [this](const base::Context& ctx, std::vector<std::string> paths) {
                return vault_.Scan(ctx, std::move(paths));
              },
              store_} {}
  HostScope(const HostScope&) = delete;
  HostScope& operator=(const HostScope&) = delete;
  const LinkVault& Vault() const override { return view_; }
  const host::StoreReader& StoreFiles() const override { return store_; }
  const host::TextVersions& Versions() const override { return texts_; }
  const host::TextReader& Texts() const override { return texts_; }
  const host::FileChangeLister& Feed() const override { return vault_; }
  const host::changes::Store& Cursors() const override { return cursors_; }

 private:
  host::Client vault_;
  host::StoreClient store_;
  host::TextClient texts_;
  host::changes::StoreFiles cursors_;
  LinkVault view_;
};

}  // namespace

std::unique_ptr<VaultScope> OpenHostScope(host::Client vault, host::StoreClient store, host::TextClient texts) {
  return std::make_unique<HostScope>(std::move(vault), std::move(store), std::move(texts));
}

QUORL_DEFINE_ERROR(ErrNotCopyable, kFailedPrecondition, "nothing on this machine copies what this address publishes")

Links::Links(Host host, FetcherSource fetcher, SettingsSource settings)
    : host_(std::move(host)), fetcher_(std::move(fetcher)), settings_(std::move(settings)) {}

// Background closures hold a pointer to this object, so they must have ended before its members
// go.
Links::~Links() { Close(); }

base::Result<Link> Links::Read(const base::Context& ctx, std::string_view path) const {
  auto scope = host_.open("");
  // A reference into the scope, valid only while the scope lives; hence the scope is kept in a
  // local until ReadLink is done.
  const LinkVault& vault = scope->Vault();
  return ReadLink(ctx, vault.files, vault.vaults, path);
}

base::Result<std::pair<Link, bool>> Links::FindOrCreate(const base::Context& ctx, const std::string& vault,
                                                        std::string_view folder, std::string_view address) const {
  auto scope = host_.open(vault);
  // The qualifier is needed: inside the class the bare name finds this member, not the free
  // function.
  return link::FindOrCreate(ctx, GetMaker(), scope->Vault(), folder, address);
}

bool Links::IsCopyable(std::string_view address) const {
  auto fetcher = fetcher_ ? fetcher_() : nullptr;
  return fetcher != nullptr && fetcher->CanCopy(address);
}

void Links::Configure(const std::function<void()>& update) {
  bool review = false;
  {
    std::lock_guard lock(mu_);
    // Read before the update, to see the setting as it was. The first Configure asks for no
    // review; a later one does if automatic download was off until now. Should it still be off
    // afterwards, the pass ends without doing anything.
    review = configured_ && !(settings_ && settings_().IsTextDownloadAutomatic);
  }
  // Runs without the lock, so an update that calls IsConfigured does not block on mu_;
  // StartMissingTextFetch below takes the same lock itself.
  if (update) update();
  {
    std::lock_guard lock(mu_);
    configured_ = true;
  }
  StartMissingTextFetch(base::Context::Background(), review);
}

bool Links::IsConfigured() const {
  std::lock_guard lock(mu_);
  return configured_;
}

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::link
