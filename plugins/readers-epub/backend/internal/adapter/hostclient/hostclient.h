// The EPUB reader's host clients, made once from the environment and bound
// per vault: a client bound to a vault sends it as "Quorl-Vault" on every
// call; one bound to no vault lets the host use the vault it shows.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"
#include "readers-epub/backend/usecase/texts/texts.h"

namespace quorl::plugins::readers_epub::backend::internal::adapter::hostclient {

using VaultID = shared::note::domain::VaultID;

class Host {
 public:
  // The text, store, file and queue clients, in this order; the first that
  // cannot be made fails (such as "host: QUORL_HOST_PORT is not set").
  static base::Result<std::unique_ptr<Host>> OpenFromEnv();
  Host(plugin::sdk::host::Client files, plugin::sdk::host::TextClient texts, plugin::sdk::host::StoreClient store,
       plugin::sdk::host::QueueClient queue);

  std::unique_ptr<plugin::sdk::host::FileReader> OpenFiles(const VaultID& vault) const;
  std::unique_ptr<usecase::texts::Vault> OpenVault(const VaultID& vault) const;
  std::unique_ptr<plugin::sdk::host::TextVersions> OpenTexts(const VaultID& vault) const;
  std::unique_ptr<plugin::sdk::host::StoreWriter> OpenStore(const VaultID& vault) const;
  usecase::texts::Feed OpenFeed(const VaultID& vault) const;
  const plugin::sdk::host::Queue& Queue() const { return queue_; }
  base::Result<shared::note::domain::Vault> GetShownVault(const base::Context& ctx) const;

  // "readers-epub: <what>: <error>" on standard error; nothing without an error.
  static void ReportError(std::string_view what, const base::Error& err);

 private:
  plugin::sdk::host::Client files_;
  plugin::sdk::host::TextClient texts_;
  plugin::sdk::host::StoreClient store_;
  plugin::sdk::host::QueueClient queue_;
};

}  // namespace quorl::plugins::readers_epub::backend::internal::adapter::hostclient
