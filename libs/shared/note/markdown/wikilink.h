// Wikilinks ("[[Name#Part|Label]]") and inline code spans in prose.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/note/domain/link.h"
#include "shared/note/domain/ranges.h"

namespace quorl::shared::note::markdown {

// One wikilink as written. An embed's "!" lies outside it.
struct Wikilink {
  int64_t At = 0;      // byte offset of the opening "[["
  int64_t To = 0;      // byte offset just after the closing "]]"
  std::string Inside;  // the text between the brackets, as written
  domain::Address Target;

  friend bool operator==(const Wikilink&, const Wikilink&) = default;
};

// The wikilinks of one line, in order, with offsets within the line. Links in
// or across code spans, links whose inner text holds "[" or "]" and links
// whose target has no value are not found; an unclosed "[[" ends the search.
std::vector<Wikilink> WikilinksIn(std::string_view line);

// The targets of the wikilinks WikilinksIn finds in line, in order, each
// given as views into line as it is found.
void ForEachWikilinkTarget(std::string_view line, const std::function<void(domain::AddressView)>& found);

// The wikilinks of a whole text with offsets within it: lines are split at
// line feeds (trailing carriage returns ignored) and lines of fenced code
// blocks, fence lines included, are skipped.
std::vector<Wikilink> WikilinksInText(std::string_view text);

// The code spans of one line: a run of N backticks up to the next run of
// exactly N, both runs included. An unclosed run is no span.
std::vector<domain::ByteRange> CodeSpans(std::string_view line);

}  // namespace quorl::shared::note::markdown
