/*
 * Turns a plugin's store operations into remote calls to the host. Each method fills a request,
 * lets NewRequest attach the client's vault, and then passes two gates: Answered deals with a call
 * that failed, and CheckCode with a refusal the host put inside its answer. The factories build
 * the client from an HTTP client, a base URL and a token, or from the environment. WriteText and
 * AppendText sit on top and need just a StoreWriter, so they encode segments without knowing about
 * the calls.
 */
#include "plugin/sdk/host/store.h"

#include <utility>

#include "plugin/sdk/host/request.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "quorl/v1/quorlv1connect/hoststore.connect.h"
#include "shared/note/textfile/textfile.h"

namespace quorl::plugin::sdk::host {
namespace {

using domain::Service;

}  // namespace

StoreClient::StoreClient(std::shared_ptr<v1::quorlv1connect::HostStoreServiceClient> rpc) : rpc_(std::move(rpc)) {}

// The receiver is const and keeps its own vault, so one client can serve several vaults side by
// side through the same rpc_.
StoreClient StoreClient::With(domain::VaultID vault) const {
  StoreClient copy = *this;
  copy.vault_ = std::move(vault);
  return copy;
}

base::Result<std::vector<StoreFile>> StoreClient::List(const base::Context& ctx) const {
  QUORL_ASSIGN_OR_RETURN(auto res, Answered(Service::kStore, ctx,
                                            rpc_->ListStoreFiles(ctx, NewRequest(vault_.view(), v1::ListStoreFilesRequest()))));
  // An answered call can still carry a refusal in its error field. It has to be checked before the
  // files are read, or a refused listing could pass for an empty store.
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kStore, res.error()));
  std::vector<StoreFile> files;
  files.reserve(res.files_size());
  for (const auto& f : res.files()) files.push_back({.Name = f.name(), .Size = f.size()});
  return files;
}

base::Result<std::string> StoreClient::Read(const base::Context& ctx, std::string_view name) const {
  v1::ReadStoreFileRequest req;
  req.set_name(std::string(name));
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kStore, ctx, rpc_->ReadStoreFile(ctx, NewRequest(vault_.view(), req))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kStore, res.error()));
  // mutable_content points into the local response, so moving from it hands the file's bytes to
  // the caller without another copy.
  return std::move(*res.mutable_content());
}

base::Result<void> StoreClient::Append(const base::Context& ctx, std::string_view name, std::string content) const {
  v1::AppendStoreFileRequest req;
  req.set_name(std::string(name));
  req.set_content(std::move(content));
  // The request is moved on because it now owns the content; the calls that carry just names pass
  // theirs as it is.
  QUORL_ASSIGN_OR_RETURN(auto res, Answered(Service::kStore, ctx,
                                            rpc_->AppendStoreFile(ctx, NewRequest(vault_.view(), std::move(req)))));
  return CheckCode(Service::kStore, res.error());
}

base::Result<void> StoreClient::Delete(const base::Context& ctx, std::string_view name) const {
  v1::DeleteStoreFileRequest req;
  req.set_name(std::string(name));
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kStore, ctx, rpc_->DeleteStoreFile(ctx, NewRequest(vault_.view(), req))));
  return CheckCode(Service::kStore, res.error());
}

// Both names travel in one request, so the client never reads, writes or deletes content to rename
// a file.
base::Result<void> StoreClient::Rename(const base::Context& ctx, std::string_view from, std::string_view to) const {
  v1::RenameStoreFileRequest req;
  req.set_from(std::string(from));
  req.set_to(std::string(to));
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kStore, ctx, rpc_->RenameStoreFile(ctx, NewRequest(vault_.view(), req))));
  return CheckCode(Service::kStore, res.error());
}

base::Result<void> StoreClient::Write(const base::Context& ctx, std::string_view name, std::string content) const {
  v1::WriteStoreFileRequest req;
  req.set_name(std::string(name));
  req.set_content(std::move(content));
  QUORL_ASSIGN_OR_RETURN(auto res, Answered(Service::kStore, ctx,
                                            rpc_->WriteStoreFile(ctx, NewRequest(vault_.view(), std::move(req)))));
  return CheckCode(Service::kStore, res.error());
}

StoreClient NewStoreClientOver(std::shared_ptr<shared::protocol::connect::HttpClient> http, std::string_view base_url,
                               std::string token) {
  // The token reaches the service client through the endpoint's options and by no other argument.
  const server::hostcall::Endpoint endpoint{.BaseURL = std::string(base_url), .Token = std::move(token)};
  return StoreClient(v1::quorlv1connect::NewHostStoreServiceClient(std::move(http), base_url, endpoint.Options()));
}

StoreClient NewStoreClient(std::string_view base_url, std::string token) {
  return NewStoreClientOver(server::hostcall::HTTPClient(), base_url, std::move(token));
}

base::Result<StoreClient> NewStoreClientFromEnv() {
  QUORL_ASSIGN_OR_RETURN(server::hostcall::Endpoint endpoint, server::hostcall::FromEnv());
  // BaseURL is passed as a view into the local endpoint, which lives until the call returns;
  // moving the token out leaves that string untouched.
  return NewStoreClient(endpoint.BaseURL, std::move(endpoint.Token));
}

base::Result<void> WriteText(const base::Context& ctx, const StoreWriter& store, std::string_view name,
                             const std::vector<shared::note::domain::TextSegment>& segments) {
  // An empty list is no error: Write is still called, with empty text, and leaves an empty file.
  QUORL_ASSIGN_OR_RETURN(std::string lines, shared::note::textfile::Encode(segments));
  return store.Write(ctx, name, std::move(lines));
}

base::Result<void> AppendText(const base::Context& ctx, const StoreWriter& store, std::string_view name,
                              const std::vector<shared::note::domain::TextSegment>& segments) {
  // The whole batch is encoded into one string and sent in one Append, so a segment that fails to
  // encode keeps its entire batch out of the file.
  QUORL_ASSIGN_OR_RETURN(std::string lines, shared::note::textfile::Encode(segments));
  return store.Append(ctx, name, std::move(lines));
}

}  // namespace quorl::plugin::sdk::host
