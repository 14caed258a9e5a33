// The window's MediaService: turns an address a note or a plugin view holds
// (a path in the shown vault, or "plugin://" with a plugin id and a path)
// into an address on the window's loopback file server that the page loads
// directly, with the file's media type.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/window/fileserver/fileserver.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/port/windowfiles/windowfiles.h"
#include "quorl/v1/quorlv1connect/media.connect.h"

namespace quorl::core::kernel::adapter::window::mediasvc {

namespace v1 = quorl::v1;
namespace connect = shared::protocol::connect;

using shared::note::domain::FileStat;
using shared::note::domain::Vault;

// A file an address names: a vault file (no plugin id) or a file a plugin keeps.
struct ResolvedFile {
  std::string PluginID;
  std::string Path;
  FileStat Stat;  // a vault file's; zero for a plugin file
  int64_t Size = 0;
  std::string MediaType;  // empty when unknown
};

// The address-resolving use case: a "plugin://" address names a plugin's
// file (port::windowfiles::ErrNoFileAddressed without an id or a path), any
// other a vault path.
using ResolveFunc =
    std::function<base::Result<ResolvedFile>(const base::Context&, const Vault&, const std::string& address)>;

struct MediaParts {
  std::shared_ptr<page::PageSession> vault;          // required
  std::shared_ptr<const fileserver::Media> addresses;  // required; empty addresses while no server runs
  ResolveFunc resolve;  // absent while the vault comes up
};

class Handler final : public v1::quorlv1connect::MediaServiceHandler {
 public:
  explicit Handler(MediaParts parts) : p_(std::move(parts)) {}

  base::Result<connect::Response<v1::ResolveAddressResponse>> ResolveAddress(
      const base::Context& ctx, const connect::Request<v1::ResolveAddressRequest>& request) override;

 private:
  MediaParts p_;
};

}  // namespace quorl::core::kernel::adapter::window::mediasvc
