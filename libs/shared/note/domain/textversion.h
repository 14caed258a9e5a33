// Texts that plugins derive from vault files, from a note's frontmatter
// property or from other texts, and their content laid out for lookups by
// byte offset.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/frontmatter.h"
#include "shared/note/domain/words.h"

namespace quorl::shared::note::domain {

// The frontmatter property a text was made from.
struct TextSourceProperty {
  std::string Key;    // a frontmatter key; empty when the text was not made from one
  std::string Value;  // the property's value when the text was made

  friend bool operator==(const TextSourceProperty&, const TextSourceProperty&) = default;
};

// One text that a plugin derived.
struct TextVersion {
  std::string Path;      // the vault file the text belongs to
  std::string PluginID;
  std::string Key;       // the plugin's key for this text among its texts of the file
  TextVersionID Source;  // the version it was made from; empty otherwise
  TextSourceProperty SourceProperty;
  TextKind Kind;
  std::string File;       // the JSON-lines file of its segments in the plugin's store
  std::string InputHash;  // the file's content hash, or the source version's TextHash
  std::string TextHash;   // the content hash of its JSON-lines file
  base::Time CreateTime;

  // PluginID, "/", Key.
  TextVersionID GetID() const;
  bool IsFromFile() const { return Source.empty() && SourceProperty.Key.empty(); }
  bool IsFromProperty() const { return !SourceProperty.Key.empty(); }

  friend bool operator==(const TextVersion&, const TextVersion&) = default;
};

// One piece of a version's content, in reading order.
struct TextSegment {
  std::string Text;
  std::string Heading;  // the heading under which this piece begins a part; empty when none
  domain::Selector Selector;  // a JSON value naming the place in the source; empty when none

  friend bool operator==(const TextSegment&, const TextSegment&) = default;
};

// True when the version and the chain of versions it was made from still fit
// the file as it is: its content hash and its decoded frontmatter, of which
// only texts count (a key holding a number, a list, a map or null matches no
// property). A loop or a missing link makes the chain invalid.
bool IsChainValid(const std::vector<TextVersion>& versions, const TextVersionID& id, std::string_view content_hash,
                  const Frontmatter& frontmatter);

// The newest version (by CreateTime; on a tie the later in the list) whose
// chain is valid and that accept takes.
std::optional<TextVersion> FindLiveVersion(const std::vector<TextVersion>& versions, std::string_view content_hash,
                                           const Frontmatter& frontmatter,
                                           const std::function<bool(const TextVersion&)>& accept);

// A version with its segments joined into one text, for lookups by byte offset.
class VersionText {
 public:
  VersionText() = default;
  VersionText(TextVersion version, std::vector<TextSegment> segments);

  const TextVersion& Version() const { return version_; }
  // The segments' texts joined with nothing between them.
  const std::string& Text() const { return text_; }
  const std::vector<TextSegment>& GetSegments() const { return segments_; }
  // Where each segment's text begins in Text(); an empty segment shares its
  // offset with the next.
  const std::vector<int64_t>& Offsets() const { return offsets_; }

  // A part start for every segment with a heading, in order.
  std::vector<PartStart> GetHeadings() const;
  // The headings of the segments that begin exactly at offset.
  std::vector<std::string> GetHeadingsAt(int64_t offset) const;
  // The heading of the nearest part at or before offset; empty when none.
  std::string Locate(int64_t offset) const;
  // The selector of the last segment at or before offset; empty before the first.
  domain::Selector GetSelector(int64_t offset) const;
  // The segments overlapping [start, end), each cut to the overlap.
  std::vector<TextSegment> GetSegmentsIn(int64_t start, int64_t end) const;

 private:
  // The index of the last segment whose offset is at or below offset; -1 when none.
  int64_t LastAtOrBefore(int64_t offset) const;

  TextVersion version_;
  std::string text_;
  std::vector<TextSegment> segments_;
  std::vector<int64_t> offsets_;
  // For each segment, the last one at or before it with a heading; -1 when
  // none: a text of thousands of pages is located once per chunk.
  std::vector<int64_t> headed_;
};

}  // namespace quorl::shared::note::domain
