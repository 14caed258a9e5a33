// The ports of the vault tools: every use case reaches the host through
// these, bound to the one vault the tool call names. The host vault client
// implements the vault ports (service/host_vault.h); the text and search
// ports are the host's text and search services.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "plugin/sdk/host/client.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/note.h"

namespace quorl::plugins::agents_tools_vault::backend::ports {

namespace domain = shared::note::domain;
namespace host = plugin::sdk::host;

using host::FileContent;
using host::FileRange;
using host::LinkAdded;
using host::LinkAddition;
using host::NoteMove;
using host::NoteRemoval;
using host::NoteRename;
using host::VaultEntry;
using host::VaultProblems;

// The SDK's own parts of the host client, taken as they are.
using host::FileReader;
using host::FileWriter;
using host::LinkLookup;
using host::VaultSelector;

class Indexer {
 public:
  virtual ~Indexer() = default;
  virtual base::Result<void> Scan(const base::Context& ctx, std::vector<std::string> paths) const = 0;
};

class NoteLookup {
 public:
  virtual ~NoteLookup() = default;
  virtual base::Result<std::vector<std::string>> GetNamedPaths(const base::Context& ctx,
                                                               std::string_view name) const = 0;
  virtual base::Result<std::map<std::string, domain::NoteRef>> GetNotes(const base::Context& ctx,
                                                                        std::vector<std::string> paths) const = 0;
  // Every note of the vault, whatever its type, in path order.
  virtual base::Result<std::vector<std::string>> ListNotePaths(const base::Context& ctx) const = 0;
};

class LinkEditor {
 public:
  virtual ~LinkEditor() = default;
  virtual base::Result<std::vector<LinkAdded>> AddLinks(const base::Context& ctx,
                                                        const std::vector<LinkAddition>& additions) const = 0;
  virtual base::Result<domain::FileStat> UpdateLinks(const base::Context& ctx, std::string_view from,
                                                     const domain::Address& target, const domain::Link& link,
                                                     const domain::FileStat& baseline) const = 0;
  virtual base::Result<domain::FileStat> RemoveLinks(const base::Context& ctx, std::string_view from,
                                                     const domain::Address& target, const domain::LinkRole& role,
                                                     const domain::FileStat& baseline) const = 0;
};

class NoteArranger {
 public:
  virtual ~NoteArranger() = default;
  virtual base::Result<VaultProblems> GetProblems(const base::Context& ctx, std::vector<std::string> checks) const = 0;
  virtual base::Result<std::vector<NoteMove>> MoveNotes(const base::Context& ctx, std::vector<std::string> paths,
                                                        std::string_view folder) const = 0;
  virtual base::Result<std::vector<NoteRemoval>> RemoveNotes(const base::Context& ctx,
                                                             std::vector<std::string> paths) const = 0;
  virtual base::Result<NoteRename> RenameNote(const base::Context& ctx, std::string_view path,
                                              std::string_view title) const = 0;
};

// The installation's list of vaults; not bound to a vault.
class VaultList {
 public:
  virtual ~VaultList() = default;
  virtual base::Result<domain::Vault> AddVault(const base::Context& ctx, std::string_view folder,
                                               std::string_view name) const = 0;
  virtual base::Result<std::vector<VaultEntry>> GetVaultList(const base::Context& ctx) const = 0;
  virtual base::Result<void> OpenVault(const base::Context& ctx, const domain::VaultID& id) const = 0;
  virtual base::Result<std::string> RemoveVault(const base::Context& ctx, const domain::VaultID& id) const = 0;
  virtual base::Result<domain::Vault> RenameVault(const base::Context& ctx, const domain::VaultID& id,
                                                  std::string_view name) const = 0;
};

// The note an agent means by the path it gave; never fails (the tool
// fails on its own read of what this gives).
class NotePathResolver {
 public:
  virtual ~NotePathResolver() = default;
  virtual std::string Resolve(const base::Context& ctx, std::string_view path) const = 0;
};

// Every vault port at once: what one bound host client gives.
class VaultPorts : public FileReader,
                   public FileWriter,
                   public Indexer,
                   public NoteLookup,
                   public LinkLookup,
                   public NoteArranger,
                   public LinkEditor,
                   public VaultSelector {};

// ---- Text versions and search ----

// One text segment of a version: the segments joined in order make its text.
struct TextSegment {
  std::string Text;
  std::string Heading;
  // Where the segment lies in its source, as JSON text ("" for nowhere).
  std::string Selector;
};

struct TextVersion {
  std::string PluginID;
  std::string Key;
  std::string Kind;
  // plugin id, "/", key
  std::string ID() const { return PluginID + "/" + Key; }
};

struct TextListing {
  std::vector<TextVersion> Versions;
  // The live version's identifier; empty when none is live.
  std::string Live;
};

struct TextPage {
  std::vector<TextSegment> Segments;
  // Empty on the last page.
  std::string NextCursor;
};

struct TextRange {
  std::vector<TextSegment> Segments;
  int64_t Start = 0;
  // The bytes of the whole text.
  int64_t Size = 0;
};

class VersionLister {
 public:
  virtual ~VersionLister() = default;
  virtual base::Result<TextListing> ListVersions(const base::Context& ctx, std::string_view path) const = 0;
};

class TextReader {
 public:
  virtual ~TextReader() = default;
  virtual base::Result<TextPage> ReadText(const base::Context& ctx, std::string_view path, std::string_view version,
                                          std::string_view cursor) const = 0;
  virtual base::Result<TextRange> ReadTextRange(const base::Context& ctx, std::string_view path,
                                                std::string_view version, int64_t start, int64_t length) const = 0;
};

struct SearchQuery {
  std::string Query;
  int64_t Limit = 0;
  int64_t PerFile = 0;
  std::vector<std::string> Kinds;
  std::string PathPrefix;
};

struct SearchResult {
  std::string Path;
  std::string Text;
  std::string Place;  // the place label
  int64_t Start = 0;
  int64_t Length = 0;
  int64_t Line = 0;  // from 0
  std::string Selector;
  std::string Kind;
  std::string Title;
  std::optional<double> Score;
  bool IsWholeFile = false;
};

class TextSearch {
 public:
  virtual ~TextSearch() = default;
  virtual base::Result<std::vector<SearchResult>> SearchText(const base::Context& ctx,
                                                             const SearchQuery& query) const = 0;
};

struct SearchProblem {
  int64_t Line = 0;
  int64_t Column = 0;
  int64_t EndLine = 0;
  int64_t EndColumn = 0;
  std::string Message;
  std::string Suggestion;
};

struct SearchState {
  std::string ID;
  bool IsRunning = false;
  bool IsPartial = false;
  bool IsStale = false;
  std::string Step;
  std::vector<SearchResult> Results;
  std::vector<SearchProblem> Errors;
  std::vector<std::string> Warnings;
  std::string NextPageToken;
  int64_t TotalResults = 0;
};

// "interactive" queries show in the window's task list; others run as background work.
enum class Priority { kInteractive = 1, kBackground = 2 };

class QueryRunner {
 public:
  virtual ~QueryRunner() = default;
  virtual base::Result<std::string> StartSearch(const base::Context& ctx, std::string_view query, Priority priority,
                                                bool background) const = 0;
  virtual base::Result<SearchState> GetSearch(const base::Context& ctx, std::string_view id,
                                              std::chrono::milliseconds wait, int64_t page_size,
                                              std::string_view page_token) const = 0;
  virtual base::Result<void> RemoveSearch(const base::Context& ctx, std::string_view id) const = 0;
};

// The errors of the search client that the tools tell apart.
// "host: no such search"
const base::Error& ErrNoSuchSearch();

struct SearchFunction {
  std::string Name;
  std::string Kind;  // "stage" for a stage
  std::string Level;
  std::vector<std::string> Signatures;
  std::string Summary;
  std::string Description;
  std::string Example;
};

struct SearchFunctions {
  std::vector<SearchFunction> Functions;
  std::string Revision;
};

// The text and search ports of one vault.
class LibraryPorts : public VersionLister, public TextReader, public TextSearch, public QueryRunner {};

}  // namespace quorl::plugins::agents_tools_vault::backend::ports
