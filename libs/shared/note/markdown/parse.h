// Note files: an optional byte order mark, an optional YAML frontmatter block
// between "---" lines, and a Markdown body with ATX headings and wikilinks.
#pragma once

#include <string_view>

#include "shared/note/domain/note.h"

namespace quorl::shared::note::markdown {

// Reads a note from its bytes and the stat they were read with. Never fails:
// what is wrong in the note lands in Problems or FrontmatterErr, so that every
// note can still be indexed and shown.
domain::Note Parse(std::string_view content, const domain::FileStat& stat);

// Parse without the scan of the body for headings and links: the note's
// Headings and Links stay empty, and so do the problems of its frontmatter's
// links. For a reader that wants only the frontmatter, the type and the body
// of a note that may be large (a deck of many thousand cards).
domain::Note ParseFrontmatter(std::string_view content, const domain::FileStat& stat);

// True when text, after an optional byte order mark, begins with "---" and a
// line feed or "---" and a carriage return and line feed. Only the first line
// is looked at; a body that would start a frontmatter block is refused with it.
bool IsFrontmatterStart(std::string_view text);

}  // namespace quorl::shared::note::markdown
