/*
 * Serves the host vault procedures through a map from full request path to handler. A call enters
 * ServeHTTP, passes the options' interceptors and reaches a method that asks source_ for the
 * access afresh. The file and cache methods and LockVault run inside Serve, which finds the vault
 * and hands the work's failure to Answer. Answer splits failures in two: those with a service code
 * travel inside a successful response, the rest fail the call itself. Procedures without a method
 * here fall to the handler given as rest.
 */
#include "core/kernel/adapter/plugin/hostendpoint/vault/router.h"

#include <algorithm>
#include <cerrno>
#include <map>

#include "base/format.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/port/vaultport/errors.h"
#include "platform/syserror.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/files.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;

// Sentinels are matched by identity through any wrapping, so an error that merely has the same
// text gets no code. The table stores addresses, which needs each sentinel function to return a
// reference to an object that lives on after the call.
std::optional<v1::HostVaultErrorCode> GetErrorCode(const base::Error& err) {
  // The order is the contract: an error that wraps two of these takes the first.
  static const std::vector<std::pair<const base::Error*, v1::HostVaultErrorCode>> table = {
      {&ErrNoVault(), v1::HOST_VAULT_ERROR_CODE_NO_VAULT},
      {&domain::vault::ErrOutside(), v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT},
      // The application's own folder is no part of the vault either.
      {&domain::vault::ErrServiceFolder(), v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT},
      {&domain::vault::ErrChanged(), v1::HOST_VAULT_ERROR_CODE_CONFLICT},
      {&domain::vault::ErrExists(), v1::HOST_VAULT_ERROR_CODE_ALREADY_EXISTS},
      {&domain::vault::ErrHeldByAnother(), v1::HOST_VAULT_ERROR_CODE_LOCKED},
      {&domain::vault::ErrNotANote(), v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE},
      {&base::ErrNotExist(), v1::HOST_VAULT_ERROR_CODE_NOT_FOUND},
  };
  // No error has no code; this is the same answer as for an unknown error, so a caller that must
  // tell the two apart tests err first, as Answer does.
  if (!err) return std::nullopt;
  // An error that joins ErrNotExist and ErrNotANote matches two rows; NOT_A_NOTE stands above
  // NOT_FOUND and wins. A row moved or put in between can change the code of such joined errors.
  for (const auto& [sentinel, code] : table) {
    if (base::Is(err, *sentinel)) return code;
  }
  // These two come after the whole table: an error that is both too large and not a note answers
  // NOT_A_NOTE. The errno checks further down are reached only when no sentinel matched.
  if (base::Is(err, port::vaultport::ErrNotText())) return v1::HOST_VAULT_ERROR_CODE_NOT_TEXT;
  if (base::Is(err, port::vaultport::ErrTooLarge())) return v1::HOST_VAULT_ERROR_CODE_TOO_LARGE;
  // A name or path longer than the file system takes is the caller's to fix.
  if (platform::ErrnoOf(err) == ENAMETOOLONG) return v1::HOST_VAULT_ERROR_CODE_INVALID_NAME;
  // Links that go round lead to no file of the vault.
  if (platform::ErrnoOf(err) == ELOOP) return v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT;
  // An error such as EIO ends here without a code, and Answer then turns it into an internal one.
  return std::nullopt;
}

// The result has two channels: a value is the code to put in the response's error field, a failure
// is the error to end the call with. Callers must test the result before they build a coded
// response.
base::Result<v1::HostVaultErrorCode> Answer(const base::Context& ctx, const base::Error& err) {
  if (!err) return v1::HOST_VAULT_ERROR_CODE_UNSPECIFIED;
  // Asked before the table, since work cut short by an ended context may fail with any error at
  // all. With a cancelled ctx even ErrOutside gives kCanceled, not OUTSIDE_VAULT.
  if (ctx.Err()) return base::Fail(connect::WrapError(connect::Code::kCanceled, ctx.Err()));
  if (auto code = GetErrorCode(err)) return *code;
  return base::Fail(connect::WrapError(connect::Code::kInternal, err));
}

