// HostVaultService of the fake host: files, locks, caches, lookups from the
// test's tables, note arrangement and link edits on the files, the vault list.
#include <sys/stat.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

#include "base/format.h"
#include "base/json.h"
#include "plugin/sdk/testing/fakehost/files.h"
#include "plugin/sdk/testing/fakehost/internal.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"
#include "shared/atomicfile/atomicfile.h"
#include "shared/note/domain/names.h"
#include "shared/note/domain/note.h"
#include "shared/note/edit/document.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::testing::fakehost {
namespace {

namespace connect = shared::protocol::connect;
namespace v1 = ::quorl::v1;

using connect::Code;
using connect::Request;
using connect::Response;

// Upper bound for the paths and page size of ReadFrontmatter and for the limit of ListFileChanges.
// ReadFrontmatter also uses it as the page when the request sends 0. A value of exactly 1000
// passes and 1001 is refused as an invalid argument.
constexpr int kPageMost = 1000;
constexpr int kKeysMost = 64;
// A note larger than this is no note the vault reads whole.
constexpr uintmax_t kNoteMostBytes = 16u << 20;

// Answers with an error code inside a successful response, so the caller gets a message to read
// and not a failed call. The code comes in as a plain int because RefusalCode's result is passed
// through here too; decltype casts it to whatever enum the error field of this response has, which
// lets one template serve all the response types.
template <typename Res>
base::Result<Response<Res>> VaultCoded(int code) {
  Response<Res> out;
  out.mutable_msg()->set_error(static_cast<decltype(out.msg().error())>(code));
  return out;
}

// The host's answer to a refused path: its code.
template <typename Res>
base::Result<Response<Res>> Refused(Refusal refusal, bool reading) {
  // The reading flag matters because the same refusal may get a different code for a read than for
  // a write. StatFile and ReadFile pass true, WriteFile and CreateFile pass false.
  return VaultCoded<Res>(RefusalCode(refusal, reading));
}

// The vault's folder and version, read under the lock.
struct Target {
  std::filesystem::path root;
  std::string id;
};

// Returns the reason a name is refused, or an empty string when it may be used, so callers test
// for a non-empty result. CacheFile makes a folder out of the name, and a separator or ".." would
// lead out of the place caches are kept in. For example "a/b", ".x", "a..b" and "" are refused,
// while "index" and "a.b" pass.
std::string NameCheck(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name.starts_with(".") || name.find("..") != std::string_view::npos) {
    return base::Sprintf("%q is not a name a cache is kept under", name);
  }
  return {};
}

// A baseline that no longer matches the file: gone, or other content.
bool IsJsonObject(std::string_view text) {
  // Looks past leading white space for the opening brace first, since valid JSON may also be an
  // array or a bare value. For "  {}" pos is 2 and the brace is found; "[1]" fails on its first
  // character; text of white space alone fails on the size test before it is indexed. CompactJson
  // then has to accept the whole text.
  const size_t pos = base::SkipJsonSpace(text, 0);
  return pos < text.size() && text[pos] == '{' && base::CompactJson(text).has_value();
}

// Tells whether an edit based on this baseline must be turned down. Anything that is not a file
// now counts as stale whatever the hash says, so a baseline sent for a note that has since gone
// gives a conflict. For a file, the hash of the content alone decides; times and versions play no
// part.
bool IsStale(const v1::HostFileStat& baseline, FileKind kind, std::string_view content) {
  if (kind != FileKind::kFile) return true;
  return baseline.hash() != shared::note::domain::HashContent(content);
}

// Most calls share one opening: take hold of the state, select the vault from the request's
// headers, and answer NO_VAULT when the selection is null. A failed selection ends the call with
// an error instead. Work on the vault's files and tables then runs under state->mu, so a check and
// the write that depends on it are not split by another call that takes the same mutex.
class VaultService final : public v1::quorlv1connect::UnimplementedHostVaultServiceHandler {
 public:
  // Holds the state weakly, so the service does not keep the host alive. Each call has to get a
  // strong reference through Lock before it touches anything.
  explicit VaultService(std::weak_ptr<FakeHost::State> state) : state_(std::move(state)) {}

  base::Result<Response<v1::GetHostVaultResponse>> GetHostVault(const base::Context&,
                                                                const Request<v1::GetHostVaultRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    // A null vault is a valid result here, meaning there is no vault to work on; it is kept apart
    // from an error, which the macro returns at once.
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return VaultCoded<v1::GetHostVaultResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    v1::GetHostVaultResponse out;
    // RenameVault changes the name under this mutex, so the fields are copied into the answer
    // while it is held.
    std::lock_guard lock(state->mu);
    out.set_path(vault->root.string());
    out.set_id(vault->id);
    out.set_name(vault->name);
    return Answer(std::move(out));
  }

  base::Result<Response<v1::ListHostVaultsResponse>> ListHostVaults(
      const base::Context&, const Request<v1::ListHostVaultsRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    // Called for its error alone. The selected vault is not looked at, so the list is answered
    // even when no vault is selected.
    QUORL_RETURN_IF_ERROR(SelectVault(*state, request.header()));
    v1::ListHostVaultsResponse out;
    std::lock_guard lock(state->mu);
    for (const auto& v : state->vaults) {
      auto* info = out.add_vaults();
      info->set_id(v->id);
      info->set_name(v->name);
      info->set_path(v->root.string());
    }
    return Answer(std::move(out));
  }

  base::Result<Response<v1::EnsureVaultIndexedResponse>> EnsureVaultIndexed(
      const base::Context&, const Request<v1::EnsureVaultIndexedRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return VaultCoded<v1::EnsureVaultIndexedResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    v1::EnsureVaultIndexedResponse out;
    // There is no index to build, so a selected vault is reported as indexed straight away.
    out.set_state(v1::HOST_INDEX_STATE_INDEXED);
    return Answer(std::move(out));
  }

  base::Result<Response<v1::StatFileResponse>> StatFile(const base::Context&,
                                                        const Request<v1::StatFileRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return VaultCoded<v1::StatFileResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    auto path = ResolvePath(vault->root, request.msg().path());
    if (!path) return Refused<v1::StatFileResponse>(path.error(), true);
    std::lock_guard lock(state->mu);
    // The kind is tested before the hidden rule, so a hidden path where nothing exists answers
    // NOT_FOUND, and one that does exist answers NOT_A_NOTE.
    switch (KindOf(path->abs)) {
      case FileKind::kMissing: return VaultCoded<v1::StatFileResponse>(v1::HOST_VAULT_ERROR_CODE_NOT_FOUND);
      case FileKind::kFolder: return VaultCoded<v1::StatFileResponse>(v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE);
      case FileKind::kFile: break;
    }
    if (IsHidden(path->rel)) return VaultCoded<v1::StatFileResponse>(v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE);
    // The whole file is read even though the answer holds no content, because StatOf is given the
    // content to describe.
    QUORL_ASSIGN_OR_RETURN(std::string content, Internal(ReadWhole(path->abs)));
    v1::StatFileResponse out;
    *out.mutable_stat() = StatOf(*path, content, vault->version);
    return Answer(std::move(out));
  }

