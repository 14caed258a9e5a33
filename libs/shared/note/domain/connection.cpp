/*
 * Checks and completes the pair of links that two notes may hold towards each other, and guards
 * the note hierarchy they form. A side's role says what the other note is for its holder, so the
 * two sides must be inverses of each other. FillRoles supplies absent roles and has to run before
 * Validate, which rejects a side without one. CheckAcyclic takes its edge from GetHierarchyEdge
 * and climbs through the caller's parent lookup.
 */
#include "shared/note/domain/connection.h"

#include <unordered_set>

#include "base/format.h"

namespace quorl::shared::note::domain {

QUORL_DEFINE_ERROR(ErrInvalidConnection, kInvalidArgument, "invalid connection")

QUORL_DEFINE_ERROR(ErrHierarchyCycle, kFailedPrecondition, "the hierarchy cannot contain a cycle")

QUORL_DEFINE_ERROR(ErrRelationDepth, kInvalidArgument, "the depth of related notes is 1 or 2")

namespace {

bool IsConnectionRole(const LinkRole& role) {
  return role == kRoleParent || role == kRoleChild || role == kRoleJump;
}

}  // namespace

// An AB without a role does not hide BA: with AB "" and BA "parent" the result is "child".
LinkRole Connection::GetRole() const {
  if (AB && !AB->Role.empty()) return AB->Role;
  if (BA) return InverseRole(BA->Role);
  return LinkRole();
}

Connection Connection::FillRoles(const LinkRole& role) const {
  // Worked out before any side is filled, so both sides get their role from the same value.
  const LinkRole r = role.empty() ? GetRole() : role;
  Connection out = *this;
  if (out.AB && out.AB->Role.empty()) out.AB->Role = r;
  if (out.BA && out.BA->Role.empty()) out.BA->Role = InverseRole(r);
  return out;
}

// A connection with no sides passes, provided A and B are two different non-empty names.
base::Result<void> Connection::Validate() const {
  if (A.empty() || B.empty() || A == B) {
    return base::Fail(base::Errorf("%w: %q and %q are not two notes", ErrInvalidConnection(), A, B));
  }
  for (const auto* side : {&AB, &BA}) {
    if (!*side) continue;
    const Side& s = **side;
    if (!IsConnectionRole(s.Role)) {
      return base::Fail(base::Errorf("%w: %q is not a role a connection can have", ErrInvalidConnection(), s.Role.str()));
    }
    if (!s.Marker.empty() && s.Marker != kMarkerArrow) {
      return base::Fail(base::Errorf("%w: %q is not a marker a link can have", ErrInvalidConnection(), s.Marker.str()));
    }
  }
  // Needs both sides: "parent" in A requires "child" in B, and "jump" requires "jump".
  if (AB && BA && BA->Role != InverseRole(AB->Role)) {
    return base::Fail(base::Errorf("%w: %s in %s and %s in %s are not one relationship", ErrInvalidConnection(),
                                   AB->Role.str(), A, BA->Role.str(), B));
  }
  return base::Ok();
}

// AB "parent" means that B is A's parent, so B comes out as the upper note. AB decides when both
// sides have a hierarchy role.
std::tuple<std::string, std::string, bool> Connection::GetHierarchyEdge() const {
  if (AB && AB->Role == kRoleParent) return {B, A, true};
  if (AB && AB->Role == kRoleChild) return {A, B, true};
  if (BA && BA->Role == kRoleParent) return {A, B, true};
  if (BA && BA->Role == kRoleChild) return {B, A, true};
  return {"", "", false};
}

base::Result<void> Connection::CheckAcyclic(const ParentsFunc& parents) const {
  const auto [upper, lower, ok] = GetHierarchyEdge();
  if (!ok) return base::Ok();
  // Climbs from the upper note. Meeting the lower one on the way means it is already an ancestor,
  // and the new edge would close a loop.
  std::vector<std::string> stack{upper};
  std::unordered_set<std::string> visited;
  while (!stack.empty()) {
    std::string path = std::move(stack.back());
    stack.pop_back();
    if (path == lower) return base::Fail(base::Errorf("%w: %s would sit above itself", ErrHierarchyCycle(), lower));
    // Skips paths already expanded. Without this, a loop already present above would keep the walk
    // going for ever.
    if (!visited.insert(path).second) continue;
    QUORL_ASSIGN_OR_RETURN(std::vector<std::string> above, parents(path));
    for (std::string& parent : above) {
      // The link between the two notes is what this connection replaces.
      if ((path == A && parent == B) || (path == B && parent == A)) continue;
      stack.push_back(std::move(parent));
    }
  }
  return base::Ok();
}

std::optional<Side> FindSide(const std::vector<ResolvedLink>& links, const VaultID& vault, std::string_view path,
                             std::string_view type) {
  for (const ResolvedLink& link : links) {
    if (link.ToVault == vault && link.To == path && link.Type == type && IsConnectionRole(link.Role)) {
      return Side{link.Role, link.Type, link.Why, link.Label, link.Marker};
    }
  }
  return std::nullopt;
}

base::Result<RelationDepth> ParseRelationDepth(uint32_t depth) {
  if (depth <= 1) return RelationDepth{1};
  if (depth == 2) return RelationDepth{2};
  return base::Fail(base::Errorf("%w, not %d", ErrRelationDepth(), depth));
}

// Compares with Focus at the time of the call, so Focus must be set before notes are added.
void NoteGraph::AddRelatedNote(RelatedNote note) {
  if (note.Path == Focus.Path) return;
  Related.push_back(std::move(note));
}

}  // namespace quorl::shared::note::domain
