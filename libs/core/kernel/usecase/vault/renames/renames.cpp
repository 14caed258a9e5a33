/*
 * Pairs vanished sources with new files by content hash and has the site move their index rows.
 * FindRemoved gathers the candidates, and MoveRenamed asks FindSameContent about each new path in
 * turn.
 */
#include "core/kernel/usecase/vault/renames/renames.h"

#include <algorithm>

namespace quorl::core::kernel::usecase::vault::renames {

base::Result<std::vector<Text>> FindRemoved(const std::vector<std::string>& gone, RenameSite& site) {
  std::vector<Text> candidates;
  for (const auto& path : gone) {
    QUORL_ASSIGN_OR_RETURN(auto stats, site.SourcesUnder(path));
    for (const auto& stat : stats) {
      if (stat.Kind == shared::note::domain::SourceKind(shared::note::domain::kDefaultNoteType)) continue;
      QUORL_ASSIGN_OR_RETURN(auto text, site.SourceText(stat.Path));
      // A source without a recorded hash could never be matched, so it is left out.
      if (text && !text->ContentHash.empty()) candidates.push_back(std::move(*text));
    }
  }
  return candidates;
}

int FindSameContent(const std::vector<Text>& candidates, const std::string& path, RenameSite& site) {
  auto fresh = site.Stat(path);
  if (!fresh) return -1;
  const bool sized = std::any_of(candidates.begin(), candidates.end(),
                                 [&](const Text& c) { return c.FileStat.Size == fresh->Size; });
  if (!sized) return -1;
  auto digest = site.Hash(path);
  if (!digest) return -1;
  // The first equal hash wins, so identical files are paired in candidate order.
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].ContentHash == *digest) return static_cast<int>(i);
  }
  return -1;
}

Moved MoveRenamed(std::vector<Text> candidates, const std::vector<std::string>& fresh, RenameSite& site) {
  Moved out;
  for (const auto& path : fresh) {
    if (candidates.empty()) break;
    const int found = FindSameContent(candidates, path, site);
    if (found < 0) continue;
    const std::string old = candidates[found].FileStat.Path;
    if (auto moved = site.Move(old, path); !moved) {
      // Moves made before the failure stay in place and are listed in the answer.
      out.Err = moved.error();
      return out;
    }
    out.Value.push_back(old);
    // Each candidate is used once: of two new copies of one vanished file, only the first takes
    // over its rows.
    candidates.erase(candidates.begin() + found);
  }
  return out;
}

}  // namespace quorl::core::kernel::usecase::vault::renames