  base::Result<Response<v1::ReadFileResponse>> ReadFile(const base::Context&,
                                                        const Request<v1::ReadFileRequest>& request) override {
    const auto& msg = request.msg();
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    // The range is checked before the missing vault is reported, so a negative start or length is
    // an invalid argument even with no vault selected. Without a length the call is a whole read,
    // and start is not looked at.
    if (msg.has_length() && (msg.start() < 0 || msg.length() < 0)) {
      return base::Fail(connect::NewError(
          Code::kInvalidArgument, base::Sprintf("invalid range of %s: start %d and length %d must be >= 0",
                                                msg.path(), msg.start(), msg.length())));
    }
    if (!vault) return VaultCoded<v1::ReadFileResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    auto path = ResolvePath(vault->root, msg.path());
    if (!path) return Refused<v1::ReadFileResponse>(path.error(), true);
    std::lock_guard lock(state->mu);
    const FileKind kind = KindOf(path->abs);
    v1::ReadFileResponse out;
    // Having a length, even 0, selects a range read. This branch has its own rules: folders and
    // hidden paths answer NOT_FOUND here and NOT_A_NOTE in a whole read, the size limit for notes
    // does not apply, and a range that is not text gets a code of its own.
    if (msg.has_length()) {
      if (kind != FileKind::kFile || IsHidden(path->rel)) {
        return VaultCoded<v1::ReadFileResponse>(v1::HOST_VAULT_ERROR_CODE_NOT_FOUND);
      }
      // Caps the range at the largest int32. A length of 3000000000 becomes 2147483647, and 100
      // stays 100.
      const int64_t length = std::min<int64_t>(msg.length(), std::numeric_limits<int32_t>::max());
      QUORL_ASSIGN_OR_RETURN(TextRange range, Internal(ReadTextRange(path->abs, msg.start(), length)));
      if (!range.is_text) return VaultCoded<v1::ReadFileResponse>(v1::HOST_VAULT_ERROR_CODE_NOT_TEXT);
      out.set_content(std::move(range.text));
      // The start is taken from what was read and not from the request, so the caller should place
      // the text by the answered value.
      out.set_start(range.start);
      *out.mutable_stat() = StatOf(*path, std::nullopt, 0);
      return Answer(std::move(out));
    }
    // The order gives a missing path NOT_FOUND before the folder and hidden tests turn the rest
    // into NOT_A_NOTE.
    if (kind == FileKind::kMissing) return VaultCoded<v1::ReadFileResponse>(v1::HOST_VAULT_ERROR_CODE_NOT_FOUND);
    if (kind == FileKind::kFolder || IsHidden(path->rel)) {
      return VaultCoded<v1::ReadFileResponse>(v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE);
    }
    std::error_code ec;
    // The limit holds for note paths alone; other files are read whole at any size. A note of
    // exactly 16777216 bytes is still read. When file_size fails it returns the largest uintmax_t
    // instead of throwing, which is above the limit, so the note is then answered as NOT_A_NOTE.
    if (IsNotePath(path->rel) && std::filesystem::file_size(path->abs, ec) > kNoteMostBytes) {
      return VaultCoded<v1::ReadFileResponse>(v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE);
    }
    QUORL_ASSIGN_OR_RETURN(std::string content, Internal(ReadWhole(path->abs)));
    *out.mutable_stat() = StatOf(*path, content, vault->version);
    // The content is moved out last, since StatOf on the line before still needs it.
    out.set_content(std::move(content));
    return Answer(std::move(out));
  }

  base::Result<Response<v1::WriteFileResponse>> WriteFile(const base::Context&,
                                                          const Request<v1::WriteFileRequest>& request) override {
    const auto& msg = request.msg();
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return VaultCoded<v1::WriteFileResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    // The path is cleaned on its own first, because the note and hidden tests further down need a
    // relative path even when ResolvePath fails and has none to give.
    auto rel = CleanPath(msg.path());
    if (!rel) return Refused<v1::WriteFileResponse>(rel.error(), false);
    auto path = ResolvePath(vault->root, msg.path());
    // A loop or an overlong path is held back here and reported only after the note test. A path
    // that names no note therefore gets NOT_A_NOTE even if it also loops, while the other refusals
    // are answered right away.
    if (!path && path.error() != Refusal::kLoop && path.error() != Refusal::kTooLong) {
      return Refused<v1::WriteFileResponse>(path.error(), false);
    }
    // The host finds that a path names no note before the disk refuses it.
    if (!IsNotePath(*rel) || IsHidden(*rel)) {
      return VaultCoded<v1::WriteFileResponse>(v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE);
    }
    // Past this line path holds a value. The two refusals held back above are answered here, and
    // all the code below dereferences it.
    if (!path) return Refused<v1::WriteFileResponse>(path.error(), false);
    std::lock_guard lock(state->mu);
    const FileKind kind = KindOf(path->abs);
    // A folder ends the call with an internal error and not with a code in the response, unlike
    // the other refusals of this method.
    if (kind == FileKind::kFolder) {
      return base::Fail(connect::NewError(Code::kInternal, base::Sprintf("write %s: it is a directory", path->rel)));
    }
    // Without a baseline the write goes through whatever is there, and makes the file when it is
    // missing. With one, the current content is compared under the same lock as the write, so
    // another call that takes the lock cannot change the file in between. A missing file leaves
    // current empty, but IsStale answers by the kind before it looks at the content.
    if (msg.has_baseline()) {
      std::string current;
      if (kind == FileKind::kFile) {
        QUORL_ASSIGN_OR_RETURN(current, Internal(ReadWhole(path->abs)));
      }
      if (IsStale(msg.baseline(), kind, current)) return VaultCoded<v1::WriteFileResponse>(v1::HOST_VAULT_ERROR_CODE_CONFLICT);
    }
    // Comes after the baseline test, so a stale baseline is reported as a conflict even when the
    // name is also too long.
    if (HasNameTooLong(path->rel)) return VaultCoded<v1::WriteFileResponse>(v1::HOST_VAULT_ERROR_CODE_INVALID_NAME);
    QUORL_RETURN_IF_ERROR(Internal(WriteWhole(path->abs, msg.content())));
    // Raised only after the write succeeded and before StatOf, so the stat in the answer carries
    // the version this write made.
    ++vault->version;
    v1::WriteFileResponse out;
    *out.mutable_stat() = StatOf(*path, msg.content(), vault->version);
    return Answer(std::move(out));
  }

  base::Result<Response<v1::CreateFileResponse>> CreateFile(const base::Context&,
                                                            const Request<v1::CreateFileRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return VaultCoded<v1::CreateFileResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    // Taken before the tests for an existing name and held until the file is written. Of two calls
    // that create the same path, the second finds the file of the first and gets ALREADY_EXISTS.
    std::lock_guard lock(state->mu);
    // The file is made only where no name is: a link, even one to nothing,
    // takes its name.
    if (IsLinkToNothing(vault->root, request.msg().path())) {
      return VaultCoded<v1::CreateFileResponse>(v1::HOST_VAULT_ERROR_CODE_ALREADY_EXISTS);
    }
    auto path = ResolvePath(vault->root, request.msg().path());
    if (!path) return Refused<v1::CreateFileResponse>(path.error(), false);
    std::error_code ec;
    // Turns down a path that leads to the vault's own folder, by whatever spelling, since
    // equivalent compares what the paths lead to and not their text. With ec given it returns
    // false instead of throwing when it cannot compare, so the ordinary case of a file that does
    // not exist yet goes on to the next test.
    if (IsHidden(path->rel) || std::filesystem::equivalent(path->abs, vault->root, ec)) {
      return VaultCoded<v1::CreateFileResponse>(v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE);
    }
    // Whatever is there takes the name, a folder as well as a file.
    if (KindOf(path->abs) != FileKind::kMissing) {
      return VaultCoded<v1::CreateFileResponse>(v1::HOST_VAULT_ERROR_CODE_ALREADY_EXISTS);
    }
    if (HasNameTooLong(path->rel)) return VaultCoded<v1::CreateFileResponse>(v1::HOST_VAULT_ERROR_CODE_INVALID_NAME);
    QUORL_RETURN_IF_ERROR(Internal(WriteWhole(path->abs, request.msg().content())));
    return Answer(v1::CreateFileResponse());
  }

