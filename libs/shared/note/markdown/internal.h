// Steps of note parsing, named so that tests can reach them one by one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/note/domain/note.h"

namespace quorl::shared::note::markdown::internal {

// Where the frontmatter text and the body lie in a note file.
struct SplitFile {
  bool has_frontmatter = false;
  std::string_view frontmatter;  // between the delimiter lines; empty when none
  std::string_view body;         // after the closing line, or the whole file
};

// "---" followed by nothing but carriage returns (the line feed left out).
bool IsFrontmatterDelimiter(std::string_view line);

// Finds the frontmatter block: an optional byte order mark, an opening
// delimiter line ended by a line feed, and the first later delimiter line.
// Without a closing line the whole file, mark included, is body.
SplitFile SplitFrontmatter(std::string_view content);

// A level and text when line (without its line end) is an ATX heading.
struct HeadingLine {
  int64_t level = 0;
  std::string_view text;
};
std::optional<HeadingLine> ParseHeading(std::string_view line);

// Drops trailing blanks and tabs, then trailing "#", then blanks and tabs
// again; when nothing is left, the first character of text.
std::string_view TrimClosingMarks(std::string_view text);

// The headings of a body outside fenced code blocks, lines and offsets
// counted from the start of the body.
std::vector<domain::Heading> Headings(std::string_view body);

// The last element of a path without its extension; "." for an empty path.
std::string TitleFromPath(std::string_view path);

}  // namespace quorl::shared::note::markdown::internal

namespace quorl::shared::note::markdown::internal {

// The links of a decoded frontmatter's "links" list, in list order, and the
// problems of the entries that give none (at most one problem per entry).
struct FrontmatterLinkList {
  std::vector<domain::Link> links;
  std::vector<std::string> problems;
};
FrontmatterLinkList FrontmatterLinks(const domain::Frontmatter& frontmatter);

// The wikilink targets of a body outside fenced code blocks, each once, in
// text order, as links with role "ref".
domain::LinkList BodyLinks(std::string_view body);

// The headings (as Headings finds them) and the body links (as BodyLinks
// finds them) of a body in one walk over its lines, each only when asked.
// The links start with front, then come the body links whose target (scheme
// and value) no link before them has: MergeLinks(front, BodyLinks(body)).
struct BodyParts {
  std::vector<domain::Heading> headings;
  domain::LinkList links;
};
BodyParts ScanBody(std::string_view body, bool headings, bool links, const std::vector<domain::Link>& front = {});

// The frontmatter links followed by the body links whose target (scheme and
// value) no frontmatter link has.
domain::LinkList MergeLinks(const std::vector<domain::Link>& frontmatter, const domain::LinkList& body);

// The frontmatter text decoded as one mapping, or the YAML reader's message.
struct DecodedFrontmatter {
  domain::Frontmatter values;
  std::string error;
};
DecodedFrontmatter DecodeFrontmatter(std::string_view text);

}  // namespace quorl::shared::note::markdown::internal
