// The window, store, log and plugin process services of the fake host.
#include <algorithm>
#include <filesystem>
#include <limits>

#include "base/format.h"
#include "plugin/sdk/testing/fakehost/files.h"
#include "plugin/sdk/testing/fakehost/internal.h"
#include "quorl/v1/quorlv1connect/hoststore.connect.h"
#include "quorl/v1/quorlv1connect/hostwindow.connect.h"
#include "quorl/v1/quorlv1connect/logs.connect.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::testing::fakehost {
namespace {

namespace connect = shared::protocol::connect;
namespace v1 = ::quorl::v1;
using connect::Code;
using connect::Request;
using connect::Response;

// Refusals travel this way: the call itself succeeds, and the code sits in the error field of an
// otherwise empty message. Failures made with base::Fail end the call instead. Res has to be named
// by the caller, while Code is deduced, so the window and store enums share this helper; here Code
// is the template parameter, not connect::Code.
template <typename Res, typename Code>
base::Result<Response<Res>> Coded(Code code) {
  Response<Res> out;
  out.mutable_msg()->set_error(code);
  return out;
}

// The window acts on the vault it shows, never on the one "Quorl-Vault" names.
class WindowService final : public v1::quorlv1connect::UnimplementedHostWindowServiceHandler {
 public:
  // The weak pointer does not keep the state alive. Each call therefore goes through Lock first,
  // and a failure there ends the call before any of the state is read.
  explicit WindowService(std::weak_ptr<FakeHost::State> state) : state_(std::move(state)) {}

  base::Result<Response<v1::FocusNoteResponse>> FocusNote(const base::Context&,
                                                          const Request<v1::FocusNoteRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    // Declared after state and so destroyed before it: the mutex is released before this call
    // gives up its hold on the state that contains it.
    std::lock_guard lock(state->mu);
    HostVault* vault = Shown(*state);
    if (!vault) return Coded<v1::FocusNoteResponse>(v1::HOST_WINDOW_ERROR_CODE_NO_WINDOW);
    auto path = ResolvePath(vault->root, request.msg().path());
    // The path has to be tested first, as the other two tests read through it. A path that does
    // not resolve, one that is no file and a file that is no note all get the same code.
    if (!path || KindOf(path->abs) != FileKind::kFile || !IsNotePath(path->rel)) {
      return Coded<v1::FocusNoteResponse>(v1::HOST_WINDOW_ERROR_CODE_NOT_FOUND);
    }
    // Only a request that passed the checks is recorded, and under the resolved relative path, not
    // the spelling the caller sent.
    state->focused.push_back(path->rel);
    v1::FocusNoteResponse out;
    out.set_path(path->rel);
    // The lookups may lack a note that exists on disk. The title is then the file name without its
    // last extension, so "a/Plan.v2.md" gives "Plan.v2", and the id stays unset.
    if (auto it = vault->lookups.notes.find(path->rel); it != vault->lookups.notes.end()) {
      out.set_title(it->second.title());
      out.set_id(it->second.id());
    } else {
      out.set_title(std::filesystem::path(path->rel).stem().string());
    }
    return Answer(std::move(out));
  }

  base::Result<Response<v1::FocusFileResponse>> FocusFile(const base::Context&,
                                                          const Request<v1::FocusFileRequest>& request) override {
    // The spans are checked before the state is touched, so a bad one fails the call even when
    // there is no window.
    for (const auto& span : request.msg().spans()) {
      // Both operands are widened before the addition, since a 32-bit sum could overflow before it
      // is compared. Start 2147483647 with length 1 gives 2147483648 and is refused; with length 0
      // it is still accepted.
      if (int64_t{span.start()} + int64_t{span.length()} > std::numeric_limits<int32_t>::max()) {
        return base::Fail(connect::NewError(
            Code::kInvalidArgument, base::Sprintf("the passage at %d with length %d exceeds the 32-bit offsets of the window",
                                                  span.start(), span.length())));
      }
    }
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    std::lock_guard lock(state->mu);
    HostVault* vault = Shown(*state);
    if (!vault) return Coded<v1::FocusFileResponse>(v1::HOST_WINDOW_ERROR_CODE_NO_WINDOW);
    auto path = ResolvePath(vault->root, request.msg().path());
    // Unlike FocusNote, this takes a file of any type, so there is no IsNotePath test.
    if (!path || KindOf(path->abs) != FileKind::kFile) {
      return Coded<v1::FocusFileResponse>(v1::HOST_WINDOW_ERROR_CODE_NOT_FOUND);
    }
    // The spans are not kept: the record gets the path alone, in the same list that FocusNote
    // appends to.
    state->focused.push_back(path->rel);
    return Answer(v1::FocusFileResponse());
  }

