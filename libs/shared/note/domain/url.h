// A small strict URL reader for the checks on https addresses: it splits a
// URL into its parts the way common URL libraries do and refuses what they
// refuse (control bytes, bad escapes, bad ports, characters no host may hold).
#pragma once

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

}  // namespace quorl::shared::note::domain
