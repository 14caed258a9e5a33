/*
 * Fills search results with the text they point at. ReadPassages groups the results by path, gets
 * each path's text once in a task run by RunSteps, and cuts the passages out of it. GetText picks
 * the plain file or the derived text, ProseOpens tells where line counting starts in a plain file,
 * and FindMatchOffset finds the spot for a selector when the result names none. Tasks write to
 * separate slots of shared vectors, so they need no lock and the input order survives.
 */
#include "core/kernel/usecase/search/passages.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/usecase/search/run.h"
#include "shared/note/domain/errors.h"
#include "shared/note/domain/textversion.h"

namespace quorl::core::kernel::usecase::search {

namespace {

using shared::note::domain::SearchResult;
using shared::note::domain::TextVersionID;
using shared::note::domain::VersionText;

// A file's text, and the version it came from when it is a derived text.
struct SourceText {
  std::string text;
  // Set exactly when the text is derived; ReadPassages tests it to skip the frontmatter and to ask
  // for a selector.
  std::optional<VersionText> version;
};

// An empty version selects the file itself. A null texts and a missing derived text both become
// ErrNothingRead, which makes the caller drop the results; other errors pass through unchanged.
base::Result<SourceText> GetText(const base::Context& ctx, const port::vaultport::VaultReader& reader,
                                 port::text::VaultTexts* texts, const std::string& path,
                                 const std::string& version) {
  if (!version.empty()) {
    if (texts == nullptr) return base::Fail(ErrNothingRead());
    auto got = texts->GetVersionText(ctx, path, TextVersionID(version));
    if (!got) {
      if (base::Is(got.error(), domain::vault::ErrNoSuchText())) return base::Fail(ErrNothingRead());
      return base::Fail(got.error());
    }
    std::string text = got->Text();
    return SourceText{std::move(text), std::move(*got)};
  }
  QUORL_ASSIGN_OR_RETURN(std::string bytes, reader.Read(ctx, path));
  return SourceText{std::move(bytes), std::nullopt};
}

// One line of text without its line feed and a trailing carriage return.
std::string_view LineAt(std::string_view text, size_t from, size_t& next) {
  size_t end = text.find('\n', from);
  if (end == std::string_view::npos) {
    next = text.size();
    end = text.size();
  } else {
    next = end + 1;
  }
  return base::TrimRight(text.substr(from, end - from), "\r");
}

// Characters lowered one by one, each with the byte offset it began at.
struct Lowered {
  std::u32string runes;
  // Runs parallel to runes, so an index found there gives a byte position in the original text
  // even where lowering changes a character's byte length.
  std::vector<size_t> offsets;
};

Lowered Lower(std::string_view text) {
  Lowered out;
  for (size_t i = 0; i < text.size();) {
    const base::DecodedRune d = base::DecodeRune(text, i);
    out.runes.push_back(base::ToLowerRune(d.rune));
    out.offsets.push_back(i);
    i += d.size;
  }
  return out;
}

}  // namespace

QUORL_DEFINE_ERROR(ErrNothingRead, kDataLoss, "nothing could be read from the source")

base::Result<std::shared_ptr<port::text::VaultTexts>> NoTextReaders::Open(
    const shared::note::domain::Vault&) const {
  // Null makes GetText answer ErrNothingRead for results with a version; plain files are still
  // read.
  return std::shared_ptr<port::text::VaultTexts>();
}

int64_t ProseOpens(std::string_view text) {
  size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  size_t next = 0;
  if (at >= text.size() || LineAt(text, at, next) != "---") return 0;
  while (next < text.size()) {
    const size_t from = next;
    // next already points past the closing line: in "---\na: 1\n---\nbody" the lines end at 4, 9
    // and 13, so 13 is returned.
    if (LineAt(text, from, next) == "---") return static_cast<int64_t>(next);
  }
  return 0;
}

int64_t FindMatchOffset(std::string_view passage, std::string_view query) {
  const Lowered lowered = Lower(passage);
  std::optional<size_t> best;
  size_t i = 0;
  while (i < query.size()) {
    // The next white-space-separated word of the query.
    const base::DecodedRune d = base::DecodeRune(query, i);
    if (base::IsSpace(d.rune)) {
      i += d.size;
      continue;
    }
    size_t end = i;
    while (end < query.size()) {
      const base::DecodedRune e = base::DecodeRune(query, end);
      if (base::IsSpace(e.rune)) break;
      end += e.size;
    }
    const std::u32string word = Lower(query.substr(i, end - i)).runes;
    i = end;
    // The search is for a substring, not a whole word: "eta" is found in "Beta". The word has at
    // least one character here, so found is a valid index into offsets.
    const size_t found = lowered.runes.find(word);
    if (found != std::u32string::npos) {
      const size_t offset = lowered.offsets[found];
      if (!best || offset < *best) best = offset;
    }
  }
  return best ? static_cast<int64_t>(*best) : 0;
}

base::Result<std::vector<SearchResult>> ReadPassages(const base::Context& ctx,
                                                     const port::vaultport::VaultReaders& readers,
                                                     const port::text::Readers& texts,
                                                     const shared::note::domain::Vault& vault, std::string_view query,
                                                     const std::vector<SearchResult>& results, int extractors) {
  if (results.empty()) return std::vector<SearchResult>{};
  if (ctx.Done()) return base::Fail(ctx.Err());
  QUORL_ASSIGN_OR_RETURN(std::shared_ptr<port::vaultport::VaultReader> reader, readers.Open(vault));
  QUORL_ASSIGN_OR_RETURN(std::shared_ptr<port::text::VaultTexts> vault_texts, texts.Open(vault));

  // The paths in order of first occurrence, each with its results' indexes.
  std::vector<std::pair<std::string, std::vector<size_t>>> paths;
  {
    std::unordered_map<std::string, size_t> at;
    for (size_t i = 0; i < results.size(); ++i) {
      auto [it, fresh] = at.try_emplace(results[i].Path, paths.size());
      if (fresh) paths.push_back({results[i].Path, {}});
      paths[it->second].second.push_back(i);
    }
  }

  // Each task writes only its own results' entries.
  std::vector<SearchResult> filled(results.size());
  // char and not bool, because std::vector<bool> packs its flags together and tasks writing
  // neighbouring flags at once would race.
  std::vector<char> keep(results.size(), 0);
  const std::string query_text(query);
  {
    std::vector<std::function<base::Result<void>(const base::Context&)>> fills;
    for (const auto& [path, indexes] : paths) {
      // Holds pointers into paths, which no longer grows, and references to locals; RunSteps waits
      // for the running steps, so these outlive every use.
      fills.push_back([&, path = &path, indexes = &indexes](const base::Context& ctx) -> base::Result<void> {
        if (ctx.Done()) return base::Fail(ctx.Err());
        auto got = GetText(ctx, *reader, vault_texts.get(), *path, results[indexes->front()].VersionID);
        if (!got) {
          if (shared::note::domain::IsNoNote(got.error()) || base::Is(got.error(), ErrNothingRead())) {
            // Success with keep still 0 drops these results; an error here would fail the whole
            // call.
            return base::Ok();
          }
          return base::Fail(base::Errorf("read %s: %w", *path, got.error()));
        }
        const std::string& text = got->text;
        const auto size = static_cast<int64_t>(text.size());
        // Only a note's own file opens with a frontmatter; a derived text
        // that begins with "---" is prose.
        const int64_t prose = got->version ? 0 : ProseOpens(text);
        for (size_t i : *indexes) {
          if (ctx.Done()) return base::Fail(ctx.Err());
          SearchResult r = results[i];
          r.Text.clear();
          // Subtracting Start from size, not adding Length to it, avoids overflow. With 5 bytes,
          // Start 2 and Length 10, min(10, 3) gives 3 bytes; a Start outside the text leaves Text
          // empty but keeps the result.
          if (r.Start >= 0 && r.Start < size && r.Length > 0) {
            r.Text = text.substr(static_cast<size_t>(r.Start),
                                 static_cast<size_t>(std::min(r.Length, size - r.Start)));
          }
          // Kept inside the text so the iterators below stay valid: Start 100 in a 5-byte file
          // counts up to 5.
          const int64_t match = std::clamp<int64_t>(r.Start + r.MatchOffset, 0, size);
          // Zero-based line within the prose. The comparison also keeps the range from running
          // backwards when the match lies in the frontmatter.
          r.MatchLine = match < prose ? 0
                                      : std::count(text.begin() + prose, text.begin() + match, '\n');
          if (got->version) {
            // A MatchOffset of 0 counts as not given, so the query is searched in the passage;
            // with no word found the offset stays 0 and the selector is that of the passage's
            // start.
            const int64_t offset = r.MatchOffset != 0 ? r.MatchOffset : FindMatchOffset(r.Text, query_text);
            r.Selector = got->version->GetSelector(r.Start + offset);
          }
          filled[i] = std::move(r);
          keep[i] = 1;
        }
        return base::Ok();
      });
    }
    QUORL_RETURN_IF_ERROR(RunSteps(ctx, fills.size(), extractors < 1 ? 4 : extractors,
                                   [&](const base::Context& ctx, size_t i) { return fills[i](ctx); }));
  }
  if (ctx.Done()) return base::Fail(ctx.Err());
  std::vector<SearchResult> out;
  for (size_t i = 0; i < filled.size(); ++i) {
    if (keep[i]) out.push_back(std::move(filled[i]));
  }
  return out;
}

}  // namespace quorl::core::kernel::usecase::search