  base::Result<Response<v1::HostWindowServiceReadOpenTabsResponse>> ReadOpenTabs(
      const base::Context&, const Request<v1::HostWindowServiceReadOpenTabsRequest>&) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    std::lock_guard lock(state->mu);
    using Res = v1::HostWindowServiceReadOpenTabsResponse;
    if (!Shown(*state)) return Coded<Res>(v1::HOST_WINDOW_ERROR_CODE_NO_WINDOW);
    Res out;
    // The tabs are copied while mu is held, so the answer does not change with later changes to
    // the state.
    for (const auto& tab : state->tabs) *out.add_tabs() = tab;
    out.set_active_id(state->active_tab);
    return Answer(std::move(out));
  }

  base::Result<Response<v1::ActivateTabResponse>> ActivateTab(const base::Context&,
                                                              const Request<v1::ActivateTabRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    std::lock_guard lock(state->mu);
    if (!Shown(*state)) return Coded<v1::ActivateTabResponse>(v1::HOST_WINDOW_ERROR_CODE_NO_WINDOW);
    auto it = std::find_if(state->tabs.begin(), state->tabs.end(),
                           [&](const v1::OpenTab& t) { return t.id() == request.msg().tab_id(); });
    // An unknown id returns before active_tab is assigned, so the tab that was active stays so.
    if (it == state->tabs.end()) return Coded<v1::ActivateTabResponse>(v1::HOST_WINDOW_ERROR_CODE_NOT_FOUND);
    // Only the id is stored. ReadOpenTabs reports it from here on as the active one.
    state->active_tab = it->id();
    v1::ActivateTabResponse out;
    *out.mutable_tab() = *it;
    out.set_active_id(state->active_tab);
    return Answer(std::move(out));
  }

 private:
  // The vault the window shows; null without a window or a vault. Under mu.
  static HostVault* Shown(FakeHost::State& state) {
    // Having no window and having a window whose vault is not found both give null, so callers
    // answer NO_WINDOW for either.
    if (!state.options.window) return nullptr;
    return state.FindLocked(state.shown);
  }

  std::weak_ptr<FakeHost::State> state_;
};

// Each plugin's store in each vault: a folder of the host's storage that
// only that plugin's token reaches.
class StoreService final : public v1::quorlv1connect::UnimplementedHostStoreServiceHandler {
 public:
  explicit StoreService(std::weak_ptr<FakeHost::State> state) : state_(std::move(state)) {}

  base::Result<Response<v1::ReadStoreFileResponse>> ReadStoreFile(
      const base::Context& ctx, const Request<v1::ReadStoreFileRequest>& request) override {
    using Res = v1::ReadStoreFileResponse;
    // Two outcomes have to be told apart here: a failed Result ends the call, while a refusal
    // arrives inside opened as a code and must be checked before opened.file is used.
    QUORL_ASSIGN_OR_RETURN(auto opened, Open(ctx, request.header(), request.msg().name()));
    if (opened.code != 0) return Coded<Res>(opened.code);
    // Open builds the path without looking for the file, so a missing one is noticed only here. A
    // folder of that name counts as missing too.
    if (KindOf(opened.file) != FileKind::kFile) return Coded<Res>(v1::HOST_STORE_ERROR_CODE_MISSING);
    QUORL_ASSIGN_OR_RETURN(std::string content, Internal(ReadWhole(opened.file)));
    Res out;
    out.set_content(std::move(content));
    return Answer(std::move(out));
  }

  base::Result<Response<v1::AppendStoreFileResponse>> AppendStoreFile(
      const base::Context& ctx, const Request<v1::AppendStoreFileRequest>& request) override {
    using Res = v1::AppendStoreFileResponse;
    QUORL_ASSIGN_OR_RETURN(auto opened, Open(ctx, request.header(), request.msg().name()));
    if (opened.code != 0) return Coded<Res>(opened.code);
    // There is no MISSING check as in ReadStoreFile, so an absent file is not refused here. The
    // mode 0600 is read and write for the owner only.
    QUORL_RETURN_IF_ERROR(Internal(AppendWhole(opened.file, request.msg().content(), 0600)));
    return Answer(Res());
  }

