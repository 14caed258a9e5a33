/*
 * Turns a folder, a media type and a start time into the path of a recording, working on text
 * alone without touching any file. GetPath checks the three in that order and returns the first
 * failure, so a bad folder hides a bad type. The type goes through ParseMediaType, whose result is
 * already lower case when GetExtension looks it up. A malformed type and a well-formed but unknown
 * one therefore fail with different errors.
 */
#include "views-media-viewer/backend/domain/recording/recording.h"

#include <array>
#include <cctype>
#include <chrono>
#include <utility>

#include "base/format.h"
#include "base/time.h"

namespace quorl::plugins::views_media_viewer::backend::domain::recording {

QUORL_DEFINE_ERROR(ErrInvalidFolder, kInvalidArgument, "invalid recording folder")
QUORL_DEFINE_ERROR(ErrUnsupportedFormat, kInvalidArgument, "unsupported audio recording format")

namespace {

// RFC 2045 token characters.
bool IsTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Controls, the space, DEL and all bytes beyond ASCII are out; what is left is a token character
  // unless it is one of the separators below.
  if (u <= 0x20 || u >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values other than EOF, so a byte beyond ASCII has to
  // pass through unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "type/subtype" in lower case; the parameters after ";" are only checked
// for the "name=value" shape.
base::Result<std::string> ParseMediaType(std::string_view text) {
  const size_t semi = text.find(';');
  // Without a ";" semi is npos and substr takes the whole text.
  const std::string_view full = TrimSpace(text.substr(0, semi));
  if (full.empty()) return base::Fail(base::NewError(base::ErrorCode::kInvalidArgument, "mime: no media type"));
  const size_t slash = full.find('/');
  if (slash == std::string_view::npos) {
    return base::Fail(base::NewError(base::ErrorCode::kInvalidArgument, "mime: expected slash after first token"));
  }
  const std::string_view type = full.substr(0, slash);
  // Only the first slash splits. In "audio/webm/x" the subtype becomes "webm/x" and fails below,
  // since "/" is no token character.
  const std::string_view subtype = full.substr(slash + 1);
  auto isToken = [](std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
      if (!IsTokenChar(c)) return false;
    }
    return true;
  };
  if (!isToken(type)) {
    return base::Fail(base::NewError(base::ErrorCode::kInvalidArgument, "mime: expected token after slash"));
  }
  if (!isToken(subtype)) {
    return base::Fail(base::NewError(base::ErrorCode::kInvalidArgument, "mime: unexpected content after media subtype"));
  }
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
  // Takes one parameter a turn. A trailing ";" leaves nothing to read and is accepted, while
  // ";;a=b" has an empty parameter without "=" and fails. The value after "=" is not looked at.
  while (!TrimSpace(rest).empty()) {
    const size_t next = rest.find(';');
    const std::string_view param = TrimSpace(rest.substr(0, next));
    const size_t eq = param.find('=');
    if (eq == std::string_view::npos || !isToken(TrimSpace(param.substr(0, eq)))) {
      return base::Fail(base::NewError(base::ErrorCode::kInvalidArgument, "mime: invalid media parameter"));
    }
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
  }
  return Lower(full);
}

// A relative slash path without empty, "." or ".." elements, "\" or ":".
bool IsValidFolder(std::string_view folder) {
  if (folder.find('\\') != std::string_view::npos || folder.find(':') != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    const size_t slash = folder.find('/', start);
    // "Audio/Voice" gives "Audio" from 0, then "Voice" from 6. A leading, doubled or trailing
    // slash shows up as an empty element: for "Audio/" start ends at 6, the length of the text,
    // where substr still yields an empty view.
    const std::string_view element = folder.substr(start, slash == std::string_view::npos ? folder.npos : slash - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

base::Result<std::string> GetExtension(std::string_view media_type) {
  QUORL_ASSIGN_OR_RETURN(const std::string type, ParseMediaType(media_type));
  // WAV beside the browsers' own capture types: the page converts its
  // captures to it, the one of them the transcription plugin decodes.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kExtensions{{
      {"audio/wav", ".wav"},
      {"audio/webm", ".webm"},
      {"audio/mp4", ".m4a"},
      {"audio/ogg", ".ogg"},
  }};
  for (const auto& [known, extension] : kExtensions) {
    // The match is exact, so related names such as "audio/x-wav" count as unsupported.
    if (type == known) return std::string(extension);
  }
  return base::Fail(ErrUnsupportedFormat());
}

base::Result<std::string> GetPath(std::string_view folder, std::string_view media_type, std::string_view started_at) {
  // The empty folder means the top of the vault and must skip the check, which would refuse it as
  // an empty element.
  if (!folder.empty() && !IsValidFolder(folder)) return base::Fail(ErrInvalidFolder());
  QUORL_ASSIGN_OR_RETURN(const std::string extension, GetExtension(media_type));
  const std::optional<base::Time> started = base::ParseRFC3339(started_at);
  if (!started) {
    return base::Fail(base::NewError(base::ErrorCode::kInvalidArgument,
                                     base::Sprintf("parsing time %q as RFC 3339: not a date and time", started_at)));
  }
  // Milliseconds are truncated towards the past, also before the epoch.
  const int64_t ms = started->UnixMillis();
  const auto tp = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms));
  // Rounding down, not towards zero, keeps the time of day from going negative before 1970: -1 ms
  // belongs to 1969-12-31 and leaves 23:59:59.999.
  const auto day = std::chrono::floor<std::chrono::days>(tp);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(tp - day);
  // The name depends on the start and the type alone. Two captures of one type started in the same
  // millisecond get the same path in a folder, and the caller has to deal with the clash.
  const std::string name =
      base::Sprintf("Recording %04d-%02d-%02d %02d-%02d-%02d.%03d%s", static_cast<int64_t>(static_cast<int>(date.year())),
                    static_cast<int64_t>(static_cast<unsigned>(date.month())),
                    static_cast<int64_t>(static_cast<unsigned>(date.day())), static_cast<int64_t>(clock.hours().count()),
                    static_cast<int64_t>(clock.minutes().count()), static_cast<int64_t>(clock.seconds().count()),
                    static_cast<int64_t>(clock.subseconds().count()), extension);
  if (folder.empty()) return name;
  return std::string(folder) + "/" + name;
}

}  // namespace quorl::plugins::views_media_viewer::backend::domain::recording
