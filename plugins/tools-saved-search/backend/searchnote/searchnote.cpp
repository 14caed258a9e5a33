/*
 * Locates a saved search's query in the note's markdown and reads, creates or replaces it. The
 * body is split into lines with byte offsets, the lines are grouped into fenced blocks, and the
 * blocks whose info string equals kInfo are kept. Read and SetQuery share this path, so they agree
 * on what counts as a query block. The offsets are positions in the body they were taken from and
 * go stale once it is spliced, so SetQuery splices once and returns.
 */
#include "tools-saved-search/backend/searchnote/searchnote.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "shared/note/edit/document.h"
#include "shared/note/markdown/parse.h"

namespace quorl::plugins::tools_saved_search::backend::searchnote {

namespace edit = shared::note::edit;

QUORL_DEFINE_ERROR(ErrNotSearch, kInvalidArgument, "not a saved search")
QUORL_DEFINE_ERROR(ErrSeveralBlocks, kInvalidArgument, "the note has more than one quorl-query block")

namespace {

// The text is a view into the body, which must outlive the line. Both offsets are byte positions
// in that body.
struct Line {
  std::string_view text;  // without its line end
  size_t start = 0;
  size_t end = 0;  // just after its "\n", or the body's end
};

struct Fence {
  char mark = 0;
  int64_t length = 0;
  std::string_view info;
};

// The views point into the scanned body. While isClosed is false, closing keeps its zero offsets
// and must not be used as a position.
struct Block {
  Line opening;
  Line closing;
  std::string_view info;
  char mark = 0;
  int64_t length = 0;
  bool isClosed = false;
  std::vector<Line> content;

  // Joins with "\n" whatever line ends the note has, and adds none after the last line.
  std::string Text() const {
    std::string out;
    for (size_t i = 0; i < content.size(); ++i) {
      if (i > 0) out += '\n';
      out += content[i].text;
    }
    return out;
  }
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// An empty body gives no lines, and a final "\n" starts no extra one. "a\r\nb" gives "a" at 0 to 3
// and "b" at 3 to 4.
std::vector<Line> SplitLines(std::string_view body) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < body.size()) {
    size_t nl = body.find('\n', at);
    size_t end = nl == std::string_view::npos ? body.size() : nl + 1;
    std::string_view text = body.substr(at, (nl == std::string_view::npos ? body.size() : nl) - at);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    lines.push_back(Line{text, at, end});
    at = end;
  }
  return lines;
}

std::optional<Fence> ReadFence(std::string_view text) {
  size_t blanks = 0;
  while (blanks < text.size() && text[blanks] == ' ') ++blanks;
  // Four or more blanks make an indented code block in markdown, not a fence. A leading tab isn't
  // counted here, so such a line fails the mark check below.
  if (blanks > 3 || blanks == text.size()) return std::nullopt;
  text.remove_prefix(blanks);
  const char mark = text.front();
  if (mark != '`' && mark != '~') return std::nullopt;
  size_t run = 0;
  while (run < text.size() && text[run] == mark) ++run;
  if (run < 3) return std::nullopt;
  std::string_view info = Trim(text.substr(run));
  // A line such as "```a```" is inline code, so backtick fences allow no backtick in the info
  // string. Tilde fences have no such limit.
  if (mark == '`' && info.find('`') != std::string_view::npos) return std::nullopt;
  return Fence{mark, static_cast<int64_t>(run), info};
}

// A closing fence repeats the opening's mark, is at least as long and carries no info: "~~~~"
// closes "~~~", but "```" doesn't close "````".
bool IsClosing(const Line& line, const Block& block) {
  auto fence = ReadFence(line.text);
  return fence && fence->mark == block.mark && fence->length >= block.length && fence->info.empty();
}

std::vector<Block> FindBlocks(const std::vector<Line>& lines) {
  std::vector<Block> blocks;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto fence = ReadFence(lines[i].text);
    if (!fence) continue;
    Block block{.opening = lines[i], .info = fence->info, .mark = fence->mark, .length = fence->length};
    size_t j = i + 1;
    // Lines up to the closing fence are content even if they look like openings, so a query block
    // quoted inside a longer fence isn't found.
    for (; j < lines.size(); ++j) {
      if (IsClosing(lines[j], block)) {
        block.closing = lines[j];
        block.isClosed = true;
        break;
      }
      block.content.push_back(lines[j]);
    }
    blocks.push_back(std::move(block));
    // The loop's own increment then steps beyond the closing line. For an unclosed block j equals
    // lines.size(), which ends the scan.
    i = j;  // past the closing line, or the end
  }
  return blocks;
}

std::vector<Block> FindQueryBlocks(std::string_view body) {
  std::vector<Block> out;
  for (auto& b : FindBlocks(SplitLines(body))) {
    // Exact comparison: another case or a further word makes it a different block.
    if (b.info == kInfo) out.push_back(std::move(b));
  }
  return out;
}

