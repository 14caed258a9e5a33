/*
 * Builds the host client and converts file stats to and from their wire form. The three
 * constructor functions hand on to one another down to NewClientOver, which makes the vault and
 * window stubs over one HTTP client and one token. With then gives a client for one vault. The two
 * stat functions keep no state and need no client.
 */
#include "plugin/sdk/host/client.h"

#include <utility>

#include "plugin/sdk/server/hostcall/hostcall.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"
#include "quorl/v1/quorlv1connect/hostwindow.connect.h"

namespace quorl::plugin::sdk::host {

namespace connect = shared::protocol::connect;
namespace hostcall = server::hostcall;

Client::Client(std::shared_ptr<v1::quorlv1connect::HostVaultServiceClient> rpc,
               std::shared_ptr<v1::quorlv1connect::HostWindowServiceClient> window)
    : rpc_(std::move(rpc)), window_(std::move(window)) {}

// Changes a copy, so one client can serve several vaults at once and the original keeps the vault
// it had.
Client Client::With(domain::VaultID vault) const {
  Client copy = *this;
  copy.vault_ = std::move(vault);
  return copy;
}

Client NewClientOver(std::shared_ptr<connect::HttpClient> http, std::string_view base_url, std::string token) {
  const hostcall::Endpoint endpoint{.BaseURL = std::string(base_url), .Token = std::move(token)};
  // Each generated client gets its own bearer interceptor of the one token.
  return Client(v1::quorlv1connect::NewHostVaultServiceClient(http, base_url, endpoint.Options()),
                v1::quorlv1connect::NewHostWindowServiceClient(http, base_url, endpoint.Options()));
}

Client NewClient(std::string_view base_url, std::string token) {
  return NewClientOver(hostcall::HTTPClient(), base_url, std::move(token));
}

base::Result<Client> NewClientFromEnv() {
  QUORL_ASSIGN_OR_RETURN(hostcall::Endpoint endpoint, hostcall::FromEnv());
  return NewClient(endpoint.BaseURL, std::move(endpoint.Token));
}

domain::FileStat ReadFileStat(const v1::HostFileStat* stat) {
  domain::FileStat out;
  // No stat on the wire becomes a default FileStat.
  if (stat == nullptr) return out;
  // The note flag wins over the path. With neither, Kind stays unset, since a stat without a path
  // is no file.
  if (stat->is_note()) {
    out.Kind = shared::note::domain::SourceKind("note");
  } else if (!stat->path().empty()) {
    out.Kind = shared::note::domain::SourceKind("file");
  }
  out.Path = stat->path();
  out.Size = stat->size();
  out.Hash = stat->hash();
  out.Version = stat->version();
  // 0 is the epoch itself, a time that is set.
  out.ModTime = base::Time::FromUnixNanos(stat->mod_time());
  return out;
}

std::optional<v1::HostFileStat> WriteFileStat(const domain::FileStat& stat) {
  if (stat.IsZero()) return std::nullopt;
  v1::HostFileStat out;
  out.set_path(stat.Path);
  out.set_size(stat.Size);
  out.set_mod_time(stat.ModTime.UnixNanos());
  // Only this flag carries the kind: a stat of kind "file" at "a.pdf" is sent as false and read
  // back as "file" because its path isn't empty.
  out.set_is_note(stat.Kind == "note");
  out.set_hash(stat.Hash);
  out.set_version(stat.Version);
  return out;
}

}  // namespace quorl::plugin::sdk::host
