// The questions about a vault's notes that are asked without search: notes
// and types at paths (through the shared cache), named paths, paths of a
// type, headings, the opening note, whether the index holds a vault, its
// counts, and the note names and headings matching words being typed.
#include <algorithm>
#include <functional>
#include <tuple>
#include <unordered_set>

#include "base/format.h"
#include "base/json.h"
#include "base/unicode.h"
#include "core/kernel/adapter/index/chunk/files.h"
#include "core/kernel/adapter/index/chunk/search.h"
#include "core/kernel/adapter/index/note/queries.h"
#include "core/kernel/adapter/index/note/resolution.h"
#include "core/kernel/adapter/index/note/rows.h"
#include "core/kernel/adapter/index/note/statements.h"
#include "core/kernel/adapter/index/vault/vault.h"
#include "core/kernel/domain/source/typed.h"
#include "platform/sqlite/errors.h"
#include "platform/sqlite/rows.h"
#include "shared/note/domain/names.h"

namespace quorl::core::kernel::adapter::index::note {

namespace {

using platform::sqlite::ForEach;
using platform::sqlite::Rows;

// The marks put around matched runs unless a name holds them: control
// characters that titles and headings, single lines of written text, seldom
// hold.
constexpr char32_t kOpenMark = U'\x02';
// Directly above kOpenMark, because ChooseMarks offers the two as one range of code points.
constexpr char32_t kCloseMark = U'\x03';
// How many headings of one note a name search answers at most.
constexpr int64_t kHeadingsPerNote = 2;

// Reads the values at the paths the cache cannot answer with one statement
// and stores them, absent paths included, under the generation the split
// read.
template <typename T>
base::Result<std::unordered_map<std::string, T>> ReadAtPaths(
    const base::Context& ctx, platform::sqlite::DB& db, Cache* cache, const VaultID& vault,
    const std::vector<std::string>& paths, Split<T> split,
    const std::function<base::Result<int64_t>()>& vault_row, internal::StatementName statement,
    const std::function<base::Result<std::pair<std::string, T>>(const Rows&)>& scan,
    void (*store)(Cache*, uint64_t, const VaultID&, const std::vector<std::string>&,
                  const std::unordered_map<std::string, T>&)) {
  using Answer = std::unordered_map<std::string, T>;
  if (paths.empty()) return Answer();
  // The cache answered for all paths, so neither the vault's row nor the statement is asked for.
  if (split.missing.empty()) return std::move(split.hits);
  auto row = vault_row();
  if (!row) {
    // A vault without a row reads as an empty one, and nothing is stored for it. Other failures go
    // to the caller.
    if (base::Is(row.error(), ErrVaultNotInIndex())) return std::move(split.hits);
    return base::Fail(row.error());
  }
  // The missing paths travel as one JSON array in a single parameter, so one statement serves any
  // number of them.
  QUORL_ASSIGN_OR_RETURN(Rows rows,
                         db.QueryContext(ctx, internal::Statement(statement), {*row, base::JsonArray(split.missing)}));
  Answer found;
  found.reserve(split.missing.size());
  QUORL_RETURN_IF_ERROR(ForEach(rows, [&]() -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(auto entry, scan(rows));
    found.insert_or_assign(std::move(entry.first), std::move(entry.second));
    return base::Ok();
  }));
  // The missing paths go along with the rows found, so that those without a row can be stored as
  // absent. The generation dates from before the statement, which lets an answer overtaken by a
  // change be told from a current one. This must run before the loop below, which moves the values
  // out of found.
  store(cache, split.generation, vault, split.missing, found);
  Answer answer = std::move(split.hits);
  for (auto& [path, value] : found) answer.insert_or_assign(path, std::move(value));
  return answer;
}

base::Result<std::vector<std::string>> QueryPaths(const base::Context& ctx, platform::sqlite::DB& db,
                                                  internal::StatementName statement,
                                                  const platform::sqlite::Args& args) {
  QUORL_ASSIGN_OR_RETURN(Rows rows, db.QueryContext(ctx, internal::Statement(statement), args));
  return internal::ReadTexts(rows);
}

}  // namespace

