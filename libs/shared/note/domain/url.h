// A small strict URL reader for the checks on https addresses: it splits a
// URL into its parts the way common URL libraries do and refuses what they
// refuse (control bytes, bad escapes, bad ports, characters no host may hold).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorl::shared::note::domain {

struct URLParts {
  std::string Scheme;  // lower case
  std::string Opaque;  // what follows "scheme:" when it does not begin with "/"
  bool HasUser = false;
  std::string Host;    // with its port
  std::string Path;    // as written
  bool HasQuery = false;     // a "?" was present, even with nothing after it
  std::string Query;
  bool HasFragment = false;  // a "#" was present, even with nothing after it
  std::string Fragment;
};

std::optional<URLParts> ParseURL(std::string_view text);

// Every byte of text but ASCII letters, digits and the bytes of kept as
// "%XX" (upper-case hexadecimal).
std::string PercentEncode(std::string_view text, std::string_view kept);
// What a note path keeps when it stands as one segment of a "quorl:" address.
inline constexpr std::string_view kNoteSegmentKept = "-_.~$&+:=@";
// "quorl:" and the path as one escaped segment.
std::string FormatNoteAddress(std::string_view path);
// "quorl:<path as one segment>?start=<start>&length=<length>".
std::string FormatPassageAddress(std::string_view path, int64_t start, int64_t length);

}  // namespace quorl::shared::note::domain
