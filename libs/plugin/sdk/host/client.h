// The plugin's client of the host's vault and window services, bound to one
// vault or to the one the window shows.
//
//   QUORL_ASSIGN_OR_RETURN(host::Client client, host::NewClientFromEnv());
//   host::Client v1 = client.With(domain::VaultID("V1"));
//   QUORL_ASSIGN_OR_RETURN(auto file, v1.Read(ctx, "notes/a.md"));
//   auto written = v1.Write(ctx, "notes/a.md", edited, file.Stat);  // ErrChanged when it moved on
//
// Every failure is read in two steps (domain::ReadFailure): the call's own
// status, then the answer's code with the host's sentence, so plugins test
// the sentinels of host/domain by identity.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/domain/records.h"
#include "plugin/sdk/host/feed.h"
#include "plugin/sdk/host/frontmatter.h"
#include "quorl/v1/hostvault.pb.h"
#include "quorl/v1/vaults.pb.h"
#include "shared/protocol/connect/http.h"

namespace quorl::v1::quorlv1connect {
class HostVaultServiceClient;
class HostWindowServiceClient;
}  // namespace quorl::v1::quorlv1connect

namespace quorl::plugin::sdk::host {

// A whole file as read.
struct FileContent {
  std::string Content;
  domain::FileStat Stat;
};

// A byte range of a file as read.
struct FileRange {
  // The bytes as the host sent them; their encoding is not checked.
  std::string Text;
  // Where Text begins in the file, as the host answers it.
  int64_t Start = 0;
  // The whole file's stat at the time of the read.
  domain::FileStat Stat;
};

// A cache entry as read: not found is no error.
struct CacheEntry {
  std::string Content;
  bool Found = false;
};

// The vault's write lock as taken. Calling it gives the lock back; it may be
// called more than once and after the context of Lock ended. A default-made
// one holds no lock and gives back nothing. Copies share the one lock.
class VaultLock {
 public:
  VaultLock() = default;
  VaultLock(std::shared_ptr<v1::quorlv1connect::HostVaultServiceClient> rpc, domain::VaultID vault,
            base::Context keep, std::string token);

  base::Result<void> operator()() const;

 private:
  // Held so the release outlives the client that took the lock.
  std::shared_ptr<v1::quorlv1connect::HostVaultServiceClient> rpc_;
  domain::VaultID vault_;
  base::Context keep_ = base::Context::Background();
  std::string token_;
};

// The parts of Client that plugins may depend on alone.
class FileReader {
 public:
  virtual ~FileReader() = default;
  virtual base::Result<FileContent> Read(const base::Context& ctx, std::string_view path) const = 0;
  virtual base::Result<FileRange> ReadRange(const base::Context& ctx, std::string_view path, int64_t start,
                                            int64_t length) const = 0;
  virtual base::Result<domain::FileStat> StatFile(const base::Context& ctx, std::string_view path) const = 0;
};

class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual base::Result<void> Create(const base::Context& ctx, std::string_view path, std::string content) const = 0;
  virtual base::Result<VaultLock> Lock(const base::Context& ctx) const = 0;
  virtual base::Result<domain::FileStat> Write(const base::Context& ctx, std::string_view path, std::string content,
                                               const domain::FileStat& baseline) const = 0;
};

class CacheStore {
 public:
  virtual ~CacheStore() = default;
  virtual base::Result<CacheEntry> ReadCache(const base::Context& ctx, std::string_view name) const = 0;
  virtual base::Result<void> WriteCache(const base::Context& ctx, std::string_view name,
                                        std::string content) const = 0;
};

// Vaults.
struct VaultEntry {
  domain::Vault Vault;
  // The vault's folder is not where the list says.
  bool IsMissing = false;
};

struct VaultProblems {
  // The checks the host ran, which may differ from those asked for.
  std::vector<std::string> Checks;
  std::vector<domain::VaultProblem> Found;
};

enum class IndexStatus { kUnknown = 0, kIndexed = 1, kIndexing = 2, kFailed = 3 };

