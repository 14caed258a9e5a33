// Readers of the two documents yt-dlp writes for the video provider: the
// info JSON of a video and its captions in the json3 format. Both are
// outside input: they are read as a stream, nesting is bounded, and a value
// of the wrong kind is a clear failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorl::plugins::tools_media_importer::backend::domain::ytdlp {

struct VideoInfo {
  std::string Title;
  std::string Language;
  int64_t Length = 0;  // milliseconds
  int64_t Bytes = 0;   // the larger of "filesize" and "filesize_approx"
  std::vector<std::string> Captions;           // sorted
  std::vector<std::string> AutomaticCaptions;  // sorted
  friend bool operator==(const VideoInfo&, const VideoInfo&) = default;
};

struct Cue {
  std::string Text;
  int64_t From = 0;  // milliseconds
  int64_t To = 0;
  friend bool operator==(const Cue&, const Cue&) = default;
};

base::Result<VideoInfo> ParseInfo(std::string_view bytes);

// The caption lines of a json3 document, appending events skipped, white
// space collapsed, sorted and without overlaps.
base::Result<std::vector<Cue>> ParseCues(std::string_view bytes);

// Sorts by start (stable) and cuts each cue to end where the next starts,
// never before its own start.
void TrimOverlaps(std::vector<Cue>& cues);

// Words of text split at runs of Unicode white space, joined by one blank.
std::string CollapseSpace(std::string_view text);

}  // namespace quorl::plugins::tools_media_importer::backend::domain::ytdlp
