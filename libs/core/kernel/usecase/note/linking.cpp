/*
 * Lists the notes that link to a given note, with the lines of text where they do so. The index
 * says who links and through which written targets; Execute groups that by note, cuts it to the
 * limit, and then reads the remaining files. FindLines searches a file for those targets, so the
 * lines reflect the file as it is now, while the total comes from the index.
 */
#include "core/kernel/usecase/note/linking.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "shared/note/domain/link.h"
#include "shared/note/markdown/parse.h"
#include "shared/note/markdown/wikilink.h"

namespace quorl::core::kernel::usecase::note {
namespace {

namespace domain = shared::note::domain;
namespace markdown = shared::note::markdown;

// The line of text around byte offset at, without its line end.
std::string_view LineAround(std::string_view text, size_t at) {
  // Searching from at - 1 keeps a line end at at itself with the line it closes; at 0 is handled
  // apart because the subtraction would wrap. In "ab\ncd" with at 4, the line end is found at 2,
  // so the line runs from 3 to 5: "cd".
  const size_t start = at == 0 ? 0 : text.rfind('\n', at - 1);
  const size_t from = start == std::string_view::npos || at == 0 ? 0 : start + 1;
  size_t end = text.find('\n', at);
  if (end == std::string_view::npos) end = text.size();
  return text.substr(from, end - from);
}

// At most kMaxLinkingLineBytes of line, cut before a character.
std::string_view Shortened(std::string_view line) {
  if (line.size() <= kMaxLinkingLineBytes) return line;
  // line[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte (binary
  // 10xxxxxx), the cut is inside a character and moves back to its start. The line is longer than
  // the limit here, so the index is in range.
  size_t cut = kMaxLinkingLineBytes;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return line.substr(0, cut);
}

// Where the note's text links to one of targets.
void FindLines(std::string_view bytes, const std::vector<domain::Address>& targets, port::notequery::LinkingNote& out) {
  const domain::Note parsed = markdown::Parse(bytes, domain::FileStat{});
  std::vector<bool> in_body(targets.size(), false);
  for (const markdown::Wikilink& link : markdown::WikilinksInText(parsed.Body)) {
    const auto it = std::ranges::find(targets, link.Target);
    if (it == targets.end()) continue;
    in_body[static_cast<size_t>(it - targets.begin())] = true;
    // Goes on instead of stopping, so in_body is still filled in for targets that first appear
    // after the last line shown.
    if (out.lines.size() >= kMaxLinkingLines) continue;
    // Trimmed before it is shortened, so indentation does not use up the byte limit.
    std::string shown =
        base::ToValidUTF8(Shortened(base::TrimSpace(LineAround(parsed.Body, static_cast<size_t>(link.At)))));
    // Two links on one line give the same text, which is shown once.
    if (std::ranges::find(out.lines, shown) == out.lines.end()) out.lines.push_back(std::move(shown));
  }
  // When the body is the exact tail of the file, what precedes it is the frontmatter: with 40
  // bytes and a body of 15, the first 25. An empty or altered body uses the estimate at the end
  // instead.
  if (!parsed.Body.empty() && bytes.ends_with(parsed.Body)) {
    // The frontmatter's own links: the text before the body, read alone.
    const domain::Note front = markdown::Parse(bytes.substr(0, bytes.size() - parsed.Body.size()), domain::FileStat{});
    for (const domain::Link& link : front.Links) {
      if (std::ranges::find(targets, link.Target) != targets.end()) out.in_properties = true;
    }
    return;
  }
  // The index keeps a target written both ways once; one the body does
  // not write came from the frontmatter.
  out.in_properties = std::ranges::find(in_body, false) != in_body.end();
}

}  // namespace

base::Result<port::notequery::LinkingNotes> ListLinkingNotes::Execute(const base::Context& ctx,
                                                                      const domain::Vault& vault,
                                                                      const std::string& path, size_t limit) const {
  QUORL_ASSIGN_OR_RETURN(std::vector<domain::ResolvedLink> backlinks, p_.links->GetBacklinks(ctx, vault.ID, path));
  // Each linking note with the written targets that reach path.
  std::vector<std::pair<std::string, std::vector<domain::Address>>> froms;
  for (domain::ResolvedLink& b : backlinks) {
    // A note's links to itself are left out of the list and of the total.
    if (b.From == path) continue;
    // One entry per linking note, in the order the index first names it. If x.md reaches path
    // through two different targets, it is one entry with both.
    auto held = std::ranges::find(froms, b.From, &decltype(froms)::value_type::first);
    if (held == froms.end()) {
      froms.push_back({std::move(b.From), {}});
      held = std::prev(froms.end());
    }
    if (std::ranges::find(held->second, b.Target) == held->second.end()) held->second.push_back(std::move(b.Target));
  }
  port::notequery::LinkingNotes out;
  // Taken before the cut: 12 linking notes with a limit of 5 give a total of 12 and 5 entries. A
  // limit of 0 gives the total and opens no reader.
  out.total = static_cast<int64_t>(froms.size());
  if (froms.size() > limit) froms.resize(limit);
  if (froms.empty()) return out;
  QUORL_ASSIGN_OR_RETURN(auto reader, p_.readers->Open(vault));
  out.notes.reserve(froms.size());
  for (auto& [from, targets] : froms) {
    // Checked before each file; a cancelled call returns the error and drops the notes gathered so
    // far.
    if (ctx.Done()) return base::Fail(ctx.Err());
    port::notequery::LinkingNote note{.path = std::move(from), .lines = {}, .in_properties = false};
    // A file that cannot be read does not fail the call: its note stays in the list without lines.
    if (auto bytes = reader->Read(ctx, note.path)) FindLines(*bytes, targets, note);
    out.notes.push_back(std::move(note));
  }
  return out;
}

}  // namespace quorl::core::kernel::usecase::note
