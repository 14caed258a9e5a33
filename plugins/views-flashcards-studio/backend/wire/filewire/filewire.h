// The file stat of the view API ("at" in answers, "baseline" in write
// requests) and the conversion of a write's outcome into the fields write
// answers carry. "mtime" and "version" travel as strings of digits, which
// JavaScript reads without losing precision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/result.h"
#include "shared/note/domain/note.h"
#include "views-flashcards-studio/backend/wire/cardcommands/apierror.h"

namespace quorl::plugins::views_flashcards_studio::wire::filewire {

using commands::ErrorCode;

struct FileStat {
  std::string Path;
  int64_t Size = 0;
  int64_t Mtime = 0;  // nanoseconds since the Unix epoch; 0 for the zero time
  std::string Hash;
  uint64_t Version = 0;
  friend bool operator==(const FileStat&, const FileStat&) = default;
};

void to_json(nlohmann::json& j, const FileStat& s);
// A bare number where a string of digits belongs is refused.
void from_json(const nlohmann::json& j, FileStat& s);

// None for a zero stat: the answer leaves "at" out.
std::optional<FileStat> NewStat(const shared::note::domain::FileStat& stat);
// The zero stat for none: a write against it is not checked.
shared::note::domain::FileStat GetStat(const std::optional<FileStat>& stat);

struct WriteOutcome {
  std::optional<ErrorCode> Error;
  std::optional<FileStat> At;
  bool IsIndexOutdated = false;
};

// "error" (a code's text) and "at" into an answer, each only when present.
void PutErrorAndAt(nlohmann::json& j, const std::optional<ErrorCode>& error, const std::optional<FileStat>& at);

// The outcome of a write for the view, or the failure the handler returns
// (an APIError: "invalid_argument" for a path outside the vault, else
// "internal"). codes are tried in order before the shared use-case codes.
base::Result<WriteOutcome> ConvertWrite(const base::Error& err,
                                        const std::vector<std::pair<base::Error, ErrorCode>>& codes,
                                        const shared::note::domain::FileStat& after);

}  // namespace quorl::plugins::views_flashcards_studio::wire::filewire
