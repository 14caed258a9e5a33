/*
 * Turns the SDK's host clients into the ports that readers and the text writer ask for. Host keeps
 * one client of each kind, bound to no vault; the Open methods derive another with With(vault) and
 * hand it over as an owned port, so ports of several vaults can be used side by side. The report
 * functions turn an error into a line on standard error.
 */
#include "plugin/readers/hostclient/hostclient.h"

#include <cstdio>
#include <string>
#include <utility>

#include "plugin/sdk/host/changes/changes.h"

namespace quorl::plugin::readers::hostclient {

namespace host = sdk::host;

namespace {

// Forwards to a client that is already bound to its vault, so its calls need not name the vault
// again. Callers see it only as the Files that OpenVault returns.
class ClientVault final : public sdk::filetext::Files {
 public:
  explicit ClientVault(host::Client client) : client_(std::move(client)) {}
  base::Result<shared::note::domain::Vault> GetVault(const base::Context& ctx) const override {
    return client_.GetVault(ctx);
  }
  base::Result<host::FileContent> Read(const base::Context& ctx, std::string_view path) const override {
    return client_.Read(ctx, path);
  }

 private:
  host::Client client_;
};

}  // namespace

base::Result<std::unique_ptr<Host>> Host::Open(const host::Hosts& hosts) {
  // A Host is built only when all four clients exist, so its methods need no check for a missing
  // one.
  QUORL_ASSIGN_OR_RETURN(host::TextClient texts, hosts.Texts());
  QUORL_ASSIGN_OR_RETURN(host::StoreClient store, hosts.Store());
  QUORL_ASSIGN_OR_RETURN(host::Client files, hosts.Vaults());
  QUORL_ASSIGN_OR_RETURN(host::QueueClient queue, hosts.Queue());
  return std::make_unique<Host>(std::move(files), std::move(texts), std::move(store), std::move(queue));
}

Host::Host(host::Client files, host::TextClient texts, host::StoreClient store, host::QueueClient queue)
    : files_(std::move(files)), texts_(std::move(texts)), store_(std::move(store)), queue_(std::move(queue)) {}

std::unique_ptr<sdk::filetext::Files> Host::OpenVault(const VaultID& vault) const {
  return std::make_unique<ClientVault>(files_.With(vault));
}

std::unique_ptr<host::TextVersions> Host::OpenTexts(const VaultID& vault) const {
  return std::make_unique<host::TextClient>(texts_.With(vault));
}

std::unique_ptr<host::StoreWriter> Host::OpenStore(const VaultID& vault) const {
  return std::make_unique<host::StoreClient>(store_.With(vault));
}

sdk::filetext::Feed Host::OpenFeed(const VaultID& vault) const {
  // Changes and store are bound to the same id: a feed never mixes two vaults.
  return sdk::filetext::Feed{.Changes = std::make_unique<host::Client>(files_.With(vault)),
                             .Store = std::make_unique<host::changes::StoreFiles>(store_.With(vault))};
}

base::Result<shared::note::domain::Vault> Host::GetShownVault(const base::Context& ctx) const {
  return files_.GetVault(ctx);
}

sdk::filetext::WriterPorts Host::WriterPorts(const sdk::filetext::Reports* report) const {
  return sdk::filetext::WriterPorts{.host = this, .report = report};
}

std::string FormatReport(std::string_view plugin, std::string_view what, const base::Error& err) {
  // The empty string is how Report knows that there is nothing to print. With an error,
  // "readers-pdf", "close the worker pool" and "busy" give "readers-pdf: close the worker pool:
  // busy" and a line break.
  if (!err) return "";
  return std::string(plugin) + ": " + std::string(what) + ": " + err.Message() + "\n";
}

void Report(std::string_view plugin, std::string_view what, const base::Error& err) {
  const std::string line = FormatReport(plugin, what, err);
  if (!line.empty()) std::fputs(line.c_str(), stderr);
}

}  // namespace quorl::plugin::readers::hostclient