// Turns a caller's stat into the baseline a write is compared with. Null and present must stay
// distinct: only a present stat gets its ModTime set, even when every wire field is zero.
FileStat ReadFileStat(const v1::HostFileStat* stat) {
  FileStat out;
  if (stat == nullptr) return out;
  out.Path = stat->path();
  // The wire has one flag for the kind, so the rest is inferred: is_note gives "note", otherwise a
  // path gives "file". A stat with neither keeps the default Kind.
  if (stat->is_note()) {
    out.Kind = shared::note::domain::SourceKind("note");
  } else if (!stat->path().empty()) {
    out.Kind = shared::note::domain::SourceKind("file");
  }
  out.Size = stat->size();
  out.ModTime = base::Time::FromUnixNanos(stat->mod_time());
  out.Hash = stat->hash();
  out.Version = stat->version();
  return out;
}

// The way back loses part of the kind: anything but "note" becomes is_note false. A stat of
// "a.png" with an empty Kind therefore comes back from ReadFileStat as "file".
v1::HostFileStat DescribeFileStat(const FileStat& stat) {
  v1::HostFileStat out;
  out.set_path(stat.Path);
  out.set_size(stat.Size);
  out.set_mod_time(stat.ModTime.UnixNanos());
  out.set_is_note(stat.Kind == "note");
  out.set_hash(stat.Hash);
  out.set_version(stat.Version);
  return out;
}

