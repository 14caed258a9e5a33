/*
 * Turns parsed notes into index records, each holding headings, hashed chunks, a recipe string and
 * the note. Execute runs the steps in a fixed order for each note: look up the profile, filter the
 * headings, cut the body along the headings that remain, then hash the finished texts. Cutting and
 * recipe both pass their sizes through NoteSizes, so the recipe describes the sizes the cut was
 * given. Nothing is kept between notes except the recipe, which is built once per call.
 */
#include "core/kernel/domain/chunking/notes.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>

#include "base/format.h"
#include "base/hash.h"

namespace quorl::core::kernel::domain::chunking {
namespace {

namespace note = shared::note::domain;

// The sizes are resolved first, so defaults show as real numbers: all zeros give
// large=200+40/small=50+10/limit=1000.
std::string FormatRecipe(std::string_view method, Sizes sizes) {
  const Sizes s = sizes.Resolve();
  return base::Sprintf("%s/large=%d+%d/small=%d+%d/limit=%d", method, s.Large, s.LargeOverlap, s.Small,
                       s.SmallOverlap, s.Limit);
}

// -1 selects whole-text mode and survives Resolve, so note recipes read large=-1.
Sizes NoteSizes(Sizes sizes) {
  sizes.Large = -1;
  return sizes;
}

// The hashes the index files each chunk's text under, worked out here: the
// cut runs beside the index's one writer, which would otherwise hash every
// text of a load itself.
void HashTexts(std::vector<note::Chunk>& chunks) {
  // Must run once the texts are final. A large chunk's hash covers its title line too, and the
  // recursion reaches the nested small chunks.
  for (note::Chunk& c : chunks) {
    c.Hash = base::Sha256Hex(c.Text);
    HashTexts(c.Small);
  }
}

bool Holds(const std::vector<int64_t>& levels, int64_t level) {
  return std::find(levels.begin(), levels.end(), level) != levels.end();
}

bool IsIDWord(std::string_view word, const note::NoteProfile& profile) {
  if (profile.IDPattern) return re2::RE2::FullMatch(word, *profile.IDPattern);
  // all_of is true for an empty word; RemoveID rules that out by asking for at least one character
  // after "^".
  return std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::vector<note::Heading> GetIndexedHeadings(const note::Note& n, const note::NoteProfile& profile) {
  // Unset HeadingLevels admits every level, while a set but empty list admits none.
  if (!profile.HeadingLevels && profile.IDHeadingLevels.empty()) return n.Headings;
  std::vector<note::Heading> out;
  out.reserve(n.Headings.size());
  for (const note::Heading& h : n.Headings) {
    if (profile.HeadingLevels && !Holds(*profile.HeadingLevels, h.Level)) continue;
    if (Holds(profile.IDHeadingLevels, h.Level)) {
      // Only the text changes; level, line and offset still point at the heading in the note.
      note::Heading trimmed = h;
      trimmed.Text = RemoveID(h.Text, profile);
      if (trimmed.Text.empty()) continue;
      out.push_back(std::move(trimmed));
      continue;
    }
    out.push_back(h);
  }
  return out;
}

std::vector<note::Chunk> CutNote(const note::Note& n, const std::vector<note::Heading>& headings,
                                 const note::NoteProfile& profile, Sizes sizes, Legibility legibility) {
  if (!profile.HasChunks) return {};
  const std::string_view body = n.Body;
  // Chunk offsets count from the start of the file, the frontmatter included.
  const int64_t body_offset = std::max<int64_t>(0, n.FileStat.Size - static_cast<int64_t>(body.size()));

  std::vector<PartStart> parts;
  parts.reserve(headings.size());
  // Built from the filtered headings, so a dropped heading starts no section and its text falls to
  // the section before. Offsets here count within the body.
  for (const note::Heading& h : headings) parts.push_back({h.Text, h.Offset});

  std::vector<note::Chunk> chunks =
      Chunks(body, parts, NoteSizes(sizes), legibility, [&](const Chunk& cut, bool is_large) {
        note::Chunk c;
        // With a 28-byte file and an 8-byte body, the offset is 20, so a cut at 0 starts at 20.
        c.Start = cut.Start + body_offset;
        // Length measures the range in the file, not Text, which is longer in a large chunk by the
        // title and a line feed.
        c.Length = cut.Length;
        c.Location = cut.Location;
        const std::string_view bytes = cut.ExtractText(body);
        if (is_large) {
          // The title leads the large chunk so that words of the title find
          // the note.
          c.Text.reserve(n.Title.size() + 1 + bytes.size());
          c.Text.append(n.Title).append("\n").append(bytes);
        } else {
          c.Text = std::string(bytes);
        }
        return c;
      });
  if (!chunks.empty()) return chunks;

  // Nothing legible: the note still gets its title as a chunk, so that it can
  // be found by it.
  note::Chunk title;
  title.Start = body_offset;
  title.Length = static_cast<int64_t>(body.size());
  title.Text = n.Title;
  return {std::move(title)};
}

}  // namespace

std::string RemoveID(std::string_view text, const note::NoteProfile& profile) {
  // Only a space parts words. Text that ends in a space has an empty last word and comes back
  // unchanged.
  const size_t space = text.rfind(' ');
  const std::string_view last = space == std::string_view::npos ? text : text.substr(space + 1);
  if (last.size() < 2 || last[0] != '^' || !IsIDWord(last.substr(1), profile)) return std::string(text);
  if (space == std::string_view::npos) return {};
  return std::string(text.substr(0, space));
}

std::vector<note::NoteChunks> CutNotes::Execute(std::span<const note::Note> notes) const {
  const std::string recipe = Recipe();
  std::vector<note::NoteChunks> out;
  out.reserve(notes.size());
  for (const note::Note& n : notes) {
    note::NoteProfile profile;
    // Asked once per note, even when types repeat.
    if (Profiles) {
      if (auto found = Profiles(n.Type)) profile = std::move(*found);
    }
    note::NoteChunks cut;
    cut.Headings = GetIndexedHeadings(n, profile);
    cut.Chunks = CutNote(n, cut.Headings, profile, Sizes, Legibility);
    HashTexts(cut.Chunks);
    cut.Recipe = recipe;
    cut.Note = n;
    out.push_back(std::move(cut));
  }
  return out;
}

std::string CutNotes::Recipe() const { return FormatRecipe(kNoteMethod, NoteSizes(Sizes)); }

// Sizes go in unchanged, so Large counts here, unlike in the note recipe.
std::string GetTextVersionRecipe(Sizes sizes) { return FormatRecipe(kTextVersionMethod, sizes); }

}  // namespace quorl::core::kernel::domain::chunking
