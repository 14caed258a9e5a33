/*
 * Turns note titles into file names, checks and cleans "/" paths, and picks the note a written
 * name means. It works on text alone and touches no file system. A title passes through
 * GetReducedFilename, which cleans, trims and cuts it; Filename adds the refusals, and
 * GetRenameTarget puts the result back into the note's folder. FoldName gives the form in which
 * ChooseMatch, LinkName and GetNameAfterMove compare names, while PathDir, JoinPath and MoveTarget
 * rest on CleanPath for one spelling of a path.
 */
#include "shared/note/domain/names.h"

#include <algorithm>

#include "base/format.h"
#include "base/unicode.h"
#include "shared/note/domain/link.h"

namespace quorl::shared::note::domain {

// Built on the first call, so it does not depend on initialisation order between source files.
// Failures wrap it with %w, which lets base::Is recognise them whatever their message says.
const base::Error& ErrInvalidTitle() {
  static const base::Error err = base::NewError(base::ErrorCode::kInvalidArgument, "a note cannot be given this title");
  return err;
}

namespace {

// Counted in bytes, not characters: 60 two-byte letters fill it. GetRenameTarget adds the suffix
// afterwards, outside this limit.
constexpr size_t kMaxNameBytes = 120;

// Covers the C0 controls, DEL and the C1 controls. Line breaks are among them, so "a\nb" reduces
// to "ab" and Filename has to look for breaks in the title itself.
bool IsDropped(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

// The characters Windows refuses in file names, and the square brackets: a
// wikilink ends at its first "]]" and its finder skips any link holding a
// bracket, so no link could reach a note whose name held one.
bool IsReplaced(char32_t r) {
  switch (r) {
    case '"': case '\\': case '#': case '*': case '/': case ':': case '<': case '>': case '?': case '|':
    case '[': case ']':
      return true;
  }
  return false;
}

// Drops control characters and replaces the characters above with "-".
std::string SanitizeRunes(std::string_view s) {
  std::string out;
  // Only a first guess at the size: an invalid byte grows to the three bytes of U+FFFD.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto d = base::DecodeRune(s, i);
    i += d.size;
    const char32_t r = d.rune;  // an invalid byte reads and is written as U+FFFD
    if (IsDropped(r)) continue;
    base::AppendRune(out, IsReplaced(r) ? U'-' : r);
  }
  return out;
}

// Trims dots and Unicode white space at both ends.
std::string_view TrimDotsAndSpace(std::string_view s) {
  // One pass is not enough when dots and spaces alternate: ". . a" becomes " . a", then " a", then
  // "a". The loop ends once a pass removes nothing. The result is a view into s.
  for (;;) {
    const size_t before = s.size();
    s = base::TrimRight(base::TrimLeft(base::TrimSpace(s), "."), ".");
    if (s.size() == before) return s;
  }
}

// The longest prefix of at most max bytes that does not split a character.
std::string_view CutToBytes(std::string_view s, size_t max) {
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    const auto d = base::DecodeRune(s, i);
    // Tests the whole character before taking it: after 119 one-byte letters, a two-byte one would
    // end at 121 and is left out at a limit of 120.
    if (i + d.size > max) break;
    i += d.size;
    end = i;
  }
  return s.substr(0, end);
}

// Windows device names, checked on the part before the first dot.
bool IsDevice(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  std::transform(stem.begin(), stem.end(), stem.begin(), [](char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  });
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  // Just the digits 1 to 9 count, so "COM0" and "COM10" are ordinary names.
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

// Always gives at least one part: "" yields one empty part and "a//b" has an empty one in the
// middle. The parts are views into s.
std::vector<std::string_view> SplitSlash(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = s.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, slash - start));
    start = slash + 1;
  }
}

// How many leading folder names two folders share.
size_t CountSharedPrefix(std::string_view a, std::string_view b) {
  // Whole names are compared, byte for byte, so "ab/c" and "a/c" share nothing.
  const auto pa = SplitSlash(a);
  const auto pb = SplitSlash(b);
  size_t n = 0;
  while (n < pa.size() && n < pb.size() && pa[n] == pb[n]) ++n;
  return n;
}

