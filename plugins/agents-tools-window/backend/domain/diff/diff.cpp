/*
 * Compares two texts line by line and writes the difference as a unified diff. CreateUnified
 * splits both texts, has ComputeEditScript turn them into one list of equal, inserted and deleted
 * lines, counts the changes, and lets HunkCollector cut that list into hunks with context. The
 * script holds views into the split texts, so both must live until the hunks, which copy their
 * lines, are built. CountChanges works the other way round and recovers the counts from a finished
 * diff.
 */
#include "agents-tools-window/backend/domain/diff/diff.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/format.h"

namespace quorl::plugins::agents_tools_window::backend::diff {
namespace {

constexpr int kContext = 3;

enum class EditKind { kEqual, kInsert, kDelete };

struct EditItem {
  EditKind Kind = EditKind::kEqual;
  std::string_view Text;
};

// One @@ block. Starts count from 1, and a context line adds to both lengths, a '+' line to
// PropLen alone and a '-' line to OrigLen alone.
struct DiffHunk {
  int OrigStart = 0;
  int OrigLen = 0;
  int PropStart = 0;
  int PropLen = 0;
  std::vector<std::string> Lines;  // each with its prefix: ' ', '+' or '-'
};

// The text with every CR LF as LF; the lines are views into it.
struct SplitText {
  std::string Normalized;
  std::vector<std::string_view> Lines;
};

SplitText SplitLines(std::string_view text) {
  SplitText out;
  // An empty text has no lines at all, unlike "\n", which has one empty line.
  if (text.empty()) {
    return out;
  }
  out.Normalized.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops a CR only when an LF follows; a lone CR stays part of its line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    }
    out.Normalized.push_back(text[i]);
  }
  std::string_view rest = out.Normalized;
  // One final LF ends the last line and doesn't start another: "a\nb" and "a\nb\n" both give two
  // lines, while "a\n\n" gives "a" and an empty line.
  if (!rest.empty() && rest.back() == '\n') {
    rest.remove_suffix(1);
  }
  // A text that was a lone line break has one empty line.
  for (;;) {
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) {
      out.Lines.push_back(rest);
      break;
    }
    out.Lines.push_back(rest.substr(0, lf));
    rest.remove_prefix(lf + 1);
  }
  return out;
}

// The edit script from the LCS table: within a changed stretch removed
// lines come before added ones (a tie deletes). A common prefix is taken as
// equal lines before the table is built, which gives the same script (an
// equal pair is always taken first) and keeps the table to the changed rest.
base::Result<std::vector<EditItem>> ComputeEditScript(const std::vector<std::string_view>& orig,
                                                     const std::vector<std::string_view>& prop) {
  std::vector<EditItem> script;
  script.reserve(orig.size() + prop.size());
  std::size_t prefix = 0;
  while (prefix < orig.size() && prefix < prop.size() && orig[prefix] == prop[prefix]) {
    script.push_back({EditKind::kEqual, orig[prefix]});
    ++prefix;
  }
  const std::size_t n = orig.size() - prefix;
  const std::size_t m = prop.size() - prefix;
  // Divides instead of multiplying, so the product (n+1)*(m+1) can't overflow. With 20000 changed
  // lines on each side, 16777216 / 20001 is 838, and 20001 is above it, so the comparison is
  // refused before the table is allocated.
  if ((n + 1) > kMaxTableCells / (m + 1)) {
    return std::unexpected(base::NewError("the note and the proposal are too long to compare"));
  }
  // Lines compared by number, so each table cell costs one integer compare.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  std::vector<std::uint32_t> a(n);
  std::vector<std::uint32_t> b(m);
  for (std::size_t i = 0; i < n; ++i) {
    // A line seen before keeps its first number, and a new one gets the current size of the map.
    // Both loops share the map, so equal numbers mean equal text across the two sides.
    a[i] = ids.try_emplace(orig[prefix + i], static_cast<std::uint32_t>(ids.size())).first->second;
  }
  for (std::size_t j = 0; j < m; ++j) {
    b[j] = ids.try_emplace(prop[prefix + j], static_cast<std::uint32_t>(ids.size())).first->second;
  }
  const std::size_t width = m + 1;
  // Cell (i, j) is the length of the longest common subsequence of a from i on and b from j on.
  // The extra last row and column stay 0 for an exhausted side.
  std::vector<std::uint32_t> table((n + 1) * width, 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * width + j]; };
  // Filled from the end backwards, since each cell needs its neighbours below and to the right.
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      if (a[i] == b[j]) {
        at(i, j) = at(i + 1, j + 1) + 1;
      } else {
        at(i, j) = std::max(at(i + 1, j), at(i, j + 1));
      }
    }
  }
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < n && j < m) {
    if (a[i] == b[j]) {
      script.push_back({EditKind::kEqual, orig[prefix + i]});
      ++i;
      // Strictly greater, so a tie deletes. For a, b, c, d against a, x, y, d the ties remove b
      // and c first, then x and y are inserted before the shared d.
      ++j;
    } else if (at(i, j + 1) > at(i + 1, j)) {
      script.push_back({EditKind::kInsert, prop[prefix + j]});
      ++j;
    } else {
      script.push_back({EditKind::kDelete, orig[prefix + i]});
      ++i;
    }
  }
  for (; i < n; ++i) {
    script.push_back({EditKind::kDelete, orig[prefix + i]});
  }
  for (; j < m; ++j) {
    script.push_back({EditKind::kInsert, prop[prefix + j]});
  }
  return script;
}

