#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  explicit TargetIndex(const domain::LinkList& links) : links_(links) {}

  static size_t Hash(std::string_view scheme, std::string_view value) {
    return std::hash<std::string_view>()(value) * 31 + scheme.size() * 7 + (scheme.empty() ? 0 : scheme[0]);
  }

  // Whether a link of the list aims at (scheme, value).
  bool Contains(std::string_view scheme, std::string_view value, size_t hash) const {
    if (slots_.empty()) return false;
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask; slots_[at] != 0; at = (at + 1) & mask) {
      const size_t place = slots_[at] - 1;
      if (links_.ValueAt(place) == value && links_.SchemeAt(place) == scheme) return true;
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
    Put(static_cast<uint32_t>(place + 1), hash);
    ++used_;
  }

 private:
  void Put(uint32_t slot, size_t hash) {
    const size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }

  void Grow(size_t size) {
    // Hashes are not kept: each is found again from the link's own texts.
    slots_.assign(size, 0);
    for (size_t place = 0; place < used_; ++place) {
      Put(static_cast<uint32_t>(place + 1), Hash(links_.SchemeAt(place), links_.ValueAt(place)));
    }
  }

  const domain::LinkList& links_;
  std::vector<uint32_t> slots_;  // a link's place plus one; 0 for a free slot
  size_t used_ = 0;               // the links taken in: places 0 to used_ - 1
};

// At most the number of links a body can hold: each has its own "[[" and
// "]]".
size_t MostLinks(std::string_view body) {
  size_t open = 0, close = 0;
  for (size_t at = body.find("[["); at != std::string_view::npos; at = body.find("[[", at + 2)) ++open;
  for (size_t at = body.find("]]"); at != std::string_view::npos; at = body.find("]]", at + 2)) ++close;
  return std::min(open, close);
}

// Bodies at least this long are counted before their links are collected,
// so that the list does not grow by doubling.
constexpr size_t kCountLinksFrom = 64 * 1024;
// And before their headings are: a heading record is some fifty bytes, and
// a list doubling its way to a million short headings held, while it moved,
// about ten times the body.
constexpr size_t kCountHeadingsFrom = 64 * 1024;

// Calls fn(line, start, number) for each line of body outside fenced code
// blocks that is not empty, its carriage return at the end dropped.
template <typename Fn>
void ForEachTextLine(std::string_view body, Fn&& fn) {
  Fence fence;
  ForEachLine(body, [&](std::string_view line, size_t start, size_t number) {
    // A carriage return at the end changes nothing a fence line is read for.
    // (A loop of its own: TrimRight asks memchr of its cutset for each byte.)
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (fence.IsCrossedBy(line) || fence.IsInside() || line.empty()) return;
    fn(line, start, number);
  });
}

// How many lines of body start with c: at least the headings when c is
// '#', read sixteen bytes at a time without following fences or lines.
size_t CountLinesStartingWith(std::string_view body, char c) {
  const char* data = body.data();
  const size_t size = body.size();
  size_t count = 0;
  size_t at = 0;
  bool line_start = true;  // the byte at at begins a line
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i mark = _mm_set1_epi8(c);
  for (; at + 16 <= size; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const auto feeds = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed)));
    const auto marks = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, mark)));
    const uint32_t starts = (feeds << 1) | (line_start ? 1u : 0u);
    // Such lines are few: a bit at a time costs less than a popcount
    // without the processor's instruction.
    for (uint32_t found = marks & starts & 0xFFFFu; found != 0; found &= found - 1) ++count;
    line_start = (feeds & 0x8000u) != 0;
  }
#endif
  for (; at < size; ++at) {
    if (line_start && data[at] == c) ++count;
    line_start = data[at] == '\n';
  }
  return count;
}

// The first "[[" of body at or after from, or npos: each byte and the next
// compared sixteen at a time, where find asks memchr at every "[" (a
// Markdown link's, mostly).
size_t FindOpenBrackets(std::string_view body, size_t from) {
  const char* data = body.data();
  const size_t size = body.size();
  size_t at = from;
#if defined(__SSE2__)
  const __m128i open = _mm_set1_epi8('[');
  for (; at + 17 <= size; at += 16) {
    const __m128i here = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), open);
    const __m128i next = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1)), open);
    const auto found = static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(here, next)));
    if (found != 0) return at + static_cast<size_t>(std::countr_zero(found));
  }