  base::Result<Response<v1::ScanFilesResponse>> ScanFiles(const base::Context&,
                                                          const Request<v1::ScanFilesRequest>& request) override {
    // No index to bring up to date: the request is recorded, and that is all.
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return VaultCoded<v1::ScanFilesResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    return Answer(v1::ScanFilesResponse());
  }

  base::Result<Response<v1::LockVaultResponse>> LockVault(const base::Context& ctx,
                                                          const Request<v1::LockVaultRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return VaultCoded<v1::LockVaultResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    std::unique_lock lock(state->mu);
    // Woken by every release; the short wait bounds how late a cancelled
    // caller is noticed.
    while (!vault->held_by.empty()) {
      // Looked at on each round of the wait. A closing host has to end the wait too, or a caller
      // queued behind a lock that is not released would keep the call running.
      if (ctx.Done() || state->closing) {
        // When the host is closing, the context may hold no error of its own; ErrCanceled stands
        // in so that the wrapped error is not empty.
        return base::Fail(connect::WrapError(Code::kCanceled, ctx.Err() ? ctx.Err() : base::ErrCanceled()));
      }
      state->changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    v1::LockVaultResponse out;
    // Runs with the mutex still held since the last test of held_by, so two waiters woken by the
    // same release cannot both be granted the lock. The loser sees held_by set and waits on.
    out.set_lock(state->GrantLocked(*vault));
    return Answer(std::move(out));
  }

  base::Result<Response<v1::UnlockVaultResponse>> UnlockVault(const base::Context&,
                                                              const Request<v1::UnlockVaultRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    // The vault is chosen as for every call, though the lock's name alone says what to free.
    QUORL_RETURN_IF_ERROR(SelectVault(*state, request.header()));
    // Called without holding state->mu, in contrast to GrantLocked, which LockVault calls with the
    // mutex held.
    state->Release(request.msg().lock());
    return Answer(v1::UnlockVaultResponse());
  }

  base::Result<Response<v1::ReadCacheResponse>> ReadCache(const base::Context& ctx,
                                                          const Request<v1::ReadCacheRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return VaultCoded<v1::ReadCacheResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    // The file is found by the calling plugin's id, the cache name and the vault's id together, so
    // two plugins that use the same name, or one plugin in two vaults, each have their own cache.
    QUORL_ASSIGN_OR_RETURN(auto file, CacheFile(*state, CallerOf(ctx).id, vault->id, request.msg().name()));
    v1::ReadCacheResponse out;
    // A cache that was not written yet is no error: the answer goes out with is_found unset. This
    // is how a caller tells it from a cache that was written with empty content.
    if (KindOf(file) != FileKind::kFile) return Answer(std::move(out));
    QUORL_ASSIGN_OR_RETURN(std::string content, Internal(ReadWhole(file)));
    out.set_is_found(true);
    out.set_content(std::move(content));
    return Answer(std::move(out));
  }

  base::Result<Response<v1::WriteCacheResponse>> WriteCache(const base::Context& ctx,
                                                            const Request<v1::WriteCacheRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return VaultCoded<v1::WriteCacheResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    QUORL_ASSIGN_OR_RETURN(auto file, CacheFile(*state, CallerOf(ctx).id, vault->id, request.msg().name()));
    std::error_code ec;
    // WriteCache makes the plugin's folders on first use and opens the last one to the owner
    // alone. Errors of these two steps are not returned; the result of the file write decides the
    // answer.
    std::filesystem::create_directories(file.parent_path(), ec);
    std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all, ec);
    // Writes with mode 0600, so the owner alone can read and write the cache file. The atomic
    // write keeps a ReadCache at the same moment, which takes no lock, from meeting a half-written
    // file.
    QUORL_RETURN_IF_ERROR(Internal(shared::atomicfile::WriteFile(file.string(), request.msg().content(), 0600)));
    return Answer(v1::WriteCacheResponse());
  }

  // Lookups, from the test's tables.

  base::Result<Response<v1::GetNoteRefsResponse>> GetNoteRefs(const base::Context&,
                                                              const Request<v1::GetNoteRefsRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return VaultCoded<v1::GetNoteRefsResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    std::lock_guard lock(state->mu);
    v1::GetNoteRefsResponse out;
    const auto& notes = vault->lookups.notes;
    // No paths in the request means all notes of the table. With paths, the answer follows the
    // order of the request: a path the table lacks is left out, and one asked for twice is
    // answered twice.
    if (request.msg().paths().empty()) {
      for (const auto& [path, ref] : notes) *out.add_notes() = ref;
    }
    for (const std::string& path : request.msg().paths()) {
      if (auto it = notes.find(path); it != notes.end()) *out.add_notes() = it->second;
    }
    return Answer(std::move(out));
  }

  base::Result<Response<v1::GetNoteTypesResponse>> GetNoteTypes(
      const base::Context&, const Request<v1::GetNoteTypesRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return VaultCoded<v1::GetNoteTypesResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    std::lock_guard lock(state->mu);
    v1::GetNoteTypesResponse out;
    const auto& types = vault->lookups.types;
    // Unlike GetNoteRefs, an empty request gives an empty answer here. Paths without a type are
    // left out of the map, so the caller must not expect an entry for each path it sent.
    for (const std::string& path : request.msg().paths()) {
      if (auto it = types.find(path); it != types.end()) (*out.mutable_types())[path] = it->second;
    }
    return Answer(std::move(out));
  }

  base::Result<Response<v1::GetNamedPathsResponse>> GetNamedPaths(
      const base::Context&, const Request<v1::GetNamedPathsRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return VaultCoded<v1::GetNamedPathsResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    std::lock_guard lock(state->mu);
    v1::GetNamedPathsResponse out;
    // A name the table lacks gives an empty list and no error.
    if (auto it = vault->lookups.named.find(request.msg().name()); it != vault->lookups.named.end()) {
      for (const std::string& p : it->second) out.add_paths(p);
    }
    return Answer(std::move(out));
  }

  base::Result<Response<v1::GetPathsOfTypeResponse>> GetPathsOfType(
      const base::Context&, const Request<v1::GetPathsOfTypeRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return VaultCoded<v1::GetPathsOfTypeResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    std::lock_guard lock(state->mu);
    v1::GetPathsOfTypeResponse out;
    // The table is kept by path, so finding the paths of one type means going through all of it.
    // The type must match exactly.
    for (const auto& [path, type] : vault->lookups.types) {
      if (type == request.msg().type()) out.add_paths(path);
    }
    return Answer(std::move(out));
  }

