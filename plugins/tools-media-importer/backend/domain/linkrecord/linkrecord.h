// The record kept beside a link's fetched text: which address it came from,
// its title and what made it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorl::plugins::tools_media_importer::backend::domain::linkrecord {

struct Record {
  std::string Address;     // always written
  std::string Title;       // the rest left out when empty
  std::string Producer;
  std::string Downloader;  // tool name, a blank, its version
  std::string Kind;        // "captions" or "article"
  friend bool operator==(const Record&, const Record&) = default;
};

std::string Encode(const Record& record);

// The record read so far, and the error that stopped the reading, if any;
// unknown keys are ignored.
base::Partial<Record> Decode(std::string_view bytes);

}  // namespace quorl::plugins::tools_media_importer::backend::domain::linkrecord
