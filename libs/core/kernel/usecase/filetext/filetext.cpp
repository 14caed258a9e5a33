/*
 * Brings the index of a vault's file texts in line with its folder and cuts the live texts into
 * chunks. A full run goes through three steps in a fixed order: Discovery walks the folder,
 * DropOutdatedText finds chunks made from versions no longer live, and Cutter cuts what is left to
 * do. Files reach the cutter through the backlog queries on the index, while notes are also queued
 * by path in `to_cut`. One IndexResult collects the counts of all steps, and an error ends the run
 * with the counts so far kept. IndexOne leaves out the first two steps and cuts a single path.
 */
#include "core/kernel/usecase/filetext/filetext.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/format.h"
#include "core/kernel/domain/chunking/notes.h"
#include "core/kernel/domain/source/source.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/usecase/vault/renames/renames.h"

namespace quorl::core::kernel::usecase::filetext {

namespace {

using domain::vaultreading::IndexResult;
using port::text::ErrNoSuchText;
using port::text::VaultTexts;
using port::vaultport::VaultReader;
using shared::note::domain::FileStat;
using shared::note::domain::SourceKind;

// Built on first use and then shared, so the order of static initialisation does not matter.
const SourceKind& NoteKind() {
  static const SourceKind kind("note");
  return kind;
}

const SourceKind& FileKind() {
  static const SourceKind kind("file");
  return kind;
}

// The folder and the texts of one vault, opened together once per run and used by all its steps.
struct Opened {
  std::shared_ptr<VaultReader> files;
  std::shared_ptr<VaultTexts> texts;
};

base::Result<Opened> OpenVault(const IndexPorts& ports, const Vault& vault) {
  QUORL_ASSIGN_OR_RETURN(auto files, ports.readers->Open(vault));
  QUORL_ASSIGN_OR_RETURN(auto texts, ports.texts->Open(vault));
  return Opened{std::move(files), std::move(texts)};
}

// A source with its file facts and nothing about its text: hash, recipe and producer keep their
// defaults. Callers that know more fill those in afterwards; saved as it is, the row claims no cut
// text.
shared::note::domain::Source StatOnly(const FileStat& stat) {
  shared::note::domain::Source s;
  s.FileStat.Path = stat.Path;
  s.FileStat.Kind = stat.Kind;
  s.FileStat.Size = stat.Size;
  s.FileStat.ModTime = stat.ModTime;
  return s;
}

using Stats = std::map<std::string, FileStat>;

// Makes the index's rows of kind "file" match the folder, and lists the notes
// whose derived texts may need cutting.
struct Discovery {
  // The reference members belong to the caller and must outlive this struct. IndexWithProgress
  // fills it by position, so the order of the members matters.
  const IndexPorts& ports;
  bool rebuild;
  const Vault& vault;
  const Opened& opened;
  IndexResult& res;

  // The index's "file" rows as they were before the walk; rows saved during the walk are not
  // added.
  Stats known;
  // Notes with a recognised text and a row of their own, with the indexed stat. The cutter later
  // uses the same map to decide which backlog notes count.
  Stats recognized;
  // Paths of kind "file" met on the walk; notes are not entered here.
  std::set<std::string> walked;
  std::vector<std::string> to_cut;

  // The order matters: the index is read first because the walk compares against it, and
  // RemoveGone comes last because it needs the full set of walked paths.
  base::Result<void> Run(const base::Context& ctx) {
    auto files = ports.records->GetFileStats(ctx, vault.ID, FileKind());
    if (!files) return base::Fail(base::Errorf("read index: %w", files.error()));
    known = std::move(*files);
    auto texts = ports.records->GetRecognizedSources(ctx, vault.ID, NoteKind());
    if (!texts) return base::Fail(base::Errorf("read index: %w", texts.error()));
    // Note stats are needed just to compare recognised notes, so the query is skipped when there
    // are none.
    if (!texts->empty()) {
      auto notes = ports.records->GetFileStats(ctx, vault.ID, NoteKind());
      if (!notes) return base::Fail(base::Errorf("read index: %w", notes.error()));
      for (const domain::source::Text& t : *texts) {
        auto it = notes->find(t.FileStat.Path);
        if (it != notes->end()) recognized.emplace(it->first, it->second);
      }
    }
    // A failed walk returns here, before RemoveGone; otherwise files not yet reached would look
    // deleted and lose their rows.
    QUORL_RETURN_IF_ERROR(opened.files->WalkFiles(ctx, [&](const FileStat& stat) -> base::Result<void> {
      if (stat.Kind == FileKind()) {
        walked.insert(stat.Path);
        return RecordFile(ctx, stat);
      }
      if (stat.Kind == NoteKind()) return CheckNote(ctx, stat);
      return base::Ok();
    }));
    return RemoveGone(ctx);
  }

