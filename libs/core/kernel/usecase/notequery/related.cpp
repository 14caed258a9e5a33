#include "core/kernel/usecase/notequery/related.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/format.h"
#include "base/hash.h"

namespace quorl::core::kernel::usecase::notequery {

namespace nd = shared::note::domain;
using nd::Connection;
using nd::LinkDirection;
using nd::NoteRef;
using nd::RelatedNote;
using nd::Relation;
using nd::ResolvedLink;
using nd::Side;
using nd::VaultID;

QUORL_DEFINE_ERROR(ErrTooManyFocusNotes, kInvalidArgument, "at most 64 notes at once")

namespace {

// Relations in rank order: when one path is reached by several links, the
// lowest is kept.
enum class Rel : uint8_t { kParent, kChild, kJump, kSibling, kReference };

const Relation& RelationOf(Rel rel) {
  static const Relation kWords[] = {Relation(nd::kRelationParent), Relation(nd::kRelationChild),
                                    Relation(nd::kRelationJump), Relation(nd::kRelationSibling),
                                    Relation(nd::kRelationReference)};
  return kWords[static_cast<size_t>(rel)];
}

// The relation a link role gives; none for roles such as "attachment".
std::optional<Rel> RelOfRole(const nd::LinkRole& role) {
  if (role == nd::kRoleRef) return Rel::kReference;
  if (role == nd::kRoleJump) return Rel::kJump;
  if (role == nd::kRoleChild) return Rel::kChild;
  if (role == nd::kRoleParent) return Rel::kParent;
  return std::nullopt;
}

const std::vector<ResolvedLink>& None() {
  static const std::vector<ResolvedLink> kNone;
  return kNone;
}

bool InThisVault(const ResolvedLink& link, const VaultID& vault) { return !link.To.empty() && link.ToVault == vault; }

// A small number for each path one call meets. The texts are views of the
// given paths and of the loaded links, which stay put for the whole call.
// Every link of every note walked is looked up here, so the table is flat:
// open addressing over a power-of-two array, each slot a path's number and
// its hash, no allocation per path.
using PathID = uint32_t;

class PathTable {
 public:
  PathID Intern(std::string_view path) {
    if ((names_.size() + 1) * 2 > slots_.size()) Grow();
    const uint64_t hash = Hash(path);
    for (size_t at = hash & Mask();; at = (at + 1) & Mask()) {
      Slot& slot = slots_[at];
      if (slot.id == kEmpty) {
        slot = Slot{hash, static_cast<PathID>(names_.size())};
        names_.push_back(path);
        return slot.id;
      }
      if (slot.hash == hash && names_[slot.id] == path) return slot.id;
    }
  }

  std::string_view Name(PathID id) const { return names_[id]; }
  size_t Size() const { return names_.size(); }

 private:
  static constexpr PathID kEmpty = UINT32_MAX;
  struct Slot {
    uint64_t hash = 0;
    PathID id = kEmpty;
  };

  static uint64_t Hash(std::string_view text) { return base::TextHash(text); }
  size_t Mask() const { return slots_.size() - 1; }

  void Grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<size_t>(64, slots_.size() * 2)));
    for (const Slot& slot : old) {
      if (slot.id == kEmpty) continue;
      size_t at = slot.hash & Mask();
      while (slots_[at].id != kEmpty) at = (at + 1) & Mask();
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::string_view> names_;
};

// Which paths were met, by number.
class Marks {
 public:
  // True when id was not marked before.
  bool Insert(PathID id) {
    if (id >= marked_.size()) marked_.resize(std::max<size_t>(id + 1, marked_.size() * 2), 0);
    if (marked_[id] != 0) return false;
    marked_[id] = 1;
    return true;
  }

 private:
  std::vector<uint8_t> marked_;
};

// One related note.
struct Entry {
  PathID path = 0;
  Rel rel = Rel::kReference;
  LinkDirection direction = LinkDirection::kOutgoing;
};

// A second-level note with the first-level note it was reached through.
struct Through {
  Entry entry;
  PathID through = 0;
};

// One entry per path, in the order first added. Most sets are small: they
// are searched in order until they grow, and by a hash index after.
class RelatedSet {
 public:
  RelatedSet() = default;
  explicit RelatedSet(std::vector<Entry> order) : order_(std::move(order)) {
    if (order_.size() >= kIndexFrom) BuildIndex();
  }

