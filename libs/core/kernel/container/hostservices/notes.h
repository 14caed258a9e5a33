// The note use cases behind the host endpoint's note ports: moves and renames
// with link repair, removal into the trash, link and frontmatter edits, the
// vault checks, and the index's lookups with the change feed. The program
// and the tests' composition lend the same adapters. Plugin writes go under
// no window's write admission: a closing window refuses its own writes, not
// those plugins make.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/adapter/index/note/query_reads.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/index/sources.h"
#include "core/kernel/adapter/plugin/hostendpoint/lookups.h"
#include "core/kernel/adapter/plugin/hostendpoint/notes.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/vaultwriter.h"
#include "core/kernel/port/note/title_sync.h"
#include "core/kernel/port/plugin/file_takers.h"
#include "core/kernel/usecase/note/links.h"
#include "core/kernel/usecase/note/move.h"
#include "core/kernel/usecase/note/remove.h"
#include "core/kernel/usecase/note/write.h"
#include "core/kernel/usecase/notequery/filechanges.h"
#include "core/kernel/usecase/notequery/frontmatter.h"
#include "core/kernel/usecase/notequery/links.h"
#include "core/kernel/usecase/notequery/queries.h"
#include "core/kernel/usecase/vaultproblems/problems.h"

namespace quorl::core::kernel::container::hostservices {

namespace he = adapter::plugin::hostendpoint;
using shared::note::domain::FileStat;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;

// What the note adapters are made of; db outlives them.
struct NoteParts {
  // UseCaseNotes takes a raw pointer and a plain reference out of this shared pointer, so it must
  // not be null, and a copy has to be held elsewhere while that object is in use.
  std::shared_ptr<internal::adapter::filesystem::vaultreader::Readers> readers;
  // Fills the writers port of edits, moves and removals and also the journal port of moves, so a
  // replacement has to serve both roles.
  std::shared_ptr<internal::adapter::filesystem::vaultwriter::VaultWriters> writers;
  // The two classes treat it differently: UseCaseLookups keeps a share of it, UseCaseNotes borrows
  // it. GetLinks calls through it directly, so it must not be null there.
  std::shared_ptr<adapter::index::note::Queries> queries;
  // Used for moves and removals; UseCaseLookups does not touch it.
  std::shared_ptr<adapter::index::Sources> sources;
  // How writes reach the index.
  shared::note::edit::IndexUpdater updater;
  // Borrowed and not deleted here. UseCaseLookups makes its frontmatter pages and both change
  // feeds from it while being constructed, so it has to be set by then.
  adapter::index::DB* db = nullptr;
  // Whether a rename moves the file along; null: it does.
  std::shared_ptr<const port::note::TitleSync> sync;
};

// Carries out plugins' changes to notes and reports the vault's problems. The use cases are built
// once in the constructor and merely called afterwards, which is why the methods can be const.
// Members are destroyed in reverse order of declaration, so one that is built on another has to
// stand below it.
class UseCaseNotes final : public he::NoteChanges {
 public:
  // The struct itself may go once the constructor returns, but the objects it points to may not,
  // because bare pointers to them went into the ports.
  explicit UseCaseNotes(const NoteParts& parts);

  // Takes a title, not a target path: the use case settles the path and reports it in the answer.
  he::NoteRenamed RenameNote(const base::Context& ctx, const Vault& vault, const std::string& path,
                             const std::string& title) const override;
  // A Partial can carry a value and an error together, so do not take an error as proof that
  // nothing was moved.
  base::Partial<he::MoveResult> MoveNote(const base::Context& ctx, const Vault& vault, const std::string& from,
                                         const std::string& to) const override;
  he::NoteRemoved RemoveNote(const base::Context& ctx, const Vault& vault, const std::string& path) const override;
  // The answer lists the checks that ran beside what they found, so an empty Found should be read
  // against Ran.
  base::Result<he::ProblemsFound> GetProblems(const base::Context& ctx, const Vault& vault,
                                              const std::vector<std::string>& checks) const override;
  base::Result<std::vector<he::VaultProblem>> GetParseProblems(const base::Context& ctx,
                                                               const Vault& vault) const override;
  // Takes a batch where UpdateLinks and RemoveLinks take one edit. Each element of the answer is a
  // result of its own, so one can hold an error while another holds a value.
  std::vector<he::NoteEdited> AddLinks(const base::Context& ctx, const Vault& vault,
                                       const std::vector<he::LinkAddition>& additions) const override;
  he::NoteEdited UpdateLinks(const base::Context& ctx, const Vault& vault, const std::string& from,
                             const shared::note::domain::Address& target, const shared::note::domain::Link& fields,
                             const FileStat& baseline) const override;
  he::NoteEdited RemoveLinks(const base::Context& ctx, const Vault& vault, const std::string& from,
                             const shared::note::domain::Address& target, const shared::note::domain::LinkRole& role,
                             const FileStat& baseline) const override;
  // There is no error for the batch as a whole; callers have to go through the elements.
  std::vector<he::NoteEdited> WriteFrontmatter(const base::Context& ctx, const Vault& vault,
                                               const std::vector<he::FrontmatterWrite>& writes) const override;