  base::Result<Response<v1::GetLinksResponse>> GetLinks(const base::Context&,
                                                        const Request<v1::GetLinksRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return VaultCoded<v1::GetLinksResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    std::lock_guard lock(state->mu);
    v1::GetLinksResponse out;
    // Goes by the from field as the test wrote it; the path of the request is compared as text,
    // without being cleaned or resolved.
    for (const auto& link : vault->lookups.links) {
      if (link.from() == request.msg().path()) *out.add_links() = link;
    }
    return Answer(std::move(out));
  }

  base::Result<Response<v1::GetBacklinksResponse>> GetBacklinks(
      const base::Context&, const Request<v1::GetBacklinksRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return VaultCoded<v1::GetBacklinksResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    std::lock_guard lock(state->mu);
    v1::GetBacklinksResponse out;
    for (const auto& link : vault->lookups.links) {
      // Compares the resolved end of the link, not the address written in the note. ResolveLinks
      // and EditLink go by the written address instead.
      if (link.to() == request.msg().path()) *out.add_links() = link;
    }
    return Answer(std::move(out));
  }

  base::Result<Response<v1::ResolveLinksResponse>> ResolveLinks(
      const base::Context&, const Request<v1::ResolveLinksRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return VaultCoded<v1::ResolveLinksResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    std::lock_guard lock(state->mu);
    v1::ResolveLinksResponse out;
    for (const std::string& address : request.msg().addresses()) {
      // Looks for the first link of this note that is written with the address. When several share
      // it, the earlier one in the table wins, and an address without a link is left out of the
      // map.
      for (const auto& link : vault->lookups.links) {
        if (link.from() == request.msg().path() && WrittenTarget(link) == address) {
          (*out.mutable_links())[address] = link;
          break;
        }
      }
    }
    return Answer(std::move(out));
  }

  base::Result<Response<v1::GetParseProblemsResponse>> GetParseProblems(
      const base::Context&, const Request<v1::GetParseProblemsRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return VaultCoded<v1::GetParseProblemsResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    // The fake parses no notes for this call, so a selected vault gets an empty answer.
    return Answer(v1::GetParseProblemsResponse());
  }

  base::Result<Response<v1::GetVaultProblemsResponse>> GetVaultProblems(
      const base::Context&, const Request<v1::GetVaultProblemsRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return VaultCoded<v1::GetVaultProblemsResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    v1::GetVaultProblemsResponse out;
    // Names the requested checks as run and reports no problems for them.
    for (const std::string& check : request.msg().checks()) out.add_checks(check);
    return Answer(std::move(out));
  }

  base::Result<Response<v1::ReadFrontmatterResponse>> ReadFrontmatter(
      const base::Context&, const Request<v1::ReadFrontmatterRequest>& request) override {
    const auto& msg = request.msg();
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    // The limits are tested before the missing vault is reported, so a query that is too large
    // fails as an invalid argument in either case.
    if (msg.paths_size() > kPageMost) {
      return Invalid(base::Sprintf("invalid frontmatter query: %d paths, at most %d", msg.paths_size(), kPageMost));
    }
    if (msg.keys_size() > kKeysMost) {
      return Invalid(base::Sprintf("invalid frontmatter query: %d keys, at most %d", msg.keys_size(), kKeysMost));
    }
    if (msg.page_size() < 0 || msg.page_size() > kPageMost) {
      return Invalid(
          base::Sprintf("invalid frontmatter query: a page of %d notes, at most %d", msg.page_size(), kPageMost));
    }
    if (!vault) return VaultCoded<v1::ReadFrontmatterResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    // A page size of 0 means the caller left it open, and the largest page is used.
    const int page = msg.page_size() == 0 ? kPageMost : msg.page_size();
    std::lock_guard lock(state->mu);
    v1::ReadFrontmatterResponse out;
    *out.mutable_cursor() = state->controls.feed.Head(vault->id);
    // An empty set means no filter: all notes of the table are wanted. Being sets, wanted and keys
    // drop duplicates from the request.
    std::set<std::string> wanted(msg.paths().begin(), msg.paths().end());
    const std::set<std::string> keys(msg.keys().begin(), msg.keys().end());
    for (const auto& [path, values] : vault->lookups.frontmatter) {
      if (!wanted.empty() && !wanted.contains(path)) continue;
      // The token is the path of the last note of the page before, so this passes over what was
      // already sent. It depends on the table being walked in ascending path order. Since the
      // token is a path and not a position, a note added or removed between two calls does not
      // shift the pages.
      if (!msg.page_token().empty() && path <= msg.page_token()) continue;
      // Reached only when one more matching note exists beyond a full page, so a token means there
      // is more to fetch. With a page of 2 and notes a, b and c, the first answer holds a and b
      // with token b, and the second holds c without a token. With a and b alone, the first answer
      // has no token.
      if (out.notes_size() == page) {
        out.set_next_page_token(out.notes(out.notes_size() - 1).path());
        break;
      }
      auto* note = out.add_notes();
      note->set_path(path);
      note->set_values(keys.empty() ? values : OnlyKeys(values, keys));
      if (auto id = vault->lookups.source_ids.find(path); id != vault->lookups.source_ids.end()) {
        note->set_source_id(id->second);
      }
    }
    return Answer(std::move(out));
  }

  base::Result<Response<v1::WriteFrontmatterResponse>> WriteFrontmatter(
      const base::Context& ctx, const Request<v1::WriteFrontmatterRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    // All the values are checked before the first one is stored, so one note with bad values fails
    // the call and leaves the table as it was.
    for (const auto& note : request.msg().notes()) {
      if (!IsJsonObject(note.values())) {
        return Invalid(base::Sprintf("values of %s: not a JSON object", note.path()));
      }
    }
    if (!vault) return VaultCoded<v1::WriteFrontmatterResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    std::lock_guard lock(state->mu);
    v1::WriteFrontmatterResponse out;
    for (const auto& note : request.msg().notes()) {
      auto* result = out.add_results();
      // Asked anew for each note. Notes already changed stay changed, and the rest are marked as
      // not attempted, so the results still match the request one to one and in order.
      if (ctx.Done()) {
        result->set_error(v1::HOST_VAULT_ERROR_CODE_NOT_ATTEMPTED);
        result->set_detail(base::Sprintf("the call was canceled before %s was changed", note.path()));
        continue;
      }
      // One note that fails does not stop the others; its result carries the reason. A baseline is
      // passed as a null pointer when the request has none, which tells CheckNote to skip the
      // comparison.
      auto checked = CheckNote(*vault, note.path(), note.has_baseline() ? &note.baseline() : nullptr);
      if (checked.code != 0) {
        result->set_error(static_cast<v1::HostVaultErrorCode>(checked.code));
        result->set_detail(checked.detail);
        continue;
      }
      // Makes an empty entry for a note that had none, which Merge takes as an object without
      // members. The values go into the lookup table and not into the note's file, so the stat
      // taken by CheckNote still describes the file afterwards.
      std::string& kept = vault->lookups.frontmatter[note.path()];
      kept = Merge(kept, note.values());
      *result->mutable_stat() = checked.stat;
    }
    return Answer(std::move(out));
  }