  void Add(PathID path, Rel rel, LinkDirection direction) {
    // Only a reference has a direction.
    if (rel != Rel::kReference) direction = LinkDirection::kOutgoing;
    Entry* kept = Find(path);
    if (kept == nullptr) {
      order_.push_back(Entry{path, rel, direction});
      if (!index_.empty()) {
        index_.emplace(path, order_.size() - 1);
      } else if (order_.size() >= kIndexFrom) {
        BuildIndex();
      }
      return;
    }
    if (rel < kept->rel) {
      kept->rel = rel;
      kept->direction = direction;
    } else if (rel == Rel::kReference && kept->rel == Rel::kReference && kept->direction != direction) {
      kept->direction = LinkDirection::kBoth;
    }
  }

  // Room for n entries, so that adding them moves nothing.
  void Reserve(size_t n) { order_.reserve(n); }

  void Remove(PathID path) {
    if (std::erase_if(order_, [&](const Entry& e) { return e.path == path; }) > 0 && !index_.empty()) BuildIndex();
  }

  const std::vector<Entry>& Order() const { return order_; }
  std::vector<Entry> Take() { return std::move(order_); }

 private:
  static constexpr size_t kIndexFrom = 32;

  Entry* Find(PathID path) {
    if (index_.empty()) {
      for (Entry& e : order_) {
        if (e.path == path) return &e;
      }
      return nullptr;
    }
    auto at = index_.find(path);
    return at == index_.end() ? nullptr : &order_[at->second];
  }

  void BuildIndex() {
    index_.clear();
    index_.reserve(order_.size() * 2);
    for (size_t i = 0; i < order_.size(); ++i) index_.emplace(order_[i].path, i);
  }

  std::vector<Entry> order_;
  std::unordered_map<PathID, size_t> index_;
};

// A link that gives a relation, with the number of the note it reaches.
struct OutLink {
  PathID to = 0;
  Rel rel = Rel::kReference;
  const ResolvedLink* link = nullptr;
};

// The links and backlinks loaded during one call; a path asked once is never
// asked again, also when it had none. Each path's related notes are worked
// out once and kept beside its links.
class LinkCache {
 public:
  LinkCache(const base::Context& ctx, port::search::LinkReaders& reader, const VaultID& vault, PathTable& table)
      : ctx_(ctx), reader_(reader), vault_(vault), table_(table) {}

  // Loads the paths' links and, when asked, their backlinks: one batch each
  // for the paths not loaded yet.
  base::Result<void> Load(const std::vector<PathID>& paths, bool with_backlinks) {
    QUORL_RETURN_IF_ERROR(LoadSide(paths, false));
    if (with_backlinks) QUORL_RETURN_IF_ERROR(LoadSide(paths, true));
    return base::Ok();
  }

  // The notes path links to and that link to it, without siblings; its
  // links and backlinks must be loaded.
  const std::vector<Entry>& RelatedOf(PathID path) {
    static const std::vector<Entry> kNone;
    if (path >= loaded_.size()) return kNone;
    Loaded& l = loaded_[path];
    if (!l.has_related) {
      const std::vector<ResolvedLink>& links = l.links ? *l.links : None();
      const std::vector<ResolvedLink>& backlinks = l.backlinks ? *l.backlinks : None();
      RelatedSet set;
      set.Reserve(links.size() + backlinks.size());
      for (const OutLink& out : Outgoing(path)) set.Add(out.to, out.rel, LinkDirection::kOutgoing);
      for (const ResolvedLink& link : backlinks) {
        // The linking note's point of view: a note that names P its child is
        // P's parent. References and jumps read the same both ways.
        std::optional<Rel> rel = RelOfRole(link.Role);
        if (rel == Rel::kChild) {
          rel = Rel::kParent;
        } else if (rel == Rel::kParent) {
          rel = Rel::kChild;
        }
        if (rel) set.Add(table_.Intern(link.From), *rel, LinkDirection::kIncoming);
      }
      l.related = set.Take();
      l.has_related = true;
    }
    return l.related;
  }

  // The links of path that give a relation, to a note of this vault, in
  // the order written; its links must be loaded. Worked out once: the
  // related notes and the connections both walk them.
  const std::vector<OutLink>& Outgoing(PathID path) {
    static const std::vector<OutLink> kNone;
    if (path >= loaded_.size() || !loaded_[path].has_links) return kNone;
    Loaded& l = loaded_[path];
    if (!l.has_outgoing) {
      const std::vector<ResolvedLink>& links = l.links ? *l.links : None();
      l.outgoing.reserve(links.size());
      for (const ResolvedLink& link : links) {
        if (!InThisVault(link, vault_)) continue;
        if (auto rel = RelOfRole(link.Role)) l.outgoing.push_back(OutLink{table_.Intern(link.To), *rel, &link});
      }
      l.has_outgoing = true;
    }
    return l.outgoing;
  }