struct IndexState {
  IndexStatus Status = IndexStatus::kUnknown;
  std::string Reason;
};

// One vault, or all of them.
class VaultSelector {
 public:
  virtual ~VaultSelector() = default;
  virtual base::Result<domain::Vault> GetVault(const base::Context& ctx) const = 0;
  virtual base::Result<std::vector<domain::Vault>> GetVaults(const base::Context& ctx) const = 0;
};

// Notes and links: each batch item carries its own error, which reads as
// the host's sentence and matches the code's sentinel.
struct NoteRename {
  std::string Path;
  std::string Title;
  bool IsFilenamed = false;
  std::optional<domain::MoveResult> Move;
};

struct NoteMove {
  domain::MoveResult Move;
  base::Error Err;
};

struct NoteRemoval {
  std::string Path;
  std::string TrashPath;
  std::vector<std::string> BrokenLinks;
  base::Error Err;
};

struct LinkAddition {
  std::string From;
  // The note as the caller read it; a zero stat asks for no check.
  domain::FileStat Baseline;
  domain::Link Link;
};

struct LinkAdded {
  // Zero when the addition failed.
  domain::FileStat Stat;
  base::Error Err;
};

class NoteLookup {
 public:
  virtual ~NoteLookup() = default;
  virtual base::Result<std::vector<std::string>> GetNamedPaths(const base::Context& ctx,
                                                               std::string_view name) const = 0;
  virtual base::Result<std::map<std::string, domain::NoteRef>> GetNotes(const base::Context& ctx,
                                                                        std::vector<std::string> paths) const = 0;
  virtual base::Result<std::vector<std::string>> GetPathsOfType(const base::Context& ctx,
                                                                const domain::NoteType& type) const = 0;
  virtual base::Result<std::map<std::string, domain::NoteType>> GetTypes(const base::Context& ctx,
                                                                         std::vector<std::string> paths) const = 0;
};

class LinkLookup {
 public:
  virtual ~LinkLookup() = default;
  virtual base::Result<std::vector<domain::ResolvedLink>> GetBacklinks(const base::Context& ctx,
                                                                       std::string_view path) const = 0;
  virtual base::Result<std::vector<domain::ResolvedLink>> GetLinks(const base::Context& ctx,
                                                                   std::string_view path) const = 0;
  virtual base::Result<std::map<std::string, domain::ResolvedLink>> ResolveLinks(
      const base::Context& ctx, std::string_view path, std::vector<std::string> addresses) const = 0;
};

// The note the window shows after FocusNote, as the host reports it.
struct FocusedNote {
  std::string Path;
  std::string Title;
  std::string ID;

  friend bool operator==(const FocusedNote&, const FocusedNote&) = default;
};

struct OpenTab {
  std::string ID;
  std::string Kind;
  std::string Path;
  std::string Title;
  std::string Place;

  friend bool operator==(const OpenTab&, const OpenTab&) = default;
};

// A passage of a file by byte offset and count; each must fit 32 bits.
struct ByteSpan {
  int64_t Start = 0;
  int64_t Length = 0;
};

struct OpenTabs {
  std::vector<OpenTab> Tabs;
  std::string ActiveID;
};

struct ActivatedTab {
  OpenTab Tab;
  std::string ActiveID;
};

// The host's window, for plugins holding "window:focus". A permission
// denied call matches domain::ErrNoPermission.
class Window {
 public:
  virtual ~Window() = default;
  // A tab the window did not confirm in time matches domain::ErrTabTimeout.
  virtual base::Result<ActivatedTab> ActivateTab(const base::Context& ctx, std::string_view tab_id) const = 0;
  // A span beyond 32 bits matches domain::ErrSpanRange and sends nothing.
  virtual base::Result<void> FocusFile(const base::Context& ctx, std::string_view path,
                                       const std::vector<ByteSpan>& spans) const = 0;
  virtual base::Result<FocusedNote> FocusNote(const base::Context& ctx, std::string_view path) const = 0;
  virtual base::Result<OpenTabs> ReadOpenTabs(const base::Context& ctx) const = 0;
};