  // Saves a row for a new or changed file, or for every file on a rebuild. Nothing is queued,
  // since the cutter finds files through its backlog queries.
  base::Result<void> RecordFile(const base::Context& ctx, const FileStat& stat) {
    ++res.Seen;
    auto it = known.find(stat.Path);
    if (it != known.end() && !rebuild && it->second.IsUnchanged(stat)) {
      ++res.Unchanged;
      return base::Ok();
    }
    auto saved = ports.sources->SaveSource(ctx, vault.ID, StatOnly(stat));
    if (!saved) return base::Fail(base::Errorf("record %s: %w", stat.Path, saved.error()));
    ++res.Recorded;
    return base::Ok();
  }

  // Decides whether a note needs cutting and saves nothing itself. A note already recognised skips
  // the question to the texts; one that is not recognised and has no text is left out of the
  // counts too.
  base::Result<void> CheckNote(const base::Context& ctx, const FileStat& stat) {
    auto it = recognized.find(stat.Path);
    if (it == recognized.end()) {
      auto is_text = opened.texts->IsTextSource(ctx, stat.Path);
      if (!is_text) return base::Fail(base::Errorf("find the text of %s: %w", stat.Path, is_text.error()));
      if (!*is_text) return base::Ok();
    }
    ++res.Seen;
    // Only a recognised note can be unchanged; one whose text is new to the index is always
    // queued.
    if (it != recognized.end() && !rebuild && it->second.IsUnchanged(stat)) {
      ++res.Unchanged;
      return base::Ok();
    }
    ++res.Recorded;
    to_cut.push_back(stat.Path);
    return base::Ok();
  }

  // Compares the index before the walk with the folder. With known {a, b} and walked {b, c},
  // `gone` is {a} and `fresh` is {c}; if the two are paired as a rename, a's row moves to c and
  // nothing is removed.
  base::Result<void> RemoveGone(const base::Context& ctx) {
    std::vector<std::string> gone;
    for (const auto& [path, stat] : known) {
      if (!walked.contains(path)) gone.push_back(path);
    }
    if (gone.empty()) return base::Ok();
    std::vector<std::string> fresh;
    for (const std::string& path : walked) {
      if (!known.contains(path)) fresh.push_back(path);
    }
    QUORL_ASSIGN_OR_RETURN(std::vector<std::string> moved, MoveRenamed(ctx, gone, fresh));
    std::vector<std::string> removed;
    for (const std::string& path : gone) {
      // `moved` holds the old paths of the renamed files, whose rows must not be removed as well.
      if (std::ranges::find(moved, path) == moved.end()) removed.push_back(path);
    }
    if (removed.empty()) return base::Ok();
    std::ranges::sort(removed);
    auto done = ports.sources->RemoveSources(ctx, vault.ID, FileKind(), removed);
    if (!done) return base::Fail(base::Errorf("remove: %w", done.error()));
    // Renamed files are not counted as removed.
    res.Removed += static_cast<int64_t>(removed.size());
    return base::Ok();
  }

