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

// Scheme and value as one key: a scheme never holds a NUL byte.
std::string TargetKey(const domain::Address& a) {
  std::string key = a.Scheme;
  key += '\0';
  key += a.Value;
  return key;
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

std::vector<domain::Link> BodyLinks(std::string_view body) {
  std::vector<domain::Link> links;
  std::unordered_set<std::string> seen;
  Fence fence;
  ForEachLine(body, [&](std::string_view line, size_t, size_t) {
    if (fence.IsCrossedBy(line) || fence.IsInside()) return;
    if (line.find("[[") == std::string_view::npos) return;
    for (Wikilink& w : WikilinksIn(base::TrimRight(line, "\r"))) {
      if (!seen.insert(TargetKey(w.Target)).second) continue;
      domain::Link link;
      link.Target = std::move(w.Target);
      link.Role = domain::LinkRole(domain::kRoleRef);
      links.push_back(std::move(link));
    }
  });
  return links;
}

std::vector<domain::Link> MergeLinks(std::vector<domain::Link> frontmatter, std::vector<domain::Link> body) {
  std::unordered_set<std::string> targets;
  for (const auto& link : frontmatter) targets.insert(TargetKey(link.Target));
  for (auto& link : body) {
    if (!targets.contains(TargetKey(link.Target))) frontmatter.push_back(std::move(link));
  }
  return frontmatter;
}

}  // namespace quorl::shared::note::markdown::internal