 private:
  // The moves' link reads without the shared cache, which the moves borrow.
  std::unique_ptr<adapter::index::note::QueryReads> link_reads_;
  // Has to stay below link_reads_: it is then destroyed first and does not outlive the reader
  // whose address it was given.
  std::shared_ptr<usecase::note::Move> mover_;
  // Built from *mover_, so it stands below it and is destroyed before it.
  std::unique_ptr<usecase::note::Rename> rename_;
  std::unique_ptr<usecase::note::RemoveNote> remove_;
  // Three methods depend on it: UpdateLinks and RemoveLinks call it directly, AddLinks by way of
  // add_.
  std::shared_ptr<usecase::note::EditLinks> links_;
  // Built from *links_, so it has to follow that member.
  std::unique_ptr<usecase::note::AddLinks> add_;
  std::unique_ptr<usecase::note::WriteFrontmatter> frontmatter_;
  // Its checks and parse_ hold the same problems reader through shared pointers, so neither use
  // case relies on the other staying alive.
  std::unique_ptr<usecase::vaultproblems::GetProblems> problems_;
  std::unique_ptr<usecase::vaultproblems::GetParseProblems> parse_;
};

// Answers plugins' read-only questions from the index, and whether a plugin takes a file. It
// shares ownership of the queries object, but merely borrows the database and the file takers.
class UseCaseLookups final : public he::NoteLookups {
 public:
  // takes is lent and outlives the lookups; null: every plugin takes every
  // file.
  UseCaseLookups(const NoteParts& parts, const port::plugin::FileTakers* takes);

  // The map has no order and holds a key once, so the answer does not mirror the input list:
  // asking for "a.md" twice cannot give two entries.
  base::Result<std::unordered_map<std::string, shared::note::domain::NoteRef>> GetNotes(
      const base::Context& ctx, const VaultID& vault, const std::vector<std::string>& paths) const override;
  base::Result<std::unordered_map<std::string, shared::note::domain::NoteType>> GetTypes(
      const base::Context& ctx, const VaultID& vault, const std::vector<std::string>& paths) const override;
  base::Result<std::vector<std::string>> GetNamedPaths(const base::Context& ctx, const VaultID& vault,
                                                       std::string_view name) const override;
  base::Result<std::vector<std::string>> GetPathsOfType(const base::Context& ctx, const VaultID& vault,
                                                        const std::string& type) const override;
  base::Result<std::vector<shared::note::domain::ResolvedLink>> GetLinks(const base::Context& ctx,
                                                                         const VaultID& vault,
                                                                         const std::string& path) const override;
  base::Result<std::vector<shared::note::domain::Backlink>> GetBacklinks(const base::Context& ctx,
                                                                         const VaultID& vault,
                                                                         const std::string& path) const override;
  base::Result<std::unordered_map<std::string, shared::note::domain::ResolvedLink>> ResolveLinks(
      const base::Context& ctx, const VaultID& vault, const std::string& from,
      const std::vector<std::string>& addresses) const override;
  base::Result<domain::frontmatter::Page> ReadFrontmatter(const base::Context& ctx, const VaultID& vault,
                                                          const domain::frontmatter::Query& query) const override;
  base::Result<domain::filechange::Page> ListFileChanges(const base::Context& ctx, const VaultID& vault,
                                                         const domain::filechange::Query& query) const override;
  // The one lookup without a Result: it can say yes or no but cannot report a failure. It also
  // takes no vault, so the answer cannot depend on one.
  bool IsTakingFile(const std::string& pluginID, std::string_view path,
                    const std::vector<std::string>& noteTypes) const override;

 private:
  // GetLinks calls it as it is; the use cases from notes_ to resolve_ were given the same pointer,
  // so they all ask one adapter.
  std::shared_ptr<adapter::index::note::Queries> links_;
  usecase::notequery::GetNotes notes_;
  usecase::notequery::GetTypes types_;
  usecase::notequery::GetNamedPaths named_;
  usecase::notequery::GetPathsOfType typed_;
  usecase::notequery::GetBacklinks backlinks_;
  usecase::notequery::ResolveLinks resolve_;
  // Unlike the members above, it does not read through the shared queries object but through a
  // pages reader and a change feed made for it alone.
  usecase::notequery::ReadFrontmatter frontmatter_;
  usecase::notequery::ListFileChanges changes_;
  // Not owned. Null is a valid value here, so new uses need the same test that IsTakingFile makes.
  const port::plugin::FileTakers* takes_;
};

}  // namespace quorl::core::kernel::container::hostservices
