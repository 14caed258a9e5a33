// The simplified tree of one spine document that the reader view shows: its
// text nodes are, byte for byte, the document's slice of the book text, and
// every node carries its byte offset in that text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl::plugins::readers_epub::backend::epub::markup {

struct Attribute {
  std::string Name;   // lower case
  std::string Value;  // resolved where the element's kept attributes say so

  friend bool operator==(const Attribute&, const Attribute&) = default;
};

struct Node {
  std::string Name;  // element name in lower case; empty for a text node
  std::string Text;  // a text node's slice of the extracted text
  int64_t Offset = 0;
  std::vector<Attribute> Attributes;
  std::vector<Node> Children;

  bool IsText() const { return Name.empty(); }
  friend bool operator==(const Node&, const Node&) = default;
};

struct Markup {
  std::string Path;
  int64_t Offset = 0;
  int64_t Length = 0;
  std::vector<Node> Nodes;
};

// The tree as HTML: every text node in a span that names its offset
// ("<span data-offset=\"12\">"), no head or wrapper.
std::string HTML(const Markup& markup);

// Adds delta to the offset of every node and all their descendants.
void Shift(std::vector<Node>& nodes, int64_t delta);

// A link's address: an archive path with its fragment, a bare "#fragment",
// or a tel, http, https or mailto address; "" for anything else.
std::string ResolveLinkAddress(std::string_view base, std::string_view value);
// An image's source: an archive path, or an inline base64 image; "" otherwise.
std::string ResolveImageSource(std::string_view base, std::string_view value);
bool IsInlineImage(std::string_view cleaned);

// The picture of an SVG spine document: the first "image" whose href names
// an entry that exists, or an inline image; found is false when none does.
std::pair<std::string, bool> FindSVGImage(std::string_view folder, std::string_view bytes,
                                          const std::function<bool(std::string_view)>& exists);

}  // namespace quorl::plugins::readers_epub::backend::epub::markup
