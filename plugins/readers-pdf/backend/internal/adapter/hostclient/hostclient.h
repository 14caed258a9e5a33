// The PDF reader's host clients, made once from the environment and bound
// per vault, as the document use cases and the text writer see them.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"
#include "../../../usecase/document/document.h"
#include "../../../usecase/extract/extract.h"

namespace quorl::plugins::readers_pdf::backend::internal::adapter::hostclient {

using VaultID = shared::note::domain::VaultID;

class Host {
 public:
  // The text, store, file and queue clients, in this order; the first that
  // cannot be made fails.
  static base::Result<std::unique_ptr<Host>> OpenFromEnv();
  Host(plugin::sdk::host::Client files, plugin::sdk::host::TextClient texts, plugin::sdk::host::StoreClient store,
       plugin::sdk::host::QueueClient queue);

  std::unique_ptr<usecase::document::FileReader> OpenDocumentFiles(const VaultID& vault) const;
  std::unique_ptr<usecase::document::LiveTexts> OpenLiveTexts(const VaultID& vault) const;
  std::unique_ptr<usecase::extract::Files> OpenFiles(const VaultID& vault) const;
  std::unique_ptr<plugin::sdk::host::TextVersions> OpenTexts(const VaultID& vault) const;
  std::unique_ptr<plugin::sdk::host::StoreWriter> OpenStore(const VaultID& vault) const;
  usecase::extract::Feed OpenFeed(const VaultID& vault) const;
  const plugin::sdk::host::Queue& Queue() const { return queue_; }
  base::Result<shared::note::domain::Vault> GetShownVault(const base::Context& ctx) const;

 private:
  plugin::sdk::host::Client files_;
  plugin::sdk::host::TextClient texts_;
  plugin::sdk::host::StoreClient store_;
  plugin::sdk::host::QueueClient queue_;
};

}  // namespace quorl::plugins::readers_pdf::backend::internal::adapter::hostclient
