/*
 * Computes, for each focus path, the notes around it and the connections among them, as the
 * expected answer the generated test compares with ListRelatedNotes. PlainRelatedNotes drives
 * everything: it loads links into one LinkCache shared by all focuses, turns them into relations
 * with RelatedSet, resolves the paths found in a single GetNotes call and derives connections
 * last. Reads come in stages, because each stage's paths are known only from the links of the
 * stage before. A path must be loaded before its links are looked up: the cache answers an
 * unloaded path with an empty list, not an error.
 */
#include "core/kernel/usecase/notequery/testing/related_oracle.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace quorl::core::kernel::usecase::notequery::testing {

namespace domain = shared::note::domain;
using domain::Connection;
using domain::LinkDirection;
using domain::NoteGraph;
using domain::NoteRef;
using domain::RelatedNote;
using domain::Relation;
using domain::RelationDepth;
using domain::ResolvedLink;
using domain::Side;
using domain::Vault;
using domain::VaultID;

namespace {

// When one path is reached by several links, the lowest rank is kept.
int Rank(const Relation& relation) {
  if (relation == domain::kRelationParent) return 0;
  if (relation == domain::kRelationChild) return 1;
  if (relation == domain::kRelationJump) return 2;
  if (relation == domain::kRelationSibling) return 3;
  // References rank last, so a mere mention never hides a stronger relation: a note that is both
  // jump (2) and sibling (3) stays a jump, and one that is both reference (4) and child (1)
  // becomes a child.
  return 4;
}

// The relation a link role gives; none for roles such as "attachment".
std::optional<Relation> RelationOf(const domain::LinkRole& role) {
  if (role == domain::kRoleRef) return Relation(domain::kRelationReference);
  if (role == domain::kRoleJump) return Relation(domain::kRelationJump);
  if (role == domain::kRoleChild) return Relation(domain::kRelationChild);
  if (role == domain::kRoleParent) return Relation(domain::kRelationParent);
  return std::nullopt;
}

bool IsConnectionRole(const domain::LinkRole& role) {
  return role == domain::kRoleParent || role == domain::kRoleChild || role == domain::kRoleJump;
}

// An unresolved link has an empty To. A link into another vault may carry a path that also exists
// here, so the path alone does not decide.
bool InThisVault(const ResolvedLink& link, const VaultID& vault) { return !link.To.empty() && link.ToVault == vault; }

// One entry per path, in the order first added.
class RelatedSet {
 public:
  // Merges one more link into the set. A better rank replaces the kept relation but not its place
  // in the order; an equal or worse one changes nothing, except that references in opposite
  // directions combine.
  void Add(const std::string& path, const Relation& relation, LinkDirection direction) {
    const bool is_reference = relation == domain::kRelationReference;
    // Only a reference has a direction.
    if (!is_reference) direction = LinkDirection::kOutgoing;
    auto at = index_.find(path);
    if (at == index_.end()) {
      index_.emplace(path, order_.size());
      RelatedNote note;
      note.Path = path;
      note.Relation = relation;
      note.Direction = direction;
      order_.push_back(std::move(note));
      return;
    }
    RelatedNote& kept = order_[at->second];
    if (Rank(relation) < Rank(kept.Relation)) {
      kept.Relation = relation;
      kept.Direction = direction;
    } else if (is_reference && kept.Relation == domain::kRelationReference && kept.Direction != direction) {
      // If a.md and d.md refer to each other, the link gives outgoing, the backlink incoming, and
      // the result is kBoth. Further references in either direction leave it there.
      kept.Direction = LinkDirection::kBoth;
    }
  }

  // Erasing shifts the later entries, so the index is rebuilt; with stale positions a later Add
  // would change the wrong note.
  void Remove(const std::string& path) {
    std::erase_if(order_, [&](const RelatedNote& n) { return n.Path == path; });
    index_.clear();
    for (size_t i = 0; i < order_.size(); ++i) index_.emplace(order_[i].Path, i);
  }

  const std::vector<RelatedNote>& Order() const { return order_; }
  // Empties the order but not the index, so the set must not be used afterwards.
  std::vector<RelatedNote> Take() { return std::move(order_); }