  // Pairs vanished paths with new ones and returns the old paths that were moved. RecordFile has
  // already saved a row for each fresh path by now, so a move meets a target that is in the index.
  base::Result<std::vector<std::string>> MoveRenamed(const base::Context& ctx, const std::vector<std::string>& gone,
                                                     std::vector<std::string> fresh) {
    // Without new files nothing can have been renamed, so no candidates are looked up.
    if (fresh.empty()) return std::vector<std::string>{};
    std::ranges::sort(fresh);
    // This discovery's index and folder, as the pairing reads them.
    class Site final : public vault::renames::RenameSite {
     public:
      // Keeps references to the discovery and the context, so a Site must stay within this call.
      Site(const Discovery& d, const base::Context& ctx) : d_(d), ctx_(ctx) {}
      base::Result<std::vector<FileStat>> SourcesUnder(const std::string& path) override {
        return d_.ports.lookup->GetSourcesUnder(ctx_, d_.vault.ID, path);
      }
      base::Result<std::optional<domain::source::Text>> SourceText(const std::string& path) override {
        return d_.ports.lookup->GetSourceText(ctx_, d_.vault.ID, path);
      }
      base::Result<FileStat> Stat(const std::string& path) override { return d_.opened.files->StatFile(ctx_, path); }
      base::Result<std::string> Hash(const std::string& path) override {
        // Reads the whole file into memory to hash it.
        QUORL_ASSIGN_OR_RETURN(std::string bytes, d_.opened.files->Read(ctx_, path));
        return shared::note::domain::HashContent(bytes);
      }
      base::Result<void> Move(const std::string& from, const std::string& to) override {
        return d_.ports.sources->MoveSources(ctx_, d_.vault.ID, from, to);
      }

     private:
      const Discovery& d_;
      const base::Context& ctx_;
    } site(*this, ctx);
    auto candidates = vault::renames::FindRemoved(gone, site);
    if (!candidates) return base::Fail(base::Errorf("read index: %w", candidates.error()));
    vault::renames::Moved moved = vault::renames::MoveRenamed(std::move(*candidates), fresh, site);
    if (moved.Err) return base::Fail(base::Errorf("move: %w", moved.Err));
    return std::move(moved.Value);
  }
};

// Whether the recognised source's chunks came from a version that is no
// longer the live one; the file's stat when they did.
base::Result<std::optional<FileStat>> StatIfOutdated(const base::Context& ctx, const Opened& opened,
                                                     const domain::source::Text& r) {
  // The live version is looked up by the hash the chunks were made from, not by the file's present
  // content.
  auto live = opened.texts->FindLiveVersion(ctx, r.FileStat.Path, r.ContentHash);
  // The producer is the id of the text version that was cut. Chunks from "v1" are current while
  // "v1" is live and outdated once "v2" is.
  if (live && live->str() == r.Producer) return std::optional<FileStat>();
  // No live version at all also makes the chunks outdated, so just other errors stop here.
  if (!live && !base::Is(live.error(), ErrNoSuchText())) {
    return base::Fail(base::Errorf("find the live version of %s: %w", r.FileStat.Path, live.error()));
  }
  // Taken from the folder, so a row saved with it carries the file's present facts and not the
  // indexed ones.
  auto stat = opened.files->StatFile(ctx, r.FileStat.Path);
  if (!stat) {
    // The file is gone: discovery or the cut deal with it.
    if (domain::vault::IsNoNote(stat.error())) return std::optional<FileStat>();
    return base::Fail(base::Errorf("stat %s: %w", r.FileStat.Path, stat.error()));
  }
  return std::optional<FileStat>(std::move(*stat));
}

// Handles the two kinds differently: an outdated file gets a bare row, which the cutter finds
// through the backlog, while an outdated note keeps its row and is queued in `to_cut`.
base::Result<void> DropOutdatedText(const base::Context& ctx, const IndexPorts& ports, const Vault& vault,
                                    const Opened& opened, IndexResult& res, std::vector<std::string>& to_cut) {
  auto files = ports.records->GetRecognizedSources(ctx, vault.ID, FileKind());
  if (!files) return base::Fail(base::Errorf("read index: %w", files.error()));
  for (const domain::source::Text& r : *files) {
    // Each source may need a lookup and a stat, so cancelling is checked per source.
    if (ctx.Done()) return base::Fail(ctx.Err());
    QUORL_ASSIGN_OR_RETURN(std::optional<FileStat> stat, StatIfOutdated(ctx, opened, r));
    if (!stat) continue;
    auto saved = ports.sources->SaveSource(ctx, vault.ID, StatOnly(*stat));
    if (!saved) return base::Fail(base::Errorf("record %s: %w", r.FileStat.Path, saved.error()));
    ++res.Outdated;
  }
  auto notes = ports.records->GetRecognizedSources(ctx, vault.ID, NoteKind());
  if (!notes) return base::Fail(base::Errorf("read index: %w", notes.error()));
  for (const domain::source::Text& r : *notes) {
    if (ctx.Done()) return base::Fail(ctx.Err());
    QUORL_ASSIGN_OR_RETURN(std::optional<FileStat> stat, StatIfOutdated(ctx, opened, r));
    if (!stat) continue;
    ++res.Outdated;
    // The walk may have queued the same note already; the cutter tries each path once, so a
    // duplicate does no harm.
    to_cut.push_back(r.FileStat.Path);
  }
  return base::Ok();
}

// Every path of a backlog page counts.
std::vector<std::string> KeepAll(std::vector<std::string> page) { return page; }

// Cuts the sources that need it from their live texts.
struct Cutter {
  const IndexPorts& ports;
  domain::chunking::Sizes sizes;  // resolved
  domain::chunking::Legibility legibility;
  // Names the way of cutting and follows from the resolved sizes. It is saved with each cut
  // source, so sources cut under other sizes show up in the backlog as having another recipe.
  std::string recipe;
  // May be empty, in which case no path is skipped.
  SkipPath is_skipped;
  const port::filetext::TextProblems* on_error;  // may be null
  const port::filetext::NoteRereader* read_note;  // may be null
  IndexProgressFunc on_progress;