  base::Result<Response<v1::ListStoreFilesResponse>> ListStoreFiles(
      const base::Context& ctx, const Request<v1::ListStoreFilesRequest>& request) override {
    using Res = v1::ListStoreFilesResponse;
    // Open wants a name, and a listing has none. This fixed one stands in for it, so that the
    // vault and folder steps are shared; no file of that name needs to exist, as only the parent
    // folder of the path is used.
    QUORL_ASSIGN_OR_RETURN(auto opened, Open(ctx, request.header(), "listing"));
    if (opened.code != 0) return Coded<Res>(opened.code);
    Res out;
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // With the error code form, a folder that cannot be opened yields an empty range, and so an
    // empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(opened.file.parent_path(), ec)) {
      // As the host's store: a dot name (a write's temporary) is no file.
      if (entry.is_regular_file() && !entry.path().filename().string().starts_with('.')) files.push_back(entry.path());
    }
    // Directory iteration has no specified order. Sorting gives tests the same list for the same
    // files.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      auto* item = out.add_files();
      item->set_name(file.filename().string());
      item->set_size(static_cast<int64_t>(std::filesystem::file_size(file, ec)));
    }
    return Answer(std::move(out));
  }

  base::Result<Response<v1::WriteStoreFileResponse>> WriteStoreFile(
      const base::Context& ctx, const Request<v1::WriteStoreFileRequest>& request) override {
    using Res = v1::WriteStoreFileResponse;
    QUORL_ASSIGN_OR_RETURN(auto opened, Open(ctx, request.header(), request.msg().name()));
    if (opened.code != 0) return Coded<Res>(opened.code);
    // The name has already passed Open, so what can still go wrong is the file system, and
    // Internal reports that as an internal error.
    QUORL_RETURN_IF_ERROR(Internal(WriteWhole(opened.file, request.msg().content(), 0600)));
    return Answer(Res());
  }

  base::Result<Response<v1::DeleteStoreFileResponse>> DeleteStoreFile(
      const base::Context& ctx, const Request<v1::DeleteStoreFileRequest>& request) override {
    using Res = v1::DeleteStoreFileResponse;
    QUORL_ASSIGN_OR_RETURN(auto opened, Open(ctx, request.header(), request.msg().name()));
    if (opened.code != 0) return Coded<Res>(opened.code);
    std::error_code ec;
    // Removing a name that has no file is not an error for the file system, so deleting twice gets
    // the same answer as deleting once.
    std::filesystem::remove(opened.file, ec);
    return Answer(Res());
  }

  base::Result<Response<v1::RenameStoreFileResponse>> RenameStoreFile(
      const base::Context& ctx, const Request<v1::RenameStoreFileRequest>& request) override {
    using Res = v1::RenameStoreFileResponse;
    // Both names go through Open, so source and target lie in the same store. The source is
    // checked first, and its code is the one returned when both names are refused.
    QUORL_ASSIGN_OR_RETURN(auto from, Open(ctx, request.header(), request.msg().from()));
    if (from.code != 0) return Coded<Res>(from.code);
    QUORL_ASSIGN_OR_RETURN(auto to, Open(ctx, request.header(), request.msg().to()));
    if (to.code != 0) return Coded<Res>(to.code);
    // This comes after both name checks: a refused target is reported even when the source does
    // not exist.
    if (KindOf(from.file) != FileKind::kFile) return Coded<Res>(v1::HOST_STORE_ERROR_CODE_MISSING);
    std::error_code ec;
    // An existing file under the target name is replaced, as the standard rename does.
    std::filesystem::rename(from.file, to.file, ec);
    if (ec) return base::Fail(connect::NewError(Code::kInternal, "rename " + request.msg().from() + ": " + ec.message()));
    return Answer(Res());
  }

 private:
  // Either code is non-zero and file is empty, or code is the zero default and file is the full
  // path. Callers test code first.
  struct Opened {
    v1::HostStoreErrorCode code = v1::HOST_STORE_ERROR_CODE_UNSPECIFIED;
    std::filesystem::path file;
  };

  // The file of a name in the caller's store of the call's vault.
  base::Result<Opened> Open(const base::Context& ctx, const connect::Headers& header, std::string_view name) {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    // The vault comes from the request headers, so one plugin can reach its store in different
    // vaults from call to call. None selected is a coded refusal, not a failed call.
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, header));
    if (!vault) return Opened{v1::HOST_STORE_ERROR_CODE_NO_VAULT, {}};
    auto checked = CheckStoreName(name);
    // This has to come before the general test below, which would otherwise answer OUTSIDE for a
    // name that is merely too long.
    if (!checked && checked.error() == Refusal::kTooLong) {
      // The host has no code for it, and does not send the name back.
      return base::Fail(connect::NewError(Code::kInvalidArgument, "the name is longer than the file system takes"));
    }
    // A name must come back from the check exactly as it was given. One that the check would alter
    // is refused, not quietly mapped to another file.
    if (!checked || *checked != name) return Opened{v1::HOST_STORE_ERROR_CODE_OUTSIDE, {}};
    // The last folder is the id of the caller taken from the context, not a field of the request,
    // so a plugin cannot name another one's store. PutTextVersion builds the same path to read
    // what was written here.
    const auto folder = state->storage.Path() / "stores" / vault->id / CallerOf(ctx).id;
    std::error_code ec;
    // The folder is made for every method, reads and listings included; one that already exists is
    // no error. Later steps can rely on the parent folder being there.
    std::filesystem::create_directories(folder, ec);
    if (ec) return base::Fail(connect::NewError(Code::kInternal, "make the store: " + ec.message()));
    return Opened{v1::HOST_STORE_ERROR_CODE_UNSPECIFIED, folder / std::string(name)};
  }

  // Gives errors of the file helpers the connect code kInternal while keeping the original error
  // wrapped. A success passes through unchanged.
  template <typename T>
  static base::Result<T> Internal(base::Result<T> result) {
    if (!result) return base::Fail(connect::WrapError(Code::kInternal, result.error()));
    return result;
  }

  std::weak_ptr<FakeHost::State> state_;
};