 private:
  std::vector<RelatedNote> order_;
  std::unordered_map<std::string, size_t> index_;
};

// The links and backlinks loaded during one call; a path asked once is never
// asked again, also when it had none.
class LinkCache {
 public:
  LinkCache(const base::Context& ctx, port::search::LinkReaders& reader, const VaultID& vault)
      : ctx_(ctx), reader_(reader), vault_(vault) {}

  // Links and backlinks are tracked apart: a path loaded without backlinks can get them later
  // without its links being read again.
  base::Result<void> Load(const std::vector<std::string>& paths, bool with_backlinks) {
    QUORL_RETURN_IF_ERROR(LoadInto(paths, links_, false));
    if (with_backlinks) QUORL_RETURN_IF_ERROR(LoadInto(paths, backlinks_, true));
    return base::Ok();
  }

  const std::vector<ResolvedLink>& Links(const std::string& path) const { return Find(links_, path); }
  const std::vector<ResolvedLink>& Backlinks(const std::string& path) const { return Find(backlinks_, path); }

 private:
  using Loaded = std::unordered_map<std::string, std::vector<ResolvedLink>>;

  base::Result<void> LoadInto(const std::vector<std::string>& paths, Loaded& loaded, bool backlinks) {
    std::vector<std::string> missing;
    std::unordered_set<std::string> seen;
    for (const std::string& p : paths) {
      // The first test drops paths from earlier batches, the second drops repeats within this one,
      // such as a focus named twice or a parent shared by two focuses.
      if (!loaded.contains(p) && seen.insert(p).second) missing.push_back(p);
    }
    if (missing.empty()) return base::Ok();
    QUORL_ASSIGN_OR_RETURN(port::search::LinksByPath got, backlinks ? reader_.GetBacklinksOf(ctx_, vault_, missing)
                                                                     : reader_.GetLinksOf(ctx_, vault_, missing));
    // Goes over the paths asked, not the answer, so a path the reader left out is stored with an
    // empty list and counts as loaded.
    for (const std::string& p : missing) {
      auto at = got.find(p);
      loaded.emplace(p, at == got.end() ? std::vector<ResolvedLink>{} : std::move(at->second));
    }
    return base::Ok();
  }

  static const std::vector<ResolvedLink>& Find(const Loaded& loaded, const std::string& path) {
    static const std::vector<ResolvedLink> kNone;
    auto at = loaded.find(path);
    return at == loaded.end() ? kNone : at->second;
  }

  // The context, reader and vault ID are held by reference and must outlive the cache.
  const base::Context& ctx_;
  port::search::LinkReaders& reader_;
  const VaultID& vault_;
  Loaded links_;
  Loaded backlinks_;
};

// The notes P links to and that link to P; P's links and backlinks must be
// loaded.
RelatedSet RelatedOf(const LinkCache& cache, const VaultID& vault, const std::string& path) {
  RelatedSet set;
  // Links go in before backlinks, which fixes the order of the entries.
  for (const ResolvedLink& link : cache.Links(path)) {
    if (!InThisVault(link, vault)) continue;
    if (auto relation = RelationOf(link.Role)) set.Add(link.To, *relation, LinkDirection::kOutgoing);
  }
  for (const ResolvedLink& link : cache.Backlinks(path)) {
    // The linking note's point of view: a note that names P its child is P's
    // parent. References and jumps read the same both ways.
    domain::LinkRole role = link.Role;
    // If p.md names a.md its child, the backlink seen from a.md has role child and is turned into
    // parent, so p.md is listed as the parent of a.md.
    if (role == domain::kRoleChild) {
      role = domain::LinkRole(domain::kRoleParent);
    } else if (role == domain::kRoleParent) {
      role = domain::LinkRole(domain::kRoleChild);
    }
    if (auto relation = RelationOf(role)) set.Add(link.From, *relation, LinkDirection::kIncoming);
  }
  // The set may still contain the path itself when the note links to itself; callers leave it out.
  return set;
}

// Returns copies, so a caller can add to the set while going through the result.
std::vector<std::string> PathsOfRelation(const std::vector<RelatedNote>& notes, std::string_view relation) {
  std::vector<std::string> out;
  for (const RelatedNote& n : notes) {
    if (n.Relation == relation) out.push_back(n.Path);
  }
  return out;
}

// Appends the paths to out that it does not hold yet.
void AppendNew(std::vector<std::string>& out, std::unordered_set<std::string>& seen,
               const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    if (seen.insert(p).second) out.push_back(p);
  }
}