namespace {

// The most bytes one ranged read asks for. A larger length is cut, not refused: 3000000000 is read
// as 2147483647. The type matches the message's length field so that std::min accepts both.
constexpr int64_t kMaxLength = 2147483647;
// A whole read goes out in pieces of this size: small enough to stay in the
// cache between the read, the hash and the send.
constexpr uint64_t kStreamPiece = 256u << 10;

// The plugin's identity comes from the context, never from the request's fields, so a caller can't
// name another plugin to reach its caches or locks.
std::string CallerOf(const base::Context& ctx) { return domain::plugin::GetCaller(ctx).first.PluginID; }

// ProtocolFiles is called for its effect alone, ahead of the lookup in the generated pool. The
// name must be the service's full name: the lookup gives null for an unknown one, and the
// constructor reads methods from the result.
const google::protobuf::ServiceDescriptor* ServiceDescriptor() {
  (void)shared::protocol::ProtocolFiles();
  return google::protobuf::DescriptorPool::generated_pool()->FindServiceByName("quorl.v1.HostVaultService");
}

constexpr std::string_view kPrefix = "/quorl.v1.HostVaultService/";

// The handlers made in the constructor capture this, so a Router must stay at one address for as
// long as they can be called; NewHandler creates it in place on the heap and shares it by pointer.
class Router final : public connect::HttpHandler {
 public:
  Router(const Source* source, std::vector<connect::Option> options,
         std::shared_ptr<v1::quorlv1connect::HostVaultServiceHandler> others)
      : source_(source), options_(std::move(options)), methods_(ServiceDescriptor()) {
    // Each name must be spelled as in the descriptor, because AddUnary uses it both for the path
    // and to look up the schema.
    AddUnary<v1::GetHostVaultRequest, v1::GetHostVaultResponse>(
        "GetHostVault", [this](const base::Context& ctx, const auto& request) { return GetHostVault(ctx, request); });
    AddUnary<v1::ListHostVaultsRequest, v1::ListHostVaultsResponse>(
        "ListHostVaults", [this](const base::Context& ctx, const auto& request) { return ListHostVaults(ctx, request); });
    AddUnary<v1::EnsureVaultIndexedRequest, v1::EnsureVaultIndexedResponse>(
        "EnsureVaultIndexed",
        [this](const base::Context& ctx, const auto& request) { return EnsureVaultIndexed(ctx, request); });
    AddUnary<v1::StatFileRequest, v1::StatFileResponse>(
        "StatFile", [this](const base::Context& ctx, const auto& request) { return StatFile(ctx, request); });
    AddUnary<v1::ReadFileRequest, v1::ReadFileResponse>(
        "ReadFile", [this](const base::Context& ctx, const auto& request) { return ReadFile(ctx, request); });
    AddUnary<v1::WriteFileRequest, v1::WriteFileResponse>(
        "WriteFile", [this](const base::Context& ctx, const auto& request) { return WriteFile(ctx, request); });
    AddUnary<v1::CreateFileRequest, v1::CreateFileResponse>(
        "CreateFile", [this](const base::Context& ctx, const auto& request) { return CreateFile(ctx, request); });
    AddUnary<v1::ScanFilesRequest, v1::ScanFilesResponse>(
        "ScanFiles", [this](const base::Context& ctx, const auto& request) { return ScanFiles(ctx, request); });
    AddUnary<v1::LockVaultRequest, v1::LockVaultResponse>(
        "LockVault", [this](const base::Context& ctx, const auto& request) { return LockVault(ctx, request); });
    AddUnary<v1::UnlockVaultRequest, v1::UnlockVaultResponse>(
        "UnlockVault", [this](const base::Context& ctx, const auto& request) { return UnlockVault(ctx, request); });
    AddUnary<v1::ReadCacheRequest, v1::ReadCacheResponse>(
        "ReadCache", [this](const base::Context& ctx, const auto& request) { return ReadCache(ctx, request); });
    AddUnary<v1::WriteCacheRequest, v1::WriteCacheResponse>(
        "WriteCache", [this](const base::Context& ctx, const auto& request) { return WriteCache(ctx, request); });
    // Registered by hand because AddUnary builds handlers with a single reply, while this one gets
    // a stream to send on. It carries the same two options: its schema and the shared ones.
    routes_[std::string(kPrefix) + "WatchMoves"] = connect::NewServerStreamHandler<v1::WatchMovesRequest, v1::WatchMovesResponse>(
        std::string(kPrefix) + "WatchMoves",
        [this](const base::Context& ctx, const auto& request, auto& stream) { return WatchMoves(ctx, request, stream); },
        {connect::WithSchema(methods_->FindMethodByName("WatchMoves")), connect::WithOptions(options_)});
    // The other procedures go to their own services, behind the same checks.
    if (!others) others = std::make_shared<v1::quorlv1connect::UnimplementedHostVaultServiceHandler>();
    // One handler stands for the whole service here, built with the same options_, so a procedure
    // passed on meets the same interceptors as one served above.
    auto rest = v1::quorlv1connect::NewHostVaultServiceHandler(std::move(others), options_);
    // try_emplace leaves an existing key alone, so the methods registered above keep their paths
    // and only the gaps are filled. Every method of the descriptor ends up with a route, and one
    // added to the service later reaches rest without a change here.
    for (int i = 0; i < methods_->method_count(); ++i) {
      routes_.try_emplace(std::string(kPrefix) + methods_->method(i)->name(), rest.second);
    }
  }

  // The path must match a key exactly, prefix included; anything else is answered as not found
  // before an interceptor runs. The map is only read here, having been filled in the constructor.
  void ServeHTTP(connect::HttpRequest& request, connect::ResponseWriter& response) override {
    auto it = routes_.find(request.path);
    if (it == routes_.end()) return connect::WriteNotFound(response);
    it->second->ServeHTTP(request, response);
  }

 private:
  // handle answers one call: (ctx, const connect::Request<Req>&) to a
  // base::Result<connect::Response<Res>>.
  template <typename Req, typename Res, typename Handle>
  void AddUnary(const std::string& name, Handle handle) {
    // The handler's own schema is joined with the shared options, so each procedure carries its
    // descriptor along with the common interceptors.
    std::vector<connect::Option> options = {connect::WithSchema(methods_->FindMethodByName(name)),
                                            connect::WithOptions(options_)};
    routes_[std::string(kPrefix) + name] =
        connect::NewUnaryHandler<Req, Res>(std::string(kPrefix) + name, std::move(handle), std::move(options));
  }