// A title in the frontmatter wins if it is a string with more than blanks, and is returned
// untrimmed. Otherwise the file name is used without folders and last extension: "Lists/Reading
// list.md" gives "Reading list".
std::string GetTitle(const shared::note::domain::Note& note, std::string_view path) {
  if (auto it = note.Frontmatter.find("title"); it != note.Frontmatter.end() && it->second.is_string() &&
                                                !Trim(it->second.string_value()).empty()) {
    return it->second.string_value();
  }
  std::string_view name = path;
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

base::Result<void> SetQuery(edit::Document& doc, std::string_view query) {
  // Kept in a local because the blocks below hold views into it.
  const std::string body = doc.Body();
  auto blocks = FindQueryBlocks(body);
  if (blocks.size() > 1) return base::Fail(ErrSeveralBlocks());
  if (blocks.empty()) {
    // "text" needs one "\n" to end its line and another for the blank line before the block; a
    // body that is empty or already ends its line needs just one.
    std::string sep = (!body.empty() && body.back() != '\n') ? "\n\n" : "\n";
    return doc.SpliceBody(static_cast<int64_t>(body.size()), static_cast<int64_t>(body.size()),
                          sep + FormatBlock(query));
  }
  const Block& b = blocks.front();
  // The fences can stay if no line of the query could close them, so just the bytes between them
  // change. A five-backtick fence holds a query with a "```" line, which needs four.
  if (b.isClosed && b.length >= GetFenceLength(query, b.mark)) {
    return doc.SpliceBody(static_cast<int64_t>(b.opening.end), static_cast<int64_t>(b.closing.start),
                          std::string(query) + "\n");
  }
  // A new block replaces the old one, fences included. An unclosed block runs to the end of the
  // body, so everything after its opening goes too.
  const size_t end = b.isClosed ? b.closing.end : body.size();
  return doc.SpliceBody(static_cast<int64_t>(b.opening.start), static_cast<int64_t>(end), FormatBlock(query));
}

}  // namespace

bool IsSearch(const shared::note::domain::Note& note) { return note.Type == kSearchType; }

Contents Read(std::string_view content, const shared::note::domain::FileStat& stat) {
  Contents out;
  const auto note = shared::note::markdown::Parse(content, stat);
  out.Title = GetTitle(note, stat.Path);
  out.ID = note.ID;
  auto problem = [&out](std::string message) { out.Problems.push_back(Problem{1, 1, std::move(message)}); };
  // Title and ID are already set, so a caller gets them even for a note of the wrong type.
  if (!IsSearch(note)) {
    problem(base::Sprintf("the note is not a saved search (type: %s)", note.Type.str()));
    return out;
  }
  auto doc = edit::Document::Open(content);
  if (!doc) {
    problem("the frontmatter is not valid YAML");
    return out;
  }
  auto blocks = FindQueryBlocks(doc->Body());
  if (blocks.empty()) {
    problem("the note has no quorl-query block");
  } else if (blocks.size() > 1) {
    problem(ErrSeveralBlocks().Message());
  } else {
    out.Query = blocks.front().Text();
    // The blank text stays in Query beside the problem.
    if (Trim(out.Query).empty()) problem("the quorl-query block is empty");
  }
  return out;
}

// One more than the longest run of mark that starts a line after its blanks, and at least 3. Runs
// later in a line don't count, as they can't close a fence. For "x\n  ```" and a backtick the
// result is 4.
int64_t GetFenceLength(std::string_view query, char mark) {
  int64_t length = 3;
  size_t at = 0;
  while (true) {
    size_t nl = query.find('\n', at);
    std::string_view piece = query.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    int64_t run = 0;
    while (static_cast<size_t>(run) < piece.size() && piece[static_cast<size_t>(run)] == mark) ++run;
    length = std::max(length, run + 1);
    // Checked after measuring, so a last line without "\n" counts too.
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return length;
}

std::string FormatBlock(std::string_view query) {
  const std::string fence(static_cast<size_t>(GetFenceLength(query, '`')), '`');
  return fence + std::string(kInfo) + "\n" + std::string(query) + "\n" + fence + "\n";
}

base::Result<std::string> Create(std::string_view id, std::string_view title, bool name_is_title,
                                 std::string_view query) {
  // The leading "\n" leaves a blank line between frontmatter and block.
  const std::string text = edit::Create(id, "\n" + FormatBlock(query));
  QUORL_ASSIGN_OR_RETURN(auto doc, edit::Document::Open(text));
  QUORL_RETURN_IF_ERROR(doc.SetScalar("type", kSearchType));
  // Without a stored title, GetTitle falls back to the file name, which is the title in that case.
  if (!name_is_title) QUORL_RETURN_IF_ERROR(doc.SetTitle(title));
  return doc.Bytes();
}

// Doesn't look at the note's type; a caller that cares must check it first.
base::Result<std::string> Apply(std::string_view content, std::string_view query) {
  QUORL_ASSIGN_OR_RETURN(auto doc, edit::Document::Open(content));
  QUORL_RETURN_IF_ERROR(SetQuery(doc, query));
  return doc.Bytes();
}

}  // namespace quorl::plugins::tools_saved_search::backend::searchnote