// The pair's links, each with the note that holds it.
struct Record {
  std::string author;
  // Points into the LinkCache, which must outlive the record.
  const ResolvedLink* link = nullptr;
};

Side SideOf(const ResolvedLink& link) {
  return Side{.Role = link.Role, .Type = link.Type, .Why = link.Why, .Label = link.Label, .Marker = link.Marker};
}

// Records of one author are in written order, so of several links with the same role the first
// written one wins.
std::optional<Side> FirstSide(const std::vector<Record>& records, const std::string& author, std::string_view role) {
  for (const Record& r : records) {
    if (r.author == author && r.link->Role == role) return SideOf(*r.link);
  }
  return std::nullopt;
}

// One connection of the pair (x, y), x earlier in the connection paths.
Connection MakeConnection(const std::string& x, const std::string& y, const std::vector<Record>& records) {
  // True when some link makes the note the parent: either it wrote a child link, or the other note
  // of the pair wrote a parent link.
  auto named_parent = [&](const std::string& note) {
    return std::ranges::any_of(records, [&](const Record& r) {
      if (r.link->Role == domain::kRoleChild) return r.author == note;
      if (r.link->Role == domain::kRoleParent) return r.author != note;
      return false;
    });
  };
  const bool x_named = named_parent(x);
  const bool y_named = named_parent(y);
  Connection c;
  // A is the parent when just one note is named so. With both or neither, A is the later note: if
  // x.md and y.md each name the other parent and x.md comes first, A is y.md, AB is empty because
  // y.md wrote no child link, and BA is the parent link of x.md.
  if (x_named && !y_named) {
    c.A = x;
    c.B = y;
  } else {
    c.A = y;
    c.B = x;
  }
  // Any parent or child link decides the kind of connection, and jumps between the same two notes
  // are then ignored.
  if (x_named || y_named) {
    c.AB = FirstSide(records, c.A, domain::kRoleChild);
    c.BA = FirstSide(records, c.B, domain::kRoleParent);
  } else {
    c.AB = FirstSide(records, c.A, domain::kRoleJump);
    c.BA = FirstSide(records, c.B, domain::kRoleJump);
  }
  return c;
}

// The connections among paths, whose links must be loaded.
std::vector<Connection> ConnectionsOf(const LinkCache& cache, const VaultID& vault,
                                      const std::vector<std::string>& paths) {
  std::unordered_map<std::string, size_t> place;
  for (size_t i = 0; i < paths.size(); ++i) place.emplace(paths[i], i);
  std::vector<std::pair<std::string, std::string>> keys;
  std::map<std::pair<std::string, std::string>, std::vector<Record>> records;
  for (const std::string& p : paths) {
    for (const ResolvedLink& link : cache.Links(p)) {
      if (!InThisVault(link, vault) || !IsConnectionRole(link.Role) || link.To == p) continue;
      auto at = place.find(link.To);
      if (at == place.end()) continue;
      // The earlier path comes first, so links written from either side gather under one key.
      std::pair<std::string, std::string> key =
          place.at(p) < at->second ? std::pair(p, link.To) : std::pair(link.To, p);
      auto [it, added] = records.try_emplace(key);
      // The map sorts by path; this list keeps the order in which pairs were first found, which is
      // the order of the result.
      if (added) keys.push_back(key);
      it->second.push_back(Record{p, &link});
    }
  }
  std::vector<Connection> out;
  out.reserve(keys.size());
  for (const auto& key : keys) out.push_back(MakeConnection(key.first, key.second, records.at(key)));
  return out;
}

}  // namespace

