/*
 * Walks the text from offset 0 and ends a segment at whichever comes first: a block start, a
 * heading, the start of the text without places, or the size bound. Cut holds the position and a
 * cursor each into blocks and parts, which only move forward. GetEnd picks the end from them, and
 * GetSelector turns the position into JSON.
 */
#include "readers-epub/backend/segments/segments.h"

#include <algorithm>

#include "base/json.h"

namespace quorl::plugins::readers_epub::backend::segments {

namespace domain = shared::note::domain;

namespace {

// The selector of an offset: {"cfi": ...}, or none when the book has no runs.
domain::Selector GetSelector(const epub::Places& places, int64_t offset) {
  const auto id = places.GetCFI(offset);
  if (!id) return domain::Selector();
  std::string json = "{\"cfi\":";
  base::AppendJsonString(json, id->String());
  json += "}";
  return domain::Selector(std::move(json));
}

// Relies on Cut having moved next_block past b: the block test has no lower bound of its own, so a
// stale cursor would give an end at or before b and stall the walk.
int64_t GetEnd(std::string_view text, int64_t b, const epub::Places& places, size_t next_block,
               const std::vector<epub::text::Part>& parts, size_t next_part) {
  const std::vector<int64_t>& blocks = places.Blocks;
  const auto size = static_cast<int64_t>(text.size());
  const int64_t first = std::min(b + kMaxPiece, size);
  int64_t limit = first;
  if (limit < size) {
    // Never inside a UTF-8 sequence, unless the whole stretch holds no character start.
    while (limit > b && (static_cast<unsigned char>(text[static_cast<size_t>(limit)]) & 0xC0) == 0x80) --limit;
    if (limit == b) limit = first;
  }
  int64_t end = limit;
  if (next_block < blocks.size() && blocks[next_block] < end) end = blocks[next_block];
  if (next_part < parts.size() && parts[next_part].Offset > b && parts[next_part].Offset < end) {
    end = parts[next_part].Offset;
  }
  // The text without places begins a segment of its own, without a selector.
  if (places.Unplaced > b && places.Unplaced < end) end = places.Unplaced;
  return end;
}

}  // namespace

base::Result<std::vector<domain::TextSegment>> Cut(std::string_view text, const std::vector<epub::text::Part>& parts,
                                                   const epub::Places& places) {
  std::vector<domain::TextSegment> out;
  const std::vector<int64_t>& blocks = places.Blocks;
  size_t next_block = 0;
  size_t next_part = 0;
  int64_t at = 0;
  const auto size = static_cast<int64_t>(text.size());
  for (;;) {
    const domain::Selector selector = GetSelector(places, at);
    while (next_block < blocks.size() && blocks[next_block] <= at) ++next_block;
    // Offsets may step back: with 4 and then 2, the second waits behind the first and both come
    // out at 4.
    while (next_part < parts.size() && parts[next_part].Offset <= at) {
      out.push_back({"", parts[next_part].Title, selector});
      ++next_part;
    }
    // Tested after the headings, so one at the very end still comes out; one past the end is
    // dropped.
    if (at >= size) return out;
    const int64_t end = GetEnd(text, at, places, next_block, parts, next_part);
    out.push_back({std::string(text.substr(static_cast<size_t>(at), static_cast<size_t>(end - at))), "", selector});
    at = end;
  }
}

}  // namespace quorl::plugins::readers_epub::backend::segments