  // Three outcomes, tested in this order by the callers: a failure ends the call, an empty
  // optional means there is no vault to work on, and a value is the access for this call. It is
  // taken anew each time, so a call sees the ports as they are lent now.
  base::Result<std::optional<Access>> SelectVault(const connect::Headers& header) const {
    return Select(source_->GetPluginVault(), header);
  }

  // A domain failure is a successful call whose message has just the error field set. It fits only
  // response types that have such a field, which is why WatchMoves reports a missing vault
  // differently.
  template <typename Res>
  static connect::Response<Res> Coded(v1::HostVaultErrorCode code) {
    connect::Response<Res> response;
    response.mutable_msg()->set_error(code);
    return response;
  }

  base::Result<connect::Response<v1::GetHostVaultResponse>> GetHostVault(
      const base::Context&, const connect::Request<v1::GetHostVaultRequest>& request) const {
    auto access = SelectVault(request.header());
    if (!access) return base::Fail(std::move(access).error());
    if (!*access) return Coded<v1::GetHostVaultResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    // An access can exist while no vault is open, so both steps are tested and both give the same
    // code.
    auto vault = (*access)->vault_switch->GetVault();
    if (!vault) return Coded<v1::GetHostVaultResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    connect::Response<v1::GetHostVaultResponse> response;
    response.mutable_msg()->set_path(vault->Path);
    response.mutable_msg()->set_id(vault->ID.str());
    response.mutable_msg()->set_name(vault->Name);
    return response;
  }

  base::Result<connect::Response<v1::ListHostVaultsResponse>> ListHostVaults(
      const base::Context&, const connect::Request<v1::ListHostVaultsRequest>& request) const {
    auto access = SelectVault(request.header());
    if (!access) return base::Fail(std::move(access).error());
    connect::Response<v1::ListHostVaultsResponse> response;
    // Without an access the list is empty and carries no code, unlike GetHostVault, which answers
    // NO_VAULT.
    if (!*access) return response;
    auto vaults = (*access)->vault_switch->GetVaults();
    if (!vaults) return base::Fail(connect::WrapError(connect::Code::kInternal, vaults.error()));
    // A list being taken back tells no folder missing.
    auto lent = source_->GetPluginVaultList();
    // lent stays in scope until the method returns, so its pass is held while the loop uses this
    // pointer; a pointer kept beyond that would outlast the pass. Null, from a failed loan or an
    // empty one, makes every is_missing false.
    const port::plugincalls::VaultList* list = lent ? lent->Vaults : nullptr;
    for (const Vault& vault : *vaults) {
      auto* info = response.mutable_msg()->add_vaults();
      info->set_id(vault.ID.str());
      info->set_name(vault.Name);
      info->set_path(vault.Path);
      info->set_is_missing(list != nullptr && list->IsMissing(vault));
    }
    return response;
  }

  base::Result<connect::Response<v1::EnsureVaultIndexedResponse>> EnsureVaultIndexed(
      const base::Context& ctx, const connect::Request<v1::EnsureVaultIndexedRequest>& request) const {
    auto access = SelectVault(request.header());
    if (!access) return base::Fail(std::move(access).error());
    if (!*access) return Coded<v1::EnsureVaultIndexedResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    // Having no Serve around it, this method does the same sorting itself: a failure with a code
    // goes into the response, one without ends the call.
    auto state = (*access)->vault_switch->EnsureIndexed(ctx);
    if (!state) {
      auto code = Answer(ctx, state.error());
      if (!code) return base::Fail(std::move(code).error());
      return Coded<v1::EnsureVaultIndexedResponse>(*code);
    }
    connect::Response<v1::EnsureVaultIndexedResponse> response;
    switch (state->Status) {
      case IndexStatus::kIndexed: response.mutable_msg()->set_state(v1::HOST_INDEX_STATE_INDEXED); break;
      case IndexStatus::kIndexing: response.mutable_msg()->set_state(v1::HOST_INDEX_STATE_INDEXING); break;
      case IndexStatus::kFailed: response.mutable_msg()->set_state(v1::HOST_INDEX_STATE_FAILED); break;
    }
    // The reason is passed on whatever the status is, not just for a failed index.
    response.mutable_msg()->set_reason(state->Reason);
    return response;
  }