  base::Result<Response<v1::ListFileChangesResponse>> ListFileChanges(
      const base::Context&, const Request<v1::ListFileChangesRequest>& request) override {
    const auto& msg = request.msg();
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (msg.limit() < 0 || msg.limit() > kPageMost) {
      return Invalid(
          base::Sprintf("invalid file change query: a page of %d changes, at most %d", msg.limit(), kPageMost));
    }
    // An empty list of events is refused here and not read as all events.
    if (msg.events().empty()) return Invalid("invalid file change query: no events");
    for (const std::string& event : msg.events()) {
      // One unknown name refuses the whole query, so a misspelt event shows up as an error and not
      // as a feed that stays empty.
      if (event != "file.added" && event != "file.changed" && event != "file.moved" && event != "file.removed" &&
          event != "note.frontmatterChanged") {
        return Invalid(base::Sprintf("invalid file change query: the feed keeps no event %q", event));
      }
    }
    if (!vault) return VaultCoded<v1::ListFileChangesResponse>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    // The changes the test recorded (host.Feed()); the fake watches nothing.
    return Answer(state->controls.feed.Page(vault->id, msg));
  }

  // Arrangement, on the vault's files.

  // As the host renames: the new path by the note model's rename rule, a
  // folder is no note, the note is read under the read rules, a title its
  // file name cannot carry (or a note that stores its title) is written into
  // the frontmatter once the new name is known to be free, and the file
  // moves to the title's name as a move of the vault moves it (titles and
  // names following each other, the host's default).
  base::Result<Response<v1::HostVaultServiceRenameNoteResponse>> RenameNote(
      const base::Context&, const Request<v1::HostVaultServiceRenameNoteRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    using Res = v1::HostVaultServiceRenameNoteResponse;
    if (!vault) return VaultCoded<Res>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    const std::string& path = request.msg().path();
    Res out;
    out.set_path(path);
    // Fills the error into the response built so far and moves it out, so each use has to return
    // at once. The path set above goes along, which means a refused rename still answers with the
    // path the caller sent.
    auto refuse = [&](v1::HostVaultErrorCode code, std::string detail) {
      out.set_error(code);
      out.set_detail(std::move(detail));
      return Answer(std::move(out));
    };
    // Works on the path and title alone, so it can run before the lock and turn down a bad title
    // before anything on disk is looked at.
    auto target = shared::note::domain::GetRenameTarget(path, request.msg().title());
    if (!target) return refuse(v1::HOST_VAULT_ERROR_CODE_INVALID_NAME, target.error().Message());
    std::lock_guard lock(state->mu);
    auto from = ResolvePath(vault->root, path);
    // The empty path is the vault's own folder and is refused as one. A path that does not resolve
    // passes this test and is refused further down with its own code.
    if (path.empty() || (from && KindOf(from->abs) == FileKind::kFolder)) {
      return refuse(v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE,
                    base::Sprintf("%s is a folder; pass the path of a note to rename", path));
    }
    // A rename writes: the application's folder is refused as outside the
    // vault, not hidden as a read hides it.
    if (!from) return refuse(RefusalCode(from.error(), false), "the note cannot be renamed at this path");
    const FileKind kind = KindOf(from->abs);
    if (kind == FileKind::kMissing) return refuse(v1::HOST_VAULT_ERROR_CODE_NOT_FOUND, "the vault holds no note at this path");
    std::error_code ec;
    // As in ReadFile, a file_size that fails gives the largest value and so counts as too large. A
    // note must be readable whole, because its content is opened as a document below.
    if (kind != FileKind::kFile || IsHidden(from->rel) || std::filesystem::file_size(from->abs, ec) > kNoteMostBytes) {
      return refuse(v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE, path + ": not a note this vault holds");
    }
    QUORL_ASSIGN_OR_RETURN(std::string content, Internal(ReadWhole(from->abs)));
    auto doc = shared::note::edit::Document::Open(content);
    if (!doc) return refuse(v1::HOST_VAULT_ERROR_CODE_INTERNAL, doc.error().Message());
    // True when the file name alone can hold the title: the note stores none, and the new name
    // carries it exactly. The note's bytes then stay as they are. In all other cases the title is
    // written into the frontmatter.
    const bool by_filename = !doc->Title() && target->Exact;
    // Built ahead because both the test below and a failed move may need it. It says the note is
    // unchanged, so it may be used only where nothing has been written yet.
    const std::string exists = base::Sprintf("%s already exists; %s is unchanged", target->Path, path);
    if (!by_filename) {
      if (auto there = ResolvePath(vault->root, target->Path);
          there && KindOf(there->abs) != FileKind::kMissing && target->Path != from->rel &&
          !std::filesystem::equivalent(there->abs, from->abs, ec)) {
        // The title is about to be written, so a taken name has to be found first, or the note
        // would change without being moved. A target that is the note itself does not count: the
        // same path, or another spelling that leads to the same file, as with "a.md" and "A.md" on
        // a disk that ignores case.
        return refuse(v1::HOST_VAULT_ERROR_CODE_ALREADY_EXISTS, exists);
      }
      if (auto titled = doc->SetTitle(target->Title); !titled) {
        return refuse(v1::HOST_VAULT_ERROR_CODE_INTERNAL, titled.error().Message());
      }
      // Written to the old path, before the move; the move then carries the new content along.
      QUORL_RETURN_IF_ERROR(Internal(WriteWhole(from->abs, doc->Bytes())));
    }
    out.set_title(target->Title);
    out.set_name_source(by_filename ? v1::NAME_SOURCE_FILENAME : v1::NAME_SOURCE_FRONTMATTER);
    // Two titles may lead to the same file name. The rename is then done once the title is stored,
    // and the answer has no move.
    if (target->Path != path) {
      if (auto moved = MoveEntry(vault->root, path, target->Path); !moved) {
        if (moved.error().code == v1::HOST_VAULT_ERROR_CODE_ALREADY_EXISTS) {
          // Tells the note is unchanged only for a rename by file name, where nothing was written.
          // Otherwise the title may already be in the file, and the move's own detail is used.
          return refuse(moved.error().code, by_filename ? exists : moved.error().detail);
        }
        return refuse(moved.error().code, moved.error().detail);
      }
      out.set_path(target->Path);
      out.mutable_move()->set_from(path);
      out.mutable_move()->set_to(target->Path);
    }
    return Answer(std::move(out));
  }