  void Report(const IndexResult& res) const {
    if (on_progress) on_progress(res);
  }

  // Makes three passes: files without chunks, files cut with another recipe, then notes. Each pass
  // cuts its `first` paths before it asks the backlog.
  base::Result<void> Cut(const base::Context& ctx, const Vault& vault, const Opened& opened, const Stats& recognized,
                         const std::vector<std::string>& to_cut, IndexResult& res) const {
    // Shared by all passes, so a path that fails or is skipped in one is not tried again in a
    // later one of the same run.
    std::set<std::string> attempted;
    const std::vector<std::string> recipes = {recipe};
    // One backlog query, page after page by path, so that paths that stay
    // in the backlog (a failed read, say) never hide the paths after them;
    // keep picks the paths of a page that count.
    auto run = [&](const auto& query, const auto& keep, std::vector<std::string> first) -> base::Result<void> {
      QUORL_RETURN_IF_ERROR(CutPage(ctx, vault, opened, first, attempted, res));
      std::string after;
      while (true) {
        QUORL_ASSIGN_OR_RETURN(std::vector<std::string> page, query(after));
        if (page.empty()) return base::Ok();
        // Must be taken before `keep` filters the page: a page whose paths are all dropped would
        // otherwise not move the query on. After page [a, b] the next query starts behind b, even
        // if a is still in the backlog.
        after = page.back();
        QUORL_RETURN_IF_ERROR(CutPage(ctx, vault, opened, keep(std::move(page)), attempted, res));
      }
    };
    QUORL_RETURN_IF_ERROR(run(
        [&](std::string_view after) {
          return ports.backlog->GetUnchunkedSources(ctx, vault.ID, FileKind(), kBacklogPage, after);
        },
        KeepAll, {}));
    QUORL_RETURN_IF_ERROR(run(
        [&](std::string_view after) {
          return ports.backlog->GetSourcesWithOtherRecipe(ctx, vault.ID, FileKind(), kBacklogPage, recipes, after);
        },
        KeepAll, {}));
    // With no queued and no recognised note the last pass has nothing to do.
    if (to_cut.empty() && recognized.empty()) return base::Ok();
    auto notes = [&](std::string_view after) -> base::Result<std::vector<std::string>> {
      // Without recognised notes no backlog note can qualify.
      if (recognized.empty()) return std::vector<std::string>{};
      return ports.backlog->GetSourcesWithOtherRecipe(ctx, vault.ID, NoteKind(), kBacklogPage, recipes, after);
    };
    // The queued notes go in as the first page and do not pass the filter, because a note whose
    // text is new is not in `recognized`.
    return run(
        notes,
        [&](std::vector<std::string> page) {
          // The backlog holds notes of every origin; those without a recognised text are dropped
          // here.
          std::erase_if(page, [&](const std::string& p) { return !recognized.contains(p); });
          return page;
        },
        to_cut);
  }