  // The common run: the vault of the call, NO_VAULT without one, the work's
  // error through Answer.
  template <typename Res, typename Req>
  base::Result<connect::Response<Res>> Serve(
      const base::Context& ctx, const connect::Request<Req>& request,
      const std::function<base::Result<connect::Response<Res>>(const Access&, const Vault&)>& work) const {
    // The access lives in this frame and work gets references into it and into vault, so whatever
    // must last beyond the call, such as a streamed read, has to own its data.
    auto access = SelectVault(request.header());
    if (!access) return base::Fail(std::move(access).error());
    if (!*access) return Coded<Res>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    auto vault = (*access)->vault_switch->GetVault();
    // No open vault is made a failure like any other so that it goes through Answer: on a
    // cancelled context the call ends as canceled, where a missing access has already answered
    // NO_VAULT.
    auto done = vault ? work(**access, *vault) : base::Result<connect::Response<Res>>(base::Fail(ErrNoVault()));
    // A success passes untouched, including a coded response that the work built itself, as
    // LockVault does.
    if (done) return done;
    auto code = Answer(ctx, done.error());
    if (!code) return base::Fail(std::move(code).error());
    return Coded<Res>(*code);
  }

  base::Result<connect::Response<v1::StatFileResponse>> StatFile(
      const base::Context& ctx, const connect::Request<v1::StatFileRequest>& request) const {
    return Serve<v1::StatFileResponse>(
        ctx, request, [&](const Access& access, const Vault& vault) -> base::Result<connect::Response<v1::StatFileResponse>> {
          // Each port of an access may be null; one that is not lent is reported like a missing
          // vault, and the same test opens the other methods that use a port.
          if (!access.files) return base::Fail(ErrNoVault());
          auto stat = access.files->StatFile(ctx, vault, request.msg().path());
          if (!stat) return base::Fail(std::move(stat).error());
          connect::Response<v1::StatFileResponse> response;
          *response.mutable_msg()->mutable_stat() = DescribeFileStat(*stat);
          return response;
        });
  }

  base::Result<connect::Response<v1::ReadFileResponse>> ReadFile(
      const base::Context& ctx, const connect::Request<v1::ReadFileRequest>& request) const {
    const auto& msg = request.msg();
    // The range is checked only when a length is present, and before any vault is looked up. Start
    // 5 with length 0 passes; start -1 with length 10 fails the call; without a length the whole
    // file is read and start is ignored.
    if (msg.has_length() && (msg.start() < 0 || msg.length() < 0)) {
      return base::Fail(connect::NewError(
          connect::Code::kInvalidArgument,
          base::Sprintf("invalid range of %s: start %d and length %d must be >= 0", msg.path(), msg.start(), msg.length())));
    }
    return Serve<v1::ReadFileResponse>(
        ctx, request, [&](const Access& access, const Vault& vault) -> base::Result<connect::Response<v1::ReadFileResponse>> {
          if (!access.files) return base::Fail(ErrNoVault());
          connect::Response<v1::ReadFileResponse> response;
          // Presence decides, not the value: a length of 0 is a range of no bytes, while an absent
          // one asks for the whole file.
          if (!msg.has_length()) {
            auto opened = access.files->OpenRead(ctx, vault, msg.path());
            if (!opened) return base::Fail(std::move(opened).error());
            // A failure to open is returned before this point and can still become a code such as
            // NOT_FOUND; from here on a failure can only end the call.
            StreamContent(ctx, std::move(*opened), response);
            return response;
          }
          auto range = access.files->ReadRange(ctx, vault, msg.path(), msg.start(), std::min(msg.length(), kMaxLength));
          if (!range) return base::Fail(std::move(range).error());
          response.mutable_msg()->set_content(std::move(range->text));
          // The start is the one the reader reports, not an echo of the request, so a caller
          // should place the content by this value.
          response.mutable_msg()->set_start(range->start);
          *response.mutable_msg()->mutable_stat() = DescribeFileStat(range->stat);
          return response;
        });
  }