// Entries go into the shared state, where all plugins' entries form one list in the order in which
// they were appended.
class LogService final : public v1::quorlv1connect::UnimplementedLogServiceHandler {
 public:
  explicit LogService(std::weak_ptr<FakeHost::State> state) : state_(std::move(state)) {}

  base::Result<Response<v1::WriteLogResponse>> WriteLog(const base::Context& ctx,
                                                        const Request<v1::WriteLogRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    // Tested before the message, so with logs switched off even an empty entry gets kUnavailable,
    // not kInvalidArgument.
    if (!state->options.logs) {
      return base::Fail(connect::NewError(Code::kUnavailable, "the host keeps no log entries for plugins"));
    }
    const auto& msg = request.msg();
    if (msg.message().empty()) return base::Fail(connect::NewError(Code::kInvalidArgument, "the log entry has no message"));
    LogEntry entry;
    entry.level = msg.level();
    // The source is the calling plugin's id from the context, so an entry cannot claim to come
    // from another plugin.
    entry.source = CallerOf(ctx).id;
    entry.message = msg.message();
    entry.properties.insert(msg.properties_json().begin(), msg.properties_json().end());
    // The entry is complete by now, so the lock covers nothing but the append.
    std::lock_guard lock(state->mu);
    state->logs.push_back(std::move(entry));
    return Answer(v1::WriteLogResponse());
  }

 private:
  std::weak_ptr<FakeHost::State> state_;
};

// A plugin's release of its own process: accepted, and kept only in the
// record of requests, where tests count them.
class PluginService final : public v1::quorlv1connect::UnimplementedPluginServiceHandler {
 public:
  base::Result<Response<v1::ReleaseProcessResponse>> ReleaseProcess(
      const base::Context&, const Request<v1::ReleaseProcessRequest>&) override {
    // Neither the context nor the request is read, so repeated calls get the same empty answer.
    return Answer(v1::ReleaseProcessResponse());
  }
};

}  // namespace

// The handler shares ownership of the service, but the service holds the state only weakly. A
// handler that outlives the host therefore fails its calls instead of prolonging the state's life.
std::pair<std::string, std::shared_ptr<connect::HttpHandler>> NewWindowService(std::weak_ptr<FakeHost::State> state,
                                                                               std::vector<connect::Option> options) {
  return v1::quorlv1connect::NewHostWindowServiceHandler(std::make_shared<WindowService>(std::move(state)),
                                                         std::move(options));
}

std::pair<std::string, std::shared_ptr<connect::HttpHandler>> NewStoreService(std::weak_ptr<FakeHost::State> state,
                                                                              std::vector<connect::Option> options) {
  return v1::quorlv1connect::NewHostStoreServiceHandler(std::make_shared<StoreService>(std::move(state)),
                                                        std::move(options));
}

std::pair<std::string, std::shared_ptr<connect::HttpHandler>> NewLogService(std::weak_ptr<FakeHost::State> state,
                                                                            std::vector<connect::Option> options) {
  return v1::quorlv1connect::NewLogServiceHandler(std::make_shared<LogService>(std::move(state)), std::move(options));
}

// Takes no state, unlike the other three, because its one method touches none.
std::pair<std::string, std::shared_ptr<connect::HttpHandler>> NewPluginService(std::vector<connect::Option> options) {
  return v1::quorlv1connect::NewPluginServiceHandler(std::make_shared<PluginService>(), std::move(options));
}

}  // namespace quorl::plugin::sdk::testing::fakehost