  // Cuts the paths in order and stops at the first error. Skipped paths leave the counts
  // untouched.
  base::Result<void> CutPage(const base::Context& ctx, const Vault& vault, const Opened& opened,
                             const std::vector<std::string>& paths, std::set<std::string>& attempted,
                             IndexResult& res) const {
    for (const std::string& path : paths) {
      // Marked before the skip check, so is_skipped is asked at most once per path and run.
      if (!attempted.insert(path).second) continue;
      if (is_skipped && is_skipped(path)) continue;
      if (ctx.Done()) return base::Fail(ctx.Err());
      QUORL_RETURN_IF_ERROR(Source(ctx, vault, opened, path, res));
    }
    return base::Ok();
  }

  base::Result<void> Save(const base::Context& ctx, const Vault& vault, const shared::note::domain::SourceChunks& sc) const {
    auto saved = ports.sources->SaveExtraction(ctx, vault.ID, sc);
    if (!saved) return base::Fail(base::Errorf("write the chunks of %s: %w", sc.Source.FileStat.Path, saved.error()));
    return base::Ok();
  }

  // Cuts one path and saves the outcome. A vanished or unreadable source is counted and the run
  // goes on; failures of the index, or of finding out whether a file has text, end it.
  base::Result<void> Source(const base::Context& ctx, const Vault& vault, const Opened& opened,
                            const std::string& path, IndexResult& res) const {
    res.CurrentSource = path;
    // Reported before the work, so a slow source shows up while it is being handled.
    Report(res);
    auto stat = opened.files->StatFile(ctx, path);
    if (!stat) {
      // The index is left alone here; removing rows of deleted files is up to discovery.
      if (domain::vault::IsNoNote(stat.error())) {
        ++res.Vanished;
        return base::Ok();
      }
      return base::Fail(base::Errorf("stat %s: %w", path, stat.error()));
    }
    const FileStat& s = *stat;
    // Asked for files only: notes go straight on to the hash and the live text.
    if (s.Kind == FileKind()) {
      auto is_text = opened.texts->IsTextSource(ctx, path);
      if (!is_text) return base::Fail(base::Errorf("find the text of %s: %w", path, is_text.error()));
      if (!*is_text) {
        // A file without text: saved so that the backlog lets it be.
        shared::note::domain::SourceChunks sc;
        sc.Source = StatOnly(s);
        sc.Source.Recipe = recipe;
        return Save(ctx, vault, sc);
      }
    }
    // The text is looked up by this hash, so the chunks belong to the content the hash was taken
    // from.
    auto hash = opened.texts->GetContentHash(ctx, path);
    if (!hash) {
      if (base::Is(hash.error(), base::ErrNotExist())) {
        ++res.Vanished;
        return base::Ok();
      }
      // Cancelling can make the read fail too; checking it first keeps such a source from being
      // counted as unreadable.
      if (ctx.Done()) return base::Fail(hash.error());
      ++res.Unreadable;
      return base::Ok();
    }
    auto text = opened.texts->GetLiveText(ctx, path, *hash);
    if (!text) {
      if (ctx.Done()) return base::Fail(ctx.Err());
      // A note has content of its own, so losing its text version is not an unreadable source.
      if (s.Kind == NoteKind() && base::Is(text.error(), ErrNoSuchText())) return DropVersionOfNote(ctx, vault, path);
      ++res.Unreadable;
      // A text that does not exist is just counted; other failures are also passed to on_error, if
      // there is one.
      if (!base::Is(text.error(), ErrNoSuchText()) && on_error != nullptr) on_error->ReportTextProblem(text.error());
      shared::note::domain::SourceChunks sc;
      sc.Source = StatOnly(s);
      // The recipe stays unset, unlike for a file without text above, so this row does not pass as
      // cut with the current recipe.
      sc.Source.ContentHash = *hash;
      return Save(ctx, vault, sc);
    }
    shared::note::domain::SourceChunks sc;
    sc.Source = StatOnly(s);
    sc.Source.ContentHash = *hash;
    sc.Source.Recipe = recipe;
    // Must have the same form as the live version's id, since StatIfOutdated compares the two as
    // strings.
    sc.Source.Producer = text->Version().GetID().str();
    sc.Chunks = ChunksOf(sizes, legibility, *text);
    QUORL_RETURN_IF_ERROR(Save(ctx, vault, sc));
    ++res.Extracted;
    // Counts each large chunk and its small ones: two large chunks with three small ones each add
    // 8.
    for (const auto& c : sc.Chunks) res.Chunks += 1 + static_cast<int64_t>(c.Small.size());
    Report(res);
    return base::Ok();
  }

  // Reads a note again when its indexed chunks came from a text version that is no longer there.
  // An empty producer means they did not, and without a rereader the note is left as it is.
  base::Result<void> DropVersionOfNote(const base::Context& ctx, const Vault& vault, const std::string& path) const {
    auto indexed = ports.lookup->GetSourceText(ctx, vault.ID, path);
    if (!indexed) return base::Fail(base::Errorf("read the index of %s: %w", path, indexed.error()));
    if (!*indexed || (*indexed)->Producer.empty() || read_note == nullptr) return base::Ok();
    auto read = read_note->Execute(ctx, vault, path);
    if (!read) return base::Fail(base::Errorf("read the note %s again: %w", path, read.error()));
    return base::Ok();
  }
};

// The cutter keeps a reference to `ports` and raw pointers into `options`, so both must outlive
// it. The values are given by position and must follow the order of Cutter's members.
Cutter NewCutter(const IndexPorts& ports, const IndexOptions& options, IndexProgressFunc progress, SkipPath skip) {
  const domain::chunking::Sizes sizes = options.sizes.Resolve();
  return Cutter{ports,          sizes,           options.legibility, domain::chunking::GetTextVersionRecipe(sizes),
                std::move(skip), options.on_error.get(), options.read_note.get(), std::move(progress)};
}

// The text versions of a program without any.
class NoTexts final : public VaultTexts {
 public:
  explicit NoTexts(std::shared_ptr<VaultReader> files) : files_(std::move(files)) {}

  // With this answer the cutter saves a file as one without text instead of looking for any.
  base::Result<bool> IsTextSource(const base::Context&, std::string_view) override { return false; }
  base::Result<std::string> GetContentHash(const base::Context& ctx, std::string_view path) override {
    QUORL_ASSIGN_OR_RETURN(auto stream, files_->Open(ctx, path));
    auto hash = shared::note::domain::HashReader(*stream);
    // Closed before the hash is checked, so the stream is closed on failure too and both errors
    // are reported together.
    auto closed = stream->Close();
    base::Error err = base::Join({base::ErrorOf(hash), base::ErrorOf(closed)});
    if (err) return base::Fail(err);
    return *hash;
  }
  base::Result<shared::note::domain::VersionText> GetLiveText(const base::Context&, std::string_view,
                                                              std::string_view) override {
    return base::Fail(ErrNoSuchText());
  }
  base::Result<shared::note::domain::TextVersionID> FindLiveVersion(const base::Context&, std::string_view,
                                                                    std::string_view) override {
    // StatIfOutdated takes this error to mean that no version is live, so chunks left from an
    // earlier text version count as outdated.
    return base::Fail(ErrNoSuchText());
  }
  base::Result<shared::note::domain::VersionText> GetVersionText(const base::Context&, std::string_view,
                                                                 const shared::note::domain::TextVersionID&) override {
    return base::Fail(ErrNoSuchText());
  }

