// The record of the last run of one saved search: one JSON file per search
// in the plugin's store of the vault, named after the note's identifier (or
// its path's hash when it has none), and the addresses handed out for notes
// and for places in them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"

namespace quorl::plugins::tools_saved_search::backend::resultcache {

inline constexpr std::string_view kReranked = "reranked";
inline constexpr std::string_view kFused = "fused";

struct Place {
  int64_t Page = 0;
  std::optional<double> PositionSeconds;
  std::optional<double> EndSeconds;
  std::string CFI;
  std::string Chapter;

  friend bool operator==(const Place&, const Place&) = default;
};

struct Result {
  std::string Path;
  std::string Title;
  std::string Kind;
  std::optional<resultcache::Place> Place;
  std::string Text;
  int64_t Start = 0;
  int64_t Length = 0;
  int64_t Line = 0;
  std::string URI;
  std::optional<double> Score;
  bool IsWholeFile = false;

  friend bool operator==(const Result&, const Result&) = default;
};

struct Problem {
  int64_t Line = 0;
  int64_t Column = 0;
  int64_t EndLine = 0;
  int64_t EndColumn = 0;
  std::string Message;

  friend bool operator==(const Problem&, const Problem&) = default;
};

struct Record {
  std::string Path;
  std::string QueryHash;
  double Floor = 0;
  // The zero time until a run succeeded.
  base::Time ComputedAt;
  std::optional<base::Time> StaleSince;
  std::optional<base::Time> FailedAt;
  std::string Failure;
  std::string Order;
  std::string Reranker;
  std::string IndexGeneration;
  std::vector<Result> Results;
  std::vector<std::string> Warnings;
  std::vector<Problem> Errors;

  friend bool operator==(const Record&, const Record&) = default;
};

// Compact JSON on one line, keys in the record's order.
std::string Encode(const Record& record);
// The first JSON object of bytes (what follows it is not read); false for
// anything else, an object with a key the record does not have included.
std::pair<Record, bool> Decode(std::string_view bytes);

// 64 lower-case hexadecimal digits of the text's SHA-256.
std::string HashText(std::string_view text);
// "<id>.json" when the identifier makes a file name, else "path-" and 16
// hexadecimal digits of the path's hash, then ".json".
std::string GetFileName(std::string_view id, std::string_view path);

// "quorl:" and the path as one escaped segment.
std::string FormatNoteAddress(std::string_view path);
// "quorl:<path>?start=<start>&length=<length>".
std::string FormatAddress(std::string_view path, int64_t start, int64_t length);
// Every byte but letters, digits and "-_.~$&+:=@" as "%XX".
std::string EscapeSegment(std::string_view text);

}  // namespace quorl::plugins::tools_saved_search::backend::resultcache
