// Frontmatter through the host: read page by page from the host's index,
// written key by key for many notes in one call.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/result.h"
#include "plugin/sdk/host/domain/records.h"

namespace quorl::plugin::sdk::host {

// "host: the frontmatter query exceeds the limits of one read"
const base::Error& ErrFrontmatterQuery();

// A note's values: any JSON value per key; numbers are doubles.
using FrontmatterValues = std::map<std::string, nlohmann::json>;

// A position in a vault's change feed; {"feedId","seq"} as JSON.
struct FileChangeCursor {
  std::string FeedID;
  int64_t Seq = 0;

  friend bool operator==(const FileChangeCursor&, const FileChangeCursor&) = default;
};

// Compact JSON: {"feedId":"…","seq":N}.
std::string EncodeCursor(const FileChangeCursor& cursor);
base::Result<FileChangeCursor> DecodeCursor(std::string_view json);

struct FrontmatterQuery {
  // Empty: every note of the vault.
  std::vector<std::string> Paths;
  // Empty: every key.
  std::vector<std::string> Keys;
  // 0: the host's page; above 2^30 it is sent as 2^30.
  int64_t PageSize = 0;
  // Empty for the first page, else the NextPageToken before.
  std::string PageToken;
};

struct NoteFrontmatter {
  int64_t SourceID = 0;
  std::string Path;
  FrontmatterValues Values;
};

struct FrontmatterPage {
  std::vector<NoteFrontmatter> Notes;
  // Empty on the last page.
  std::string NextPageToken;
  // The feed's head when the page was read; zero when the host sent none.
  FileChangeCursor Cursor;
};

struct FrontmatterWrite {
  std::string Path;
  FrontmatterValues Values;
  // Zero: no check.
  domain::FileStat Baseline;
};

struct FrontmatterWritten {
  // Zero when the note's write failed.
  domain::FileStat Stat;
  base::Error Err;
};

// The values of one note as the host stores them; JSON null is the empty
// map, anything but an object an error.
base::Result<FrontmatterValues> DecodeFrontmatterValues(std::string_view json);

}  // namespace quorl::plugin::sdk::host