 private:
  // The reader's own lists, shared rather than copied; null when none.
  struct Loaded {
    std::shared_ptr<const std::vector<ResolvedLink>> links;
    std::shared_ptr<const std::vector<ResolvedLink>> backlinks;
    std::vector<Entry> related;
    std::vector<OutLink> outgoing;
    bool has_links = false;
    bool has_backlinks = false;
    bool has_related = false;
    bool has_outgoing = false;
  };

  base::Result<void> LoadSide(const std::vector<PathID>& paths, bool backlinks) {
    std::vector<std::string> missing;
    std::vector<PathID> missing_ids;
    Marks seen;
    for (PathID p : paths) {
      const bool has = p < loaded_.size() && (backlinks ? loaded_[p].has_backlinks : loaded_[p].has_links);
      if (!has && seen.Insert(p)) {
        missing.emplace_back(table_.Name(p));
        missing_ids.push_back(p);
      }
    }
    if (missing.empty()) return base::Ok();
    QUORL_ASSIGN_OR_RETURN(port::search::SharedLinkLists got,
                           backlinks ? reader_.GetSharedBacklinksOf(ctx_, vault_, missing)
                                     : reader_.GetSharedLinksOf(ctx_, vault_, missing));
    if (got.size() != missing.size()) {
      return base::Fail(base::Errorf("%d link lists for %d notes", got.size(), missing.size()));
    }
    // The lists are held to the end of the call and never change, so views
    // of their texts stay good.
    if (loaded_.size() < table_.Size()) loaded_.resize(table_.Size());
    for (size_t k = 0; k < missing.size(); ++k) {
      Loaded& l = loaded_[missing_ids[k]];
      if (backlinks) {
        l.backlinks = std::move(got[k]);
        l.has_backlinks = true;
      } else {
        l.links = std::move(got[k]);
        l.has_links = true;
      }
    }
    return base::Ok();
  }

  const base::Context& ctx_;
  port::search::LinkReaders& reader_;
  const VaultID& vault_;
  PathTable& table_;
  std::vector<Loaded> loaded_;  // by path number
};

void AppendNew(std::vector<PathID>& out, Marks& seen, PathID path) {
  if (seen.Insert(path)) out.push_back(path);
}

// The pair's links, each with the place of the note that holds it.
struct Record {
  size_t author = 0;
  const ResolvedLink* link = nullptr;
};

Side SideOf(const ResolvedLink& link) {
  return Side{.Role = link.Role, .Type = link.Type, .Why = link.Why, .Label = link.Label, .Marker = link.Marker};
}

std::optional<Side> FirstSide(const std::vector<Record>& records, size_t author, std::string_view role) {
  for (const Record& r : records) {
    if (r.author == author && r.link->Role == role) return SideOf(*r.link);
  }
  return std::nullopt;
}

// One connection of the pair (x, y) of places in the connection paths, x
// the earlier.
Connection MakeConnection(const PathTable& table, const std::vector<PathID>& paths, size_t x, size_t y,
                          const std::vector<Record>& records) {
  auto named_parent = [&](size_t note) {
    return std::ranges::any_of(records, [&](const Record& r) {
      if (r.link->Role == nd::kRoleChild) return r.author == note;
      if (r.link->Role == nd::kRoleParent) return r.author != note;
      return false;
    });
  };
  const bool x_named = named_parent(x);
  const bool y_named = named_parent(y);
  const size_t a = x_named && !y_named ? x : y;
  const size_t b = a == x ? y : x;
  Connection c;
  c.A = std::string(table.Name(paths[a]));
  c.B = std::string(table.Name(paths[b]));
  if (x_named || y_named) {
    c.AB = FirstSide(records, a, nd::kRoleChild);
    c.BA = FirstSide(records, b, nd::kRoleParent);
  } else {
    c.AB = FirstSide(records, a, nd::kRoleJump);
    c.BA = FirstSide(records, b, nd::kRoleJump);
  }
  return c;
}

// The connections among paths (each once), whose links must be loaded.
// place is all kNoPlace on entry and on return.
constexpr size_t kNoPlace = SIZE_MAX;
std::vector<Connection> ConnectionsOf(LinkCache& cache, const PathTable& table, const std::vector<PathID>& paths,
                                      std::vector<size_t>& place) {
  for (size_t i = 0; i < paths.size(); ++i) place[paths[i]] = i;
  // Pairs of places, earlier first, in the order first met, and their links.
  std::vector<std::pair<size_t, size_t>> keys;
  std::vector<std::vector<Record>> records;
  std::unordered_map<uint64_t, size_t> slot_of;
  for (size_t p = 0; p < paths.size(); ++p) {
    for (const OutLink& out : cache.Outgoing(paths[p])) {
      // References make no connection; a path first numbered after place
      // was sized is not among these paths.
      if (out.rel == Rel::kReference || out.to == paths[p]) continue;
      if (out.to >= place.size() || place[out.to] == kNoPlace) continue;
      const size_t x = std::min(p, place[out.to]);
      const size_t y = std::max(p, place[out.to]);
      auto [slot, added] = slot_of.try_emplace((static_cast<uint64_t>(x) << 32) | y, keys.size());
      if (added) {
        keys.emplace_back(x, y);
        records.emplace_back();
      }
      records[slot->second].push_back(Record{p, out.link});
    }
  }
  for (PathID p : paths) place[p] = kNoPlace;
  std::vector<Connection> out;
  out.reserve(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    out.push_back(MakeConnection(table, paths, keys[k].first, keys[k].second, records[k]));
  }
  return out;
}

// Appends the note, reached through the note named through (empty at the
// first level), built in place.
void AppendRelated(std::vector<RelatedNote>& out, const NoteRef& ref, const Entry& e, std::string_view through) {
  out.emplace_back(ref, RelationOf(e.rel), e.direction, std::string(through));
}

}  // namespace