  // The content goes out as it is read and hashed, never held whole; the
  // stat, with the hash, follows it.
  void StreamContent(const base::Context& ctx, std::unique_ptr<FileStream> file,
                     connect::Response<v1::ReadFileResponse>& response) const {
    // Read before the next line moves the file away.
    const uint64_t length = file->Length();
    // Shared so that the callback below stays copyable, which capturing a unique_ptr would
    // prevent. The callback owns the file and a copy of ctx and so needs nothing of this frame.
    std::shared_ptr<FileStream> shared = std::move(file);
    response.set_streamed(connect::StreamedField{
        v1::ReadFileResponse::kContentFieldNumber, length,
        [ctx, shared](connect::FieldSink& sink, google::protobuf::Message& msg) -> base::Result<void> {
          // Sized by the smaller of the two: a file of 1000 bytes takes a buffer of 1000, one of
          // 600000 takes 262144 and, with full reads, goes out as 262144, 262144 and 75712 bytes.
          std::string buffer(std::min<uint64_t>(shared->Length(), kStreamPiece), '\0');
          for (;;) {
            auto n = shared->Read(buffer.data(), buffer.size());
            if (!n) {
              // Only the transport's codes are left once the answer has begun.
              auto code = Answer(ctx, n.error());
              // A cancelled call keeps its canceled error. Any service code found is dropped for
              // an internal error: a file that vanishes midway ends the call rather than answering
              // NOT_FOUND after content was sent.
              if (!code) return base::Fail(std::move(code).error());
              return base::Fail(connect::WrapError(connect::Code::kInternal, n.error()));
            }
            // Zero bytes mean the end. Stat is asked only after it, when the whole content has
            // passed through Read and the hash can cover all of it.
            if (*n == 0) break;
            QUORL_RETURN_IF_ERROR(sink.Write(std::string_view(buffer.data(), *n)));
          }
          *static_cast<v1::ReadFileResponse&>(msg).mutable_stat() = DescribeFileStat(shared->Stat());
          return base::Ok();
        }});
  }

  base::Result<connect::Response<v1::WriteFileResponse>> WriteFile(
      const base::Context& ctx, const connect::Request<v1::WriteFileRequest>& request) const {
    const auto& msg = request.msg();
    return Serve<v1::WriteFileResponse>(
        ctx, request, [&](const Access& access, const Vault& vault) -> base::Result<connect::Response<v1::WriteFileResponse>> {
          if (!access.writer) return base::Fail(ErrNoVault());
          // An absent baseline becomes the empty stat, which asks for no check; a present one,
          // even all zero, is a stat to compare with.
          const FileStat baseline = ReadFileStat(msg.has_baseline() ? &msg.baseline() : nullptr);
          auto written = access.writer->WriteFile(ctx, vault, msg.path(), msg.content(), baseline);
          // Reported before the outcome is tested, so failures reach the switch too. A success
          // reports index_outdated, which is empty when the index kept up.
          access.vault_switch->ReportWrites(vault.ID, {written ? written->index_outdated : written.error()});
          if (!written) return base::Fail(std::move(written).error());
          // Here the file is written but its index is behind. The call fails as internal, so a
          // caller must not read this failure as proof that the file is unchanged.
          if (written->index_outdated) return base::Fail(connect::WrapError(connect::Code::kInternal, written->index_outdated));
          connect::Response<v1::WriteFileResponse> response;
          *response.mutable_msg()->mutable_stat() = DescribeFileStat(written->stat);
          // Only notes are written this way.
          response.mutable_msg()->mutable_stat()->set_is_note(true);
          return response;
        });
  }

