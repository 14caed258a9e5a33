/*
 * Turns text typed by a user or asked by a plugin into bounded calls of the plain search. FindText
 * and SearchText both take their parameters from GetTypingParameters and go through a Finder,
 * while FindNames asks the name index instead. The window searches look up details by the paths of
 * their hits, so the search has to run first. SearchText cuts the passages with ShortenPassage
 * instead.
 */
#include "core/kernel/usecase/search/text.h"

#include <algorithm>
#include <unordered_set>

#include "base/unicode.h"

namespace quorl::core::kernel::usecase::search {

namespace {

// The default is applied before the cap, so 0 gives 20 and 1000 gives 200.
int64_t WindowLimit(int64_t limit) {
  if (limit <= 0) return 20;
  return std::min(limit, kMaxWindowResults);
}

// In UTF-8 the later bytes of a character have 10 as their top two bits: € is E2 82 AC, where 82
// and AC match and E2 does not.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

Parameters GetTypingParameters(Mode mode, int64_t limit) {
  if (limit <= 0) limit = 20;
  Parameters p{.Limit = limit,
               .Each = 1,
               .Lexical = 5 * limit,
               .Sources = limit,
               .Named = limit,
               .Floor = 0,
               .IsGrowing = true};
  // A count of 0 leaves a ranker out: limit 10 starts with Lexical 50, Sources 10 and Named 10, of
  // which kWords keeps only the 50.
  switch (mode) {
    case Mode::kWords:
      p.Sources = 0;
      p.Named = 0;
      break;
    case Mode::kMeaning:
      p.Lexical = 0;
      p.Named = 0;
      break;
    case Mode::kNames:
      p.Lexical = 0;
      p.Sources = 0;
      break;
    case Mode::kAll:
      break;
  }
  return p;
}

base::Result<port::search::TextFound> FindText::Execute(const base::Context& ctx, const Vault& vault,
                                                       std::string_view query, Mode mode, int64_t limit) const {
  port::search::TextFound out;
  QUORL_ASSIGN_OR_RETURN(out.Results,
                         finder_.Execute(ctx, vault, TypedText(query), GetTypingParameters(mode, WindowLimit(limit))));
  std::vector<std::string> paths;
  std::unordered_set<std::string> seen;
  for (const auto& r : out.Results) {
    if (seen.insert(r.Path).second) paths.push_back(r.Path);
  }
  // An error from any lookup fails the whole search, hits included.
  QUORL_ASSIGN_OR_RETURN(out.Notes, notes_.GetNotes(ctx, vault.ID, paths));
  QUORL_ASSIGN_OR_RETURN(out.Types, types_.GetTypes(ctx, vault.ID, paths));
  QUORL_ASSIGN_OR_RETURN(out.TabKinds, tabs_.ListTabKinds(ctx, vault, paths));
  return out;
}

base::Result<port::search::NamesFound> FindNames::Execute(const base::Context& ctx, const Vault& vault,
                                                         std::string_view query, int64_t limit) const {
  port::search::NamesFound out;
  QUORL_ASSIGN_OR_RETURN(out.Matches, matches_.Execute(ctx, vault, TypedText(query), WindowLimit(limit)));
  std::vector<std::string> paths;
  paths.reserve(out.Matches.size());
  for (const auto& m : out.Matches) paths.push_back(m.Path);
  QUORL_ASSIGN_OR_RETURN(out.TabKinds, tabs_.ListTabKinds(ctx, vault, paths));
  return out;
}

base::Result<std::vector<SearchResult>> SearchText::Execute(const base::Context& ctx, const Vault& vault,
                                                            const SearchResultQuery& query) const {
  const std::string_view text = TypedText(base::TrimSpace(query.Query));
  if (text.empty()) return std::vector<SearchResult>{};
  // A negative limit becomes 0 here and 20 in GetTypingParameters, so params.Limit is at least 1
  // below.
  const int64_t limit = std::clamp<int64_t>(query.Limit, 0, kMaxPluginResults);
  Parameters params = GetTypingParameters(Mode::kAll, limit);
  params.IsGrowing = false;
  params.Each = std::min(params.Limit, query.ResultsPerSource > 0 ? query.ResultsPerSource : int64_t{3});
  params.Kinds = query.Kinds;
  params.PathPrefix = query.PathPrefix;
  QUORL_ASSIGN_OR_RETURN(auto results, finder_.Execute(ctx, vault, text, std::move(params)));
  for (auto& r : results) ShortenPassage(r);
  return results;
}

void ShortenPassage(SearchResult& result, int64_t max) {
  const auto size = static_cast<int64_t>(result.Text.size());
  if (size <= max) return;
  // In 5000 bytes a match at 2000 cuts 1700 to 2900. A match at 4900 cuts 4600 to 5000, only 400
  // bytes, as start is not moved back to fill the room.
  int64_t start = std::clamp<int64_t>(result.MatchOffset - 300, 0, size);
  int64_t end = std::min(start + max, size);
  while (start < size && IsContinuationByte(result.Text[static_cast<size_t>(start)])) ++start;
  while (end > start && end < size && IsContinuationByte(result.Text[static_cast<size_t>(end)])) --end;
  // Moving start forward may pass end when max is smaller than a character.
  end = std::max(end, start);
  result.Text = result.Text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  result.Start += start;
  result.Length = end - start;
  result.MatchOffset = std::clamp<int64_t>(result.MatchOffset - start, 0, result.Length);
}

}  // namespace quorl::core::kernel::usecase::search
