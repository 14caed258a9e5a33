#include <algorithm>
#include <functional>
#include <string>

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

// The targets of a list of links, found by hash: open addressing over the
// links' places, so that a lookup needs no key of its own and a note's
// repeated targets cost no copies.
class TargetIndex {
 public:
  explicit TargetIndex(const std::vector<domain::Link>& links) : links_(links) {}

  static size_t Hash(const domain::Address& a) {
    return std::hash<std::string_view>()(a.Value) * 31 + a.Scheme.size() * 7 + (a.Scheme.empty() ? 0 : a.Scheme[0]);
  }

  // Whether a link of the list aims at a.
  bool Contains(const domain::Address& a, size_t hash) const {
    if (slots_.empty()) return false;
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask; slots_[at].place != 0; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.hash == hash && links_[slot.place - 1].Target == a) return true;
    }
    return false;
  }

  // Room for n links without growing.
  void Reserve(size_t n) {
    size_t size = 32;
    while (size < n * 2) size *= 2;
    if (size > slots_.size()) Grow(size);
  }

  // Takes in the link at place, whose target's hash is hash.
  void Add(size_t place, size_t hash) {
    if ((used_ + 1) * 2 > slots_.size()) Grow(slots_.empty() ? 32 : slots_.size() * 2);
    Put(Slot{hash, place + 1});
    ++used_;
  }

 private:
  struct Slot {
    size_t hash = 0;
    size_t place = 0;  // in the list, plus one; 0 for a free slot
  };

  void Put(Slot slot) {
    const size_t mask = slots_.size() - 1;
    size_t at = slot.hash & mask;
    while (slots_[at].place != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }

  void Grow(size_t size) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    for (const Slot& slot : old) {
      if (slot.place != 0) Put(slot);
    }
  }

  const std::vector<domain::Link>& links_;
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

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
  TargetIndex seen(parts.links);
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
      const size_t hash = TargetIndex::Hash(target);
      if (seen.Contains(target, hash)) continue;
      // Room for a link every hundred-odd bytes, once the body shows one.
      if (parts.links.empty()) {
        const size_t expected = std::min<size_t>(16 + body.size() / 128, 4096);
        parts.links.reserve(expected);
        seen.Reserve(expected);
      }
      domain::Link& link = parts.links.emplace_back();
      link.Target = std::move(target);
      link.Role = domain::LinkRole(domain::kRoleRef);
      seen.Add(parts.links.size() - 1, hash);
    }
  });
  return parts;
}

std::vector<domain::Link> BodyLinks(std::string_view body) { return ScanBody(body, false, true).links; }

std::vector<domain::Link> MergeLinks(std::vector<domain::Link> frontmatter, std::vector<domain::Link> body) {
  const size_t front = frontmatter.size();
  TargetIndex targets(frontmatter);
  for (size_t i = 0; i < front; ++i) targets.Add(i, TargetIndex::Hash(frontmatter[i].Target));
  frontmatter.reserve(front + body.size());
  for (auto& link : body) {
    if (!targets.Contains(link.Target, TargetIndex::Hash(link.Target))) frontmatter.push_back(std::move(link));
  }
  return frontmatter;
}

}  // namespace quorl::shared::note::markdown::internal