  base::Result<connect::Response<v1::CreateFileResponse>> CreateFile(
      const base::Context& ctx, const connect::Request<v1::CreateFileRequest>& request) const {
    return Serve<v1::CreateFileResponse>(
        ctx, request, [&](const Access& access, const Vault& vault) -> base::Result<connect::Response<v1::CreateFileResponse>> {
          if (!access.writer) return base::Fail(ErrNoVault());
          auto created = access.writer->CreateFile(ctx, vault, request.msg().path(), request.msg().content());
          // Unlike WriteFile, a lagging index arrives here as the error itself, so success reports
          // an empty error and Outdated sorts the failure afterwards.
          access.vault_switch->ReportWrites(vault.ID, {created ? base::Error() : created.error()});
          if (!created) return base::Fail(Outdated(created.error()));
          return connect::Response<v1::CreateFileResponse>();
        });
  }

  base::Result<connect::Response<v1::ScanFilesResponse>> ScanFiles(
      const base::Context& ctx, const connect::Request<v1::ScanFilesRequest>& request) const {
    return Serve<v1::ScanFilesResponse>(
        ctx, request, [&](const Access& access, const Vault& vault) -> base::Result<connect::Response<v1::ScanFilesResponse>> {
          if (!access.writer) return base::Fail(ErrNoVault());
          // The port takes a vector of strings, so the repeated field is copied. The batch has one
          // outcome: a single report, and no word on which path failed.
          const std::vector<std::string> paths(request.msg().paths().begin(), request.msg().paths().end());
          auto scanned = access.writer->ScanFiles(ctx, vault, paths);
          access.vault_switch->ReportWrites(vault.ID, {scanned ? base::Error() : scanned.error()});
          if (!scanned) return base::Fail(Outdated(scanned.error()));
          return connect::Response<v1::ScanFilesResponse>();
        });
  }

  // The token's plugin's own caches: no permission needed.
  base::Result<connect::Response<v1::ReadCacheResponse>> ReadCache(
      const base::Context& ctx, const connect::Request<v1::ReadCacheRequest>& request) const {
    return Serve<v1::ReadCacheResponse>(
        ctx, request, [&](const Access& access, const Vault& vault) -> base::Result<connect::Response<v1::ReadCacheResponse>> {
          if (!access.cache) return base::Fail(ErrNoVault());
          // The entry is found by plugin, vault and name, of which the request chooses only the
          // name; the same name in another vault is another entry.
          auto read = access.cache->Read(ctx, CallerOf(ctx), vault.ID.view(), request.msg().name());
          if (!read) return base::Fail(std::move(read).error());
          connect::Response<v1::ReadCacheResponse> response;
          // A missing entry is a success with is_found false. This tells it from an entry that
          // exists and is empty, which has is_found true and no content.
          response.mutable_msg()->set_is_found(read->has_value());
          if (*read) response.mutable_msg()->set_content(std::move(**read));
          return response;
        });
  }

  base::Result<connect::Response<v1::WriteCacheResponse>> WriteCache(
      const base::Context& ctx, const connect::Request<v1::WriteCacheRequest>& request) const {
    return Serve<v1::WriteCacheResponse>(
        ctx, request, [&](const Access& access, const Vault& vault) -> base::Result<connect::Response<v1::WriteCacheResponse>> {
          if (!access.cache) return base::Fail(ErrNoVault());
          auto written =
              access.cache->Write(ctx, CallerOf(ctx), vault.ID.view(), request.msg().name(), request.msg().content());
          if (!written) return base::Fail(std::move(written).error());
          return connect::Response<v1::WriteCacheResponse>();
        });
  }

