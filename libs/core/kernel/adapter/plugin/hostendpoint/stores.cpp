/*
 * Serves the file operations of a plugin's own store. Each method hands its one store operation to
 * Run, which picks the vault from the call's headers, opens the store of the calling plugin and
 * runs the operation on it. Failures on the way go through AnswerStore, which decides between a
 * code inside a normal reply and a failed RPC. The service keeps nothing between calls but the
 * pointer to its source, so each call selects its vault and opens its store again.
 */
#include "core/kernel/adapter/plugin/hostendpoint/stores.h"

#include <cerrno>

#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/domain/vault/errors.h"
#include "platform/syserror.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;

// A result with a code means the RPC succeeds and the reply carries that code; a failed result
// means the RPC itself fails. The checks run in order and the first match wins, so an error that
// joins ErrOutside and ErrHeldByAnother answers LOCKED_BY_ANOTHER.
base::Result<v1::HostStoreErrorCode> AnswerStore(const base::Context& ctx, const base::Error& err) {
  if (!err) return v1::HOST_STORE_ERROR_CODE_UNSPECIFIED;
  // Comes before the codes because the caller has given up: even an error that has a code, such as
  // ErrOutside, is then answered as canceled.
  if (ctx.Err()) return base::Fail(connect::WrapError(connect::Code::kCanceled, ctx.Err()));
  // ErrNoVault comes from the endpoint's own vault namespace, the two errors below from the
  // domain's; both namespaces end in vault, hence the longer spelling there.
  if (base::Is(err, vault::ErrNoVault())) return v1::HOST_STORE_ERROR_CODE_NO_VAULT;
  if (base::Is(err, domain::vault::ErrHeldByAnother())) return v1::HOST_STORE_ERROR_CODE_LOCKED_BY_ANOTHER;
  if (base::Is(err, domain::vault::ErrOutside())) return v1::HOST_STORE_ERROR_CODE_OUTSIDE;
  if (base::Is(err, base::ErrNotExist())) return v1::HOST_STORE_ERROR_CODE_MISSING;
  // No code says it, and the name, which may run to kilobytes, does not
  // come back.
  if (platform::ErrnoOf(err) == ENAMETOOLONG) {
    // A new error with a fixed text rather than a wrapped one, since wrapping err would carry the
    // name along in its message.
    return base::Fail(connect::NewError(connect::Code::kInvalidArgument, kNameTooLong));
  }
  return base::Fail(connect::WrapError(connect::Code::kInternal, err));
}

namespace {

// The lambdas below capture the request and context by reference. That holds because Run calls
// them before it returns and does not keep them.
class StoreService final : public v1::quorlv1connect::HostStoreServiceHandler {
 public:
  explicit StoreService(const vault::Source* source) : source_(source) {}