 private:
  std::shared_ptr<VaultReader> files_;
};

}  // namespace

base::Result<std::shared_ptr<VaultTexts>> NoTextReaders::Open(const Vault& vault) const {
  QUORL_ASSIGN_OR_RETURN(auto files, readers_->Open(vault));
  return std::shared_ptr<VaultTexts>(std::make_shared<NoTexts>(std::move(files)));
}

// Cuts the text along its headings and fills in what the index needs for each chunk. The cuts
// refer to positions in the full text, which is why location, headings and content are all taken
// from the same `text`.
std::vector<shared::note::domain::Chunk> ChunksOf(domain::chunking::Sizes sizes,
                                                  domain::chunking::Legibility legibility,
                                                  const shared::note::domain::VersionText& text) {
  const std::vector<shared::note::domain::PartStart> parts = text.GetHeadings();
  const std::string& all = text.Text();
  return domain::chunking::Chunks(all, parts, sizes, legibility,
                                  [&](const domain::chunking::Chunk& cut, bool is_large) {
                                    shared::note::domain::Chunk c;
                                    c.Start = cut.Start;
                                    c.Length = cut.Length;
                                    c.Location = text.Locate(cut.Start);
                                    c.Text = std::string(cut.ExtractText(all));
                                    // Only large chunks carry the headings that apply at their
                                    // start; small ones are left without.
                                    if (is_large) c.Opens = text.GetHeadingsAt(cut.Start);
                                    return c;
                                  });
}

Index::Index(IndexPorts ports, IndexOptions options) : ports_(std::move(ports)), options_(std::move(options)) {}

// Must be worked out as in NewCutter, from the resolved sizes, or it would not match the recipe
// saved with the sources.
std::string Index::Recipe() const { return domain::chunking::GetTextVersionRecipe(options_.sizes.Resolve()); }

IndexOutcome Index::Execute(const base::Context& ctx, const Vault& vault) const {
  return IndexWithProgress(ctx, vault, nullptr, nullptr);
}

// Both `progress` and `skip` may be empty. On an error the outcome holds it along with the counts
// reached until then, so callers must check Err before they take the counts as complete.
IndexOutcome Index::IndexWithProgress(const base::Context& ctx, const Vault& vault, const IndexProgressFunc& progress,
                                      const SkipPath& skip) const {
  IndexOutcome out;
  auto opened = OpenVault(ports_, vault);
  if (!opened) {
    out.Err = opened.error();
    return out;
  }
  Discovery discovery{ports_, options_.rebuild, vault, *opened, out.Value, {}, {}, {}, {}};
  if (auto found = discovery.Run(ctx); !found) {
    out.Err = found.error();
    return out;
  }
  // Only the list is moved out; `discovery.recognized` is still needed for the cut below.
  std::vector<std::string> to_cut = std::move(discovery.to_cut);
  if (auto dropped = DropOutdatedText(ctx, ports_, vault, *opened, out.Value, to_cut); !dropped) {
    out.Err = dropped.error();
    return out;
  }
  const Cutter cutter = NewCutter(ports_, options_, progress, skip);
  out.Err = base::ErrorOf(cutter.Cut(ctx, vault, *opened, discovery.recognized, to_cut, out.Value));
  return out;
}

// Cuts the path even if it is unchanged, without a walk, a backlog query or a skip check. A path
// that no longer exists gives Vanished = 1 and no error.
IndexOutcome Index::IndexOne(const base::Context& ctx, const Vault& vault, const std::string& path) const {
  IndexOutcome out;
  auto opened = OpenVault(ports_, vault);
  if (!opened) {
    out.Err = opened.error();
    return out;
  }
  const Cutter cutter = NewCutter(ports_, options_, nullptr, nullptr);
  out.Err = base::ErrorOf(cutter.Source(ctx, vault, *opened, path, out.Value));
  return out;
}

}  // namespace quorl::core::kernel::usecase::filetext