  // One empty message at once, then one per signal; the caller's cancel
  // ends it without error.
  base::Result<void> WatchMoves(const base::Context& ctx, const connect::Request<v1::WatchMovesRequest>& request,
                                connect::ServerStream<v1::WatchMovesResponse>& stream) const {
    auto access = SelectVault(request.header());
    if (!access) return base::Fail(std::move(access).error());
    // The stream has no coded answer, so a missing vault fails the call with kFailedPrecondition.
    if (!*access) return base::Fail(connect::WrapError(connect::Code::kFailedPrecondition, ErrNoVault()));
    auto signals = (*access)->vault_switch->WatchMoves(ctx);
    if (!signals) return base::Fail(connect::WrapError(connect::Code::kUnavailable, signals.error()));
    // Sent after the subscription is made: a caller that has received this first message knows the
    // watch stands and can read the current state without missing a later move.
    if (auto sent = stream.Send(v1::WatchMovesResponse()); !sent) return sent;
    for (;;) {
      // The messages say only that something moved, not what; a caller asks again for the vault
      // itself.
      auto signal = (*signals)->Pop(ctx);
      if (!signal) return base::Ok();  // closed, or the caller went away
      if (auto sent = stream.Send(v1::WatchMovesResponse()); !sent) return sent;
    }
  }

  // A write that stands while its index lags is no domain failure: internal.
  static base::Error Outdated(const base::Error& err) {
    if (base::Is(err, domain::vault::ErrIndexOutdated())) return connect::WrapError(connect::Code::kInternal, err);
    return err;
  }

  base::Result<connect::Response<v1::LockVaultResponse>> LockVault(
      const base::Context& ctx, const connect::Request<v1::LockVaultRequest>& request) const {
    return Serve<v1::LockVaultResponse>(
        ctx, request, [&](const Access&, const Vault& vault) -> base::Result<connect::Response<v1::LockVaultResponse>> {
          // The base access's keeper: every narrowed copy shares it.
          auto base = source_->GetPluginVault();
          // Returned as a success from the work, so Serve hands it on as it is.
          if (!base || !base->locks) return Coded<v1::LockVaultResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
          auto name = base->locks->Execute(ctx, CallerOf(ctx), vault);
          if (!name) return base::Fail(std::move(name).error());
          connect::Response<v1::LockVaultResponse> response;
          // The name is what the caller later gives to UnlockVault to release the lock.
          response.mutable_msg()->set_lock(*name);
          return response;
        });
  }

  // Always an empty success: a name that is unknown, expired or another
  // plugin's changes nothing.
  base::Result<connect::Response<v1::UnlockVaultResponse>> UnlockVault(
      const base::Context& ctx, const connect::Request<v1::UnlockVaultRequest>& request) const {
    // Neither the header's vault nor an open vault is needed, so a lock can be given back after
    // the vault was closed. The caller's identity goes along with the name, letting the keeper
    // tell whose lock it is.
    auto base = source_->GetPluginVault();
    if (base && base->locks) base->locks->Release(CallerOf(ctx), request.msg().lock());
    return connect::Response<v1::UnlockVaultResponse>();
  }

  const Source* source_;
  // Kept for the handlers built in the constructor, each of which is given these same options.
  std::vector<connect::Option> options_;
  // Owned by the generated descriptor pool, not by the router.
  const google::protobuf::ServiceDescriptor* methods_;
  // Keys are full paths such as "/quorl.v1.HostVaultService/ReadFile". Several may share one
  // handler: all those passed on point to the same rest.
  std::map<std::string, std::shared_ptr<connect::HttpHandler>, std::less<>> routes_;
};

}  // namespace

// The router looks up the whole path, so whoever mounts it under the returned prefix must pass the
// path on without cutting that prefix off.
std::pair<std::string, std::shared_ptr<connect::HttpHandler>> NewHandler(const Source* source,
                                                                           std::vector<connect::Option> options,
                                                                           std::shared_ptr<v1::quorlv1connect::HostVaultServiceHandler> rest) {
  return {std::string(kPrefix), std::make_shared<Router>(source, std::move(options), std::move(rest))};
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault
