/*
 * Turns a title, folder and query into a note, or swaps the query inside an existing note, and has
 * the runner compute its results. The query is checked before anything is written; problems found
 * by that check come back as a successful result that lists them, while failures to name, read or
 * write a note come back as errors. A written note is scanned before its run begins. Create and
 * Update wait for the run and turn its failure into a warning, whereas Write starts it and
 * returns.
 */
#include "tools-saved-search/backend/usecase/savedsearch/savedsearch.h"

#include "base/format.h"
#include "plugin/sdk/host/domain/errors.h"
#include "shared/note/domain/names.h"
#include "shared/note/markdown/parse.h"
#include "shared/note/ulid/ulid.h"
#include "tools-saved-search/backend/searchnote/searchnote.h"

namespace quorl::plugins::tools_saved_search::backend::savedsearch {

namespace host = plugin::sdk::host;

QUORL_DEFINE_ERROR(ErrTitleEmpty, kInvalidArgument, "title is empty")
QUORL_DEFINE_ERROR(ErrGiveQuery, kInvalidArgument, "give query")
QUORL_DEFINE_ERROR(ErrNoteChanged, kFailedPrecondition, "the note changed while it was updated; try again")
QUORL_DEFINE_ERROR(ErrReplaced, kAborted, "a newer change of the note replaced this one")

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Text of nothing but white space becomes empty, which is how Create recognises a missing title or
// folder.
std::string TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

Output NewProblemOutput(std::vector<Problem> problems) {
  Output out;
  out.Errors = std::move(problems);
  return out;
}

// The %w keeps ErrNotSearch matchable with base::Is while the message names the path.
base::Error NotSearch(const std::string& path) {
  return base::Errorf("%s is %w", path, searchnote::ErrNotSearch());
}

}  // namespace