namespace internal {

// Takes the marks out of a name and returns the plain text with the ranges they enclosed, in
// rising order, each from its start up to but not including its end. With [ and ] as marks,
// "x[ab]y[c]" gives "xabyc" and the ranges 1 to 3 and 4 to 5.
std::pair<std::string, std::vector<UnitRange>> ParseMarkedName(std::string_view marked, char32_t open_mark,
                                                               char32_t close_mark) {
  std::string text;
  text.reserve(marked.size());
  std::vector<UnitRange> ranges;
  int64_t at = 0;
  int64_t open = -1;  // none
  for (size_t i = 0; i < marked.size();) {
    const base::DecodedRune d = base::DecodeRune(marked, i);
    i += d.size;
    // Bytes that do not decode are never taken for a mark; they go on as text.
    if (d.valid && d.rune == open_mark) {
      open = at;
    } else if (d.valid && d.rune == close_mark) {
      // A closing mark without an opening one, or right behind it, yields no range. A second
      // opening mark before the close moves the start, and one never closed is dropped.
      if (open >= 0 && open < at) ranges.push_back(UnitRange{open, at});
      open = -1;
    } else {
      base::AppendRune(text, d.rune);
      // Ranges count UTF-16 units, not bytes or characters: a rune above U+FFFF takes two units,
      // so a mark behind one stands two further on.
      at += d.rune > 0xFFFF ? 2 : 1;
    }
  }
  return {std::move(text), std::move(ranges)};
}

// Finds two code points that occur in none of the texts, trying the default marks first, or
// nothing when fewer than two are free. If a text holds U+0002, the pair is U+0003 to open and
// U+0001 to close, in the order they were found free.
std::optional<std::pair<char32_t, char32_t>> ChooseMarks(const std::vector<std::string>& texts) {
  std::unordered_set<char32_t> held;
  for (const std::string& text : texts) {
    for (size_t i = 0; i < text.size();) {
      const base::DecodedRune d = base::DecodeRune(text, i);
      i += d.size;
      if (d.valid) held.insert(d.rune);
    }
  }
  std::vector<char32_t> free;
  // Stops at two, so once a pair is found the later ranges add nothing.
  auto take = [&](char32_t first, char32_t last) {
    for (char32_t c = first; c <= last && free.size() < 2; ++c) {
      if (!held.contains(c)) free.push_back(c);
    }
  };
  take(kOpenMark, kCloseMark);
  take(U'\x01', U'\x01');
  take(U'\x04', U'\x08');
  // The control characters tried leave out U+0009 to U+000D, the tab and the line breaks, which
  // are white space.
  take(U'\x0e', U'\x1f');
  // From here on come the private use areas of Unicode, to which the standard assigns no
  // characters.
  take(U'\ue000', U'\uf8ff');
  take(U'\U000f0000', U'\U000ffffd');
  take(U'\U00100000', U'\U0010fffd');
  if (free.size() < 2) return std::nullopt;
  return std::make_pair(free[0], free[1]);
}

}  // namespace internal

base::Result<int64_t> Queries::GetVaultRowCached(const base::Context& ctx, const VaultID& vault) {
  Cache* cache = Followed(ctx, cache_);
  if (auto cached = GetVaultRow(cache, vault)) return *cached;
  // Read before the database is asked. Taken afterwards, it could let a row read before a change
  // be stored as if it were read after it.
  const uint64_t generation = GetGeneration(cache);
  // A vault without a row fails here, before the store, so its absence is not cached and the next
  // call asks again.
  QUORL_ASSIGN_OR_RETURN(int64_t row, VaultRow(ctx, db_, vault));
  SetVaultRow(cache, generation, vault, row);
  return row;
}

