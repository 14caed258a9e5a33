// Steps of the document that the link edits share and tests reach one by
// one; not for other libraries.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shared/note/domain/link.h"
#include "shared/note/edit/document.h"
#include "shared/note/yaml/node.h"

namespace quorl::shared::note::edit::internal {

// One item of the "links" list with the byte range of its lines in front.
struct LinkEntry {
  domain::Link link;  // trimmed written values, target through ParseAddress
  size_t start = 0;   // start of the item's first line
  size_t end = 0;     // just after the item's last line, its break included
  bool is_readable = false;
  bool is_owned = false;
  const yaml::Node* address = nullptr;  // the value node of "to", if any
  const yaml::Node* item = nullptr;     // the list item itself
};

// The key "links" with its value, as the link edits see it.
struct LinksBlock {
  std::shared_ptr<const yaml::Node> tree;  // keeps the nodes above alive
  bool is_present = false;
  size_t start = 0;  // the key's lines in front
  size_t end = 0;
  std::vector<LinkEntry> entries;
  std::string indent = "  ";  // for new entries
};

// One of the five roles a link can have.
bool IsRole(std::string_view role);

// The document view of one list item: its link, whether it is readable (a
// mapping with a target, a known role and marker) and owned (every key one
// the application writes).
domain::Link LinkOf(const yaml::Node& item);
bool IsReadable(const yaml::Node& item, const domain::Link& link);
bool IsOwned(const yaml::Node& item);

// The written lines of one entry: indent, the entry's YAML lines, eol each.
base::Result<std::string> RenderEntry(std::string_view indent, std::string_view eol, const domain::Link& link);

// text spelled as a YAML scalar in style when that reads back as text, else
// as the writer spells it by default.
base::Result<std::string> ScalarLike(std::string_view text, yaml::Style style);

// The end line (from 1) of a value node: the last line it, or a text
// continuing it below column, stands on. lines is the line map of front.
int64_t EndLine(std::string_view front, const std::vector<size_t>& lines, const yaml::Node& node, int64_t column);

// The same data: kind, tag and text all the way down (a null's spelling
// aside); styles too when with_style; never places or comments.
bool SameNode(const yaml::Node& a, const yaml::Node& b, bool with_style);
// True when two mappings hold the same keys in the same order with the same
// values, key aside. A null mapping holds nothing.
bool SameExcept(const yaml::Node* before, const yaml::Node* after, std::string_view key);

// Reaches the private steps of a Document.
class Access {
 public:
  static const std::string& Front(const Document& doc) { return doc.front_; }
  static base::Result<LinksBlock> Block(const Document& doc) { return doc.Block(); }
  static std::optional<std::pair<size_t, size_t>> ScalarSpan(const Document& doc, const yaml::Node& node) {
    auto span = doc.ScalarSpan(node);
    if (!span) return std::nullopt;
    return std::make_pair(span->start, span->end);
  }
  static base::Result<const yaml::Node*> Mapping(const Document& doc) { return doc.ReadMapping(); }
};

}  // namespace quorl::shared::note::edit::internal
