/*
 * Turns heard cues into note segments and keeps the small mark that tells how far a recording was
 * heard. Encode and ParseReached are a pair: what one writes the other must read back. The rest
 * are pure helpers for file names and printed times, so nothing here touches the disk.
 */
#include "engines-transcription/backend/domain/transcript/transcript.h"

#include <cinttypes>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json.h"

namespace quorl::plugins::engines_transcription::backend::domain::transcript {

namespace note = shared::note::domain;

namespace {

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

}  // namespace

std::string EncodeTimeSelector(int64_t from_ms, int64_t to_ms) {
  // Divides as double, for whole-number division would lose the milliseconds: 1500 and 62003 give
  // {"t":[1.5,62.003]}.
  return "{\"t\":[" + base::FormatJsonNumber(static_cast<double>(from_ms) / 1000.0) + "," +
         base::FormatJsonNumber(static_cast<double>(to_ms) / 1000.0) + "]}";
}

base::Result<std::vector<note::TextSegment>> GetSegments(const std::vector<Cue>& cues) {
  std::vector<note::TextSegment> out;
  for (const Cue& cue : cues) {
    const std::string_view text = Trim(cue.Text);
    // A cue of nothing but white space leaves no segment, so the result may be shorter than the
    // cues.
    if (text.empty()) continue;
    out.push_back(note::TextSegment{std::string(text) + "\n", "", note::Selector(EncodeTimeSelector(cue.From, cue.To))});
  }
  return out;
}

std::string Reached::Encode() const {
  return "{\"ms\":" + std::to_string(MS) + ",\"size\":" + std::to_string(Size) + "}";
}

base::Result<Reached> ParseReached(std::string_view bytes) {
  auto parsed = base::ParseJson(bytes);
  if (!parsed || !parsed->is_object()) return base::Fail(base::NewError("the reached mark is not a JSON object"));
  const nlohmann::json& j = *parsed;
  auto ms = j.find("ms");
  auto size = j.find("size");
  // The type checks come before get, which would throw on a string. An unsigned number beyond
  // int64_t turns negative in the conversion and is refused too. Other members are ignored.
  if (ms == j.end() || size == j.end() || !ms->is_number_integer() || !size->is_number_integer() ||
      ms->get<int64_t>() < 0 || size->get<int64_t>() < 0) {
    return base::Fail(base::NewError("the reached mark holds no millisecond and size"));
  }
  return Reached{ms->get<int64_t>(), size->get<int64_t>()};
}

std::string PartialName(std::string_view key) { return std::string(key) + ".partial.jsonl"; }
std::string WholeName(std::string_view key) { return std::string(key) + ".jsonl"; }
std::string ReachedName(std::string_view key) { return std::string(key) + ".reached"; }

std::string FormatTimestamp(int64_t ms) {
  if (ms < 0) ms = 0;
  char buffer[48];
  // Hours are not wrapped at a day, so 360000000 prints as 100:00:00.000; even the largest int64_t
  // fits the buffer.
  std::snprintf(buffer, sizeof buffer, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, ms / 3600000,
                ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return buffer;
}

}  // namespace quorl::plugins::engines_transcription::backend::domain::transcript
