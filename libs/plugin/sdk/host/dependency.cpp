#include "plugin/sdk/host/dependency.h"

#include "plugin/sdk/server/hostcall/hostcall.h"
#include "quorl/v1/hostdependency.pb.h"
#include "quorl/v1/quorlv1connect/hostdependency.connect.h"

namespace quorl::plugin::sdk::host {

DependencyClient::DependencyClient(std::shared_ptr<v1::quorlv1connect::HostDependencyServiceClient> rpc)
    : rpc_(std::move(rpc)) {}

base::Result<std::string> DependencyClient::FetchModelFile(const base::Context& ctx, std::string_view url,
                                                           std::string_view sha256) const {
  v1::FetchModelFileRequest req;
  req.set_url(std::string(url));
  req.set_sha256(std::string(sha256));
  auto got = rpc_->FetchModelFile(ctx, shared::protocol::connect::Request<v1::FetchModelFileRequest>(std::move(req)));
  if (!got) return base::Fail(got.error());
  const auto& res = got->msg();
  // Only the host checks digests: a path beside a failure is never used.
  // The file cannot be had now (offline, or not the file pinned): a caller
  // tells that apart from a model that is there and fails.
  if (!res.error().empty()) return base::Fail(base::NewError(base::ErrorCode::kUnavailable, res.error()));
  return res.path();
}

DependencyClient NewDependencyClientOver(std::shared_ptr<shared::protocol::connect::HttpClient> http,
                                         std::string_view base_url, std::string token) {
  const server::hostcall::Endpoint endpoint{.BaseURL = std::string(base_url), .Token = std::move(token)};
  return DependencyClient(
      v1::quorlv1connect::NewHostDependencyServiceClient(std::move(http), base_url, endpoint.Options()));
}

DependencyClient NewDependencyClient(std::string_view base_url, std::string token) {
  return NewDependencyClientOver(server::hostcall::HTTPClient(), base_url, std::move(token));
}

}  // namespace quorl::plugin::sdk::host