base::Result<std::unordered_map<std::string, NoteRef>> Queries::GetNotes(const base::Context& ctx,
                                                                         const VaultID& vault,
                                                                         const std::vector<std::string>& paths) {
  if (paths.empty()) return std::unordered_map<std::string, NoteRef>();
  Cache* cache = Followed(ctx, cache_);
  // The row is passed as a function and not as a value, so a read that the cache answers in full
  // does not look it up.
  return ReadAtPaths<NoteRef>(
      ctx, db_, cache, vault, paths, SplitNotes(cache, vault, paths),
      [&] { return GetVaultRowCached(ctx, vault); }, "notes_at",
      [](const Rows& rows) -> base::Result<std::pair<std::string, NoteRef>> {
        NoteRef ref;
        QUORL_RETURN_IF_ERROR(rows.Scan(ref.Path, ref.Title, ref.ID));
        // The key is a copy, since ref keeps its own Path when it is moved into the pair.
        std::string path = ref.Path;
        return std::make_pair(std::move(path), std::move(ref));
      },
      &SetNotes);
}

base::Result<std::vector<SharedNote>> Queries::GetSharedNotes(const base::Context& ctx, const VaultID& vault,
                                                             const std::vector<std::string>& paths) {
  // found has one slot for each path, in the order asked. A null slot has no note yet, and it
  // stays null when the index has none at that path.
  SharedSplit<SharedNote> split = SplitSharedNotes(Followed(ctx, cache_), vault, paths);
  if (split.missing.empty()) return std::move(split.found);
  // Not cached: read and stored by the copying form.
  QUORL_ASSIGN_OR_RETURN(auto got, GetNotes(ctx, vault, split.missing));
  for (size_t k = 0; k < paths.size(); ++k) {
    if (split.found[k] != nullptr) continue;
    // Filled by position, so a path asked for twice gets both of its slots. The note is copied
    // into an object of this answer's own.
    if (auto it = got.find(paths[k]); it != got.end()) split.found[k] = std::make_shared<const NoteRef>(it->second);
  }
  return std::move(split.found);
}

base::Result<std::unordered_map<std::string, NoteType>> Queries::GetTypes(const base::Context& ctx,
                                                                          const VaultID& vault,
                                                                          const std::vector<std::string>& paths) {
  if (paths.empty()) return std::unordered_map<std::string, NoteType>();
  Cache* cache = Followed(ctx, cache_);
  // Works as GetNotes does, with the statement for types and the cache's split and store for them.
  return ReadAtPaths<NoteType>(
      ctx, db_, cache, vault, paths, SplitTypes(cache, vault, paths),
      [&] { return GetVaultRowCached(ctx, vault); }, "types_at",
      [](const Rows& rows) -> base::Result<std::pair<std::string, NoteType>> {
        std::string path;
        std::string type;
        QUORL_RETURN_IF_ERROR(rows.Scan(path, type));
        return std::make_pair(std::move(path), NoteType(std::move(type)));
      },
      &SetTypes);
}

base::Result<std::vector<std::string>> Queries::GetNamedPaths(const base::Context& ctx, const VaultID& vault,
                                                              std::string_view name) {
  // Asks for the row directly and not through VaultRow, so an unknown vault is an empty optional
  // here and needs no error to be told apart.
  QUORL_ASSIGN_OR_RETURN(std::optional<int64_t> row, vault::FindRow(ctx, db_, vault));
  if (!row) return std::vector<std::string>();
  // The statement gets the folded name, so the spelling of the caller, such as its case, does not
  // decide the match.
  return QueryPaths(ctx, db_, "named", {*row, shared::note::domain::FoldName(name)});
}