// Both arguments feed one stack of parts, so a ".." in either removes the part before it: "x/../y"
// with "a.md" pushes x, drops it, then pushes y and a.md, giving "y/a.md".
base::Result<std::string> JoinNotePath(const std::string& folder, const std::string& name) {
  std::vector<std::string> parts;
  auto add = [&parts](std::string_view text) -> base::Result<void> {
    size_t at = 0;
    // After a trailing slash `at` equals the size, where substr still yields an empty part, which
    // is then skipped.
    while (at <= text.size()) {
      size_t slash = text.find('/', at);
      std::string_view part = text.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
      if (part == "..") {
        // Fails at the first climb above the root; a later part cannot make up for it, so
        // "x/../../out" is refused at its second "..".
        if (parts.empty()) return base::Fail(host::domain::ErrOutsideVault());
        parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.emplace_back(part);
      }
      if (slash == std::string_view::npos) break;
      at = slash + 1;
    }
    return base::Ok();
  };
  QUORL_RETURN_IF_ERROR(add(folder));
  QUORL_RETURN_IF_ERROR(add(name));
  if (parts.empty()) return base::Fail(host::domain::ErrOutsideVault());
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

base::Result<Output> UseCase::Create(const base::Context& ctx, const std::string& vault, const std::string& title,
                                     const std::string& folder, const std::string& query) {
  const Settings settings = o_.settings();
  // The query goes first: with a faulty query and an empty title the caller gets the problems, not
  // ErrTitleEmpty.
  QUORL_ASSIGN_OR_RETURN(auto problems, o_.runner->CheckQuery(ctx, vault, query));
  if (!problems.empty()) return NewProblemOutput(std::move(problems));
  const std::string trimmed = TrimSpace(title);
  if (trimmed.empty()) return base::Fail(ErrTitleEmpty());
  // The file name may differ from the title: "Q3: plans" becomes "Q3- plans", so the title is
  // handed to searchnote::Create as well.
  QUORL_ASSIGN_OR_RETURN(auto name, shared::note::domain::Filename(trimmed));
  // A blank folder means the default one. Outer slashes are then dropped, so "/Lists/" becomes
  // "Lists", and an empty result places the note at the root of the vault.
  std::string chosen = TrimSpace(folder).empty() ? settings.DefaultFolder : folder;
  while (!chosen.empty() && chosen.front() == '/') chosen.erase(chosen.begin());
  while (!chosen.empty() && chosen.back() == '/') chosen.pop_back();
  auto path = JoinNotePath(chosen, name.Name + ".md");
  if (!path) return base::Fail(base::Errorf("the folder %q: %w", chosen, path.error()));
  const shared::note::ulid::Generator generator{std::make_shared<shared::note::ulid::FilledEntropy<ports::Entropy>>(*o_.entropy)};
  QUORL_ASSIGN_OR_RETURN(std::string id, generator.NewID(o_.clock->Now()));
  QUORL_ASSIGN_OR_RETURN(std::string bytes, searchnote::Create(id, trimmed, name.Exact, query));
  auto notes = o_.open(vault);
  // The refusal of a taken path comes from the create itself, so no separate look beforehand is
  // needed. The reworded error no longer wraps ErrAlreadyExists.
  if (auto created = notes->Create(ctx, *path, std::move(bytes)); !created) {
    if (base::Is(created.error(), host::domain::ErrAlreadyExists())) {
      return base::Fail(base::Errorf("a file is at %s; choose another title", *path));
    }
    return base::Fail(created.error());
  }
  QUORL_RETURN_IF_ERROR(notes->Scan(ctx, {*path}));
  return RunFirst(ctx, vault, *path);
}

// Copies the record even when the run failed, so results of an earlier run can appear beside the
// warning about this one.
Output UseCase::RunFirstOutput(const std::string& path, const base::Partial<Record>& ran) const {
  const Record& r = ran.Value;
  Output out;
  out.Path = path;
  out.URI = resultcache::FormatNoteAddress(path);
  out.ResultCount = static_cast<int64_t>(r.Results.size());
  out.Order = r.Order;
  out.ComputedAt = r.ComputedAt;
  out.Warnings = r.Warnings;
  for (const auto& p : r.Errors) out.Warnings.push_back(base::Sprintf("%d:%d %s", p.Line, p.Column, p.Message));
  // The failure text in the record wins over the error, so one failed run adds one such line, not
  // two.
  if (!r.Failure.empty()) {
    out.Warnings.push_back("the run failed: " + r.Failure);
  } else if (ran.Err) {
    out.Warnings.push_back("the run failed: " + ran.Err.Message());
  }
  return out;
}

base::Result<Output> UseCase::RunFirst(const base::Context& ctx, const std::string& vault, const std::string& path) {
  auto ran = o_.runner->RunNow(ctx, vault, path);
  // The note is already written here, so a failed run is an error only when the caller's own
  // context has ended.
  if (ran.Err && ctx.Done()) return base::Fail(ctx.Err());
  return RunFirstOutput(path, ran);
}

base::Result<void> UseCase::CheckSearch(const base::Context& ctx, const ports::Notes& notes, const std::string& path) {
  QUORL_ASSIGN_OR_RETURN(auto file, notes.Read(ctx, path));
  file.Stat.Path = path;
  if (!searchnote::IsSearch(shared::note::markdown::Parse(file.Content, file.Stat))) {
    return base::Fail(NotSearch(path));
  }
  return base::Ok();
}

base::Result<Output> UseCase::Update(const base::Context& ctx, const std::string& vault, const std::string& path,
                                     const std::optional<std::string>& query) {
  // The note is looked at first, so a missing note or one that is no saved search is reported
  // ahead of the missing query.
  if (!query) {
    auto notes = o_.open(vault);
    QUORL_RETURN_IF_ERROR(CheckSearch(ctx, *notes, path));
    return base::Fail(ErrGiveQuery());
  }
  QUORL_ASSIGN_OR_RETURN(auto problems, WriteQuery(ctx, vault, path, *query));
  if (!problems.empty()) return NewProblemOutput(std::move(problems));
  return RunFirst(ctx, vault, path);
}

base::Result<std::vector<Problem>> UseCase::Write(const base::Context& ctx, const std::string& vault,
                                                  const std::string& path, const std::string& query) {
  auto written = WriteQuery(ctx, vault, path, query);
  if (!written) {
    // A replaced edit looks like a finished one to the caller: an empty list does not prove that
    // this query was written.
    if (base::Is(written.error(), ErrReplaced())) return std::vector<Problem>{};
    return base::Fail(written.error());
  }
  if (!written->empty()) return written;
  // The run must survive the end of the caller's context, which may come as soon as this returns.
  o_.runner->StartRunNow(base::WithoutCancel(ctx), vault, path);
  return std::vector<Problem>{};
}

base::Result<std::vector<Problem>> UseCase::WriteQuery(const base::Context& ctx, const std::string& vault,
                                                       const std::string& path, const std::string& query) {
  auto notes = o_.open(vault);
  QUORL_ASSIGN_OR_RETURN(auto file, notes->Read(ctx, path));
  file.Stat.Path = path;
  if (!searchnote::IsSearch(shared::note::markdown::Parse(file.Content, file.Stat))) {
    return base::Fail(NotSearch(path));
  }
  auto problems = o_.runner->CheckNoteQuery(ctx, vault, path, query);
  if (!problems) {
    // A cancellation while the caller's context is still live came from elsewhere, which is taken
    // to mean that a newer change replaced this check.
    if (base::Is(problems.error(), base::ErrCanceled()) && !ctx.Done()) return base::Fail(ErrReplaced());
    return base::Fail(problems.error());
  }
  if (!problems->empty()) return problems;
  QUORL_ASSIGN_OR_RETURN(std::string bytes, searchnote::Apply(file.Content, query));
  // Passing the Stat from the read above lets a change made during the check surface as ErrChanged
  // instead of being overwritten.
  if (auto wrote = notes->Write(ctx, path, std::move(bytes), file.Stat); !wrote) {
    if (base::Is(wrote.error(), host::domain::ErrChanged())) return base::Fail(ErrNoteChanged());
    return base::Fail(wrote.error());
  }
  QUORL_RETURN_IF_ERROR(notes->Scan(ctx, {path}));
  return std::vector<Problem>{};
}

}  // namespace quorl::plugins::tools_saved_search::backend::savedsearch