  base::Result<Response<v1::HostVaultServiceMoveNotesResponse>> MoveNotes(
      const base::Context& ctx, const Request<v1::HostVaultServiceMoveNotesRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    using Res = v1::HostVaultServiceMoveNotesResponse;
    if (!vault) return VaultCoded<Res>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    std::lock_guard lock(state->mu);
    Res out;
    for (const std::string& path : request.msg().paths()) {
      auto* item = out.add_moves();
      item->mutable_move()->set_from(path);
      // Checked for each note, so moves done before the cancellation stay done and are reported as
      // such, and each path of the request has its entry.
      if (ctx.Done()) {
        item->set_error(v1::HOST_VAULT_ERROR_CODE_NOT_ATTEMPTED);
        item->set_detail(base::Sprintf("the call was canceled before %s was moved", path));
        continue;
      }
      // As the host moves: the destination is the note's name in the
      // folder, a path that stays is no move, and the destination must be
      // a name a note may have.
      const std::string to = shared::note::domain::MoveTarget(request.msg().folder(), path);
      // The entry keeps its from without a to and without an error, which is how the caller
      // recognises a note that was in the folder already.
      if (to == path) continue;
      if (auto named = shared::note::domain::CheckPath(to); !named) {
        item->set_error(v1::HOST_VAULT_ERROR_CODE_INVALID_NAME);
        item->set_detail(named.error().Message());
        continue;
      }
      // Each move stands alone: a failed one is noted in its entry and the loop goes on. The to
      // field is set only after success, so an entry with an error names no new path.
      if (auto moved = MoveEntry(vault->root, path, to); !moved) {
        item->set_error(moved.error().code);
        item->set_detail(moved.error().detail);
        continue;
      }
      item->mutable_move()->set_to(to);
    }
    return Answer(std::move(out));
  }

  base::Result<Response<v1::HostVaultServiceRemoveNotesResponse>> RemoveNotes(
      const base::Context& ctx, const Request<v1::HostVaultServiceRemoveNotesRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    using Res = v1::HostVaultServiceRemoveNotesResponse;
    if (!vault) return VaultCoded<Res>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    std::lock_guard lock(state->mu);
    Res out;
    for (const std::string& path : request.msg().paths()) {
      auto* item = out.add_removals();
      item->set_path(path);
      if (ctx.Done()) {
        item->set_error(v1::HOST_VAULT_ERROR_CODE_NOT_ATTEMPTED);
        item->set_detail(base::Sprintf("the call was canceled before %s was removed", path));
        continue;
      }
      // A folder is no note, the vault's top ("") neither; notes are
      // removed one by one.
      if (auto file = ResolvePath(vault->root, path);
          path.empty() || (file && KindOf(file->abs) == FileKind::kFolder)) {
        item->set_error(v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE);
        item->set_detail(base::Sprintf("%s is a folder; pass the paths of the notes to remove", path));
        continue;
      }
      // The note is moved to the trash and not deleted. The path it got there is answered, so the
      // caller can tell where to find it.
      auto trashed = MoveToTrash(vault->root, path);
      if (!trashed) {
        item->set_error(trashed.error().code);
        item->set_detail(trashed.error().detail);
        continue;
      }
      item->set_trash_path(*trashed);
      // Links are compared by cleaned path, while the request may spell it differently. If
      // cleaning gives nothing, the path as sent is used.
      const std::string rel = CleanPath(path).value_or(path);
      // Reports the notes whose links pointed at the removed one; the links table itself is not
      // changed. It adds one entry per link, so a note that links there twice is named twice.
      for (const auto& link : vault->lookups.links) {
        if (link.to() == rel) item->add_broken_links(link.from());
      }
    }
    return Answer(std::move(out));
  }

  // Link edits, on the links table, against the note's baseline.

  base::Result<Response<v1::HostVaultServiceAddLinksResponse>> AddLinks(
      const base::Context& ctx, const Request<v1::HostVaultServiceAddLinksRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    using Res = v1::HostVaultServiceAddLinksResponse;
    if (!vault) return VaultCoded<Res>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    std::lock_guard lock(state->mu);
    Res out;
    for (const auto& add : request.msg().links()) {
      auto* item = out.add_results();
      if (ctx.Done()) {
        item->set_error(v1::HOST_VAULT_ERROR_CODE_NOT_ATTEMPTED);
        item->set_detail("context canceled");
        continue;
      }
      // The note that holds the link is checked, not the one it points to, so a link to a note
      // that does not exist yet can be added.
      auto checked = CheckNote(*vault, add.from(), add.has_baseline() ? &add.baseline() : nullptr);
      if (checked.code != 0) {
        item->set_error(static_cast<v1::HostVaultErrorCode>(checked.code));
        item->set_detail(checked.detail);
        continue;
      }
      v1::HostLink link;
      link.set_from(add.from());
      // With this scheme WrittenTarget gives back the address exactly as it was sent. UpdateLinks,
      // RemoveLinks and ResolveLinks find the new link by that address.
      link.set_target_scheme("name");
      link.set_target_value(add.to());
      link.set_role(add.role());
      link.set_link_type(add.type());
      link.set_label(add.label());
      link.set_note(add.note());
      // Appended without looking for an equal link, so adding the same one twice gives two
      // entries. The note's file is not written, and the stat of the check still holds for it.
      vault->lookups.links.push_back(std::move(link));
      *item->mutable_stat() = checked.stat;
    }
    return Answer(std::move(out));
  }

  base::Result<Response<v1::HostVaultServiceUpdateLinksResponse>> UpdateLinks(
      const base::Context&, const Request<v1::HostVaultServiceUpdateLinksRequest>& request) override {
    const auto& msg = request.msg();
    return EditLink<v1::HostVaultServiceUpdateLinksResponse>(
        request, msg.from(), msg.to(), msg.has_baseline() ? &msg.baseline() : nullptr,
        [&msg](std::vector<v1::HostLink>& links, std::vector<v1::HostLink>::iterator it) {
          // Replaces all four describing fields, so a field the request leaves empty is emptied on
          // the link and does not keep its old value. The role in the request is the new one,
          // which is why EditLink is told not to match by role.
          it->set_role(msg.role());
          it->set_link_type(msg.type());
          it->set_label(msg.label());
          it->set_note(msg.note());
          (void)links;
        },
        v1::ROLE_UNSPECIFIED, false);
  }

  base::Result<Response<v1::HostVaultServiceRemoveLinksResponse>> RemoveLinks(
      const base::Context&, const Request<v1::HostVaultServiceRemoveLinksRequest>& request) override {
    const auto& msg = request.msg();
    // Here the role is part of the search. When a note has two links to the same address with
    // different roles, the one with the requested role goes and the other stays. Of several that
    // match in full, only the first is removed.
    return EditLink<v1::HostVaultServiceRemoveLinksResponse>(
        request, msg.from(), msg.to(), msg.has_baseline() ? &msg.baseline() : nullptr,
        [](std::vector<v1::HostLink>& links, std::vector<v1::HostLink>::iterator it) { links.erase(it); },
        msg.role(), true);
  }

  // The vault list.

