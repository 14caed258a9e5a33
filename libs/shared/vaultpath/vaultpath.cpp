/*
 * Judges and cleans vault paths by their text alone, without asking the disk. Clean is the gate:
 * it turns backslashes into slashes, lets CleanSlashes remove dots and extra slashes, and refuses
 * what is not portable or leaves the vault. InFolder expects a path that has been through it,
 * since it compares the beginning of the text.
 */
#include "shared/vaultpath/vaultpath.h"

#include <vector>

#include "base/unicode.h"

namespace quorl::shared::vaultpath {
namespace {

bool IsSuperscriptDigit(std::string_view s) { return s == "\u00b9" || s == "\u00b2" || s == "\u00b3"; }

// Empty elements are tested too: "a//b" gives "a", "" and "b". The first hit ends the search.
bool AnyElement(std::string_view path, std::string_view separators, bool (*test)(std::string_view)) {
  size_t start = 0;
  for (;;) {
    const size_t end = path.find_first_of(separators, start);
    if (test(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start))) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsReservedName(std::string_view element) {
  // Trailing dots and spaces go first, then everything from the first dot, then the spaces before
  // it: "nul .md" becomes "nul " and then "nul".
  std::string_view stem = base::TrimRight(element, " .");
  const size_t dot = stem.find('.');
  if (dot != std::string_view::npos) stem = base::TrimRight(stem.substr(0, dot), " ");
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (EqualFoldASCII(stem, device)) return true;
  }
  if (stem.size() >= 4 && (EqualFoldASCII(stem.substr(0, 3), "COM") || EqualFoldASCII(stem.substr(0, 3), "LPT"))) {
    const std::string_view tail = stem.substr(3);
    // Exactly one digit from 1 to 9 counts, so COM1 is reserved while COM0 and COM10 are not.
    if (tail.size() == 1 && tail[0] >= '1' && tail[0] <= '9') return true;
    if (IsSuperscriptDigit(tail)) return true;
  }
  return false;
}

std::string CleanSlashes(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The bound includes the end, so an empty path and the part after a trailing slash still pass
  // through once.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      // ".." removes a name but never another "..": "a/../../b" becomes "../b". Below a root there
      // is nothing to climb to, so "/../a" becomes "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  if (out.empty()) out = ".";
  return out;
}

std::optional<std::string> Clean(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::string cleaned = CleanSlashes(slashed);
  const bool climbs = cleaned == ".." || cleaned.starts_with("../");
  // The elements are tested as they were given, since cleaning can remove one: "con/../a" cleans
  // to "a" but is refused.
  if (path[0] == '/' || path[0] == '\\' || path.find(':') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos || AnyElement(path, "/\\", IsReservedName) || climbs) {
    return std::nullopt;
  }
  if (cleaned == "." || AnyElement(cleaned, "/", IsReservedName)) return std::nullopt;
  return cleaned;
}

bool InFolder(std::string_view cleaned, std::string_view folder) {
  if (cleaned.size() < folder.size()) return false;
  if (!EqualFoldASCII(cleaned.substr(0, folder.size()), folder)) return false;
  // The next byte must be a slash, so ".quorlx" is not in ".quorl".
  return cleaned.size() == folder.size() || cleaned[folder.size()] == '/';
}

bool IsStoreFileName(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos && !name.starts_with('.');
}

}  // namespace quorl::shared::vaultpath
