/*
 * Wires the note use cases to the index and to the vault's readers and writers, and offers them in
 * the host endpoint's own types. The two constructors do the assembling: one turns NoteParts into
 * borrowed ports for changes and checks, the other hands the shared queries object and fresh
 * database readers to the lookups. After that a call converts its arguments where the types
 * differ, passes them to an object prepared earlier and reshapes the answer if needed. Failures
 * travel in the returned value, in some answers next to the data.
 */
#include "core/kernel/container/hostservices/notes.h"

#include "core/kernel/adapter/index/changefeed/changefeed.h"
#include "core/kernel/adapter/index/frontmatterpages/frontmatterpages.h"
#include "core/kernel/usecase/vaultcheck/checks.h"

namespace quorl::core::kernel::container::hostservices {

namespace un = usecase::note;
namespace nq = usecase::notequery;

namespace {

// Gathers the ports that link edits and frontmatter writes have in common. Readers and writers go
// in as raw pointers, so the result keeps neither of them alive.
un::Ports NotePorts(const NoteParts& parts) {
  un::Ports p;
  p.readers = parts.readers.get();
  p.writers = parts.writers.get();
  p.index = parts.updater;
  return p;
}

// Folds an edit's outcome into one result: an error wins and the value beside it is dropped.
// UpdateLinks and RemoveLinks both end here, so they report failure alike.
he::NoteEdited Stat(const shared::note::edit::Applied& applied) {
  if (applied.Err) return base::Fail(applied.Err);
  return applied.Value;
}

}  // namespace

// The order of construction matters: mover_ comes before rename_ and links_ before add_, because
// the later one is built by dereferencing the earlier. No shared pointer from parts is kept, so
// the owner of the readers, writers, queries, sources and sync has to hold them as long as this
// object is used.
UseCaseNotes::UseCaseNotes(const NoteParts& parts) {
  un::MovePorts move;
  move.readers = parts.readers.get();
  move.writers = parts.writers.get();
  // One queries object fills two ports, links here and names below, so both kinds of question go
  // to the same index adapter.
  move.links = parts.queries.get();
  // Without the shared cache, as the window's repairs ask (see IndexParts).
  if (parts.db) {
    // The member owns the reader and the port gets just its address, so this has to happen before
    // mover_ is built, and link_reads_ must not be replaced afterwards.
    link_reads_ = std::make_unique<adapter::index::note::QueryReads>(parts.db->NoteQueryReads().WithCache(nullptr));
    move.link_reads = link_reads_.get();
  }
  move.names = parts.queries.get();
  move.sources = parts.sources.get();
  move.index = parts.updater;
  move.sync = parts.sync.get();
  // The writers object doubles as the journal of a move.
  move.journal = parts.writers.get();
  mover_ = std::make_shared<un::Move>(move);
  rename_ = std::make_unique<un::Rename>(*mover_, move, nullptr);
  un::RemovePorts remove;
  remove.writers = parts.writers.get();
  remove.links = parts.queries.get();
  // The sources part plays two roles in a removal, queries and filer, while the links still come
  // from the queries part.
  remove.queries = parts.sources.get();
  remove.filer = parts.sources.get();
  remove.index = parts.updater;
  // RemoveNote takes over the inner Remove; the readers are lent by reference and therefore must
  // not be null.
  remove_ = std::make_unique<un::RemoveNote>(std::make_unique<un::Remove>(remove), *parts.readers);
  links_ = std::make_shared<un::EditLinks>(NotePorts(parts));
  // Batches of additions run on the same EditLinks that the single edits call, so they share one
  // set of ports.
  add_ = std::make_unique<un::AddLinks>(*links_);
  frontmatter_ = std::make_unique<un::WriteFrontmatter>(NotePorts(parts));
  auto problems = std::make_shared<adapter::index::note::Problems>(parts.db->NoteProblems());
  // The problems reader has two users: the checks get it through NewChecks, the parse problems
  // directly.
  problems_ = std::make_unique<usecase::vaultproblems::GetProblems>(
      std::make_shared<usecase::vaultcheck::Checks>(usecase::vaultcheck::NewChecks(problems)));
  parse_ = std::make_unique<usecase::vaultproblems::GetParseProblems>(problems);
}

// The error is returned beside the values and not in their place, so callers have to look at it
// even when a path is filled in. The second field compares the title's source: kFilename gives
// true, another source gives false.
he::NoteRenamed UseCaseNotes::RenameNote(const base::Context& ctx, const Vault& vault, const std::string& path,
                                         const std::string& title) const {
  auto renamed = rename_->Execute(ctx, vault, path, title);
  return {renamed.Value.Path, renamed.Value.By == un::TitleSource::kFilename, renamed.Value.Moved, renamed.Err};
}

// Both paths are plain strings, so swapping them in the braces would still compile and would move
// the note the wrong way.
base::Partial<he::MoveResult> UseCaseNotes::MoveNote(const base::Context& ctx, const Vault& vault,
                                                     const std::string& from, const std::string& to) const {
  return mover_->Execute(ctx, vault, {from, to});
}

// What was trashed and what is left dangling are passed on even when an error is set, so the
// caller does not lose them.
he::NoteRemoved UseCaseNotes::RemoveNote(const base::Context& ctx, const Vault& vault, const std::string& path) const {
  auto removed = remove_->Execute(ctx, vault, path, false);
  return {removed.Value.Trashed, removed.Value.Dangling, removed.Err};
}

// Names are wrapped one for one, in order and with duplicates kept: {"a", "a"} reaches the use
// case as two checks, and an empty list as an empty list.
base::Result<he::ProblemsFound> UseCaseNotes::GetProblems(const base::Context& ctx, const Vault& vault,
                                                          const std::vector<std::string>& checks) const {
  std::vector<shared::note::domain::Check> names;
  for (const auto& name : checks) names.emplace_back(name);
  auto found = problems_->Execute(ctx, vault, names);
  // Leaves before Ran or Found is touched, since a failed result has no value to read.
  if (!found) return base::Fail(std::move(found).error());
  he::ProblemsFound out;
  // Lets the caller tell a check that ran and found nothing from one that did not run.
  for (const auto& name : found->Ran) out.Ran.push_back(name.str());
  // Moving is fine here because found is a local and is not read again.
  out.Found = std::move(found->Found);
  return out;
}

base::Result<std::vector<he::VaultProblem>> UseCaseNotes::GetParseProblems(const base::Context& ctx,
                                                                           const Vault& vault) const {
  return parse_->Execute(ctx, vault);
}

std::vector<he::NoteEdited> UseCaseNotes::AddLinks(const base::Context& ctx, const Vault& vault,
                                                   const std::vector<he::LinkAddition>& additions) const {
  std::vector<un::LinkAddition> own;
  // The trailing {} leaves the fourth field at its empty value. The braces fill by position, so
  // they have to follow the field order of un::LinkAddition.
  for (const auto& addition : additions) own.push_back({addition.From, addition.Baseline, addition.Link, {}});
  return add_->Execute(ctx, vault, own);
}

// The baseline goes to the edit as the caller gave it; nothing is compared in this method.
he::NoteEdited UseCaseNotes::UpdateLinks(const base::Context& ctx, const Vault& vault, const std::string& from,
                                         const shared::note::domain::Address& target,
                                         const shared::note::domain::Link& fields, const FileStat& baseline) const {
  return Stat(links_->Update(ctx, vault, from, target, fields, baseline));
}

he::NoteEdited UseCaseNotes::RemoveLinks(const base::Context& ctx, const Vault& vault, const std::string& from,
                                         const shared::note::domain::Address& target,
                                         const shared::note::domain::LinkRole& role, const FileStat& baseline) const {
  return Stat(links_->RemoveTargetLinks(ctx, vault, from, target, role, baseline));
}

std::vector<he::NoteEdited> UseCaseNotes::WriteFrontmatter(const base::Context& ctx, const Vault& vault,
                                                           const std::vector<he::FrontmatterWrite>& writes) const {
  std::vector<un::FrontmatterWrite> own;
  // Values are copied because writes is const, so the caller's batch stays intact.
  for (const auto& write : writes) own.push_back({write.Path, write.Baseline, write.Values});
  return frontmatter_->Execute(ctx, vault, own);
}

// The queries object is passed on as a shared pointer, so it stays alive after parts is gone. db
// has to be set, because three readers are made from it here.
UseCaseLookups::UseCaseLookups(const NoteParts& parts, const port::plugin::FileTakers* takes)
    : links_(parts.queries),
      notes_(parts.queries),
      types_(parts.queries),
      named_(parts.queries),
      typed_(parts.queries),
      backlinks_(parts.queries),
      resolve_(parts.queries),
      frontmatter_(std::make_shared<adapter::index::frontmatterpages::FrontmatterPages>(parts.db->NoteQueryReads()),
                   std::make_shared<adapter::index::changefeed::Feed>(parts.db->FileChanges()),
                   nq::kHostFrontmatterLimits),
      changes_(std::make_shared<adapter::index::changefeed::Feed>(parts.db->FileChanges())),
      takes_(takes) {}

base::Result<std::unordered_map<std::string, shared::note::domain::NoteRef>> UseCaseLookups::GetNotes(
    const base::Context& ctx, const VaultID& vault, const std::vector<std::string>& paths) const {
  return notes_.Execute(ctx, vault, paths);
}
base::Result<std::unordered_map<std::string, shared::note::domain::NoteType>> UseCaseLookups::GetTypes(
    const base::Context& ctx, const VaultID& vault, const std::vector<std::string>& paths) const {
  return types_.Execute(ctx, vault, paths);
}
base::Result<std::vector<std::string>> UseCaseLookups::GetNamedPaths(const base::Context& ctx, const VaultID& vault,
                                                                     std::string_view name) const {
  return named_.Execute(ctx, vault, name);
}
// The plain string becomes a NoteType here, so the endpoint need not know the index's type.
base::Result<std::vector<std::string>> UseCaseLookups::GetPathsOfType(const base::Context& ctx, const VaultID& vault,
                                                                      const std::string& type) const {
  return typed_.Execute(ctx, vault, shared::note::domain::NoteType(type));
}
// Goes straight to the queries adapter with no use case between, so a rule added to a notequery
// use case would not apply here.
base::Result<std::vector<shared::note::domain::ResolvedLink>> UseCaseLookups::GetLinks(
    const base::Context& ctx, const VaultID& vault, const std::string& path) const {
  return links_->GetLinks(ctx, vault, path);
}
base::Result<std::vector<shared::note::domain::Backlink>> UseCaseLookups::GetBacklinks(
    const base::Context& ctx, const VaultID& vault, const std::string& path) const {
  return backlinks_.Execute(ctx, vault, path);
}
// All addresses go over in one call, with from as the note they have in common.
base::Result<std::unordered_map<std::string, shared::note::domain::ResolvedLink>> UseCaseLookups::ResolveLinks(
    const base::Context& ctx, const VaultID& vault, const std::string& from,
    const std::vector<std::string>& addresses) const {
  return resolve_.Execute(ctx, vault, from, addresses);
}
// The limits were fixed when frontmatter_ was built and are not part of this call.
base::Result<domain::frontmatter::Page> UseCaseLookups::ReadFrontmatter(
    const base::Context& ctx, const VaultID& vault, const domain::frontmatter::Query& query) const {
  return frontmatter_.Execute(ctx, vault, query);
}
// Works on a Feed of its own, separate from the one inside frontmatter_, though both are made from
// the same db.
base::Result<domain::filechange::Page> UseCaseLookups::ListFileChanges(const base::Context& ctx, const VaultID& vault,
                                                                       const domain::filechange::Query& query) const {
  return changes_.Execute(ctx, vault, query);
}
// The null test comes first, so a missing takes_ is not dereferenced. Without takers, plugin "p.a"
// and path "x.md" give true; with them, their answer alone decides.
bool UseCaseLookups::IsTakingFile(const std::string& pluginID, std::string_view path,
                                  const std::vector<std::string>& noteTypes) const {
  return takes_ == nullptr || takes_->IsTakingFile(pluginID, path, noteTypes);
}

}  // namespace quorl::core::kernel::container::hostservices