// A path ending in "/" has an empty last element.
std::string_view LastElement(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

ReducedName GetReducedFilename(std::string_view title) {
  const std::string_view trimmed = base::TrimSpace(title);
  // Sanitizing comes before the second trim because dropping a control character can bare a space
  // or dot at an end. The string must outlive name, which is a view into it.
  const std::string sanitized = SanitizeRunes(trimmed);
  std::string_view name = TrimDotsAndSpace(sanitized);
  // The cut can leave a space or dot at the new end: 119 letters and " b" are cut to 120 bytes,
  // then trimmed to 119.
  if (name.size() > kMaxNameBytes) name = TrimDotsAndSpace(CutToBytes(name, kMaxNameBytes));
  if (name.empty()) return {"", false};
  if (IsDevice(name)) return {std::string(name) + "-", false};
  // Compared with the trimmed title, so outer spaces do not count as a change, but a replaced,
  // dropped or cut character does.
  return {std::string(name), name == trimmed};
}

base::Result<ReducedName> Filename(std::string_view title) {
  ReducedName reduced = GetReducedFilename(title);
  // Checked before the line break, so a title that has nothing left is reported as empty even when
  // it also holds a break.
  if (reduced.Name.empty()) return base::Fail(base::Errorf("%w: %q generates empty filename", ErrInvalidTitle(), title));
  if (title.find_first_of("\r\n") != std::string_view::npos) {
    return base::Fail(base::Errorf("%w: %q is more than one line", ErrInvalidTitle(), title));
  }
  return reduced;
}

base::Result<void> CheckPath(std::string_view path) {
  for (std::string_view part : SplitSlash(path)) {
    if (part.find_first_of("\\\":*?<>|") != std::string_view::npos) {
      return base::Fail(base::Errorf("%w: %q holds a character no file name may hold", ErrInvalidTitle(), path));
    }
    // "." and ".." are steps in a path rather than names, so their final dot is allowed. Empty
    // parts pass both tests, which lets "a//b" and "" through.
    if (part != "." && part != ".." && (part.ends_with(' ') || part.ends_with('.'))) {
      return base::Fail(base::Errorf("%w: %q ends in a space or a dot", ErrInvalidTitle(), path));
    }
  }
  return base::Ok();
}

bool IsNameable(std::string_view text) {
  if (text.empty() || base::TrimSpace(text).size() != text.size()) return false;
  if (text.find_first_of("\r\n") != std::string_view::npos) return false;
  // The wikilink finder passes over a link whose inner text holds a bracket.
  if (text.find_first_of("[]") != std::string_view::npos) return false;
  const Address address = ParseAddress(text);
  return address.Scheme == kSchemeName && address.Value == text;
}

// Normalising first makes composed and decomposed spellings fold alike; normalising again is
// needed because folding can leave text that is not in NFC. ASCII text is already in NFC, so the
// short way agrees with the long one.
std::string FoldName(std::string_view name) {
  if (base::IsASCII(name)) return base::ToLowerASCII(name);
  return base::ToNFC(base::FoldCase(base::ToNFC(name)));
}

// Tries the name as a path from the top, then relative to the linking note, each time as written
// and with ".md" added. Only when both fail does nearness decide, and only then is the choice
// ambiguous.
std::pair<std::string, bool> ChooseMatch(std::string_view from, std::string_view name,
                                         const std::vector<std::string>& candidates) {
  if (candidates.empty()) return {"", false};
  // A single candidate is taken without comparing its name.
  if (candidates.size() == 1) return {candidates[0], false};

  std::vector<std::string> folded;
  folded.reserve(candidates.size());
  for (const std::string& c : candidates) folded.push_back(FoldName(c));
  // Returns a pointer into candidates, so folded must keep the same order and length.
  auto find = [&](const std::string& text) -> const std::string* {
    const std::string want = FoldName(text);
    for (size_t i = 0; i < folded.size(); ++i) {
      if (folded[i] == want) return &candidates[i];
    }
    return nullptr;
  };

  const std::string texts[] = {std::string(name), std::string(name) + ".md"};
  // A name written as a path from the vault's top.
  for (const std::string& text : texts) {
    if (const std::string* hit = find(text)) return {*hit, false};
  }
  // A name written relative to the linking note's folder.
  const std::string folder = PathDir(from);
  for (const std::string& text : texts) {
    if (const std::string* hit = find(JoinPath(folder, text))) return {*hit, false};
  }
  // The candidate nearest the linking note, the earliest on a tie.
  size_t best = 0;
  size_t best_shared = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const size_t shared = CountSharedPrefix(folder, PathDir(candidates[i]));
    // For a note in "x/y", candidates in "a", "x" and "x/y/z" share 0, 1 and 2 folders, so the
    // last wins. The strict ">" keeps the earlier one when counts are equal.
    if (i == 0 || shared > best_shared) {
      best = i;
      best_shared = shared;
    }
  }
  return {candidates[best], true};
}

