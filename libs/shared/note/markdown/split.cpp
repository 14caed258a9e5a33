/*
 * Splits a note file into frontmatter and body and derives a title from its path. SplitFrontmatter
 * skips a byte order mark, then asks IsFrontmatterDelimiter about the first line and each later
 * one until a closing line is found.
 */
#include "shared/note/markdown/internal.h"
#include "shared/note/markdown/lines.h"
#include "shared/note/markdown/parse.h"

namespace quorl::shared::note::markdown {
namespace {

std::string_view WithoutByteOrderMark(std::string_view s) {
  if (s.starts_with(kByteOrderMark)) s.remove_prefix(kByteOrderMark.size());
  return s;
}

}  // namespace

bool IsFrontmatterStart(std::string_view text) {
  text = WithoutByteOrderMark(text);
  return text.starts_with("---\n") || text.starts_with("---\r\n");
}

namespace internal {

// Only carriage returns may follow the dashes: "---\r\r" is a delimiter, "--- " and "----" are
// not.
bool IsFrontmatterDelimiter(std::string_view line) {
  if (!line.starts_with("---")) return false;
  return line.find_first_not_of('\r', 3) == std::string_view::npos;
}

SplitFile SplitFrontmatter(std::string_view content) {
  // Holds content rather than s, so a file without a block keeps its byte order mark.
  const SplitFile none{false, {}, content};
  const std::string_view s = WithoutByteOrderMark(content);
  const size_t first_end = s.find('\n');
  if (first_end == std::string_view::npos || !IsFrontmatterDelimiter(s.substr(0, first_end))) return none;
  // Only line feeds end lines here; a lone carriage return stays inside one.
  const size_t text_start = first_end + 1;
  // After a final line feed start equals s.size(), and the last line is empty.
  for (size_t start = text_start; start <= s.size();) {
    const size_t end = s.find('\n', start);
    const std::string_view line = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (IsFrontmatterDelimiter(line)) {
      // For "---\nx: 1\n---\nb" the text starts at 4 and the closing line at 9, giving "x: 1\n"
      // and "b".
      return SplitFile{true, s.substr(text_start, start - text_start),
                       end == std::string_view::npos ? std::string_view() : s.substr(end + 1)};
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return none;  // never closed: the whole file is body
}

std::string TitleFromPath(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  // Looked for after the folders are gone, so a dot in a folder's name cuts nothing.
  const size_t dot = path.rfind('.');
  if (dot != std::string_view::npos) path = path.substr(0, dot);
  return std::string(path);
}

}  // namespace internal
}  // namespace quorl::shared::note::markdown