  base::Result<connect::Response<v1::ReadStoreFileResponse>> ReadStoreFile(
      const base::Context& ctx, const connect::Request<v1::ReadStoreFileRequest>& request) override {
    // The false tells OpenStore that the call does not write; listing passes the same, while
    // append, write, delete and rename pass true.
    return Run<v1::ReadStoreFileResponse>(ctx, request.header(), false,
                                          [&](const vault::PluginStore& store, v1::ReadStoreFileResponse& out) {
                                            auto bytes = store.Read(ctx, request.msg().name());
                                            if (!bytes) return base::Result<void>(base::Fail(std::move(bytes).error()));
                                            // Moves the bytes into the reply, so a large file is
                                            // not copied a second time here.
                                            out.set_content(std::move(*bytes));
                                            return base::Result<void>(base::Ok());
                                          });
  }
  base::Result<connect::Response<v1::AppendStoreFileResponse>> AppendStoreFile(
      const base::Context& ctx, const connect::Request<v1::AppendStoreFileRequest>& request) override {
    return Run<v1::AppendStoreFileResponse>(ctx, request.header(), true,
                                            [&](const vault::PluginStore& store, v1::AppendStoreFileResponse&) {
                                              return store.Append(ctx, request.msg().name(), request.msg().content());
                                            });
  }
  base::Result<connect::Response<v1::ListStoreFilesResponse>> ListStoreFiles(
      const base::Context& ctx, const connect::Request<v1::ListStoreFilesRequest>& request) override {
    return Run<v1::ListStoreFilesResponse>(ctx, request.header(), false,
                                           [&](const vault::PluginStore& store, v1::ListStoreFilesResponse& out) {
                                             auto files = store.List(ctx);
                                             if (!files) return base::Result<void>(base::Fail(std::move(files).error()));
                                             // An empty store gives a reply with no files and no
                                             // error code, which differs from the NO_VAULT answer.
                                             for (const auto& file : *files) {
                                               auto* listed = out.add_files();
                                               listed->set_name(file.name);
                                               listed->set_size(file.size);
                                             }
                                             return base::Result<void>(base::Ok());
                                           });
  }
  base::Result<connect::Response<v1::WriteStoreFileResponse>> WriteStoreFile(
      const base::Context& ctx, const connect::Request<v1::WriteStoreFileRequest>& request) override {
    return Run<v1::WriteStoreFileResponse>(ctx, request.header(), true,
                                           [&](const vault::PluginStore& store, v1::WriteStoreFileResponse&) {
                                             return store.Write(ctx, request.msg().name(), request.msg().content());
                                           });
  }
  base::Result<connect::Response<v1::DeleteStoreFileResponse>> DeleteStoreFile(
      const base::Context& ctx, const connect::Request<v1::DeleteStoreFileRequest>& request) override {
    return Run<v1::DeleteStoreFileResponse>(ctx, request.header(), true,
                                            [&](const vault::PluginStore& store, v1::DeleteStoreFileResponse&) {
                                              return store.Delete(ctx, request.msg().name());
                                            });
  }
  base::Result<connect::Response<v1::RenameStoreFileResponse>> RenameStoreFile(
      const base::Context& ctx, const connect::Request<v1::RenameStoreFileRequest>& request) override {
    // Both names belong to the one store that Run opened, so a rename cannot name another plugin's
    // store as its source or target.
    return Run<v1::RenameStoreFileResponse>(ctx, request.header(), true,
                                            [&](const vault::PluginStore& store, v1::RenameStoreFileResponse&) {
                                              return store.Rename(ctx, request.msg().from(), request.msg().to());
                                            });
  }

 private:
  // Opens the token's plugin's store in the vault of the call and runs work
  // on it; a failure becomes the reply's code, or an RPC error.
  template <typename Res>
  base::Result<connect::Response<Res>> Run(
      const base::Context& ctx, const connect::Headers& header, bool writing,
      const std::function<base::Result<void>(const vault::PluginStore&, Res&)>& work) const {
    // A failed selection is returned as it is, without passing through AnswerStore, so it keeps
    // the error that Select chose.
    auto access = vault::Select(source_->GetPluginVault(), header);
    if (!access) return base::Fail(std::move(access).error());
    connect::Response<Res> response;
    // Selection can succeed and still yield no access, or access without stores. Both are answered
    // as a missing vault in a normal reply, and the check guards the dereferences below.
    if (!*access || !(*access)->stores) {
      response.mutable_msg()->set_error(v1::HOST_STORE_ERROR_CODE_NO_VAULT);
      return response;
    }
    // Stays empty on success. The chain below sets it at the first step that fails, and the steps
    // after that one are skipped.
    base::Error failed;
    // Names declared in these conditions live to the end of the whole chain, so shown and store
    // are still alive while work runs. GetVault is asked once, and the store is opened in the very
    // vault that was checked.
    if (auto shown = (*access)->vault_switch->GetVault(); !shown) {
      failed = vault::ErrNoVault();
    } else if (auto store = (*access)->stores->OpenStore(*shown, domain::plugin::GetCaller(ctx).first.PluginID, writing);
               !store) {
      failed = store.error();
    } else if (auto done = work(**store, *response.mutable_msg()); !done) {
      failed = done.error();
    }
    if (!failed) return response;
    // For a missing file, work fails with an error matching ErrNotExist, the code is MISSING and
    // the RPC succeeds with it. An error without a code leaves through the next line as a failed
    // RPC.
    auto code = AnswerStore(ctx, failed);
    if (!code) return base::Fail(std::move(code).error());
    // Starts from a fresh response, so nothing that work had already put into the first one goes
    // out beside the error code.
    connect::Response<Res> coded;
    coded.mutable_msg()->set_error(*code);
    return coded;
  }

  const vault::Source* source_;
};

}  // namespace

// The service holds the bare pointer and reads it on every call, without owning the source.
std::shared_ptr<v1::quorlv1connect::HostStoreServiceHandler> NewStoreService(const vault::Source* source) {
  return std::make_shared<StoreService>(source);
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