std::string Basename(std::string_view path) {
  std::string_view element = LastElement(path);
  // A dot in first place starts a name rather than an extension, so ".hidden" stays whole.
  if (const size_t dot = element.rfind('.'); dot != std::string_view::npos && dot > 0) element = element.substr(0, dot);
  return std::string(element);
}

std::string LinkName(std::string_view path) {
  std::string_view element = LastElement(path);
  // The size test keeps a file called just ".md" from ending up with an empty name.
  if (element.size() > 3 && FoldName(element.substr(element.size() - 3)) == ".md") element.remove_suffix(3);
  return std::string(element);
}

bool HasPathPrefix(std::string_view path, std::string_view prefix) {
  // An ASCII prefix over ASCII bytes up to and including the one after it
  // is its own NFC, and no mark follows to compose with it: the bytes
  // decide without normalising (a query tests every found path this way).
  const size_t checked = std::min(path.size(), prefix.size() + 1);
  if (base::IsASCII(prefix) && base::IsASCII(path.substr(0, checked))) return path.starts_with(prefix);
  return base::ToNFC(path).starts_with(base::ToNFC(prefix));
}

bool IsNoteFile(std::string_view path) {
  const std::string_view element = LastElement(path);
  // Searching the last element alone keeps a folder's dot out of it: "x.md/readme" is not a note.
  const size_t dot = element.rfind('.');
  if (dot == std::string_view::npos) return false;
  return base::ToLowerASCII(element.substr(dot)) == ".md";
}

// A move that keeps the base name changes no title. Without a title key the new base name becomes
// the title.
std::pair<std::string, bool> GetNameAfterMove(std::string_view old_path, std::string_view new_path,
                                              std::string_view title, bool has_title_key) {
  const std::string new_base = Basename(new_path);
  if (Basename(old_path) == new_base) return {"", false};
  if (!has_title_key) return {new_base, true};
  // A title that already reduces to the new file name is kept as written: "NEW: One" reduces to
  // "NEW- One", which folds like "new- one". Taking the base name instead would lose the colon.
  if (FoldName(GetReducedFilename(title).Name) == FoldName(new_base)) return {std::string(title), true};
  return {"", false};
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  size_t r = 0;
  size_t dotdot = 0;  // where ".." may no longer back up
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // Backs up over the last element: with "a/b" written, w stops at the slash and "a" remains.
      // Nothing before dotdot is removed, which protects the root slash and any leading ".."
      // parts. At the root a ".." is simply dropped.
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        // Moves the barrier past the ".." just written, so that a second one is added after it:
        // "../../x" stays as it is.
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string PathDir(std::string_view path) {
  const size_t slash = path.rfind('/');
  // The slash is kept in the cut so that "/a" gives "/" and not an empty path. A path without a
  // slash gives ".".
  return CleanPath(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty() && name.empty()) return "";
  if (dir.empty()) return CleanPath(name);
  if (name.empty()) return CleanPath(dir);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return CleanPath(joined);
}

std::string MoveTarget(std::string_view folder, std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  std::string_view name = path;
  // An empty path becomes ".", so the result is the folder itself; a lone "/" is left whole by the
  // loop above.
  if (name.empty()) {
    name = ".";
  } else if (name != "/") {
    if (const size_t slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  }
  return CleanPath(JoinPath(folder, name));
}

base::Result<RenameTarget> GetRenameTarget(std::string_view path, std::string_view title) {
  RenameTarget out{.Title = std::string(base::TrimSpace(title)), .Path = {}, .Exact = false};
  // Filename gets the trimmed title, and its failure returns before the path is looked at.
  QUORL_ASSIGN_OR_RETURN(ReducedName name, Filename(out.Title));
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const size_t slash = slashed.rfind('/');
  // folder and file are views into slashed, so it must not change from here until Path is built.
  const std::string_view folder = slash == std::string::npos ? std::string_view() : std::string_view(slashed).substr(0, slash);
  const std::string_view file = slash == std::string::npos ? std::string_view(slashed) : std::string_view(slashed).substr(slash + 1);
  // The suffix from the last dot of the file name; none without one.
  const size_t dot = file.rfind('.');
  // The dot is sought in the file name alone, so "x.y/a" has no suffix. The suffix keeps its case:
  // ".MD" stays ".MD".
  const std::string_view suffix = dot == std::string_view::npos ? std::string_view() : file.substr(dot);
  out.Path = (folder.empty() ? std::string() : std::string(folder) + "/") + name.Name + std::string(suffix);
  out.Exact = name.Exact;
  return out;
}

}  // namespace quorl::shared::note::domain