class Client final : public FileReader,
                     public FileWriter,
                     public CacheStore,
                     public VaultSelector,
                     public NoteLookup,
                     public LinkLookup,
                     public Window,
                     public FileChangeLister {
 public:
  // A client naming no vault; see NewClientOver.
  Client(std::shared_ptr<v1::quorlv1connect::HostVaultServiceClient> rpc,
         std::shared_ptr<v1::quorlv1connect::HostWindowServiceClient> window);

  // A copy bound to vault (empty: no vault named); this client is unchanged.
  Client With(domain::VaultID vault) const;
  const domain::VaultID& Vault() const { return vault_; }

  // Files.
  base::Result<domain::FileStat> StatFile(const base::Context& ctx, std::string_view path) const override;
  base::Result<FileContent> Read(const base::Context& ctx, std::string_view path) const override;
  base::Result<FileRange> ReadRange(const base::Context& ctx, std::string_view path, int64_t start,
                                    int64_t length) const override;
  // A zero baseline is sent as none: the host then writes without the check.
  base::Result<domain::FileStat> Write(const base::Context& ctx, std::string_view path, std::string content,
                                       const domain::FileStat& baseline) const override;
  base::Result<void> Create(const base::Context& ctx, std::string_view path, std::string content) const override;
  // Waits, bounded by ctx, for the vault's write lock. The release it gives
  // keeps ctx's values but not its cancellation, so a plugin that is
  // shutting down still gives the lock back.
  base::Result<VaultLock> Lock(const base::Context& ctx) const override;
  base::Result<void> Scan(const base::Context& ctx, std::vector<std::string> paths) const;
  base::Result<CacheEntry> ReadCache(const base::Context& ctx, std::string_view name) const override;
  base::Result<void> WriteCache(const base::Context& ctx, std::string_view name, std::string content) const override;

  // Vaults. The list changes read as the host's sentence and match the
  // code's sentinel (ErrLastVault, ErrUnsaved, ...); no change is retried.
  base::Result<domain::Vault> GetVault(const base::Context& ctx) const override;
  base::Result<std::vector<domain::Vault>> GetVaults(const base::Context& ctx) const override;
  base::Result<std::vector<VaultEntry>> GetVaultList(const base::Context& ctx) const;
  base::Result<domain::Vault> AddVault(const base::Context& ctx, std::string_view folder, std::string_view name) const;
  base::Result<domain::Vault> RenameVault(const base::Context& ctx, const domain::VaultID& id,
                                          std::string_view name) const;
  // The removed vault's folder.
  base::Result<std::string> RemoveVault(const base::Context& ctx, const domain::VaultID& id) const;
  base::Result<void> OpenVault(const base::Context& ctx, const domain::VaultID& id) const;
  base::Result<VaultProblems> GetProblems(const base::Context& ctx, std::vector<std::string> checks) const;
  base::Result<IndexState> EnsureIndexed(const base::Context& ctx) const;

  // Note changes. Batch limits are the host's: more than 50 items are
  // refused whole with invalid argument, passed on unchanged.
  base::Result<NoteRename> RenameNote(const base::Context& ctx, std::string_view path, std::string_view title) const;
  base::Result<std::vector<NoteMove>> MoveNotes(const base::Context& ctx, std::vector<std::string> paths,
                                                std::string_view folder) const;
  base::Result<std::vector<NoteRemoval>> RemoveNotes(const base::Context& ctx, std::vector<std::string> paths) const;
  // A role outside the five words goes as unspecified; the host decides.
  base::Result<std::vector<LinkAdded>> AddLinks(const base::Context& ctx,
                                                const std::vector<LinkAddition>& additions) const;
  // Gives the link written in from to target link's role, type, label and
  // note; a role outside the five words fails before sending.
  base::Result<domain::FileStat> UpdateLinks(const base::Context& ctx, std::string_view from,
                                             const domain::Address& target, const domain::Link& link,
                                             const domain::FileStat& baseline) const;
  base::Result<domain::FileStat> RemoveLinks(const base::Context& ctx, std::string_view from,
                                             const domain::Address& target, const domain::LinkRole& role,
                                             const domain::FileStat& baseline) const;

  // Note and link reads, from the host's index.
  base::Result<std::vector<std::string>> GetNamedPaths(const base::Context& ctx, std::string_view name) const override;
  base::Result<std::map<std::string, domain::NoteRef>> GetNotes(const base::Context& ctx,
                                                                std::vector<std::string> paths) const override;
  base::Result<std::vector<std::string>> GetPathsOfType(const base::Context& ctx,
                                                        const domain::NoteType& type) const override;
  base::Result<std::map<std::string, domain::NoteType>> GetTypes(const base::Context& ctx,
                                                                 std::vector<std::string> paths) const override;
  base::Result<std::vector<domain::ResolvedLink>> GetBacklinks(const base::Context& ctx,
                                                               std::string_view path) const override;
  base::Result<std::vector<domain::ResolvedLink>> GetLinks(const base::Context& ctx,
                                                           std::string_view path) const override;
  base::Result<std::map<std::string, domain::ResolvedLink>> ResolveLinks(
      const base::Context& ctx, std::string_view path, std::vector<std::string> addresses) const override;
  base::Result<std::vector<domain::VaultProblem>> GetParseProblems(const base::Context& ctx) const;

  // Frontmatter from the host's index, a page at a time; a query beyond the
  // host's limits matches ErrFrontmatterQuery.
  base::Result<FrontmatterPage> ReadFrontmatter(const base::Context& ctx, const FrontmatterQuery& query) const;
  // One result per note, in order; the call's own error is for the whole.
  base::Result<std::vector<FrontmatterWritten>> WriteFrontmatter(const base::Context& ctx,
                                                                 const std::vector<FrontmatterWrite>& writes) const;

  // The change feed: one page after query.Since; a limit above 2^30 is sent
  // as 2^30.
  base::Result<FileChangePage> ListFileChanges(const base::Context& ctx,
                                               const FileChangeQuery& query) const override;
  // The host's move watch, once it began (its first notice is taken as the
  // sign and not delivered). Cancel ctx or destroy the watch to end it.
  base::Result<std::unique_ptr<MoveWatch>> WatchMoves(const base::Context& ctx) const;

  // Window.
  base::Result<ActivatedTab> ActivateTab(const base::Context& ctx, std::string_view tab_id) const override;
  base::Result<void> FocusFile(const base::Context& ctx, std::string_view path,
                               const std::vector<ByteSpan>& spans) const override;
  base::Result<FocusedNote> FocusNote(const base::Context& ctx, std::string_view path) const override;
  base::Result<OpenTabs> ReadOpenTabs(const base::Context& ctx) const override;

 private:
  // Shared by every copy that With makes: the generated clients hold no
  // per-vault state, and one client made at start-up serves every vault.
  std::shared_ptr<v1::quorlv1connect::HostVaultServiceClient> rpc_;
  std::shared_ptr<v1::quorlv1connect::HostWindowServiceClient> window_;
  domain::VaultID vault_;
};

// The three constructors: over a given HTTP client, over the process-wide
// one, and from QUORL_HOST_PORT and QUORL_PLUGIN_TOKEN (whose failure,
// "host: QUORL_HOST_PORT is not set", is passed on unchanged).
Client NewClientOver(std::shared_ptr<shared::protocol::connect::HttpClient> http, std::string_view base_url,
                     std::string token);
Client NewClient(std::string_view base_url, std::string token);
base::Result<Client> NewClientFromEnv();

// The wire's file stat and back. A zero stat is sent as no message, which
// the host reads as no baseline.
domain::FileStat ReadFileStat(const v1::HostFileStat* stat);
std::optional<v1::HostFileStat> WriteFileStat(const domain::FileStat& stat);

}  // namespace quorl::plugin::sdk::host
