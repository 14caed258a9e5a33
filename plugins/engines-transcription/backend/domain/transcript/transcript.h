// A transcript as the store keeps it: the stretches of speech that were
// heard, each a segment with its time range, appended batch by batch to a
// partial file beside a mark of how far the recording was heard.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shared/note/domain/textversion.h"

namespace quorl::plugins::engines_transcription::backend::domain::transcript {

inline constexpr std::string_view kKind = "transcript";

// One heard stretch; milliseconds from the start of the recording.
struct Cue {
  std::string Text;
  int64_t From = 0;
  int64_t To = 0;
  friend bool operator==(const Cue&, const Cue&) = default;
};

// {"t":[from,to]} in seconds, the fewest digits that read back the same.
std::string EncodeTimeSelector(int64_t from_ms, int64_t to_ms);

// One segment a cue whose trimmed text is not empty: the text and a line end.
base::Result<std::vector<shared::note::domain::TextSegment>> GetSegments(const std::vector<Cue>& cues);

// How far the recording was heard, and the partial file's length then.
struct Reached {
  int64_t MS = 0;
  int64_t Size = 0;
  // {"ms":…,"size":…}
  std::string Encode() const;
  friend bool operator==(const Reached&, const Reached&) = default;
};
base::Result<Reached> ParseReached(std::string_view bytes);

// key + ".partial.jsonl", ".jsonl" and ".reached".
std::string PartialName(std::string_view key);
std::string WholeName(std::string_view key);
std::string ReachedName(std::string_view key);

// 01:02:03.004; a negative count prints as zero.
std::string FormatTimestamp(int64_t ms);

}  // namespace quorl::plugins::engines_transcription::backend::domain::transcript
