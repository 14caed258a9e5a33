// Connections between two notes, the note hierarchy and related notes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/words.h"

namespace quorl::shared::note::domain {

// Relation words: how a related note relates to the note in focus.
inline constexpr char kRelationParent[] = "parent";
inline constexpr char kRelationChild[] = "child";
inline constexpr char kRelationJump[] = "jump";
inline constexpr char kRelationSibling[] = "sibling";
inline constexpr char kRelationReference[] = "reference";
// Direction words.
inline constexpr char kDirectionOutgoing[] = "outgoing";
inline constexpr char kDirectionIncoming[] = "incoming";
inline constexpr char kDirectionBoth[] = "both";

// "invalid connection": every Validate failure wraps it.
const base::Error& ErrInvalidConnection();
// "the hierarchy cannot contain a cycle"
const base::Error& ErrHierarchyCycle();
// "the depth of related notes is 1 or 2"
const base::Error& ErrRelationDepth();

// One side of a connection: a link without its target.
struct Side {
  LinkRole Role;
  std::string Type;
  std::string Why;
  std::string Label;
  LinkMarker Marker;

  friend bool operator==(const Side&, const Side&) = default;
};

// Lists the paths of the parents of a path, or fails.
using ParentsFunc = std::function<base::Result<std::vector<std::string>>(const std::string& path)>;

// What two notes say about each other.
struct Connection {
  std::string A;
  std::string B;
  std::optional<Side> AB;  // the link A holds towards B
  std::optional<Side> BA;  // the link B holds towards A

  // The role seen from A: AB's role, else the inverse of BA's, else empty.
  LinkRole GetRole() const;
  // A copy whose role-less sides get role (or the connection's own role when
  // role is empty) on AB and its inverse on BA; sides with roles are kept.
  Connection FillRoles(const LinkRole& role) const;
  bool IsEmpty() const { return !AB && !BA; }
  // Nothing, or an error wrapping ErrInvalidConnection().
  base::Result<void> Validate() const;
  // (upper, lower, true) when the connection places one note above the other.
  std::tuple<std::string, std::string, bool> GetHierarchyEdge() const;
  // Fails with ErrHierarchyCycle() when the connection would put a note above
  // itself; a failure of parents is returned unchanged.
  base::Result<void> CheckAcyclic(const ParentsFunc& parents) const;

  friend bool operator==(const Connection&, const Connection&) = default;
};

// The first link to (vault, path) with the type whose role is "parent",
// "child" or "jump", as a side; none otherwise.
std::optional<Side> FindSide(const std::vector<ResolvedLink>& links, const VaultID& vault, std::string_view path,
                             std::string_view type);

// 0 and 1 give 1, 2 gives 2; anything else fails wrapping ErrRelationDepth().
base::Result<RelationDepth> ParseRelationDepth(uint32_t depth);

// A note related to the note in focus.
struct RelatedNote : NoteRef {
  domain::Relation Relation;
  LinkDirection Direction = LinkDirection::kOutgoing;
  std::string RelatedTo;  // the note through which it was reached at depth 2; empty at depth 1

  friend bool operator==(const RelatedNote&, const RelatedNote&) = default;
};

// The related-notes view of one note.
struct NoteGraph {
  NoteRef Focus;
  std::vector<RelatedNote> Related;
  std::vector<Connection> Connections;

  // Appends the note unless it is the focus note itself; duplicates are kept.
  void AddRelatedNote(RelatedNote note);

  friend bool operator==(const NoteGraph&, const NoteGraph&) = default;
};

// A request to create a note in a relation to an existing one.
struct NewRelatedNote {
  std::string From;  // the existing note
  LinkRole Role;     // what the new note becomes for it: "parent", "child" or "jump"
  std::string Title;
  std::string Type;  // the link type
  LinkMarker Marker;

  friend bool operator==(const NewRelatedNote&, const NewRelatedNote&) = default;
};

}  // namespace quorl::shared::note::domain