  base::Result<Response<v1::HostVaultServiceAddVaultResponse>> AddVault(
      const base::Context&, const Request<v1::HostVaultServiceAddVaultRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    using Res = v1::HostVaultServiceAddVaultResponse;
    const std::filesystem::path root(request.msg().root());
    Res out;
    std::lock_guard lock(state->mu);
    // A relative root is refused, since its meaning would depend on the folder the process runs
    // in. A missing folder or a plain file gives the same code.
    if (!root.is_absolute() || KindOf(root) != FileKind::kFolder) {
      return VaultsFailure<Res>(v1::VAULTS_ERROR_CODE_UNREADABLE,
                                base::Sprintf("the folder %s cannot be read as a vault", root.string()));
    }
    // Normalised as text, so "/v/x/../a" compares as "/v/a"; links on disk are not followed.
    const std::string clean = root.lexically_normal().string();
    for (const auto& v : state->vaults) {
      const std::string other = v->root.lexically_normal().string();
      // The slash added to the prefix keeps apart folders whose names merely begin alike: "/v/a"
      // and "/v/ab" may both be vaults, while "/v/a" and "/v/a/b" overlap. Both directions are
      // tested, since the new folder may lie inside a listed one or around it.
      if (clean == other || clean.starts_with(other + "/") || other.starts_with(clean + "/")) {
        return VaultsFailure<Res>(v1::VAULTS_ERROR_CODE_OVERLAPS, "a vault cannot contain or be inside another vault");
      }
      if (v->name == request.msg().name()) {
        return VaultsFailure<Res>(v1::VAULTS_ERROR_CODE_NAME_TAKEN, "another vault has this name");
      }
    }
    auto vault = std::make_unique<HostVault>();
    // The count goes up for each added vault and RemoveVault does not lower it, so the id of a
    // removed vault is not given out again. With a count of 2 the next id is "added-3".
    vault->id = "added-" + std::to_string(++state->vault_count);
    // Without a name, the vault is called after its folder: "/v/notes" becomes "notes".
    vault->name = request.msg().name().empty() ? root.filename().string() : request.msg().name();
    vault->root = root;
    out.mutable_vault()->set_id(vault->id);
    out.mutable_vault()->set_name(vault->name);
    out.mutable_vault()->set_path(vault->root.string());
    // Last, because it gives the vault away; the answer is filled from it before.
    state->vaults.push_back(std::move(vault));
    return Answer(std::move(out));
  }

  base::Result<Response<v1::HostVaultServiceRenameVaultResponse>> RenameVault(
      const base::Context&, const Request<v1::HostVaultServiceRenameVaultRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    using Res = v1::HostVaultServiceRenameVaultResponse;
    std::lock_guard lock(state->mu);
    // Finds the vault by the id in the request and not by the headers, so a vault other than the
    // selected one can be renamed. The mutex must already be held, and the pointer is used while
    // it still is.
    HostVault* vault = state->FindLocked(request.msg().id());
    if (!vault) return NotListed<Res>(request.msg().id());
    for (const auto& v : state->vaults) {
      // The vault itself is passed over, so giving it the name it already has succeeds.
      if (v.get() != vault && v->name == request.msg().name()) {
        return VaultsFailure<Res>(v1::VAULTS_ERROR_CODE_NAME_TAKEN, "another vault has this name");
      }
    }
    vault->name = request.msg().name();
    Res out;
    out.mutable_vault()->set_id(vault->id);
    out.mutable_vault()->set_name(vault->name);
    out.mutable_vault()->set_path(vault->root.string());
    return Answer(std::move(out));
  }

  base::Result<Response<v1::HostVaultServiceRemoveVaultResponse>> RemoveVault(
      const base::Context&, const Request<v1::HostVaultServiceRemoveVaultRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    using Res = v1::HostVaultServiceRemoveVaultResponse;
    std::lock_guard lock(state->mu);
    HostVault* vault = state->FindLocked(request.msg().id());
    if (!vault) return NotListed<Res>(request.msg().id());
    // Tested before the shown vault, so removing a single vault that is also open is answered as
    // LAST_VAULT. The list therefore does not become empty through this call.
    if (state->vaults.size() == 1) {
      return VaultsFailure<Res>(v1::VAULTS_ERROR_CODE_LAST_VAULT, "the last vault cannot be removed");
    }
    if (vault->id == state->shown) {
      return VaultsFailure<Res>(v1::VAULTS_ERROR_CODE_CURRENT, "the vault is open in the window");
    }
    Res out;
    out.set_path(vault->root.string());
    // The folder stays: a removed vault only leaves the list. Its tree lives
    // on with the host, so the test can still look at it.
    removed_.push_back(std::move(*std::find_if(state->vaults.begin(), state->vaults.end(),
                                               [&](const auto& v) { return v.get() == vault; })));
    // Moving the pointer out leaves a null entry in the list, and the other methods dereference
    // each entry, so it has to go before the mutex is released. The vault keeps its address in
    // removed_, and a call that selected it earlier and still waits for the mutex holds a valid
    // pointer.
    std::erase_if(state->vaults, [](const auto& v) { return v == nullptr; });
    return Answer(std::move(out));
  }

  base::Result<Response<v1::HostVaultServiceOpenVaultResponse>> OpenVault(
      const base::Context&, const Request<v1::HostVaultServiceOpenVaultRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    using Res = v1::HostVaultServiceOpenVaultResponse;
    std::lock_guard lock(state->mu);
    if (!state->FindLocked(request.msg().id())) return NotListed<Res>(request.msg().id());
    // Only the id is kept. RemoveVault compares with it to refuse removing the vault that is open.
    state->shown = request.msg().id();
    return Answer(Res());
  }

