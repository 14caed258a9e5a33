// The host clients a reader plugin works over, made once from the SDK's
// hosts and bound per vault: a client bound to a vault sends it as
// "Quorl-Vault" on every call; one bound to no vault lets the host use the
// vault it shows.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/filetext/filetext.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/hosts/hosts.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"
#include "shared/note/domain/note.h"

namespace quorl::plugin::readers::hostclient {

using VaultID = shared::note::domain::VaultID;

class Host final : public sdk::filetext::WriterHost, public sdk::filetext::Feeds {
 public:
  // The text, store, file and queue clients, in this order; the first that
  // cannot be made fails (such as "host: QUORL_HOST_PORT is not set").
  static base::Result<std::unique_ptr<Host>> Open(const sdk::host::Hosts& hosts);
  Host(sdk::host::Client files, sdk::host::TextClient texts, sdk::host::StoreClient store,
       sdk::host::QueueClient queue);

  // The clients of one vault, for a reader's own ports over them.
  sdk::host::Client Files(const VaultID& vault) const { return files_.With(vault); }
  sdk::host::TextClient Texts(const VaultID& vault) const { return texts_.With(vault); }

  std::unique_ptr<sdk::filetext::Files> OpenVault(const VaultID& vault) const override;
  std::unique_ptr<sdk::host::TextVersions> OpenTexts(const VaultID& vault) const override;
  std::unique_ptr<sdk::host::StoreWriter> OpenStore(const VaultID& vault) const override;
  sdk::filetext::Feed OpenFeed(const VaultID& vault) const override;
  const sdk::host::Queue& Queue() const override { return queue_; }
  base::Result<shared::note::domain::Vault> GetShownVault(const base::Context& ctx) const;

  // The text writer's ports over these clients; the host and report
  // outlive the writer.
  sdk::filetext::WriterPorts WriterPorts(const sdk::filetext::Reports* report) const;

 private:
  sdk::host::Client files_;
  sdk::host::TextClient texts_;
  sdk::host::StoreClient store_;
  sdk::host::QueueClient queue_;
};

// "<plugin>: <what>: <error>" and a line break; nothing for no error.
std::string FormatReport(std::string_view plugin, std::string_view what, const base::Error& err);
// Writes FormatReport's line on standard error.
void Report(std::string_view plugin, std::string_view what, const base::Error& err);

// Report's lines of one plugin.
class StderrReports final : public sdk::filetext::Reports {
 public:
  explicit StderrReports(std::string plugin) : plugin_(std::move(plugin)) {}
  void ReportError(std::string_view what, const base::Error& err) const override { Report(plugin_, what, err); }

 private:
  std::string plugin_;
};

}  // namespace quorl::plugin::readers::hostclient
