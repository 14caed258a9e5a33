/*
 * Walks a folder once, passing run files to the log fake and collecting notes, then fills the
 * vault fake and resolves links. Links wait until the walk is done because a note may point to one
 * found later.
 */
#include "views-flashcards-studio/backend/ports/testing/fixture.h"

#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "shared/note/markdown/parse.h"

namespace quorl::plugins::views_flashcards_studio::ports::testing {

namespace {

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

void LoadVaultFolder(const std::filesystem::path& folder, MemoryVault& vault, MemoryLogStores* logs,
                     const std::string& vault_id) {
  // Sorted by path, so link matching does not depend on the order of the walk.
  std::map<std::string, std::string> notes;  // path -> bytes
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = std::filesystem::relative(e.path(), folder).generic_string();
    // Anything below logs/ is kept out of the notes, even an .md file. A null logs skips the run
    // files.
    if (rel.starts_with("logs/")) {
      if (logs != nullptr && e.path().extension() == ".jsonl") logs->Put(vault_id, e.path().stem().string(), Slurp(e.path()));
    } else if (e.path().extension() == ".md") {
      notes[rel] = Slurp(e.path());
    }
  }
  for (const auto& [path, bytes] : notes) vault.Put(path, bytes);
  for (const auto& [path, bytes] : notes) {
    const auto parsed = shared::note::markdown::Parse(bytes, {});
    std::vector<shared::note::domain::ResolvedLink> links;
    for (const auto& l : parsed.Links) {
      if (l.Type.empty()) continue;
      shared::note::domain::ResolvedLink r;
      static_cast<shared::note::domain::Link&>(r) = l;
      const std::string want = l.Target.Value + ".md";
      // The first match in path order wins: for "x", "a/x.md" comes before "x.md". A link without
      // a match is still kept, with To unset.
      for (const auto& [other, unused] : notes) {
        if (other == want || other.ends_with("/" + want)) {
          r.To = other;
          break;
        }
      }
      links.push_back(std::move(r));
    }
    if (!links.empty()) vault.SetLinks(path, std::move(links));
  }
}

}  // namespace quorl::plugins::views_flashcards_studio::ports::testing
