/*
 * Collects the notes one link away from a deck, first those it links to, then those that link to
 * it. Candidates are gathered, looked up together for titles and types, and stripped of deck,
 * preset and card-model notes; only then are bodies read, for the leading kBodies entries, so
 * dropped notes take up none of that limit.
 */
#include "views-flashcards-studio/backend/usecase/neighborhood/neighborhood.h"

#include <unordered_set>

namespace quorl::plugins::views_flashcards_studio::usecase::neighborhood {

namespace {

bool IsFlashcardsNote(std::string_view type) { return type == "deck" || type == "preset" || type == "card-model"; }

}  // namespace

base::Result<Neighborhood> Show::Execute(const base::Context& ctx, const Vault& vault, std::string_view deck) const {
  QUORL_ASSIGN_OR_RETURN(note::NoteLinks links, Linked->Execute(ctx, vault, deck));
  std::vector<Neighbor> found;
  // Starts with the deck itself, so a link from the deck to itself is dropped in both loops.
  std::unordered_set<std::string> seen{std::string(deck)};
  for (const auto& l : links.Links) {
    if (l.Target.Scheme != "name" && l.Target.Scheme != "note") continue;
    Neighbor n;
    n.Written = l.Target.GetWritten();
    n.Path = l.To;
    n.Label = l.Label;
    n.IsAmbiguous = l.IsAmbiguous;
    if (!n.Path.empty()) {
      // A link into another vault, to the deck itself or to a note already
      // listed gives no neighbour.
      if (l.InVault(vault.ID).second) continue;
      if (!seen.insert(n.Path).second) continue;
    }
    found.push_back(std::move(n));
  }
  for (const auto& l : links.Backlinks) {
    // A note linked in both directions was seen above and stays listed as a forward link.
    if (!seen.insert(l.From).second) continue;
    Neighbor n;
    n.Path = l.From;
    n.Label = l.Label;
    n.IsBacklink = true;
    found.push_back(std::move(n));
  }

  std::vector<std::string> paths;
  for (const Neighbor& n : found) {
    // A link without a path has nothing to look up, but stays listed by its written target.
    if (!n.Path.empty()) paths.push_back(n.Path);
  }
  QUORL_ASSIGN_OR_RETURN(auto refs, Notes->GetNotes(ctx, vault.ID, paths));
  QUORL_ASSIGN_OR_RETURN(auto types, Notes->GetTypes(ctx, vault.ID, paths));

  Neighborhood out;
  for (Neighbor& n : found) {
    if (!n.Path.empty()) {
      const auto ref = refs.find(n.Path);
      if (ref == refs.end()) continue;
      if (const auto t = types.find(n.Path); t != types.end() && IsFlashcardsNote(t->second.str())) continue;
      n.Title = ref->second.Title;
    }
    out.Notes.push_back(std::move(n));
  }
  for (size_t i = 0; i < out.Notes.size() && i < kBodies; ++i) {
    Neighbor& n = out.Notes[i];
    if (n.Path.empty()) continue;
    QUORL_ASSIGN_OR_RETURN(note::Contents contents, Reads->Execute(ctx, vault, n.Path));
    n.Outcome = contents.Outcome;
    n.Body = std::move(contents.Body);
  }
  // With kBodies + 2 notes this gives 2.
  out.Unread = out.Notes.size() > kBodies ? static_cast<int64_t>(out.Notes.size() - kBodies) : 0;
  return out;
}

}  // namespace quorl::plugins::views_flashcards_studio::usecase::neighborhood
