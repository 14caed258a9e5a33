// The window's MediaService: turns an address a note or a plugin view holds
// (a path in the shown vault, or "plugin://" with a plugin id and a path)
// into an address on the window's loopback file server that the page loads
// directly, with the file's media type.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/window/fileserver/fileserver.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/port/windowfiles/addresses.h"
#include "quorl/v1/quorlv1connect/media.connect.h"

namespace quorl::core::kernel::adapter::window::mediasvc {

namespace v1 = quorl::v1;
namespace connect = shared::protocol::connect;

struct MediaParts {
  std::shared_ptr<page::PageSession> vault;          // required
  std::shared_ptr<const fileserver::Media> addresses;  // required; empty addresses while no server runs
  // Lent: it outlives the handler. Absent while the vault comes up.
  const port::windowfiles::AddressResolving* resolve = nullptr;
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
