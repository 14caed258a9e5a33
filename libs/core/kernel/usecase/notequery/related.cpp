#include "core/kernel/usecase/notequery/related.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/format.h"

namespace quorl::core::kernel::usecase::notequery {

namespace domain = shared::note::domain;
using domain::Connection;
using domain::LinkDirection;
using domain::NoteRef;
using domain::RelatedNote;
using domain::Relation;
using domain::ResolvedLink;
using domain::Side;
using domain::VaultID;

const base::Error& ErrTooManyFocusNotes() {
  static const base::Error err = base::NewError("at most 64 notes at once");
  return err;
}

namespace {

// Relations in rank order: when one path is reached by several links, the
// lowest is kept.
enum class Rel : uint8_t { kParent, kChild, kJump, kSibling, kReference };

const Relation& RelationOf(Rel rel) {
  static const Relation kWords[] = {Relation(domain::kRelationParent), Relation(domain::kRelationChild),
                                    Relation(domain::kRelationJump), Relation(domain::kRelationSibling),
                                    Relation(domain::kRelationReference)};
  return kWords[static_cast<size_t>(rel)];
}

// The relation a link role gives; none for roles such as "attachment".
std::optional<Rel> RelOfRole(const domain::LinkRole& role) {
  if (role == domain::kRoleRef) return Rel::kReference;
  if (role == domain::kRoleJump) return Rel::kJump;
  if (role == domain::kRoleChild) return Rel::kChild;
  if (role == domain::kRoleParent) return Rel::kParent;
  return std::nullopt;
}

bool IsConnectionRole(const domain::LinkRole& role) {
  return role == domain::kRoleParent || role == domain::kRoleChild || role == domain::kRoleJump;
}

bool InThisVault(const ResolvedLink& link, const VaultID& vault) { return !link.To.empty() && link.ToVault == vault; }

// Lets maps keyed by std::string be searched with a string_view.
struct PathHash {
  using is_transparent = void;
  size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
};
template <typename T>
using PathMap = std::unordered_map<std::string, T, PathHash, std::equal_to<>>;
using SeenPaths = std::unordered_set<std::string_view>;

// One related note. Its path views a text that lives as long as the call:
// a given path or a path in a loaded link.
struct Entry {
  std::string_view path;
  Rel rel = Rel::kReference;
  LinkDirection direction = LinkDirection::kOutgoing;
};

// A second-level note with the first-level note it was reached through.
struct Through {
  Entry entry;
  std::string_view through;
};

// One entry per path, in the order first added. Most sets are small: they
// are searched in order until they grow, and by a hash index after.
class RelatedSet {
 public:
  RelatedSet() = default;
  explicit RelatedSet(std::vector<Entry> order) : order_(std::move(order)) {
    if (order_.size() >= kIndexFrom) BuildIndex();
  }

