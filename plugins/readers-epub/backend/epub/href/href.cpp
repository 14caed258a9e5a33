/*
 * Works on strings alone and never looks into the archive, so a result may name no entry. Resolve
 * decodes a reference, puts base in front unless the decoded text begins with "/", and ends in
 * Clean, as Dir does when there is a folder. ResolveWithFragment runs Split before any decoding,
 * so a "%23" in the path becomes a "#" in the name and is not taken for the fragment mark.
 */
#include "readers-epub/backend/epub/href/href.h"

#include <optional>
#include <vector>

namespace quorl::plugins::readers_epub::backend::epub::href {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must lie inside s. In "trail%2" the "%" is at 5 and 5 + 2 reaches the size 7, so
    // the whole decode fails.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = HexValue(s[i + 1]);
    const int lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t dotdots = 0;  // leading ".." elements kept in a relative path
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Only a named element can be folded away. In "a/../../b" the first ".." removes "a"; the
      // second finds no parts and is kept, giving "../b". A rooted path drops it instead.
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string Dir(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return Clean(path.substr(0, slash));
}

std::string Resolve(std::string_view base, std::string_view reference) {
  if (reference.empty()) return "";
  const std::optional<std::string> decoded = PercentDecode(reference);
  const std::string ref = decoded ? *decoded : std::string(reference);
  // The test sees the decoded text, so a leading "%2F" counts as "/" too. "/" alone leaves nothing
  // to clean and gives ".".
  if (!ref.empty() && ref.front() == '/') return Clean(std::string_view(ref).substr(1));
  if (base.empty()) return Clean(ref);
  std::string joined(base);
  joined.push_back('/');
  joined.append(ref);
  return Clean(joined);
}

std::pair<std::string_view, std::string_view> Split(std::string_view reference) {
  const size_t hash = reference.find('#');
  if (hash == std::string_view::npos) return {reference, {}};
  // Both halves are views into the caller's buffer and must not outlive it.
  return {reference.substr(0, hash), reference.substr(hash + 1)};
}

std::string ResolveWithFragment(std::string_view base, std::string_view reference) {
  const auto [path, fragment] = Split(reference);
  std::string out = Resolve(base, path);
  // Clean never returns an empty string, so only an empty path part ends here.
  if (out.empty()) return out;
  if (!fragment.empty()) {
    out.push_back('#');
    out.append(fragment);
  }
  return out;
}

}  // namespace quorl::plugins::readers_epub::backend::epub::href
