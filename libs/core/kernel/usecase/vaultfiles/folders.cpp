/*
 * Builds the listings a window shows for a folder or for a loose set of paths, with note types,
 * frontmatter and the tab kind that opens each note, and checks a passage before the view is asked
 * to show it. ListFolder and ListFileKinds each run an inner use case first and then add tab
 * kinds, both through Choose. For a folder the choice rests on stored heads, for a set of paths on
 * frontmatter parsed from the files just read. A null chooser, type lookup or view leaves out its
 * part and is no error.
 */
#include "base/format.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/usecase/vaultfiles/vaultfiles.h"
#include "shared/note/domain/errors.h"
#include "shared/note/markdown/parse.h"

namespace quorl::core::kernel::usecase::vaultfiles {

namespace {

constexpr std::string_view kNoteKind = "note";

// Asks for the whole map first and goes note by note only when ChooseMany gives nullopt. Note by
// note, a path without a kind gets no key at all; a map from ChooseMany is passed on as it came.
std::map<std::string, std::string> Choose(TabKindChooser& chooser, const std::map<std::string, NoteHead>& heads) {
  if (auto many = chooser.ChooseMany(heads)) return *many;
  std::map<std::string, std::string> out;
  for (const auto& [path, head] : heads) {
    std::string kind = chooser.Execute(path, head.type, head.frontmatter);
    if (!kind.empty()) out[path] = std::move(kind);
  }
  return out;
}

// The index's note types of the paths, as a plain error when it fails.
base::Result<std::map<std::string, NoteType>> TypesOf(const base::Context& ctx, port::notequery::NoteTypes& types,
                                                      const Vault& vault, const std::vector<std::string>& paths) {
  auto found = types.GetTypes(ctx, vault.ID, paths);
  // Only the message survives, so base::Is on the result no longer matches the index's own error.
  if (!found) return base::Fail(base::NewError(found.error().Message()));
  return std::map<std::string, NoteType>(found->begin(), found->end());
}

}  // namespace

// Wrapped by the three passage checks of FocusFile, each of which puts its own reason in front.
QUORL_DEFINE_ERROR(ErrInvalidPassage, kInvalidArgument, "invalid passage")

base::Result<std::map<std::string, std::string>> ListTabKinds::Execute(const base::Context& ctx, const Vault& vault,
                                                                       const std::vector<std::string>& paths) const {
  // An empty map is a full answer here, and the heads are not queried for it.
  if (paths.empty() || !heads_ || !chooser_) return std::map<std::string, std::string>();
  QUORL_ASSIGN_OR_RETURN(auto heads, heads_->GetHeads(ctx, vault, paths));
  return Choose(*chooser_, heads);
}

// Lists the folder, then asks for the types of all its notes in one lookup. Types stays unset when
// the folder has no notes or there is no type lookup, which differs from a set but empty map.
base::Result<Folder> GetFolderEntries::Execute(const base::Context& ctx, const Vault& vault,
                                               std::string_view folder) const {
  auto reader = readers_.Open(vault);
  if (!reader) return base::Fail(base::NewError(reader.error().Message()));
  QUORL_ASSIGN_OR_RETURN(auto entries, (*reader)->List(ctx, folder));
  Folder out;
  std::vector<std::string> notes;
  for (const auto& entry : entries) {
    if (!entry.IsFolder && entry.Kind == kNoteKind) notes.push_back(entry.Path);
  }
  if (!notes.empty() && types_) {
    QUORL_ASSIGN_OR_RETURN(auto types, TypesOf(ctx, *types_, vault, notes));
    out.Types = std::move(types);
  }
  out.Entries = std::move(entries);
  return out;
}

base::Result<FolderListing> ListFolder::Execute(const base::Context& ctx, const Vault& vault,
                                                std::string_view folder) const {
  FolderListing listing;
  QUORL_ASSIGN_OR_RETURN(listing.Folder, entries_->Execute(ctx, vault, folder));
  std::vector<std::string> notes;
  for (const auto& entry : listing.Folder.Entries) {
    if (entry.Kind == kNoteKind) notes.push_back(entry.Path);
  }
  // A failure while choosing tab kinds fails the whole listing, though the entries were already
  // read.
  if (tab_kinds_) {
    QUORL_ASSIGN_OR_RETURN(listing.TabKinds, tab_kinds_->Execute(ctx, vault, notes));
  }
  return listing;
}

// Works in three passes: stat every path, look up the types of the notes together, then read each
// note for its frontmatter. A note, a folder and a vanished path give two entries, the folder's
// with an empty kind.
base::Result<Folder> GetFileKinds::Execute(const base::Context& ctx, const Vault& vault,
                                           const std::vector<std::string>& paths) const {
  QUORL_ASSIGN_OR_RETURN(auto reader, readers_.Open(vault));
  Folder out;
  std::map<std::string, FileStat> stats;
  for (const auto& path : paths) {
    auto stat = reader->StatFile(ctx, path);
    if (!stat) {
      // Vanished paths leave no entry, so the answer can be shorter than the request and has to be
      // matched by path, not by position.
      if (base::Is(stat.error(), base::ErrNotExist())) continue;
      if (!base::Is(stat.error(), shared::note::domain::ErrNotANote())) return base::Fail(stat.error());
      Entry entry;
      entry.Path = path;  // a folder or an ignored file: no kind
      out.Entries.push_back(std::move(entry));
      continue;
    }
    Entry entry;
    entry.Path = path;
    entry.Kind = stat->Kind;
    out.Entries.push_back(std::move(entry));
    // Kept for Parse in the last pass, which needs the stat beside the bytes.
    stats[path] = *stat;
  }
  std::vector<std::string> notes;
  for (const auto& entry : out.Entries) {
    if (!entry.IsFolder && entry.Kind == kNoteKind) notes.push_back(entry.Path);
  }
  if (!notes.empty() && types_) {
    QUORL_ASSIGN_OR_RETURN(auto types, TypesOf(ctx, *types_, vault, notes));
    out.Types = std::move(types);
  }
  for (const auto& path : notes) {
    auto bytes = reader->Read(ctx, path);
    if (!bytes) {
      // The entry made in the first pass stays in the answer, only without properties.
      if (base::Is(bytes.error(), base::ErrNotExist())) continue;  // gone by now
      return base::Fail(bytes.error());
    }
    auto note = shared::note::markdown::Parse(*bytes, stats[path]);
    // Created with the first note read, so unset means that none was read; ListFileKinds then
    // chooses no tab kinds.
    if (!out.Properties) out.Properties.emplace();
    (*out.Properties)[path] = note.Frontmatter;
    if (!out.Types) out.Types.emplace();
    // The index's type wins. The type parsed from the text fills in where the index gave none, or
    // where there is no index lookup.
    if (!out.Types->contains(path)) (*out.Types)[path] = note.Type;
  }
  return out;
}

base::Result<FolderListing> ListFileKinds::Execute(const base::Context& ctx, const Vault& vault,
                                                   const std::vector<std::string>& paths) const {
  FolderListing listing;
  QUORL_ASSIGN_OR_RETURN(listing.Folder, kinds_->Execute(ctx, vault, paths));
  if (chooser_ && listing.Folder.Properties) {
    std::map<std::string, NoteHead> heads;
    for (const auto& [path, values] : *listing.Folder.Properties) {
      NoteHead head;
      // A note without a type here is still offered to the chooser, with a default type.
      if (listing.Folder.Types) {
        if (auto it = listing.Folder.Types->find(path); it != listing.Folder.Types->end()) head.type = it->second;
      }
      head.frontmatter = values;
      heads[path] = std::move(head);
    }
    listing.TabKinds = Choose(*chooser_, heads);
  }
  return listing;
}

// The passage is checked before the vault is opened, and the file must pass a stat before the view
// is called, so the view gets no malformed place.
base::Result<void> FocusFile::Execute(const base::Context& ctx, const Vault& vault,
                                      const shared::note::domain::Place& place) const {
  namespace plugin = domain::plugin;
  if (place.Path.empty()) {
    return base::Fail(plugin::InvalidFocus(base::Errorf("path is empty: %w", ErrInvalidPassage())));
  }
  // Eight ranges pass and a ninth is refused; no ranges at all is fine and names the file alone.
  if (place.Ranges.size() > kMaxFocusRanges) {
    return base::Fail(plugin::InvalidFocus(
        base::Errorf("too many passages: at most %d: %w", static_cast<int64_t>(kMaxFocusRanges), ErrInvalidPassage())));
  }
  for (const auto& range : place.Ranges) {
    // 0 to 5 passes, 5 to 5 is empty and refused, and -1 to 4 starts too early. The end is not
    // compared with the file's size.
    if (range.Start < 0 || range.Start >= range.End) {
      return base::Fail(
          plugin::InvalidFocus(base::Errorf("passage start must be >= 0 and length > 0: %w", ErrInvalidPassage())));
    }
  }
  QUORL_ASSIGN_OR_RETURN(auto reader, readers_->Open(vault));
  auto stat = reader->StatFile(ctx, place.Path);
  if (!stat) {
    // Errors that IsNoNote matches are turned into ErrNotExist, so the caller has one error to
    // test for.
    if (shared::note::domain::IsNoNote(stat.error())) {
      return base::Fail(base::Errorf("no file at %s: %w", place.Path, base::ErrNotExist()));
    }
    return base::Fail(stat.error());
  }
  if (!view_) return base::Ok();
  return view_->Focus(ctx, place);
}

}  // namespace quorl::core::kernel::usecase::vaultfiles