  void Add(std::string_view path, Rel rel, LinkDirection direction) {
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

  void Remove(std::string_view path) {
    if (std::erase_if(order_, [&](const Entry& e) { return e.path == path; }) > 0 && !index_.empty()) BuildIndex();
  }

  const std::vector<Entry>& Order() const { return order_; }
  std::vector<Entry> Take() { return std::move(order_); }

 private:
  static constexpr size_t kIndexFrom = 16;

  Entry* Find(std::string_view path) {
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
  std::unordered_map<std::string_view, size_t> index_;
};

// The links and backlinks loaded during one call; a path asked once is never
// asked again, also when it had none. Each path's related notes are worked
// out once and kept beside its links.
class LinkCache {
 public:
  LinkCache(const base::Context& ctx, port::search::LinkReaders& reader, const VaultID& vault)
      : ctx_(ctx), reader_(reader), vault_(vault) {}

  // Loads the paths' links and, when asked, their backlinks: one batch each
  // for the paths not loaded yet.
  base::Result<void> Load(const std::vector<std::string>& paths, bool with_backlinks) {
    QUORL_RETURN_IF_ERROR(LoadSide(paths, false));
    if (with_backlinks) QUORL_RETURN_IF_ERROR(LoadSide(paths, true));
    return base::Ok();
  }

  const std::vector<ResolvedLink>& Links(std::string_view path) const {
    const Loaded* at = Find(path);
    return at == nullptr ? None() : at->links;
  }

  // The notes path links to and that link to it, without siblings; its
  // links and backlinks must be loaded.
  const std::vector<Entry>& RelatedOf(std::string_view path) {
    auto at = loaded_.find(path);
    if (at == loaded_.end()) return NoEntries();
    Loaded& l = at->second;
    if (!l.has_related) {
      RelatedSet set;
      for (const ResolvedLink& link : l.links) {
        if (!InThisVault(link, vault_)) continue;
        if (auto rel = RelOfRole(link.Role)) set.Add(link.To, *rel, LinkDirection::kOutgoing);
      }
      for (const ResolvedLink& link : l.backlinks) {
        // The linking note's point of view: a note that names P its child is
        // P's parent. References and jumps read the same both ways.
        std::optional<Rel> rel = RelOfRole(link.Role);
        if (rel == Rel::kChild) {
          rel = Rel::kParent;
        } else if (rel == Rel::kParent) {
          rel = Rel::kChild;
        }
        if (rel) set.Add(link.From, *rel, LinkDirection::kIncoming);
      }
      l.related = set.Take();
      l.has_related = true;
    }
    return l.related;
  }

 private:
  struct Loaded {
    std::vector<ResolvedLink> links;
    std::vector<ResolvedLink> backlinks;
    std::vector<Entry> related;
    bool has_links = false;
    bool has_backlinks = false;
    bool has_related = false;
  };

  static const std::vector<ResolvedLink>& None() {
    static const std::vector<ResolvedLink> kNone;
    return kNone;
  }
  static const std::vector<Entry>& NoEntries() {
    static const std::vector<Entry> kNone;
    return kNone;
  }

  const Loaded* Find(std::string_view path) const {
    auto at = loaded_.find(path);
    return at == loaded_.end() ? nullptr : &at->second;
  }

  base::Result<void> LoadSide(const std::vector<std::string>& paths, bool backlinks) {
    std::vector<std::string> missing;
    SeenPaths seen;
    for (const std::string& p : paths) {
      const Loaded* at = Find(p);
      const bool has = at != nullptr && (backlinks ? at->has_backlinks : at->has_links);
      if (!has && seen.insert(p).second) missing.push_back(p);
    }
    if (missing.empty()) return base::Ok();
    QUORL_ASSIGN_OR_RETURN(port::search::LinksByPath got, backlinks ? reader_.GetBacklinksOf(ctx_, vault_, missing)
                                                                     : reader_.GetLinksOf(ctx_, vault_, missing));
    loaded_.reserve(loaded_.size() + missing.size());
    for (std::string& p : missing) {
      auto found = got.find(p);
      Loaded& l = loaded_.try_emplace(std::move(p)).first->second;
      if (backlinks) {
        if (found != got.end()) l.backlinks = std::move(found->second);
        l.has_backlinks = true;
      } else {
        if (found != got.end()) l.links = std::move(found->second);
        l.has_links = true;
      }
    }
    return base::Ok();
  }

  const base::Context& ctx_;
  port::search::LinkReaders& reader_;
  const VaultID& vault_;
  PathMap<Loaded> loaded_;
};

// Appends path to out unless seen holds it; seen views the texts of out's
// source, not of out.
void AppendNew(std::vector<std::string>& out, SeenPaths& seen, std::string_view path) {
  if (seen.insert(path).second) out.emplace_back(path);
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

// One connection of the pair (x, y) of places, x earlier in the connection
// paths.
Connection MakeConnection(const std::vector<std::string_view>& paths, size_t x, size_t y,
                          const std::vector<Record>& records) {
  auto named_parent = [&](size_t note) {
    return std::ranges::any_of(records, [&](const Record& r) {
      if (r.link->Role == domain::kRoleChild) return r.author == note;
      if (r.link->Role == domain::kRoleParent) return r.author != note;
      return false;
    });
  };
  const bool x_named = named_parent(x);
  const bool y_named = named_parent(y);
  const size_t a = x_named && !y_named ? x : y;
  const size_t b = a == x ? y : x;
  Connection c;
  c.A = std::string(paths[a]);
  c.B = std::string(paths[b]);
  if (x_named || y_named) {
    c.AB = FirstSide(records, a, domain::kRoleChild);
    c.BA = FirstSide(records, b, domain::kRoleParent);
  } else {
    c.AB = FirstSide(records, a, domain::kRoleJump);
    c.BA = FirstSide(records, b, domain::kRoleJump);
  }
  return c;
}

// The connections among paths (each once), whose links must be loaded.
std::vector<Connection> ConnectionsOf(const LinkCache& cache, const VaultID& vault,
                                      const std::vector<std::string_view>& paths) {
  std::unordered_map<std::string_view, size_t> place;
  place.reserve(paths.size() * 2);
  for (size_t i = 0; i < paths.size(); ++i) place.emplace(paths[i], i);
  // Pairs of places, earlier first, in the order first met, and their links.
  std::vector<std::pair<size_t, size_t>> keys;
  std::vector<std::vector<Record>> records;
  std::unordered_map<uint64_t, size_t> slot_of;
  for (size_t p = 0; p < paths.size(); ++p) {
    for (const ResolvedLink& link : cache.Links(paths[p])) {
      if (!InThisVault(link, vault) || !IsConnectionRole(link.Role) || link.To == paths[p]) continue;
      auto at = place.find(link.To);
      if (at == place.end()) continue;
      const size_t x = std::min(p, at->second);
      const size_t y = std::max(p, at->second);
      auto [slot, added] = slot_of.try_emplace((static_cast<uint64_t>(x) << 32) | y, keys.size());
      if (added) {
        keys.emplace_back(x, y);
        records.emplace_back();
      }
      records[slot->second].push_back(Record{p, &link});
    }
  }
  std::vector<Connection> out;
  out.reserve(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) out.push_back(MakeConnection(paths, keys[k].first, keys[k].second, records[k]));
  return out;
}

RelatedNote Filled(const NoteRef& ref, const Entry& e, std::string_view through) {
  RelatedNote out;
  static_cast<NoteRef&>(out) = ref;
  out.Relation = RelationOf(e.rel);
  out.Direction = e.direction;
  out.RelatedTo = std::string(through);
  return out;
}

}  // namespace

base::Result<std::vector<NoteGraph>> ListRelatedNotes::Execute(const base::Context& ctx, const Vault& vault,
                                                               const std::vector<std::string>& paths,
                                                               RelationDepth depth) const {
  if (paths.empty()) return std::vector<NoteGraph>{};
  const VaultID& id = vault.ID;
  LinkCache cache(ctx, *links_, id);

  // First level: each focus's own relations and its siblings.
  QUORL_RETURN_IF_ERROR(cache.Load(paths, true));
  std::vector<RelatedSet> sets;
  sets.reserve(paths.size());
  std::vector<std::string> parents;
  for (const std::string& p : paths) {
    sets.emplace_back(cache.RelatedOf(p));
    for (const Entry& e : sets.back().Order()) {
      if (e.rel == Rel::kParent) parents.emplace_back(e.path);
    }
  }
  QUORL_RETURN_IF_ERROR(cache.Load(parents, true));
  std::vector<std::vector<Entry>> first;
  first.reserve(paths.size());
  std::vector<std::string_view> own_parents;
  for (size_t i = 0; i < paths.size(); ++i) {
    RelatedSet& set = sets[i];
    own_parents.clear();
    for (const Entry& e : set.Order()) {
      if (e.rel == Rel::kParent) own_parents.push_back(e.path);
    }
    for (std::string_view parent : own_parents) {
      for (const Entry& n : cache.RelatedOf(parent)) {
        if (n.rel == Rel::kChild) set.Add(n.path, Rel::kSibling, LinkDirection::kOutgoing);
      }
    }
    // A note is its own sibling and may link to itself.
    set.Remove(paths[i]);
    first.push_back(set.Take());
  }

  // Second level: the relations of each first-level note, listed through it.
  std::vector<std::vector<Through>> second(paths.size());
  if (depth == 2) {
    std::vector<std::string> level;
    SeenPaths seen;
    for (const std::string& p : paths) AppendNew(level, seen, p);
    for (const auto& notes : first) {
      for (const Entry& n : notes) AppendNew(level, seen, n.path);
    }
    QUORL_RETURN_IF_ERROR(cache.Load(level, true));
    for (size_t i = 0; i < paths.size(); ++i) {
      for (const Entry& r : first[i]) {
        const std::vector<Entry>& around = cache.RelatedOf(r.path);
        for (const Entry& n : around) {
          if (n.path == paths[i] || n.path == r.path) continue;
          second[i].push_back(Through{n, r.path});
        }
      }
    }
  }

  // The notes of every graph, asked once.
  std::vector<std::string> all;
  {
    SeenPaths seen;
    for (size_t i = 0; i < paths.size(); ++i) {
      AppendNew(all, seen, paths[i]);
      for (const Entry& n : first[i]) AppendNew(all, seen, n.path);
      for (const Through& n : second[i]) AppendNew(all, seen, n.entry.path);
    }
  }
  QUORL_ASSIGN_OR_RETURN(auto held, notes_->GetNotes(ctx, id, all));
  std::unordered_map<std::string_view, const NoteRef*> ref_of;
  ref_of.reserve(held.size() * 2);
  for (const auto& [path, ref] : held) ref_of.emplace(path, &ref);
  auto ref_at = [&](std::string_view path) -> const NoteRef* {
    auto at = ref_of.find(path);
    return at == ref_of.end() ? nullptr : at->second;
  };

  std::vector<NoteGraph> graphs(paths.size());
  std::vector<std::vector<std::string_view>> connection_paths(paths.size());
  std::vector<std::string> to_load;
  SeenPaths to_load_seen;
  for (size_t i = 0; i < paths.size(); ++i) {
    const NoteRef* focus = ref_at(paths[i]);
    if (focus == nullptr) continue;
    NoteGraph& g = graphs[i];
    g.Focus = *focus;
    connection_paths[i].reserve(first[i].size() + 1);
    connection_paths[i].push_back(paths[i]);
    g.Related.reserve(first[i].size() + second[i].size());
    for (const Entry& n : first[i]) {
      const NoteRef* ref = n.path == paths[i] ? nullptr : ref_at(n.path);
      if (ref == nullptr) continue;
      g.Related.push_back(Filled(*ref, n, {}));
      connection_paths[i].push_back(n.path);
    }
    for (const Through& n : second[i]) {
      const NoteRef* ref = n.entry.path == paths[i] ? nullptr : ref_at(n.entry.path);
      if (ref == nullptr || ref_at(n.through) == nullptr) continue;
      g.Related.push_back(Filled(*ref, n.entry, n.through));
    }
    for (std::string_view p : connection_paths[i]) AppendNew(to_load, to_load_seen, p);
  }
  QUORL_RETURN_IF_ERROR(cache.Load(to_load, false));
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!connection_paths[i].empty()) graphs[i].Connections = ConnectionsOf(cache, id, connection_paths[i]);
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
  QUORL_ASSIGN_OR_RETURN(RelationDepth parsed, domain::ParseRelationDepth(depth));
  QUORL_ASSIGN_OR_RETURN(std::vector<NoteGraph> graphs, related_->Execute(ctx, vault, paths, parsed));
  if (graphs.empty()) return std::vector<RelatedNotesView>{};

  std::vector<std::string> typed;
  std::vector<std::string> tabbed;
  SeenPaths typed_seen;
  SeenPaths tabbed_seen;
  for (const NoteGraph& g : graphs) {
    if (g.Focus.Path.empty()) continue;
    AppendNew(typed, typed_seen, g.Focus.Path);
    AppendNew(tabbed, tabbed_seen, g.Focus.Path);
    for (const RelatedNote& n : g.Related) {
      AppendNew(typed, typed_seen, n.Path);
      if (n.RelatedTo.empty()) AppendNew(tabbed, tabbed_seen, n.Path);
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