base::Result<std::vector<NoteGraph>> ListRelatedNotes::Execute(const base::Context& ctx, const Vault& vault,
                                                               const std::vector<std::string>& paths,
                                                               RelationDepth depth) const {
  if (paths.empty()) return std::vector<NoteGraph>{};
  const VaultID& id = vault.ID;
  PathTable table;
  LinkCache cache(ctx, *links_, id, table);
  std::vector<PathID> focus;
  focus.reserve(paths.size());
  for (const std::string& p : paths) focus.push_back(table.Intern(p));

  // First level: each focus's own relations and its siblings.
  QUORL_RETURN_IF_ERROR(cache.Load(focus, true));
  std::vector<RelatedSet> sets;
  sets.reserve(paths.size());
  std::vector<PathID> parents;
  for (PathID p : focus) {
    sets.emplace_back(cache.RelatedOf(p));
    for (const Entry& e : sets.back().Order()) {
      if (e.rel == Rel::kParent) parents.push_back(e.path);
    }
  }
  QUORL_RETURN_IF_ERROR(cache.Load(parents, true));
  std::vector<std::vector<Entry>> first;
  first.reserve(paths.size());
  std::vector<PathID> own_parents;
  for (size_t i = 0; i < paths.size(); ++i) {
    RelatedSet& set = sets[i];
    own_parents.clear();
    for (const Entry& e : set.Order()) {
      if (e.rel == Rel::kParent) own_parents.push_back(e.path);
    }
    for (PathID parent : own_parents) {
      for (const Entry& n : cache.RelatedOf(parent)) {
        if (n.rel == Rel::kChild) set.Add(n.path, Rel::kSibling, LinkDirection::kOutgoing);
      }
    }
    // A note is its own sibling and may link to itself.
    set.Remove(focus[i]);
    first.push_back(set.Take());
  }

  // Second level: the relations of each first-level note, listed through it.
  std::vector<std::vector<Through>> second(paths.size());
  if (depth == 2) {
    std::vector<PathID> level;
    Marks seen;
    for (PathID p : focus) AppendNew(level, seen, p);
    for (const auto& notes : first) {
      for (const Entry& n : notes) AppendNew(level, seen, n.path);
    }
    QUORL_RETURN_IF_ERROR(cache.Load(level, true));
    for (size_t i = 0; i < paths.size(); ++i) {
      for (const Entry& r : first[i]) {
        for (const Entry& n : cache.RelatedOf(r.path)) {
          if (n.path == focus[i] || n.path == r.path) continue;
          second[i].push_back(Through{n, r.path});
        }
      }
    }
  }

  // The notes of every graph, asked once.
  std::vector<PathID> all;
  {
    Marks seen;
    for (size_t i = 0; i < paths.size(); ++i) {
      AppendNew(all, seen, focus[i]);
      for (const Entry& n : first[i]) AppendNew(all, seen, n.path);
      for (const Through& n : second[i]) AppendNew(all, seen, n.entry.path);
    }
  }
  std::vector<std::string> all_paths;
  all_paths.reserve(all.size());
  for (PathID p : all) all_paths.emplace_back(table.Name(p));
  QUORL_ASSIGN_OR_RETURN(auto held, notes_->GetSharedNotes(ctx, id, all_paths));
  if (held.size() != all.size()) return base::Fail(base::Errorf("%d notes for %d paths", held.size(), all.size()));
  // Every path of a graph is in all: the notes by path number.
  std::vector<const NoteRef*> ref_of(table.Size(), nullptr);
  for (size_t k = 0; k < all.size(); ++k) ref_of[all[k]] = held[k].get();

  std::vector<NoteGraph> graphs(paths.size());
  std::vector<std::vector<PathID>> connection_paths(paths.size());
  std::vector<PathID> to_load;
  Marks to_load_seen;
  for (size_t i = 0; i < paths.size(); ++i) {
    const NoteRef* focus_ref = ref_of[focus[i]];
    if (focus_ref == nullptr) continue;
    NoteGraph& g = graphs[i];
    g.Focus = *focus_ref;
    connection_paths[i].reserve(first[i].size() + 1);
    connection_paths[i].push_back(focus[i]);
    g.Related.reserve(first[i].size() + second[i].size());
    for (const Entry& n : first[i]) {
      const NoteRef* ref = n.path == focus[i] ? nullptr : ref_of[n.path];
      if (ref == nullptr) continue;
      AppendRelated(g.Related, *ref, n, {});
      connection_paths[i].push_back(n.path);
    }
    for (const Through& n : second[i]) {
      const NoteRef* ref = n.entry.path == focus[i] ? nullptr : ref_of[n.entry.path];
      if (ref == nullptr || ref_of[n.through] == nullptr) continue;
      AppendRelated(g.Related, *ref, n.entry, table.Name(n.through));
    }
    for (PathID p : connection_paths[i]) AppendNew(to_load, to_load_seen, p);
  }
  QUORL_RETURN_IF_ERROR(cache.Load(to_load, false));
  std::vector<size_t> place(table.Size(), kNoPlace);
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!connection_paths[i].empty()) {
      graphs[i].Connections = ConnectionsOf(cache, table, connection_paths[i], place);
    }
  }
  return graphs;
}

