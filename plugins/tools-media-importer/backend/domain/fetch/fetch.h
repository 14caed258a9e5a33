// What the importer fetches and how: the programs it runs, the user's fetch
// settings, and the texts, facts and copies the downloader returns.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace quorl::plugins::tools_media_importer::backend::domain::fetch {

// "nothing of the sort is published there": the address publishes no text
// or media of the kind asked for; not a failure to the link use case.
const base::Error& ErrNotPublished();
// "unsupported protocol scheme for download": no provider takes the address.
const base::Error& ErrUnsupportedAddress();

// "the copy is larger than a copy may be": a media copy passed the size
// limit, whether the store refused it or the download folder outgrew it.
const base::Error& ErrCopyTooLarge();

// An outside program: the settings fill at most Command, with one entry.
struct Tool {
  std::vector<std::string> Command;
  std::vector<std::string> Arguments;
  std::map<std::string, std::string> Environment;  // ordered by name
  friend bool operator==(const Tool&, const Tool&) = default;
};

struct Config {
  Tool Video;  // yt-dlp
  Tool Sound;  // ffmpeg
  friend bool operator==(const Config&, const Config&) = default;
};

inline constexpr int64_t kMiB = 1048576;

struct Settings {
  std::vector<std::string> Captions;
  bool IsAutomatic = true;
  int64_t CopyMaxSize = 500 * kMiB;  // 0: no limit
  bool IsTextDownloadAutomatic = false;
  friend bool operator==(const Settings&, const Settings&) = default;
};

struct PreferredCaptions {
  std::vector<std::string> Languages;  // most wanted first
  bool IsAutomatic = false;
  friend bool operator==(const PreferredCaptions&, const PreferredCaptions&) = default;
};

// "audio" or "video"; anything but "audio" copies the video.
using Media = std::string;

struct Model {
  std::string Tool;
  std::string Version;
  std::string Producer;  // "article" or "captions"
  friend bool operator==(const Model&, const Model&) = default;
};

struct Cue {
  std::string Text;
  int64_t From = 0;  // milliseconds
  int64_t To = 0;
  friend bool operator==(const Cue&, const Cue&) = default;
};

struct Text {
  std::string Producer;
  std::vector<Cue> Cues;  // captions
  std::string Prose;      // an article
  std::string Title;
  int64_t Length = 0;     // milliseconds, 0 for an article
  friend bool operator==(const Text&, const Text&) = default;
};

struct Metadata {
  std::string Title;
  int64_t Bytes = 0;
  int64_t Length = 0;
  std::string Language;
  std::vector<std::string> Captions;
  std::vector<std::string> IsAutomatic;  // languages with automatic captions
  friend bool operator==(const Metadata&, const Metadata&) = default;
};

struct Copy {
  std::string MediaType;
  std::string Extension;  // with its dot, or empty
  friend bool operator==(const Copy&, const Copy&) = default;
};

}  // namespace quorl::plugins::tools_media_importer::backend::domain::fetch
