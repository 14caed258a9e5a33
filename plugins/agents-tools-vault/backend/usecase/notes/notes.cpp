/*
 * Reads, writes, searches and lists notes. Read and ListHeadings resolve the path and parse the
 * file's markdown; Write takes the path literally, apart from the ending, and updates the index
 * afterwards. The hash that Read returns is the fingerprint Write needs to replace that note.
 * Search and List both start from FindPaths, so they cover the same set of notes, and fetch titles
 * in one lookup.
 */
#include "agents-tools-vault/backend/usecase/notes/notes.h"

#include <algorithm>

#include "agents-tools-vault/backend/fingerprint/fingerprint.h"
#include "agents-tools-vault/backend/folder/folder.h"
#include "agents-tools-vault/backend/notescore/notescore.h"
#include "base/format.h"
#include "base/task_group.h"
#include "base/unicode.h"
#include "plugin/sdk/host/domain/errors.h"
#include "shared/note/domain/names.h"
#include "shared/note/markdown/parse.h"

namespace quorl::plugins::agents_tools_vault::backend::notes {

namespace domain = shared::note::domain;
namespace hostdomain = plugin::sdk::host::domain;

namespace {

// Above this ListTitles refuses the whole call instead of cutting the list.
constexpr int64_t kMostTitles = 50;
constexpr int64_t kMostListed = 500;


}  // namespace

base::Result<ReadNote> UseCase::Read(const base::Context& ctx, std::string_view path) const {
  if (base::TrimSpace(path).empty()) return base::Fail(base::NewError("path is required"));
  const std::string resolved = resolver_.Resolve(ctx, path);
  auto file = reader_.Read(ctx, resolved);
  if (!file) return base::Fail(base::Errorf("%s cannot be read: %w", resolved, file.error()));
  domain::Note note = shared::note::markdown::Parse(file->Content, file->Stat);
  ReadNote out;
  out.Path = resolved;
  out.Title = note.Title;
  // The content is moved out only after parsing, which needs it; Text is the whole file and Body
  // the part the parser separated.
  out.Text = std::move(file->Content);
  out.Body = std::move(note.Body);
  out.Fingerprint = file->Stat.Hash;
  out.Frontmatter = std::move(note.Frontmatter);
  return out;
}

// Without a fingerprint this creates, with one it replaces. The path is not resolved as a name:
// "plan" means "plan.md" even if a note called plan lives in another folder. A missing text is
// refused, but an empty one is written and counts 0 bytes.
base::Result<Written> UseCase::Write(const base::Context& ctx, std::string_view given,
                                     const std::optional<std::string>& text, std::string_view fingerprint) const {
  if (base::TrimSpace(given).empty()) return base::Fail(base::NewError("path is required"));
  std::string path(given);
  if (!path.ends_with(".md")) path += ".md";
  QUORL_RETURN_IF_ERROR(folder::CheckWritable(path));
  if (!text) return base::Fail(base::NewError("text is required"));
  domain::FileStat stat;
  if (!fingerprint.empty()) {
    QUORL_ASSIGN_OR_RETURN(domain::FileStat baseline, fingerprint::Parse(fingerprint));
    // The parsed fingerprint has no path of its own, and the baseline has to name the file being
    // replaced.
    baseline.Path = path;
    auto written = writer_.Write(ctx, path, *text, baseline);
    if (!written) {
      // Only a changed file gets the stale wording; other failures are reported as plain write
      // errors.
      if (base::Is(written.error(), hostdomain::ErrChanged())) {
        return base::Fail(fingerprint::WrapStale(path, written.error()));
      }
      return base::Fail(base::Errorf("%s cannot be written: %w", path, written.error()));
    }
    stat = std::move(*written);
  } else {
    // Only a new note is written without a fingerprint: creating refuses a
    // file that is there, so nothing read by nobody is overwritten.
    auto created = writer_.Create(ctx, path, *text);
    if (!created) {
      if (base::Is(created.error(), hostdomain::ErrAlreadyExists())) {
        return base::Fail(base::Errorf("%s already exists: read the note first and send its fingerprint", path));
      }
      return base::Fail(base::Errorf("%s cannot be created: %w", path, created.error()));
    }
    // Looked up for its hash, so that the caller can write again without reading the note first.
    auto read = reader_.StatFile(ctx, path);
    if (!read) return base::Fail(base::Errorf("%s cannot be read: %w", path, read.error()));
    stat = std::move(*read);
  }
  // Runs after both branches. The note is already written, so an error here does not mean that the
  // text was not saved.
  if (auto scanned = index_.Scan(ctx, {path}); !scanned) {
    return base::Fail(base::Errorf("%s cannot be indexed: %w", path, scanned.error()));
  }
  return Written{path, stat.Hash, static_cast<int64_t>(text->size())};
}

base::Result<std::pair<std::string, std::vector<Heading>>> UseCase::ListHeadings(const base::Context& ctx,
                                                                                 std::string_view path) const {
  if (base::TrimSpace(path).empty()) return base::Fail(base::NewError("path is required"));
  const std::string resolved = resolver_.Resolve(ctx, path);
  auto file = reader_.Read(ctx, resolved);
  if (!file) return base::Fail(base::Errorf("%s cannot be read: %w", resolved, file.error()));
  domain::Note note = shared::note::markdown::Parse(file->Content, file->Stat);
  std::vector<Heading> out;
  out.reserve(note.Headings.size());
  // The parser's lines count from 0 and the answer's from 1; the offset is passed on as it is.
  for (const auto& h : note.Headings) out.push_back({h.Level, h.Text, h.Line + 1, h.Offset});
  return std::pair{resolved, std::move(out)};
}

// Every note, as the search box searches them: a note whose frontmatter
// names a type (a daily note, a recipe) is a note all the same.
base::Result<std::vector<std::string>> UseCase::FindPaths(const base::Context& ctx) const {
  return lookup_.ListNotePaths(ctx);
}

// Scores every note by its text and its name, in parallel, then sorts and cuts. An empty parsed
// query gives no matches without touching the host. The limit is adjusted rather than refused: 0
// or less becomes 20, 500 becomes 100.
base::Result<Matches> UseCase::Search(const base::Context& ctx, std::string_view text, int64_t limit) const {
  const notescore::Query query = notescore::ParseQuery(text);
  if (query.Text.empty()) return Matches{std::vector<SearchMatch>{}, 0};
  if (limit <= 0) limit = 20;
  if (limit > 100) limit = 100;
  QUORL_ASSIGN_OR_RETURN(std::vector<std::string> paths, FindPaths(ctx));
  QUORL_ASSIGN_OR_RETURN(auto refs, lookup_.GetNotes(ctx, paths));

  // Each slot is written by its own task only, so the matches come out in
  // the host's order whatever order the reads finish in.
  std::vector<std::optional<SearchMatch>> slots(paths.size());
  {
    // The tasks hold references to the locals around them, so the group is waited for in this
    // block, before the slots are read.
    base::TaskGroup group(ctx, kSearchReads);
    for (size_t i = 0; i < paths.size(); ++i) {
      // The index is captured by value because the loop moves on while the task runs; the rest is
      // shared by reference and only read, apart from the task's own slot.
      group.Go([&, i](const base::Context& task) -> base::Result<void> {
        if (task.Done()) return base::Fail(task.Err());
        const std::string& path = paths[i];
        auto ref = refs.find(path);
        const std::string name =
            ref != refs.end() && !ref->second.Title.empty() ? ref->second.Title : domain::Basename(path);
        notescore::TextScore scored;
        // A note that cannot be read keeps an empty text score and can still match by its name or
        // path, then without a snippet.
        if (auto file = reader_.Read(task, path)) {
          const domain::Note note = shared::note::markdown::Parse(file->Content, file->Stat);
          scored = notescore::ScoreText(query, file->Content, note.Body);
        }
        const int64_t score = scored.Score + notescore::ScoreName(query, name, path);
        if (score > 0) slots[i] = SearchMatch{path, name, scored.Snippet, scored.Line, score};
        return base::Ok();
      });
    }
    if (auto waited = group.Wait(); !waited) {
      // A read that failed drops only its note's text score; what ends the
      // search is the call's own end.
      if (ctx.Done()) return base::Fail(ctx.Err());
      return base::Fail(waited.error());
    }
  }
  // Reads cut short by the end of the call look like notes without text, so the call is checked
  // again here to keep a partial result from passing as a full one.
  if (ctx.Done()) return base::Fail(ctx.Err());
  std::vector<SearchMatch> found;
  for (auto& slot : slots) {
    if (slot) found.push_back(std::move(*slot));
  }
  // Highest score first, equal scores by path: b with 5, a with 5 and c with 9 come out as c, a,
  // b.
  std::stable_sort(found.begin(), found.end(), [](const SearchMatch& a, const SearchMatch& b) {
    if (a.Score != b.Score) return a.Score > b.Score;
    return a.Path < b.Path;
  });
  Matches out;
  // Counted before the cut: 130 matches with a limit of 100 give a total of 130 and 100 entries.
  out.Total = static_cast<int64_t>(found.size());
  if (found.empty()) return out;
  if (static_cast<int64_t>(found.size()) > limit) found.resize(static_cast<size_t>(limit));
  out.Found = std::move(found);
  return out;
}

// Unlike Search, this refuses a limit that is out of range; only 0 is replaced, by 100.
base::Result<Page> UseCase::List(const base::Context& ctx, std::string_view folder_name, int64_t limit,
                                 int64_t offset) const {
  if (limit < 0) return base::Fail(base::NewError("limit must not be negative"));
  if (limit == 0) limit = 100;
  if (limit > kMostListed) return base::Fail(base::Errorf("limit %d is above the maximum of %d", limit, kMostListed));
  if (offset < 0) return base::Fail(base::NewError("offset must not be negative"));
  QUORL_ASSIGN_OR_RETURN(std::vector<std::string> paths, FindPaths(ctx));
  const std::string prefix = folder::GetPrefix(folder_name);
  if (!prefix.empty()) {
    // Both sides are normalised for the comparison, so an accented folder name matches whether its
    // accents are composed or separate. The paths themselves keep their own form.
    const std::string normal = base::ToNFC(prefix);
    std::erase_if(paths, [&](const std::string& p) { return !base::ToNFC(p).starts_with(normal); });
  }
  // Offsets only mean the same thing from one call to the next if the order is fixed.
  std::sort(paths.begin(), paths.end());
  const int64_t total = static_cast<int64_t>(paths.size());
  // Capping the offset first keeps both iterators in range. With 250 notes, offset 200 and limit
  // 100 give 200 to 250 and no NextOffset; offset 900 gives an empty page.
  const int64_t start = std::min(offset, total);
  const int64_t end = std::min(start + limit, total);
  std::vector<std::string> page(paths.begin() + start, paths.begin() + end);
  QUORL_ASSIGN_OR_RETURN(auto refs, lookup_.GetNotes(ctx, page));
  Page out;
  out.Total = total;
  for (std::string& path : page) {
    auto ref = refs.find(path);
    // The title stays empty when the lookup has none, with no fallback to the file name, and the
    // last field, which ListTitles fills with the ID, is left blank.
    out.Notes.push_back({path, ref != refs.end() ? ref->second.Title : "", ""});
  }
  if (end < total) out.NextOffset = end;
  return out;
}

// Answers in the order asked. A path given twice is answered twice, and one that the lookup does
// not know goes to Missing instead of failing the call.
base::Result<Titles> UseCase::ListTitles(const base::Context& ctx, const std::vector<std::string>& paths) const {
  if (static_cast<int64_t>(paths.size()) > kMostTitles) {
    return base::Fail(base::Errorf("%d paths given, at most %d are allowed", paths.size(), kMostTitles));
  }
  QUORL_ASSIGN_OR_RETURN(auto refs, lookup_.GetNotes(ctx, paths));
  Titles out;
  for (const std::string& path : paths) {
    auto ref = refs.find(path);
    if (ref == refs.end()) {
      out.Missing.push_back(path);
    } else {
      out.Notes.push_back({path, ref->second.Title, ref->second.ID});
    }
  }
  return out;
}

// Returns all the paths the lookup gives for the name, so the caller can see when several notes
// share it.
base::Result<std::vector<std::string>> UseCase::ResolveName(const base::Context& ctx, std::string_view name) const {
  if (base::TrimSpace(name).empty()) return base::Fail(base::NewError("name is required"));
  auto paths = lookup_.GetNamedPaths(ctx, name);
  if (!paths) return base::Fail(base::Errorf("%s cannot be resolved: %w", std::string(name), paths.error()));
  return std::move(*paths);
}

}  // namespace quorl::plugins::agents_tools_vault::backend::notes