// Searches once with the default marks and, if a name found holds one of them, a second time with
// marks that none holds. The marks are then turned into ranges. Each name is read twice, marked
// and plain, because the plain one alone shows whether a mark belongs to the name itself.
base::Result<std::vector<NameMatch>> Queries::GetNameMatches(const base::Context& ctx, const VaultID& vault,
                                                             std::string_view typed, int64_t limit) {
  if (limit < 1) return base::Fail(base::Errorf("titles limit must be positive, got %d", limit));
  // Held to the search box's bound, whoever calls.
  const std::string expression = chunk::Expression(domain::source::TypedText(typed), /*prefix=*/true);
  // Typed text that leaves nothing to search for matches nothing, and the index is not asked.
  if (expression.empty()) return std::vector<NameMatch>();
  QUORL_ASSIGN_OR_RETURN(std::optional<int64_t> row, vault::FindRow(ctx, db_, vault));
  if (!row) return std::vector<NameMatch>();
  // One row of the statement, either for a note's name or for one of its headings; line is used
  // for headings alone.
  struct Found {
    int64_t is_heading = 0;
    NameMatch match;
    std::string type;
    int64_t line = 0;
    std::string marked;
    std::string plain;
  };
  auto find = [&](char32_t open, char32_t close) -> base::Result<std::vector<Found>> {
    std::string open_mark;
    std::string close_mark;
    base::AppendRune(open_mark, open);
    base::AppendRune(close_mark, close);
    // The arguments go by position. Marks, expression and row are given twice, the second time
    // with the bound on headings of one note ahead of the limit, so a change to the first set has
    // to be made to the second as well.
    QUORL_ASSIGN_OR_RETURN(Rows rows, db_.QueryContext(ctx, internal::Statement("titles"),
                                                       {open_mark, close_mark, expression, *row, limit, open_mark,
                                                        close_mark, expression, *row, kHeadingsPerNote, limit}));
    std::vector<Found> found;
    QUORL_RETURN_IF_ERROR(ForEach(rows, [&]() -> base::Result<void> {
      Found f;
      QUORL_RETURN_IF_ERROR(rows.Scan(f.is_heading, f.match.Path, f.match.Title, f.type, f.line, f.marked, f.plain));
      found.push_back(std::move(f));
      return base::Ok();
    }));
    return found;
  };
  // Compares encoded bytes, which is enough: in valid UTF-8 the bytes of one character never match
  // inside another.
  auto holds = [](const std::string& text, char32_t c) {
    std::string mark;
    base::AppendRune(mark, c);
    return text.find(mark) != std::string::npos;
  };
  // These follow the latest search. The loop over the matches must use the marks that its rows
  // were made with.
  char32_t open = kOpenMark;
  char32_t close = kCloseMark;
  QUORL_ASSIGN_OR_RETURN(std::vector<Found> found, find(open, close));
  // A name holding a mark would forge a range: search again with marks that
  // no name found holds.
  if (std::any_of(found.begin(), found.end(), [&](const Found& f) { return holds(f.plain, open) || holds(f.plain, close); })) {
    std::vector<std::string> plains;
    plains.reserve(found.size());
    for (const Found& f : found) plains.push_back(f.plain);
    // When no pair is free the first result stays. Names holding a mark then lose their ranges,
    // the others keep theirs.
    if (auto marks = internal::ChooseMarks(plains)) {
      // Set before the second search, which is given these marks, and replaces the whole first
      // result.
      std::tie(open, close) = *marks;
      QUORL_ASSIGN_OR_RETURN(found, find(open, close));
    }
  }
  std::vector<NameMatch> matches;
  matches.reserve(found.size());
  for (Found& f : found) {
    // Moves just the match out of f; the type, line and both texts are still read below.
    NameMatch match = std::move(f.match);
    match.Type = NoteType(std::move(f.type));
    std::string text;
    if (holds(f.plain, open) || holds(f.plain, close)) {
      // Still a name holding a mark (it changed in between, or no mark was
      // free): shown as it is, without ranges.
      text = std::move(f.plain);
    } else {
      auto [unmarked, ranges] = internal::ParseMarkedName(f.marked, open, close);
      text = std::move(unmarked);
      match.Ranges = std::move(ranges);
    }
    // For a row about the note itself the text is dropped, as Title was read in its own column,
    // and just the ranges are kept.
    if (f.is_heading != 0) {
      match.Heading = std::move(text);
      match.Line = f.line;
    }
    matches.push_back(std::move(match));
  }
  return matches;
}

