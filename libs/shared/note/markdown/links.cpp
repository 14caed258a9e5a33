#include <functional>
#include <string>
#include <unordered_set>

#include "base/unicode.h"
#include "shared/note/markdown/fence.h"
#include "shared/note/markdown/internal.h"
#include "shared/note/markdown/lines.h"
#include "shared/note/markdown/wikilink.h"

namespace quorl::shared::note::markdown::internal {
namespace {

using yaml::Value;

// The text of key in entry, or empty when absent or not a text.
std::string_view TextOf(const Value& entry, std::string_view key) {
  const Value* v = entry.Find(key);
  if (v == nullptr || !v->is_string()) return {};
  return v->string_value();
}

bool IsRole(std::string_view role) {
  return role == domain::kRoleRef || role == domain::kRoleJump || role == domain::kRoleParent ||
         role == domain::kRoleChild || role == domain::kRoleAttachment;
}

// Links named by their place in a list, hashed and compared by target, so
// that a set of them needs no key of its own.
struct TargetOf {
  const std::vector<domain::Link>* links;
  const domain::Address& operator()(size_t i) const { return (*links)[i].Target; }
};
struct TargetHash {
  TargetOf of;
  size_t operator()(size_t i) const {
    const domain::Address& a = of(i);
    return std::hash<std::string_view>()(a.Value) * 31 + std::hash<std::string_view>()(a.Scheme);
  }
};
struct TargetEqual {
  TargetOf of;
  bool operator()(size_t a, size_t b) const { return of(a) == of(b); }
};
using TargetSet = std::unordered_set<size_t, TargetHash, TargetEqual>;

TargetSet TargetsOf(const std::vector<domain::Link>& links, size_t expected) {
  const TargetOf of{&links};
  TargetSet set(expected, TargetHash{of}, TargetEqual{of});
  return set;
}

}  // namespace

FrontmatterLinkList FrontmatterLinks(const domain::Frontmatter& frontmatter) {
  FrontmatterLinkList out;
  const auto it = frontmatter.find("links");
  if (it == frontmatter.end() || !it->second.is_list()) return out;
  for (const Value& entry : it->second.items()) {
    if (!entry.is_map()) {
      out.problems.push_back("links: entry is not a mapping");
      continue;
    }
    const std::string_view to = TextOf(entry, "to");
    if (base::TrimSpace(to).empty()) {
      out.problems.push_back("links: an entry has no target");
      continue;
    }
    const std::string_view role = base::TrimSpace(TextOf(entry, "role"));
    if (role.empty()) {
      out.problems.push_back("links: " + std::string(to) + " has no role");
      continue;
    }
    if (!IsRole(role)) {
      out.problems.push_back("links: " + std::string(to) + " has an unknown role " + std::string(role));
      continue;
    }
    const std::string_view marker = base::TrimSpace(TextOf(entry, "marker"));
    if (!marker.empty() && marker != domain::kMarkerArrow) {
      out.problems.push_back("links: " + std::string(to) + " has an unknown marker " + std::string(marker));
      continue;
    }
    domain::Link link;
    link.Target = domain::ParseAddress(to);
    link.Role = domain::LinkRole(role);
    link.Type = std::string(base::TrimSpace(TextOf(entry, "type")));
    link.Why = std::string(base::TrimSpace(TextOf(entry, "note")));
    link.Label = std::string(base::TrimSpace(TextOf(entry, "label")));
    link.Marker = domain::LinkMarker(marker);
    out.links.push_back(std::move(link));
  }
  return out;
}

BodyParts ScanBody(std::string_view body, bool headings, bool links) {
  BodyParts parts;
  TargetSet seen = TargetsOf(parts.links, 0);
  std::vector<domain::Address> targets;  // of one line, reused
  Fence fence;
  ForEachLine(body, [&](std::string_view line, size_t start, size_t number) {
    // A carriage return at the end changes nothing a fence line is read for.
    line = base::TrimRight(line, "\r");
    if (fence.IsCrossedBy(line) || fence.IsInside() || line.empty()) return;
    if (headings && line.front() == '#') {
      if (const auto h = ParseHeading(line)) {
        parts.headings.push_back(domain::Heading{h->level, std::string(h->text), static_cast<int64_t>(number),
                                                 static_cast<int64_t>(start)});
      }
    }
    if (!links || line.find("[[") == std::string_view::npos) return;
    targets.clear();
    AppendWikilinkTargets(line, targets);
    for (domain::Address& target : targets) {
      parts.links.push_back(domain::Link{});
      parts.links.back().Target = std::move(target);
      if (!seen.insert(parts.links.size() - 1).second) {
        parts.links.pop_back();
        continue;
      }
      parts.links.back().Role = domain::LinkRole(domain::kRoleRef);
    }
  });
  return parts;
}

std::vector<domain::Link> BodyLinks(std::string_view body) { return ScanBody(body, false, true).links; }

std::vector<domain::Link> MergeLinks(std::vector<domain::Link> frontmatter, std::vector<domain::Link> body) {
  const size_t front = frontmatter.size();
  TargetSet targets = TargetsOf(frontmatter, front);
  for (size_t i = 0; i < front; ++i) targets.insert(i);
  frontmatter.reserve(front + body.size());
  for (auto& link : body) {
    // Tried in place at the end, where the set can look its target up.
    frontmatter.push_back(std::move(link));
    if (targets.contains(frontmatter.size() - 1)) frontmatter.pop_back();
  }
  return frontmatter;
}

}  // namespace quorl::shared::note::markdown::internal
