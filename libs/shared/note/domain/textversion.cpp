/*
 * Decides whether derived texts still fit their vault file, and lays one text out for lookups by
 * byte offset. FindLiveVersion goes from the newest version to the oldest and asks IsChainValid
 * about each, which follows Source until it meets a version made from a property or from the file.
 * VersionText joins its segments once, in the constructor, and fills two arrays parallel to them.
 * Its binary searches rely on the offsets never decreasing.
 */
#include "shared/note/domain/textversion.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace quorl::shared::note::domain {

TextVersionID TextVersion::GetID() const { return TextVersionID(PluginID + "/" + Key); }

namespace {

// The value of key when it is a text; none when the key is missing or holds
// anything else.
std::optional<std::string> TextOf(const Frontmatter& frontmatter, std::string_view key) {
  const auto it = frontmatter.find(std::string(key));
  if (it == frontmatter.end() || !it->second.is_string()) return std::nullopt;
  return it->second.string_value();
}

}  // namespace

bool IsChainValid(const std::vector<TextVersion>& versions, const TextVersionID& id, std::string_view content_hash,
                  const Frontmatter& frontmatter) {
  std::unordered_map<TextVersionID, const TextVersion*> by_id;
  // emplace keeps the first of two versions with the same ID. The map points into versions, which
  // must stay unchanged during the walk.
  for (const TextVersion& v : versions) by_id.emplace(v.GetID(), &v);
  std::unordered_set<TextVersionID> visited;
  TextVersionID current = id;
  for (;;) {
    const auto it = by_id.find(current);
    // insert() reports false for an ID already visited, so a loop from a to b and back to a ends
    // on the third step.
    if (it == by_id.end() || !visited.insert(current).second) return false;
    const TextVersion& version = *it->second;
    // A property ends the chain at once; neither Source nor the content hash is looked at.
    if (version.IsFromProperty()) {
      const std::optional<std::string> value = TextOf(frontmatter, version.SourceProperty.Key);
      return value && *value == version.SourceProperty.Value;
    }
    if (version.IsFromFile()) return version.InputHash == content_hash;
    const auto source = by_id.find(version.Source);
    // The link holds only while the source's TextHash equals the InputHash recorded here, so a
    // source that was derived anew with other content makes this version stale.
    if (source == by_id.end() || source->second->TextHash != version.InputHash) return false;
    current = version.Source;
  }
}

std::optional<TextVersion> FindLiveVersion(const std::vector<TextVersion>& versions, std::string_view content_hash,
                                           const Frontmatter& frontmatter,
                                           const std::function<bool(const TextVersion&)>& accept) {
  std::vector<size_t> order(versions.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Comparing the indexes on a tie makes the order total, so the result is fixed although
  // std::sort is not stable: equal times at 1 and 2 put 2 first.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (versions[a].CreateTime != versions[b].CreateTime) return versions[a].CreateTime > versions[b].CreateTime;
    return a > b;
  });
  for (size_t i : order) {
    const TextVersion& v = versions[i];
    // accept sees only versions whose chain is valid; an empty accept takes the first of them.
    if (IsChainValid(versions, v.GetID(), content_hash, frontmatter) && (!accept || accept(v))) return v;
  }
  return std::nullopt;
}

VersionText::VersionText(TextVersion version, std::vector<TextSegment> segments)
    : version_(std::move(version)), segments_(std::move(segments)) {
  offsets_.reserve(segments_.size());
  headed_.reserve(segments_.size());
  int64_t headed = -1;
  for (size_t i = 0; i < segments_.size(); ++i) {
    // Taken before the append, so it is this segment's start: texts of 6, 6, 0 and 4 bytes give 0,
    // 6, 12, 12.
    offsets_.push_back(static_cast<int64_t>(text_.size()));
    text_ += segments_[i].Text;
    if (!segments_[i].Heading.empty()) headed = static_cast<int64_t>(i);
    headed_.push_back(headed);
  }
}

int64_t VersionText::LastAtOrBefore(int64_t offset) const {
  const auto it = std::upper_bound(offsets_.begin(), offsets_.end(), offset);
  // upper_bound finds the first greater offset, so the one before it is the last among equals: in
  // 0, 6, 12, 12 a lookup of 12 gives index 3, and a lookup of -1 gives -1.
  return static_cast<int64_t>(it - offsets_.begin()) - 1;
}

std::vector<PartStart> VersionText::GetHeadings() const {
  std::vector<PartStart> out;
  for (size_t i = 0; i < segments_.size(); ++i) {
    if (!segments_[i].Heading.empty()) out.push_back(PartStart{segments_[i].Heading, offsets_[i]});
  }
  return out;
}

std::vector<std::string> VersionText::GetHeadingsAt(int64_t offset) const {
  std::vector<std::string> out;
  // Empty segments share their offset with the next one, so several can begin at the same place.
  const auto [first, last] = std::equal_range(offsets_.begin(), offsets_.end(), offset);
  for (auto it = first; it != last; ++it) {
    const TextSegment& s = segments_[static_cast<size_t>(it - offsets_.begin())];
    if (!s.Heading.empty()) out.push_back(s.Heading);
  }
  return out;
}

std::string VersionText::Locate(int64_t offset) const {
  const int64_t i = LastAtOrBefore(offset);
  if (i < 0) return "";
  const int64_t headed = headed_[static_cast<size_t>(i)];
  return headed < 0 ? "" : segments_[static_cast<size_t>(headed)].Heading;
}

Selector VersionText::GetSelector(int64_t offset) const {
  const int64_t i = LastAtOrBefore(offset);
  if (i < 0) return Selector();
  return segments_[static_cast<size_t>(i)].Selector;
}

std::vector<TextSegment> VersionText::GetSegmentsIn(int64_t start, int64_t end) const {
  std::vector<TextSegment> out;
  for (size_t i = 0; i < segments_.size(); ++i) {
    const int64_t o = offsets_[i];
    const int64_t n = static_cast<int64_t>(segments_[i].Text.size());
    const int64_t lo = std::max(o, start);
    const int64_t hi = std::min(end, o + n);
    // Skips empty segments too, since their lo is never below hi. For "abcdef" at 0 and a range of
    // 5 to 12, lo is 5 and hi is 6, which leaves "f".
    if (lo >= hi) continue;
    // The copy keeps the heading and selector even when the cut removes the segment's beginning.
    TextSegment piece = segments_[i];
    piece.Text = segments_[i].Text.substr(static_cast<size_t>(lo - o), static_cast<size_t>(hi - lo));
    out.push_back(std::move(piece));
  }
  return out;
}

}  // namespace quorl::shared::note::domain