base::Result<std::vector<NoteGraph>> PlainRelatedNotes(const base::Context& ctx, port::search::LinkReaders& links,
                                                       port::notequery::NoteRefs& notes, const Vault& vault,
                                                       const std::vector<std::string>& paths, RelationDepth depth) {
  if (paths.empty()) return std::vector<NoteGraph>{};
  const VaultID& id = vault.ID;
  LinkCache cache(ctx, links, id);

  // First level: each focus's own relations and its siblings.
  QUORL_RETURN_IF_ERROR(cache.Load(paths, true));
  std::vector<RelatedSet> sets;
  sets.reserve(paths.size());
  std::vector<std::string> parents;
  for (const std::string& p : paths) {
    sets.push_back(RelatedOf(cache, id, p));
    auto found = PathsOfRelation(sets.back().Order(), domain::kRelationParent);
    parents.insert(parents.end(), found.begin(), found.end());
  }
  // A parent's children come from its own links and from notes that name it parent, so siblings
  // need both kinds loaded.
  QUORL_RETURN_IF_ERROR(cache.Load(parents, true));
  std::vector<std::vector<RelatedNote>> first;
  first.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    RelatedSet& set = sets[i];
    for (const std::string& parent : PathsOfRelation(set.Order(), domain::kRelationParent)) {
      RelatedSet around = RelatedOf(cache, id, parent);
      for (const RelatedNote& n : around.Order()) {
        // With children a, b and c under p, focus a gains b as a sibling, while c stays a jump if
        // a already jumps to it.
        if (n.Relation == domain::kRelationChild) set.Add(n.Path, Relation(domain::kRelationSibling), {});
      }
    }
    // A note is its own sibling and may link to itself.
    set.Remove(paths[i]);
    first.push_back(set.Take());
  }

  // Second level: the relations of each first-level note, listed through it.
  std::vector<std::vector<RelatedNote>> second(paths.size());
  if (depth == 2) {
    std::vector<std::string> level;
    std::unordered_set<std::string> seen;
    AppendNew(level, seen, paths);
    for (const auto& notes : first) {
      for (const RelatedNote& n : notes) AppendNew(level, seen, {n.Path});
    }
    QUORL_RETURN_IF_ERROR(cache.Load(level, true));
    for (size_t i = 0; i < paths.size(); ++i) {
      for (const RelatedNote& r : first[i]) {
        const RelatedSet around = RelatedOf(cache, id, r.Path);
        for (const RelatedNote& n : around.Order()) {
          // Leaves out the way back to the focus and a first-level note's link to itself.
          if (n.Path == paths[i] || n.Path == r.Path) continue;
          RelatedNote through = n;
          // A note can appear again here though it is on the first level, and once for each note
          // it is reached through.
          through.RelatedTo = r.Path;
          second[i].push_back(std::move(through));
        }
      }
    }
  }

  // The notes of every graph, asked once.
  std::vector<std::string> all;
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < paths.size(); ++i) {
    AppendNew(all, seen, {paths[i]});
    for (const RelatedNote& n : first[i]) AppendNew(all, seen, {n.Path});
    for (const RelatedNote& n : second[i]) AppendNew(all, seen, {n.Path});
  }
  QUORL_ASSIGN_OR_RETURN(auto held, notes.GetNotes(ctx, id, all));

  std::vector<NoteGraph> graphs(paths.size());
  std::vector<std::vector<std::string>> connection_paths(paths.size());
  std::vector<std::string> to_load;
  std::unordered_set<std::string> to_load_seen;
  for (size_t i = 0; i < paths.size(); ++i) {
    auto focus = held.find(paths[i]);
    // The graph stays empty, and so does its list of connection paths, which makes the last loop
    // skip it.
    if (focus == held.end()) continue;
    NoteGraph& g = graphs[i];
    g.Focus = focus->second;
    connection_paths[i].push_back(paths[i]);
    auto filled = [&](const RelatedNote& n) {
      RelatedNote out = n;
      // Replaces only the NoteRef part; relation, direction and RelatedTo stay. The path must be
      // held, or at() throws, so both loops check first.
      static_cast<NoteRef&>(out) = held.at(n.Path);
      return out;
    };
    for (const RelatedNote& n : first[i]) {
      if (n.Path == paths[i] || !held.contains(n.Path)) continue;
      g.Related.push_back(filled(n));
      connection_paths[i].push_back(n.Path);
    }
    for (const RelatedNote& n : second[i]) {
      // A second-level note is also dropped when the note it was reached through is not held.
      if (n.Path == paths[i] || !held.contains(n.Path) || !held.contains(n.RelatedTo)) continue;
      g.Related.push_back(filled(n));
    }
    AppendNew(to_load, to_load_seen, connection_paths[i]);
  }
  // Links suffice, because a connection is read from the note that wrote it, and that note is
  // among the paths. At depth 1 this is where siblings may be loaded for the first time.
  QUORL_RETURN_IF_ERROR(cache.Load(to_load, false));
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!connection_paths[i].empty()) graphs[i].Connections = ConnectionsOf(cache, id, connection_paths[i]);
  }
  return graphs;
}

}  // namespace quorl::core::kernel::usecase::notequery::testing
