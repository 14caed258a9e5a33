// The file side of Client: stat, read, write against a baseline, create,
// the vault's write lock, scans and the plugin's cache entries.
#include <utility>

#include "base/format.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/request.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"

namespace quorl::plugin::sdk::host {
namespace {

using domain::Service;

}  // namespace

// Failures come on two levels, here and in the methods below: Answered deals with a call that
// failed, CheckCode with an error code inside an answer that did arrive. The body is read only
// after both have passed.
base::Result<domain::FileStat> Client::StatFile(const base::Context& ctx, std::string_view path) const {
  v1::StatFileRequest req;
  req.set_path(std::string(path));
  QUORL_ASSIGN_OR_RETURN(auto res, Answered(Service::kVault, ctx, rpc_->StatFile(ctx, NewRequest(vault_.view(), req))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  // Reading an absent protobuf message field gives a default instance, so absence is passed on as
  // null to keep it apart from a stat whose values are all zero.
  return ReadFileStat(res.has_stat() ? &res.stat() : nullptr);
}

// Leaves start and length unset, which asks for the whole file; ReadRange sends the same request
// with both set.
base::Result<FileContent> Client::Read(const base::Context& ctx, std::string_view path) const {
  v1::ReadFileRequest req;
  req.set_path(std::string(path));
  QUORL_ASSIGN_OR_RETURN(auto res, Answered(Service::kVault, ctx, rpc_->ReadFile(ctx, NewRequest(vault_.view(), req))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  // The answer is a local value, so its content is moved out instead of copied; the stat is a
  // separate field and is not touched by the move.
  return FileContent{.Content = std::move(*res.mutable_content()),
                     .Stat = ReadFileStat(res.has_stat() ? &res.stat() : nullptr)};
}

base::Result<FileRange> Client::ReadRange(const base::Context& ctx, std::string_view path, int64_t start,
                                          int64_t length) const {
  v1::ReadFileRequest req;
  req.set_path(std::string(path));
  req.set_start(start);
  req.set_length(length);  // present also when 0: a range, not the whole file
  QUORL_ASSIGN_OR_RETURN(auto res, Answered(Service::kVault, ctx, rpc_->ReadFile(ctx, NewRequest(vault_.view(), req))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  return FileRange{.Text = std::move(*res.mutable_content()),
                   .Start = res.start(),
                   .Stat = ReadFileStat(res.has_stat() ? &res.stat() : nullptr)};
}

// The baseline is the stat the caller expects the file to have. The returned stat is the one in
// the host's answer, in the form a later write takes as its baseline.
base::Result<domain::FileStat> Client::Write(const base::Context& ctx, std::string_view path, std::string content,
                                             const domain::FileStat& baseline) const {
  v1::WriteFileRequest req;
  req.set_path(std::string(path));
  req.set_content(std::move(content));
  // When WriteFileStat gives nothing the field stays unset, so the request carries no baseline at
  // all rather than an empty one.
  if (auto wire = WriteFileStat(baseline)) *req.mutable_baseline() = std::move(*wire);
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kVault, ctx, rpc_->WriteFile(ctx, NewRequest(vault_.view(), std::move(req)))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  return ReadFileStat(res.has_stat() ? &res.stat() : nullptr);
}

// Takes no baseline and gives no stat; a caller that needs one asks StatFile afterwards.
base::Result<void> Client::Create(const base::Context& ctx, std::string_view path, std::string content) const {
  v1::CreateFileRequest req;
  req.set_path(std::string(path));
  req.set_content(std::move(content));
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kVault, ctx, rpc_->CreateFile(ctx, NewRequest(vault_.view(), std::move(req)))));
  return CheckCode(Service::kVault, res.error());
}

// The result is a callable object holding the host's lock token; calling it releases the lock.
base::Result<VaultLock> Client::Lock(const base::Context& ctx) const {
  QUORL_ASSIGN_OR_RETURN(auto res, Answered(Service::kVault, ctx,
                                            rpc_->LockVault(ctx, NewRequest(vault_.view(), v1::LockVaultRequest()))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  // The release keeps the lock's values but never its cancellation or
  // deadline.
  return VaultLock(rpc_, vault_, base::WithoutCancel(ctx), res.lock());
}

// Holds its own share of the RPC client and its own copy of the vault id, so the release works
// even after the Client that took the lock is gone.
VaultLock::VaultLock(std::shared_ptr<v1::quorlv1connect::HostVaultServiceClient> rpc, domain::VaultID vault,
                     base::Context keep, std::string token)
    : rpc_(std::move(rpc)), vault_(std::move(vault)), keep_(std::move(keep)), token_(std::move(token)) {}

base::Result<void> VaultLock::operator()() const {
  // Without an RPC client there is no lock to release, and the call succeeds without contacting
  // the host.
  if (!rpc_) return {};
  v1::UnlockVaultRequest req;
  req.set_lock(token_);
  // Uses the kept context, so the unlock is still sent when the context that took the lock has
  // been cancelled or has run out of time. The token is not cleared, so each further call sends
  // the same unlock again.
  auto done = rpc_->UnlockVault(keep_, NewRequest(vault_.view(), std::move(req)));
  if (!done) return base::Fail(base::Errorf("release vault lock: %w", done.error()));
  return {};
}

// The paths are taken by value so that each string can move into the request. An empty list is
// sent as a request without paths.
base::Result<void> Client::Scan(const base::Context& ctx, std::vector<std::string> paths) const {
  v1::ScanFilesRequest req;
  for (std::string& p : paths) req.add_paths(std::move(p));
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kVault, ctx, rpc_->ScanFiles(ctx, NewRequest(vault_.view(), std::move(req)))));
  return CheckCode(Service::kVault, res.error());
}

// A missing entry is not an error: Found is false. A caller must look at Found and not at the
// content, since a stored entry may be empty.
base::Result<CacheEntry> Client::ReadCache(const base::Context& ctx, std::string_view name) const {
  v1::ReadCacheRequest req;
  req.set_name(std::string(name));
  QUORL_ASSIGN_OR_RETURN(auto res, Answered(Service::kVault, ctx, rpc_->ReadCache(ctx, NewRequest(vault_.view(), req))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  return CacheEntry{.Content = std::move(*res.mutable_content()), .Found = res.is_found()};
}

base::Result<void> Client::WriteCache(const base::Context& ctx, std::string_view name, std::string content) const {
  v1::WriteCacheRequest req;
  req.set_name(std::string(name));
  req.set_content(std::move(content));
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kVault, ctx, rpc_->WriteCache(ctx, NewRequest(vault_.view(), std::move(req)))));
  return CheckCode(Service::kVault, res.error());
}

}  // namespace quorl::plugin::sdk::host
