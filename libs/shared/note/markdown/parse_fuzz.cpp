// Feeds arbitrary bytes to Parse and the wikilink scanners. Besides crashes
// and memory errors it stops on results that break the parser's promises:
// offsets outside the text, links that are not "[[…]]", and a linear scan that
// disagrees with the plain reading of the rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shared/note/domain/note.h"
#include "shared/note/markdown/parse.h"
#include "shared/note/markdown/wikilink.h"
#include "shared/note/markdown/wikilink_reference.h"

namespace {

namespace markdown = quorl::shared::note::markdown;
namespace domain = quorl::shared::note::domain;

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckLinks(std::string_view text, const std::vector<markdown::Wikilink>& links) {
  int64_t last = 0;
  for (const auto& l : links) {
    Check(l.At >= last && l.At + 4 <= l.To && static_cast<size_t>(l.To) <= text.size());
    const std::string_view whole = text.substr(l.At, l.To - l.At);
    Check(whole.starts_with("[[") && whole.ends_with("]]"));
    Check(whole.substr(2, whole.size() - 4) == l.Inside);
    Check(!l.Target.Value.empty());
    last = l.To;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  domain::FileStat stat;
  stat.Path = "folder/Note.md";
  const domain::Note note = markdown::Parse(content, stat);

  Check(content.ends_with(note.Body));
  Check(!note.Type.empty());
  if (!note.FrontmatterErr.empty()) Check(note.Frontmatter.empty() && note.ID.empty());
  for (const auto& h : note.Headings) {
    Check(h.Level >= 1 && h.Level <= 6 && !h.Text.empty());
    Check(h.Offset >= 0 && static_cast<size_t>(h.Offset) < note.Body.size() && note.Body[h.Offset] == '#');
  }

  CheckLinks(content, markdown::WikilinksInText(content));
  // Whole input as one line: the plain reading is quadratic, so only on
  // inputs small enough for it.
  if (size <= 4096) {
    const auto links = markdown::WikilinksIn(content);
    CheckLinks(content, links);
    Check(links == markdown::testing_reference::ReferenceWikilinksIn(content));
    Check(markdown::CodeSpans(content) == markdown::testing_reference::ReferenceCodeSpans(content));
  }
  return 0;
}
