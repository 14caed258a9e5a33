// The link use case of the process: link notes read, found and made in the
// vault a caller names (or the one the window shows), over the host's
// clients, with the downloader and settings that are current at each call.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "tools-media-importer/backend/domain/fetch/fetch.h"
#include "tools-media-importer/backend/ports/ports.h"
#include "tools-media-importer/backend/usecase/link/claims.h"
#include "tools-media-importer/backend/usecase/link/create.h"
#include "tools-media-importer/backend/usecase/link/notes.h"

namespace quorl::tools_media_importer::backend::usecase::link {

// "nothing on this machine copies what this address publishes"
const base::Error& ErrNotCopyable();

// The host's facilities scoped to one vault; it owns the clients that the
// LinkVault it gives refers to.
class VaultScope {
 public:
  virtual ~VaultScope() = default;
  virtual const LinkVault& Vault() const = 0;
};

struct Host {
  std::string plugin_id;
  // The scope of a vault id; the empty id: the vault the window shows.
  std::function<std::unique_ptr<VaultScope>(const std::string& vault)> open;
  const ports::Entropy* entropy = nullptr;
  const base::Clock* clock = nullptr;
  ReportFunc report;
};

class Links {
 public:
  using FetcherSource = std::function<std::shared_ptr<const ports::Fetcher>()>;
  using SettingsSource = std::function<domain::fetch::Settings()>;

  Links(Host host, FetcherSource fetcher, SettingsSource settings)
      : host_(std::move(host)), fetcher_(std::move(fetcher)), settings_(std::move(settings)) {}

  // The link note at path in the vault the window shows.
  base::Result<Link> Read(const base::Context& ctx, std::string_view path) const;
  // The link note of the address anywhere in the vault (true), or one made
  // in the folder (false).
  base::Result<std::pair<Link, bool>> FindOrCreate(const base::Context& ctx, const std::string& vault,
                                                   std::string_view folder, std::string_view address) const;
  // Whether the current downloader copies what the address publishes.
  bool IsCopyable(std::string_view address) const;
  // Runs update (the settings holder taking the host's values) and notes
  // that the plugin has been configured.
  void Configure(const std::function<void()>& update);
  bool IsConfigured() const;

 private:
  Maker GetMaker() const { return Maker{host_.plugin_id, host_.entropy, *host_.clock}; }

  Host host_;
  FetcherSource fetcher_;
  SettingsSource settings_;
  mutable std::mutex mu_;
  bool configured_ = false;
};

}  // namespace quorl::tools_media_importer::backend::usecase::link