base::Result<std::vector<std::string>> Queries::GetPathsOfType(const base::Context& ctx, const VaultID& vault,
                                                               const NoteType& type) {
  QUORL_ASSIGN_OR_RETURN(std::optional<int64_t> row, vault::FindRow(ctx, db_, vault));
  if (!row) return std::vector<std::string>();
  // The type is passed as it stands, not folded as a name is in GetNamedPaths.
  return QueryPaths(ctx, db_, "notes_of_type", {*row, type.view()});
}

base::Result<std::unordered_map<std::string, std::vector<Heading>>> Queries::GetHeadings(
    const base::Context& ctx, const VaultID& vault, const std::vector<std::string>& paths) {
  // Runs the statement once for each path, with the vault's row and the path as its arguments.
  return QueryEachPath<Heading>(
      ctx, db_, vault, paths, internal::Statement("headings_of"),
      PathReader<Heading>([&](platform::sqlite::Stmt& stmt, int64_t row, const std::string& path)
                              -> base::Result<std::pair<std::vector<Heading>, bool>> {
        QUORL_ASSIGN_OR_RETURN(Rows rows, stmt.QueryContext(ctx, {row, path}));
        std::vector<Heading> headings;
        QUORL_RETURN_IF_ERROR(ForEach(rows, [&]() -> base::Result<void> {
          Heading h;
          QUORL_RETURN_IF_ERROR(rows.Scan(h.Line, h.Level, h.Text));
          headings.push_back(std::move(h));
          return base::Ok();
        }));
        // A note without headings gets no entry, so a caller cannot tell it from a path without a
        // note.
        const bool keep = !headings.empty();
        return std::make_pair(std::move(headings), keep);
      }));
}

base::Result<std::optional<NoteRef>> Queries::GetOpeningNote(const base::Context& ctx, const VaultID& vault) {
  QUORL_ASSIGN_OR_RETURN(std::optional<int64_t> row, vault::FindRow(ctx, db_, vault));
  if (!row) return std::optional<NoteRef>();
  QUORL_ASSIGN_OR_RETURN(auto got, (db_.QueryRowContext(ctx, internal::Statement("opening"), {*row})
                                        .Get<std::string, std::string, std::string>()));
  // A vault that is in the index but gives no opening row answers like an unknown one: success
  // without a note. A failed read is still an error.
  if (!got) return std::optional<NoteRef>();
  auto& [path, title, id] = *got;
  return std::optional<NoteRef>(NoteRef{std::move(path), std::move(title), std::move(id)});
}

base::Result<bool> Queries::Has(const base::Context& ctx, const VaultID& vault) {
  QUORL_ASSIGN_OR_RETURN(std::optional<int64_t> row, vault::FindRow(ctx, db_, vault));
  // A vault counts as held once it has a row, even when it has no notes.
  return row.has_value();
}

base::Result<VaultSummary> Queries::GetSummary(const base::Context& ctx, const VaultID& vault) {
  QUORL_ASSIGN_OR_RETURN(std::optional<int64_t> row, vault::FindRow(ctx, db_, vault));
  VaultSummary summary;
  // An unknown vault gets the summary in its initial state, not an error.
  if (!row) return summary;
  // The row is passed twice, as the statement takes two parameters for its two counts.
  QUORL_RETURN_IF_ERROR(
      db_.QueryRowContext(ctx, internal::Statement("summary"), {*row, *row}).Scan(summary.Notes, summary.Headings));
  return summary;
}

base::Result<std::map<std::string, FileStat>> Queries::GetFileStats(const base::Context& ctx, const VaultID& vault) {
  // Limits the answer to sources of the kind note, so images and other files of the vault are left
  // out.
  return chunk::Files(db_).GetFileStats(ctx, vault, "note");
}

}  // namespace quorl::core::kernel::adapter::index::note
