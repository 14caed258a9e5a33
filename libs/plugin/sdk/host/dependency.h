// Model files through the host: the host fetches a file by its pinned
// address, checks its SHA-256 digest and answers the verified local path;
// models are opened while holding a background turn of the work queue.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "plugin/sdk/host/queue.h"
#include "shared/protocol/connect/http.h"

namespace quorl::v1::quorlv1connect {
class HostDependencyServiceClient;
}  // namespace quorl::v1::quorlv1connect

namespace quorl::plugin::sdk::host {

// Names no vault: model files are shared by every vault.
class DependencyClient {
 public:
  explicit DependencyClient(std::shared_ptr<v1::quorlv1connect::HostDependencyServiceClient> rpc);

  // The local path of the verified file. A failed fetch or digest check is
  // the host's text word for word, and never a path; the call lasts as long
  // as the download, bounded by ctx.
  base::Result<std::string> FetchModelFile(const base::Context& ctx, std::string_view url,
                                           std::string_view sha256) const;

 private:
  std::shared_ptr<v1::quorlv1connect::HostDependencyServiceClient> rpc_;
};

DependencyClient NewDependencyClientOver(std::shared_ptr<shared::protocol::connect::HttpClient> http,
                                         std::string_view base_url, std::string token);
DependencyClient NewDependencyClient(std::string_view base_url, std::string token);

// Opens a model while holding a background turn. When the turn cannot be
// given back, an opened model is closed (once) and dropped, and both
// failures are reported; otherwise the caller owns the handle.
template <typename Model>
  requires requires(Model& m) {
    { m.Close() } -> std::convertible_to<base::Result<void>>;
  }
base::Result<std::unique_ptr<Model>> OpenModel(
    const base::Context& ctx, const InferenceQueue& queue,
    const std::function<base::Result<std::unique_ptr<Model>>(const base::Context&)>& open) {
  QUORL_ASSIGN_OR_RETURN(std::unique_ptr<Turn> turn, queue.Acquire(ctx, Work{}));
  base::Result<std::unique_ptr<Model>> opened = open(ctx);
  auto released = turn->Release();
  if (released) return opened;
  base::Error release_err = released.error();
  if (opened && *opened) {
    auto closed = (*opened)->Close();
    release_err = base::Join({release_err, closed ? base::Error() : closed.error()});
    opened->reset();
  }
  return base::Fail(base::Join({opened ? base::Error() : opened.error(), release_err}));
}

}  // namespace quorl::plugin::sdk::host