base::Result<std::vector<RelatedNotesView>> GetRelatedNotesView::Execute(const base::Context& ctx,
                                                                         const Vault& vault,
                                                                         const std::vector<std::string>& paths,
                                                                         uint32_t depth) const {
  if (paths.size() > kMaxRelatedFocus) {
    return base::Fail(base::Errorf("%w, not %d", ErrTooManyFocusNotes(), paths.size()));
  }
  QUORL_ASSIGN_OR_RETURN(RelationDepth parsed, nd::ParseRelationDepth(depth));
  QUORL_ASSIGN_OR_RETURN(std::vector<NoteGraph> graphs, related_->Execute(ctx, vault, paths, parsed));
  if (graphs.empty()) return std::vector<RelatedNotesView>{};

  std::vector<std::string> typed;
  std::vector<std::string> tabbed;
  std::unordered_set<std::string_view> typed_seen;
  std::unordered_set<std::string_view> tabbed_seen;
  // Appends path unless seen holds it; seen views the graphs' texts.
  auto append_new = [](std::vector<std::string>& out, std::unordered_set<std::string_view>& seen,
                       std::string_view path) {
    if (seen.insert(path).second) out.emplace_back(path);
  };
  for (const NoteGraph& g : graphs) {
    if (g.Focus.Path.empty()) continue;
    append_new(typed, typed_seen, g.Focus.Path);
    append_new(tabbed, tabbed_seen, g.Focus.Path);
    for (const RelatedNote& n : g.Related) {
      append_new(typed, typed_seen, n.Path);
      if (n.RelatedTo.empty()) append_new(tabbed, tabbed_seen, n.Path);
    }
  }
  QUORL_ASSIGN_OR_RETURN(auto types, types_->GetTypes(ctx, vault.ID, typed));
  QUORL_ASSIGN_OR_RETURN(auto kinds, tab_kinds_->ListTabKinds(ctx, vault, tabbed));
  auto shared_types = std::make_shared<const std::unordered_map<std::string, NoteType>>(std::move(types));
  auto shared_kinds = std::make_shared<const std::unordered_map<std::string, std::string>>(std::move(kinds));
  std::vector<RelatedNotesView> views;
  views.reserve(graphs.size());
  for (NoteGraph& g : graphs) {
    RelatedNotesView v;
    static_cast<NoteGraph&>(v) = std::move(g);
    v.Types = shared_types;
    v.TabKinds = shared_kinds;
    views.push_back(std::move(v));
  }
  return views;
}

}  // namespace quorl::core::kernel::usecase::notequery
