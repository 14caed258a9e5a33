/*
 * Checks a link edit, then turns it into a change that runs on the document of one note. The
 * EditLinks methods share one path to disk: they refuse bad input first, then hand Run a lambda
 * that edits the parsed document and fails if nothing matched. AddLinks sits on top: it groups
 * additions by note, calls EditLinks::Add once per group and copies that one result back to each
 * addition in the group.
 */
#include "core/kernel/usecase/note/links.h"

#include <array>
#include <map>
#include <string_view>

#include "base/format.h"
#include "shared/note/domain/names.h"

namespace quorl::core::kernel::usecase::note {
namespace {

namespace domain = shared::note::domain;

bool IsRole(std::string_view role) {
  static constexpr std::array<std::string_view, 5> kRoles = {domain::kRoleRef, domain::kRoleJump, domain::kRoleChild,
                                                             domain::kRoleParent, domain::kRoleAttachment};
  for (std::string_view r : kRoles) {
    if (r == role) return true;
  }
  return false;
}

// The role is quoted in the message, so an empty one still shows up, as "".
base::Result<void> CheckRole(std::string_view role) {
  if (!IsRole(role)) return base::Fail(base::Errorf("%q is not a role a link can have", role));
  return base::Ok();
}

// The address appears as it would be written in a note: a name bare, as in Nowhere, and a web
// address with its scheme.
base::Error NoLink(const Address& target) {
  return base::Errorf("no link to %s is written here", target.GetWritten());
}

}  // namespace

base::Result<void> CheckWritable(const Link& link) {
  QUORL_RETURN_IF_ERROR(CheckRole(link.Role.view()));
  // An empty marker passes, since a link need not have one.
  if (!link.Marker.view().empty() && link.Marker.view() != domain::kMarkerArrow) {
    return base::Fail(base::Errorf("%q is not a marker a link can have", link.Marker.view()));
  }
  if (link.Target.Value.empty()) return base::Fail(base::Errorf("a link needs somewhere to go"));
  return base::Ok();
}

// The changes given here capture their caller's arguments by reference, so they must have run by
// the time this returns.
edit::Applied EditLinks::Run(const base::Context& ctx, const Vault& vault, const std::string& path,
                             const FileStat& stat, const edit::Change& change) const {
  // Without overwriting, a stat that no longer matches the note makes the edit fail instead of
  // replacing newer content.
  Edit e{.ports = ports_, .FileStat = stat, .ShouldOverwrite = false, .Bound = 0, .Baseline = std::nullopt};
  return e.Apply(ctx, vault, path, change);
}

edit::Applied EditLinks::Add(const base::Context& ctx, const Vault& vault, const std::string& path,
                             const FileStat& stat, const Link& first, const std::vector<Link>& rest) const {
  std::vector<Link> links;
  links.reserve(rest.size() + 1);
  links.push_back(first);
  links.insert(links.end(), rest.begin(), rest.end());
  // All links are checked before the note is touched, so one bad link refuses the whole call and
  // none of the others is written.
  for (const Link& link : links) {
    if (auto ok = CheckWritable(link); !ok) return edit::Applied{{}, ok.error()};
  }
  return Run(ctx, vault, path, stat, [&](edit::Document& doc) -> base::Result<void> {
    for (const Link& link : links) QUORL_RETURN_IF_ERROR(doc.AddLink(link));
    return base::Ok();
  });
}

edit::Applied EditLinks::Update(const base::Context& ctx, const Vault& vault, const std::string& path,
                                const Address& target, const Link& fields, const FileStat& stat) const {
  // An empty role means the role stays as it is, so it must skip the check, which would refuse it.
  if (!fields.Role.view().empty()) {
    if (auto ok = CheckRole(fields.Role.view()); !ok) return edit::Applied{{}, ok.error()};
  }
  return Run(ctx, vault, path, stat, [&](edit::Document& doc) -> base::Result<void> {
    edit::Changed changed = doc.UpdateLink(target, fields);
    if (changed.Err) return base::Fail(changed.Err);
    // No matching entry is an error, so the caller learns that the target is not linked instead of
    // seeing a success that changed nothing.
    if (changed.Value == 0) return base::Fail(NoLink(target));
    return base::Ok();
  });
}

edit::Applied EditLinks::PointAt(const base::Context& ctx, const Vault& vault, const std::string& path,
                                 const LinkPoint& point) const {
  if (point.Of.empty()) return edit::Applied{{}, base::Errorf("a link is pointed at under a type")};
  // An empty target clears the link of this type, and clearing needs no role.
  if (!point.To.Value.empty()) {
    if (auto ok = CheckRole(point.Role.view()); !ok) return edit::Applied{{}, ok.error()};
  }
  return Run(ctx, vault, path, point.Stat,
             [&](edit::Document& doc) { return doc.SetLinkOfType(point.Of, point.To, point.Role.view()); });
}

edit::Applied EditLinks::Remove(const base::Context& ctx, const Vault& vault, const std::string& path,
                                const Address& target, const LinkRole& role, const std::string& type,
                                const FileStat& stat) const {
  // The type is passed on even when empty, and then picks the entries written without a type.
  // RemoveTargetLinks is the call that ignores types.
  return Run(ctx, vault, path, stat, [&](edit::Document& doc) -> base::Result<void> {
    edit::Changed changed = doc.RemoveLink(target, role.view(), type);
    if (changed.Err) return base::Fail(changed.Err);
    if (changed.Value == 0) return base::Fail(NoLink(target));
    return base::Ok();
  });
}

edit::Applied EditLinks::RemoveTargetLinks(const base::Context& ctx, const Vault& vault, const std::string& path,
                                           const Address& target, const LinkRole& role,
                                           const FileStat& stat) const {
  return Run(ctx, vault, path, stat, [&](edit::Document& doc) -> base::Result<void> {
    edit::Changed changed = doc.RemoveTargetLinks(target, role.view());
    if (changed.Err) return base::Fail(changed.Err);
    if (changed.Value == 0) return base::Fail(NoLink(target));
    return base::Ok();
  });
}

std::vector<LinkAdded> AddLinks::Execute(const base::Context& ctx, const Vault& vault,
                                         const std::vector<LinkAddition>& additions) const {
  // links and positions run in parallel: the link at k came from the addition at positions[k].
  struct Group {
    std::vector<Link> links;
    FileStat stat;
    std::vector<size_t> positions;
  };
  std::vector<LinkAdded> out(additions.size());
  // The map sorts by path, so this list keeps the order in which notes first appear, and the
  // writes follow it.
  std::vector<std::string> order;
  std::map<std::string, Group> groups;
  for (size_t i = 0; i < additions.size(); ++i) {
    const LinkAddition& a = additions[i];
    if (auto ok = CheckWritable(a.Link); !ok) {
      out[i] = base::Fail(ok.error());
      continue;
    }
    if (a.FileStatError) {
      out[i] = base::Fail(a.FileStatError);
      continue;
    }
    auto found = groups.find(a.From);
    // The first accepted addition sets the stat for its note. A later one with another stat fails
    // alone, and the group goes on without it.
    if (found != groups.end() && !(found->second.stat == a.FileStat)) {
      out[i] = base::Fail(base::Errorf(
          "the links written into %s name two different fingerprints, and they are one write", a.From));
      continue;
    }
    // A group is made only once an addition has passed every check, so it holds at least one link,
    // which front() below relies on.
    if (found == groups.end()) {
      order.push_back(a.From);
      found = groups.emplace(a.From, Group{}).first;
    }
    found->second.stat = a.FileStat;
    found->second.links.push_back(a.Link);
    found->second.positions.push_back(i);
  }
  for (const std::string& path : order) {
    const Group& g = groups.at(path);
    edit::Applied applied;
    // Asked again before each note: a cancel midway leaves the results of notes already written as
    // they are.
    if (ctx.Err()) {
      applied.Err = ctx.Err();
    } else {
      applied = links_.Add(ctx, vault, path, g.stat, g.links.front(),
                           std::vector<Link>(g.links.begin() + 1, g.links.end()));
    }
    // ErrIndexOutdated keeps its own error even in a canceled call, so the caller can tell it from
    // links that were not attempted.
    if (applied.Err && ctx.Err() && !base::Is(applied.Err, edit::ErrIndexOutdated())) {
      applied.Err =
          base::Errorf("the call was canceled before the links were added to %s: %w", path, ErrNotAttempted());
    }
    for (size_t i : g.positions) {
      if (applied.Err) {
        out[i] = base::Fail(applied.Err);
      } else {
        out[i] = applied.Value;
      }
    }
  }
  return out;
}

base::Result<Address> GetLinkAddress(const base::Context& ctx, edit::NameQueries* names, const std::string& path,
                                     const Vault& vault) {
  // Without names there is no lookup, so a/Plan.md becomes Plan even if another note has that
  // name.
  if (!names) return Address{domain::kSchemeName, domain::Basename(path)};
  return edit::GetAddress(ctx, *names, vault.ID, path);
}

// The presence of a side decides, not its type: an A-to-B side with an empty type still wins. With
// neither side the result is empty.
std::string GetKind(const domain::Connection& connection) {
  if (connection.AB) return connection.AB->Type;
  if (connection.BA) return connection.BA->Type;
  return {};
}

}  // namespace quorl::core::kernel::usecase::note