  base::Result<void> WatchMoves(const base::Context& ctx, const Request<v1::WatchMovesRequest>& request,
                                connect::ServerStream<v1::WatchMovesResponse>& stream) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return base::Fail(connect::NewError(Code::kFailedPrecondition, "the host is showing no vault"));
    uint64_t seen = 0;
    uint64_t ends = 0;
    {
      // The counters are noted before the first message goes out. A move made once the plugin has
      // that message raises the count above seen, so it is not missed however late the loop
      // begins.
      std::lock_guard lock(state->mu);
      seen = state->moves;
      ends = state->controls.move_ends;
    }
    // An empty message sent before any move tells the plugin that the watch has begun.
    QUORL_RETURN_IF_ERROR(stream.Send(v1::WatchMovesResponse()));
    for (;;) {
      {
        std::unique_lock lock(state->mu);
        // Changes while the plugin was away coalesce into one message.
        while (state->moves == seen && !ctx.Done() && !state->closing && state->controls.move_ends == ends) {
          state->changed.wait_for(lock, std::chrono::milliseconds(5));
        }
        // The host closing or the caller leaving ends the stream without an error, and comes
        // before the other reasons to wake up.
        if (ctx.Done() || state->closing) return base::Ok();
        // A test can end the watch by raising move_ends, with an error to hand to the plugin or
        // without one. This wins over moves that are waiting, which are then not sent.
        if (state->controls.move_ends != ends) {
          if (state->controls.move_end_error) return base::Fail(state->controls.move_end_error);
          return base::Ok();
        }
        // Takes over the current count and does not add one. If seen is 4 and moves has reached 7,
        // one message is sent and seen becomes 7.
        seen = state->moves;
      }
      // Sent after the inner block has released the mutex, so a plugin that reads slowly does not
      // hold up the other calls. Moves made meanwhile are picked up by the next round.
      QUORL_RETURN_IF_ERROR(stream.Send(v1::WatchMovesResponse()));
    }
  }

 private:
  // Outcome of CheckNote. A code of 0 means the note may be changed and stat describes it as it
  // was read; with any other code detail gives the reason and stat is left empty.
  struct Checked {
    int code = 0;
    std::string detail;
    v1::HostFileStat stat;
  };

  // A note of the vault that an edit may change: there, a note, and as the
  // baseline says (when one is sent). Under mu.
  Checked CheckNote(const HostVault& vault, const std::string& path, const v1::HostFileStat* baseline) {
    auto file = ResolvePath(vault.root, path);
    // Passes false for reading, because each caller of this check is about to change something.
    if (!file) return {RefusalCode(file.error(), false), "the path is outside the vault", {}};
    const FileKind kind = KindOf(file->abs);
    if (kind == FileKind::kMissing) {
      return {v1::HOST_VAULT_ERROR_CODE_NOT_FOUND, base::Sprintf("%s: file does not exist", path), {}};
    }
    // Stricter than the read calls: a file that exists but has no note path is refused here, while
    // ReadFile would answer its content.
    if (kind == FileKind::kFolder || !IsNotePath(file->rel) || IsHidden(file->rel)) {
      return {v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE, "not a note this vault holds", {}};
    }
    auto content = ReadWhole(file->abs);
    if (!content) return {v1::HOST_VAULT_ERROR_CODE_UNREADABLE, content.error().Message(), {}};
    // Compares against the content just read, and the stat below is made from that same content,
    // so the caller gets a baseline that fits what was checked.
    if (baseline && IsStale(*baseline, kind, *content)) {
      return {v1::HOST_VAULT_ERROR_CODE_CONFLICT, "the note changed since it was read", {}};
    }
    return {0, {}, StatOf(*file, *content, vault.version)};
  }

  // Shared body of UpdateLinks and RemoveLinks: it checks the note, finds the link by the note and
  // the written address, and hands the table and the position to edit. The role counts in the
  // search only with match_role. The answer takes its stat from the check, since an edit changes
  // the table and not the file.
  template <typename Res, typename Req, typename Edit>
  base::Result<Response<Res>> EditLink(const Request<Req>& request, const std::string& from, const std::string& to,
                                       const v1::HostFileStat* baseline, Edit edit, v1::Role role, bool match_role) {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return VaultCoded<Res>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
    std::lock_guard lock(state->mu);
    Res out;
    auto checked = CheckNote(*vault, from, baseline);
    if (checked.code != 0) {
      out.set_error(static_cast<v1::HostVaultErrorCode>(checked.code));
      out.set_detail(checked.detail);
      return Answer(std::move(out));
    }
    auto& links = vault->lookups.links;
    // Stops at the first match, so with several links to the same address the earliest in the
    // table is edited.
    auto it = std::find_if(links.begin(), links.end(), [&](const v1::HostLink& l) {
      return l.from() == from && WrittenTarget(l) == to && (!match_role || l.role() == role);
    });
    if (it == links.end()) {
      out.set_error(v1::HOST_VAULT_ERROR_CODE_INTERNAL);
      out.set_detail(base::Sprintf("no link to %s is written here", to));
      return Answer(std::move(out));
    }
    // The edit may erase the link, which makes the iterator invalid; nothing below may use it.
    edit(links, it);
    *out.mutable_stat() = checked.stat;
    return Answer(std::move(out));
  }

  // The address of a link as a plugin writes it: the bare value of a name.
  static std::string WrittenTarget(const v1::HostLink& link) {
    if (link.target_scheme() == "name") return link.target_value();
    return link.target_scheme() + "://" + link.target_value();
  }

  template <typename Res>
  base::Result<Response<Res>> VaultsFailure(v1::VaultsErrorCode code, std::string detail) {
    // Failures about the vault list travel in the response's own error field, as VaultCoded does
    // for the vault calls, but with a detail for people to read.
    Res out;
    out.set_error(code);
    out.set_detail(std::move(detail));
    return Answer(std::move(out));
  }

  template <typename Res>
  base::Result<Response<Res>> NotListed(const std::string& id) {
    return VaultsFailure<Res>(v1::VAULTS_ERROR_CODE_NOT_FOUND, base::Sprintf("the vault %s is not on the list", id));
  }

  static std::unexpected<base::Error> Invalid(std::string message) {
    // Used for requests that are malformed in themselves. These fail the call, while a refusal
    // that depends on the vault is answered as a code in the response.
    return base::Fail(connect::NewError(Code::kInvalidArgument, std::move(message)));
  }

  // A failure of the fake's own files: the host's "internal".
  template <typename T>
  static base::Result<T> Internal(base::Result<T> result) {
    // Keeps the original error inside the new one, so a failing test still shows what went wrong
    // on disk.
    if (!result) return base::Fail(connect::WrapError(Code::kInternal, result.error()));
    return result;
  }

  static base::Result<std::filesystem::path> CacheFile(const FakeHost::State& state, const std::string& plugin,
                                                       const std::string& vault, const std::string& name) {
    // Both parts become folder names, so each has to pass NameCheck before the path is put
    // together; the first one refused decides the message.
    for (const std::string* part : {&plugin, &name}) {
      if (std::string refused = NameCheck(*part); !refused.empty()) {
        return base::Fail(connect::NewError(Code::kInternal, refused));
      }
    }
    // A plugin "p1" with cache "index" in vault "v1" gets plugins/p1/index/v1.json below the
    // storage folder.
    return state.storage.Path() / "plugins" / plugin / name / (vault + ".json");
  }

  // The members of a frontmatter object whose keys are wanted.
  static std::string OnlyKeys(const std::string& values, const std::set<std::string>& keys) {
    // Copies the wanted members in the order they stand in, with their values as raw text, so
    // numbers and nested objects come out as they were written. From {"a":1,"b":2} with key b this
    // gives {"b":2}; when no key matches the result is {}.
    std::string out = "{";
    (void)base::ForEachJsonMember(values, 0, [&](std::string key, std::string_view value) -> base::Result<void> {
      if (!keys.contains(key)) return base::Ok();
      // The opening brace is one character, so a longer text means a member is already there and a
      // comma is due.
      if (out.size() > 1) out += ",";
      out += base::JsonString(key) + ":" + std::string(value);
      return base::Ok();
    });
    return out + "}";
  }

  // kept with the keys of set put in (set's values win).
  static std::string Merge(const std::string& kept, const std::string& set) {
    // Sorts the members by key, so the merged text does not depend on the order in which keys were
    // written. The merge goes one level deep: a nested object is replaced whole.
    std::map<std::string, std::string> members;
    auto take = [&](const std::string& text) {
      if (text.empty()) return;
      (void)base::ForEachJsonMember(text, 0, [&](std::string key, std::string_view value) -> base::Result<void> {
        members[key] = std::string(value);
        return base::Ok();
      });
    };
    // Order matters: the second call overwrites what the first put in. Kept {"a":1,"b":2} with set
    // {"b":3} gives {"a":1,"b":3}. A null in set is stored as the value null and does not remove
    // the key.
    take(kept);
    take(set);
    std::string out = "{";
    for (const auto& [key, value] : members) {
      if (out.size() > 1) out += ",";
      out += base::JsonString(key) + ":" + value;
    }
    return out + "}";
  }

  // Expires when the host goes, so it has to be locked at the start of each call.
  std::weak_ptr<FakeHost::State> state_;
  // Vaults taken off the list; their folders stay until the host goes.
  std::vector<std::unique_ptr<HostVault>> removed_;
};

}  // namespace

std::pair<std::string, std::shared_ptr<connect::HttpHandler>> NewVaultService(std::weak_ptr<FakeHost::State> state,
                                                                              std::vector<connect::Option> options) {
  // The handler shares ownership of the service, while the service refers to the state only
  // weakly; serving calls therefore does not prolong the life of the host.
  return v1::quorlv1connect::NewHostVaultServiceHandler(std::make_shared<VaultService>(std::move(state)),
                                                        std::move(options));
}

}  // namespace quorl::plugin::sdk::testing::fakehost