// Walks the script once and groups changes with up to kContext equal lines on either side. It
// holds a reference to the script, and Build moves the result out, so one collector serves for one
// call.
class HunkCollector {
 public:
  explicit HunkCollector(const std::vector<EditItem>& script) : script_(script) {}

  std::vector<DiffHunk> Build() {
    for (std::size_t k = 0; k < script_.size(); ++k) {
      if (script_[k].Kind == EditKind::kEqual) {
        HandleEqual(k);
      } else {
        HandleDifference(k);
      }
    }
    // A change near the end leaves its hunk open, with at most three equal lines after it.
    FlushHunk();
    return std::move(hunks_);
  }

 private:
  void HandleEqual(std::size_t k) {
    if (open_) {
      hunk_.Lines.push_back(" " + std::string(script_[k].Text));
      ++hunk_.OrigLen;
      ++hunk_.PropLen;
      ++equalRun_;
      if (equalRun_ > kContext && !ChangeWithin(k + 1, kContext + 1)) {
        FlushHunk();
      }
    }
    // The line counters move on outside hunks as well, because the next hunk's start is worked out
    // from them.
    ++nextOrig_;
    ++nextProp_;
  }

  void HandleDifference(std::size_t k) {
    if (!open_) {
      open_ = true;
      // Fewer than three lines may come before the first change. The lines reached back to are all
      // equal ones, which is why the same number is taken off both starts.
      const std::size_t back = std::min<std::size_t>(kContext, k);
      hunk_ = DiffHunk{};
      hunk_.OrigStart = nextOrig_ - static_cast<int>(back);
      hunk_.PropStart = nextProp_ - static_cast<int>(back);
      for (std::size_t b = k - back; b < k; ++b) {
        hunk_.Lines.push_back(" " + std::string(script_[b].Text));
        ++hunk_.OrigLen;
        ++hunk_.PropLen;
      }
    }
    equalRun_ = 0;
    if (script_[k].Kind == EditKind::kInsert) {
      hunk_.Lines.push_back("+" + std::string(script_[k].Text));
      ++hunk_.PropLen;
      ++nextProp_;
    } else {
      hunk_.Lines.push_back("-" + std::string(script_[k].Text));
      ++hunk_.OrigLen;
      ++nextOrig_;
    }
  }

  bool ChangeWithin(std::size_t from, std::size_t count) const {
    for (std::size_t k = from; k < script_.size() && k < from + count; ++k) {
      if (script_[k].Kind != EditKind::kEqual) {
        return true;
      }
    }
    return false;
  }

  void FlushHunk() {
    if (!open_) {
      return;
    }
    if (equalRun_ > kContext) {
      // Takes off the equal lines beyond the context. HandleEqual closes a hunk at a run of 4, so
      // one line goes, from the list and from both lengths.
      const int drop = equalRun_ - kContext;
      hunk_.Lines.resize(hunk_.Lines.size() - static_cast<std::size_t>(drop));
      hunk_.OrigLen -= drop;
      hunk_.PropLen -= drop;
    }
    hunks_.push_back(std::move(hunk_));
    hunk_ = DiffHunk{};
    open_ = false;
    equalRun_ = 0;
  }

  const std::vector<EditItem>& script_;
  std::vector<DiffHunk> hunks_;
  DiffHunk hunk_;
  bool open_ = false;
  int equalRun_ = 0;
  // The 1-based number of the next line on each side. An empty side therefore gives "-1,0" for a
  // new note.
  int nextOrig_ = 1;
  int nextProp_ = 1;
};

}  // namespace

base::Result<Unified> CreateUnified(std::string_view path, std::string_view original, std::string_view proposed) {
  if (original == proposed) {
    return Unified{};
  }
  const SplitText orig = SplitLines(original);
  const SplitText prop = SplitLines(proposed);
  auto script = ComputeEditScript(orig.Lines, prop.Lines);
  if (!script) {
    return std::unexpected(script.error());
  }
  Unified out;
  for (const EditItem& item : *script) {
    if (item.Kind == EditKind::kInsert) {
      ++out.Additions;
    } else if (item.Kind == EditKind::kDelete) {
      ++out.Deletions;
    }
  }
  const std::vector<DiffHunk> hunks = HunkCollector(*script).Build();
  // Texts that differ just in CR LF against LF, or in the final LF, give a script of equal lines
  // only and end here with an empty result.
  if (hunks.empty()) {
    return Unified{};
  }
  std::string text = base::Sprintf("--- a/%s\n+++ b/%s\n", path, path);
  for (const DiffHunk& h : hunks) {
    text += base::Sprintf("@@ -%d,%d +%d,%d @@\n", h.OrigStart, h.OrigLen, h.PropStart, h.PropLen);
    for (const std::string& line : h.Lines) {
      text += line;
      text += '\n';
    }
  }
  out.Text = std::move(text);
  return out;
}

Counts CountChanges(std::string_view diff) {
  Counts counts;
  while (!diff.empty()) {
    const std::size_t lf = diff.find('\n');
    const std::string_view line = diff.substr(0, lf);
    // The last line may lack its LF: substr then takes all that is left, and the view is emptied
    // so that the loop ends.
    diff.remove_prefix(lf == std::string_view::npos ? diff.size() : lf + 1);
    if (line.starts_with("+++") || line.starts_with("---")) {
      continue;
    }
    if (line.starts_with('+')) {
      ++counts.Additions;
    } else if (line.starts_with('-')) {
      ++counts.Deletions;
    }
  }
  return counts;
}

}  // namespace quorl::plugins::agents_tools_window::backend::diff
