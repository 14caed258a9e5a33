/*
 * Brings log entries into the form in which they are kept and reads level words and quoted texts.
 * Normalize trims and fills in an entry, then hands its properties to SanitizeProperties, which
 * redacts values under secret-looking keys and shortens the others when they are too long.
 * Shortening a quoted value needs Unquote, so that the cut mark ends up inside the quotes. The
 * functions keep no state between calls apart from one shared error object.
 */
#include "core/kernel/domain/logs/entry.h"

#include <array>

#include "base/format.h"
#include "base/unicode.h"

namespace quorl::core::kernel::domain::logs {
namespace {

constexpr std::string_view kDefaultSource = "core";
// The quotes are part of the value, as they are in blank and cut values.
constexpr std::string_view kRedacted = "\"[REDACTED]\"";
constexpr size_t kCutBytes = 4096;
constexpr std::string_view kCutMark = "... [truncated]";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The limit applies to the trimmed input; the mark, quotes and escapes come on top, so a cut
// result can exceed 4096 bytes.
std::string CutValue(std::string_view raw) {
  const std::string_view value = base::TrimSpace(raw);
  if (value.empty()) return "\"\"";
  if (value.size() <= kCutBytes) return std::string(value);
  if (value.front() == '"') {
    std::string head(value.substr(0, kCutBytes));
    // Closes the shortened text so that it can be read back and quoted anew with the mark inside.
    head += '"';
    if (auto text = Unquote(head)) return base::Quote(*text + std::string(kCutMark));
    // Reached when the head does not read back, for instance when the cut splits an escape and its
    // backslash swallows the added quote. The raw bytes after the opening quote are then quoted as
    // they stand.
    return base::Quote(std::string(value.substr(1, kCutBytes - 1)) + std::string(kCutMark));
  }
  return base::Quote(std::string(value.substr(0, kCutBytes)) + std::string(kCutMark));
}

}  // namespace

Level ResolveLevel(Level level) {
  const int n = static_cast<int>(level);
  return n >= 1 && n <= 4 ? level : Level::kInfo;
}

bool Allows(Level minimum, Level level) {
  return static_cast<int>(ResolveLevel(level)) >= static_cast<int>(ResolveLevel(minimum));
}

// Unlike ResolveLevel this does not fall back to info, so a caller can tell an unknown word from a
// given level.
std::optional<Level> ParseLevel(std::string_view text) {
  const std::string word = base::ToLower(base::TrimSpace(text));
  if (word == "debug") return Level::kDebug;
  if (word == "info") return Level::kInfo;
  if (word == "warn" || word == "warning") return Level::kWarning;
  if (word == "error") return Level::kError;
  return std::nullopt;
}

const base::Error& ErrNoLogMessage() {
  static const base::Error err = base::NewError(base::ErrorCode::kInvalidArgument, "the log entry has no message");
  return err;
}

base::Result<Entry> Normalize(Entry entry) {
  entry.Message = std::string(base::TrimSpace(entry.Message));
  if (entry.Message.empty()) return base::Fail(ErrNoLogMessage());
  entry.Source = std::string(base::TrimSpace(entry.Source));
  if (entry.Source.empty()) entry.Source = kDefaultSource;
  entry.Level = ResolveLevel(entry.Level);
  entry.Properties = SanitizeProperties(entry.Properties);
  return entry;
}

std::map<std::string, std::string> SanitizeProperties(const std::map<std::string, std::string>& properties) {
  std::map<std::string, std::string> out;
  for (const auto& [raw_key, value] : properties) {
    const std::string key(base::TrimSpace(raw_key));
    if (key.empty()) continue;
    // The key is tested before the value is touched, so no part of a secret is kept. Keys that
    // trim to the same name overwrite each other in map order: of " a" and "a", the value of "a"
    // stays.
    out[key] = IsSecretKey(key) ? std::string(kRedacted) : CutValue(value);
  }
  return out;
}

// Matches anywhere in the key, so "tokens" counts as secret even when its value is a plain number.
bool IsSecretKey(std::string_view key) {
  static constexpr std::array<std::string_view, 7> kFragments = {"apikey", "api_key", "api-key", "secret",
                                                                 "password", "token", "authorization"};
  const std::string lowered = base::ToLower(key);
  for (std::string_view fragment : kFragments) {
    if (lowered.find(fragment) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> Unquote(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"') return std::nullopt;
  std::string out;
  size_t i = 1;
  for (;;) {
    if (i >= quoted.size()) return std::nullopt;
    const char c = quoted[i];
    if (c == '"') break;
    if (c == '\n') return std::nullopt;
    if (c != '\\') {
      const base::DecodedRune r = base::DecodeRune(quoted, i);
      base::AppendRune(out, r.valid ? r.rune : base::kReplacementChar);
      i += r.size;
      continue;
    }
    if (i + 1 >= quoted.size()) return std::nullopt;
    const char e = quoted[i + 1];
    // Past the backslash and its letter, so the cases below find their digits at i. Each continue
    // resumes the outer loop.
    i += 2;
    switch (e) {
      case 'a': out += '\a'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'v': out += '\v'; continue;
      case '\\': out += '\\'; continue;
      case '"': out += '"'; continue;
      case 'x': {
        if (i + 2 > quoted.size()) return std::nullopt;
        const int hi = HexValue(quoted[i]);
        const int lo = HexValue(quoted[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
      case 'u':
      case 'U': {
        const size_t digits = e == 'u' ? 4 : 8;
        if (i + digits > quoted.size()) return std::nullopt;
        uint32_t rune = 0;
        for (size_t k = 0; k < digits; ++k) {
          const int d = HexValue(quoted[i + k]);
          if (d < 0) return std::nullopt;
          rune = rune * 16 + static_cast<uint32_t>(d);
        }
        // Surrogates and values above U+10FFFF are not characters that UTF-8 can carry.
        if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return std::nullopt;
        base::AppendRune(out, static_cast<char32_t>(rune));
        i += digits;
        continue;
      }
      default:
        // Octal escapes take exactly three digits: \101 is 1 * 64 + 0 * 8 + 1 = 65, "A". The
        // largest that fits a byte is \377, so \400 (256) is refused.
        if (e >= '0' && e <= '7') {
          if (i + 2 > quoted.size()) return std::nullopt;
          int value = e - '0';
          for (size_t k = 0; k < 2; ++k) {
            const char d = quoted[i + k];
            if (d < '0' || d > '7') return std::nullopt;
            value = value * 8 + (d - '0');
          }
          if (value > 0377) return std::nullopt;
          out += static_cast<char>(value);
          i += 2;
          continue;
        }
        return std::nullopt;
    }
  }
  // The closing quote must be the last byte; anything after it voids the whole text.
  if (i + 1 != quoted.size()) return std::nullopt;
  return out;
}

}  // namespace quorl::core::kernel::domain::logs