#endif
  for (; at + 1 < size; ++at) {
    if (data[at] == '[' && data[at + 1] == '[') return at;
  }
  return std::string_view::npos;
}

size_t CountHeadings(std::string_view body) {
  size_t count = 0;
  ForEachTextLine(body, [&](std::string_view line, size_t, size_t) {
    if (line.front() == '#' && ParseHeading(line)) ++count;
  });
  return count;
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

BodyParts ScanBody(std::string_view body, bool headings, bool links, const std::vector<domain::Link>& front) {
  BodyParts parts;
  TargetIndex seen(parts.links);
  bool reserved = false;
  bool counted = false;
  auto reserve = [&](size_t expected) {
    reserved = true;
    parts.links.reserve(expected);
    seen.Reserve(expected);
  };
  if (!front.empty()) {
    reserve(front.size() + 16);
    for (const domain::Link& link : front) {
      parts.links.push_back(link);
      seen.Add(parts.links.size() - 1, TargetIndex::Hash(link.Target.Scheme, link.Target.Value));
    }
  }
  if (headings && body.size() >= kCountHeadingsFrom) {
    // The lines that start with "#" bound the headings; when room for that
    // many takes no more than the body, it is taken without walking the
    // lines twice; a body dense with them is counted exactly.
    const size_t most = CountLinesStartingWith(body, '#');
    parts.headings.reserve(most * sizeof(domain::Heading) <= body.size() ? most : CountHeadings(body));
  }
  // The next "[[" of the whole body, found once for all its lines: a line
  // holds one when the next at or after its start lies inside it.
  Forward next_open([body](size_t from) { return FindOpenBrackets(body, from); });
  // Most lines are neither a heading nor hold a link: the test stays in the
  // walk, and only the lines that are go to the reading below.
  auto read = [&](std::string_view line, size_t start, size_t number, bool has_link) {
    if (headings && line.front() == '#') {
      if (const auto h = ParseHeading(line)) {
        parts.headings.push_back(domain::Heading{h->level, std::string(h->text), static_cast<int64_t>(number),
                                                 static_cast<int64_t>(start)});
      }
    }
    if (!has_link) return;
    ForEachWikilinkTarget(line, [&](domain::AddressView target) {
      const size_t hash = TargetIndex::Hash(target.Scheme, target.Value);
      if (seen.Contains(target.Scheme, target.Value, hash)) return;
      // Room for a link every hundred-odd bytes, once the body shows one; a
      // long body counts what the rest of it can hold.
      if (!reserved || (body.size() >= kCountLinksFrom && !counted)) {
        counted = body.size() >= kCountLinksFrom;
        reserve(counted ? parts.links.size() + MostLinks(body.substr(start))
                        : std::min<size_t>(16 + body.size() / 128, 4096));
      }
      parts.links.Append(domain::LinkView{.Scheme = target.Scheme, .Value = target.Value, .Role = domain::kRoleRef});
      seen.Add(parts.links.size() - 1, hash);
    });
  };
  ForEachTextLine(body, [&](std::string_view line, size_t start, size_t number) {
    bool has_link = false;
    if (links) {
      const size_t open = next_open.At(start);
      has_link = open != std::string_view::npos && open + 2 <= start + line.size();
    }
    if (has_link || (headings && line.front() == '#')) read(line, start, number, has_link);
  });
  // A count far above the links found (a body of repeated links) gives back
  // its room.
  if (body.size() >= kCountLinksFrom && parts.links.size() * 2 < parts.links.capacity()) parts.links.shrink_to_fit();
  return parts;
}

domain::LinkList BodyLinks(std::string_view body) { return ScanBody(body, false, true).links; }

domain::LinkList MergeLinks(const std::vector<domain::Link>& frontmatter, const domain::LinkList& body) {
  domain::LinkList out(frontmatter);
  TargetIndex targets(out);
  for (size_t i = 0; i < frontmatter.size(); ++i) {
    targets.Add(i, TargetIndex::Hash(frontmatter[i].Target.Scheme, frontmatter[i].Target.Value));
  }
  for (size_t i = 0; i < body.size(); ++i) {
    const domain::LinkView link = body.View(i);
    if (!targets.Contains(link.Scheme, link.Value, TargetIndex::Hash(link.Scheme, link.Value))) out.Append(link);
  }
  return out;
}

}  // namespace quorl::shared::note::markdown::internal
