/*
 * Moves file stats between JSON and the note domain, and turns the error of a write into either
 * answer fields or a failed call. A baseline comes in through from_json and reaches the domain
 * through GetStat; the stat after a write goes back through NewStat and PutErrorAndAt. Zero stats
 * and zero times need care in both directions, since they stand for "none".
 */
#include "views-flashcards-studio/backend/wire/filewire/filewire.h"

#include <charconv>

#include "shared/note/edit/errors.h"
#include "views-flashcards-studio/backend/wire/rpcwire/rpcwire.h"

namespace quorl::plugins::views_flashcards_studio::wire::filewire {

namespace {

// A missing or null key leaves the target as it was, and the target is set only after the whole
// text has parsed.
template <typename T>
void ReadDigits(const nlohmann::json& object, std::string_view key, T& into) {
  const nlohmann::json* v = rpcwire::Member(object, key);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_string()) {
    rpcwire::ThrowTypeError(*v, "\"" + std::string(key) + "\" must be a string of digits, not " + v->type_name());
  }
  const std::string& text = v->get_ref<const std::string&>();
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing the end refuses "5x", and the error code catches numbers too big for T. A minus
  // passes for the signed mtime but not for the unsigned version.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || text[0] == '+') {
    rpcwire::ThrowTypeError(*v, "\"" + std::string(key) + "\" must be a string of digits, not \"" + text + "\"");
  }
  into = value;
}

}  // namespace

void to_json(nlohmann::json& j, const FileStat& s) {
  j = {{"path", s.Path},
       {"size", s.Size},
       {"mtime", std::to_string(s.Mtime)},
       {"hash", s.Hash},
       {"version", std::to_string(s.Version)}};
}

void from_json(const nlohmann::json& j, FileStat& s) {
  if (!rpcwire::IsRequestObject(j, "FileStat")) return;
  rpcwire::ReadKey(j, "path", s.Path);
  rpcwire::ReadKey(j, "size", s.Size);
  ReadDigits(j, "mtime", s.Mtime);
  rpcwire::ReadKey(j, "hash", s.Hash);
  ReadDigits(j, "version", s.Version);
}

void PutErrorAndAt(nlohmann::json& j, const std::optional<ErrorCode>& error, const std::optional<FileStat>& at) {
  if (error) j["error"] = std::string(commands::CodeText(*error));
  if (at) j["at"] = *at;
}

std::optional<FileStat> NewStat(const shared::note::domain::FileStat& stat) {
  if (stat.IsZero()) return std::nullopt;
  return FileStat{stat.Path, stat.Size, stat.ModTime.IsZero() ? 0 : stat.ModTime.UnixNanos(), stat.Hash,
                  stat.Version};
}

shared::note::domain::FileStat GetStat(const std::optional<FileStat>& stat) {
  shared::note::domain::FileStat out;
  if (!stat) return out;
  out.Path = stat->Path;
  out.Size = stat->Size;
  out.Hash = stat->Hash;
  out.Version = stat->Version;
  if (stat->Mtime != 0) out.ModTime = base::Time::FromUnixNanos(stat->Mtime);
  return out;
}

base::Result<WriteOutcome> ConvertWrite(const base::Error& err,
                                        const std::vector<std::pair<base::Error, ErrorCode>>& codes,
                                        const shared::note::domain::FileStat& after) {
  WriteOutcome out;
  // An outdated index still means the file was written, so this comes before any code is looked
  // up.
  if (!err || base::Is(err, shared::note::edit::ErrIndexOutdated())) {
    out.At = NewStat(after);
    out.IsIndexOutdated = static_cast<bool>(err);
    return out;
  }
  // The caller's codes come first so that one error can mean different things, such as
  // "deck_too_large" for decks where the shared code is "too_large".
  for (const auto& [e, code] : codes) {
    if (base::Is(err, e)) {
      out.Error = code;
      return out;
    }
  }
  if (auto code = commands::GetErrorCode(err)) {
    out.Error = code;
    return out;
  }
  return base::Fail(commands::NewFailure(err));
}

}  // namespace quorl::plugins::views_flashcards_studio::wire::filewire
