// The YAML node tree: what a text says, with where and how it says it.
//
// Unlike decoded values, a node tree keeps repeated keys, scalar styles,
// tags, anchors, aliases (unexpanded), line comments and the place of every
// node in the text, so that a caller can rewrite one value and leave every
// other byte alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::shared::note::yaml {

enum class Kind : uint8_t { kDocument, kSequence, kMapping, kScalar, kAlias };

// How a node is written. Flags combine: a tagged double-quoted scalar carries
// kTagged and kDoubleQuoted. A plain scalar or a block collection has none.
enum class Style : uint8_t {
  kNone = 0,
  kTagged = 1 << 0,        // the tag is written out ("!!str 12", "!foo x")
  kDoubleQuoted = 1 << 1,
  kSingleQuoted = 1 << 2,
  kLiteral = 1 << 3,       // "|" block scalar
  kFolded = 1 << 4,        // ">" block scalar
  kFlow = 1 << 5,          // "[a, b]" or "{a: b}"
};

constexpr Style operator|(Style a, Style b) {
  return static_cast<Style>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr Style operator&(Style a, Style b) {
  return static_cast<Style>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}
constexpr Style operator~(Style a) { return static_cast<Style>(~static_cast<uint8_t>(a)); }

// Resolved tags of the core schema (plus timestamps).
inline constexpr std::string_view kStrTag = "!!str";
inline constexpr std::string_view kNullTag = "!!null";
inline constexpr std::string_view kBoolTag = "!!bool";
inline constexpr std::string_view kIntTag = "!!int";
inline constexpr std::string_view kFloatTag = "!!float";
inline constexpr std::string_view kTimestampTag = "!!timestamp";
inline constexpr std::string_view kSeqTag = "!!seq";
inline constexpr std::string_view kMapTag = "!!map";

struct Node {
  Kind kind = Kind::kScalar;
  Style style = Style::kNone;
  // Resolved for every scalar ("!!str", "!!int", ...), "!!seq" or "!!map" for
  // collections, or the explicit tag as written ("!foo"; "tag:yaml.org,2002:x"
  // is shortened to "!!x"). Empty for documents and aliases.
  std::string tag;
  // A scalar's text (escapes and folding applied); for an alias, the name of
  // the anchor it refers to.
  std::string value;
  // The anchor defined on this node ("&name" without the "&"), or empty.
  std::string anchor;
  // A document holds at most one child. A mapping alternates key and value:
  // key, value, key, value... so repeated keys are all kept.
  std::vector<Node> children;
  // The comment at the end of this node's line, with its "#" ("# note").
  // Comments on lines of their own are not kept on nodes.
  std::string comment;
  // The blanks written between the node and its comment; empty when read
  // from nothing, written then as one blank. Kept so that a rewritten
  // value leaves its comment where the user aligned it.
  std::string comment_gap;
  // Where the node starts (its tag or anchor, when written): line and column
  // counted from 1, columns in characters. Line breaks are LF, CR, CRLF, NEL,
  // LINE SEPARATOR and PARAGRAPH SEPARATOR. 0 for a node made in code.
  int line = 0;
  int column = 0;
  // Byte offsets of the node in the text: from its first byte (properties
  // included) to just after its last. A block scalar ends after its last
  // content line; a block collection ends where its last descendant ends;
  // a scalar written as nothing (an empty null) has start == end.
  size_t start = 0;
  size_t end = 0;

  bool Has(Style s) const { return (style & s) != Style::kNone; }
  bool IsMapping() const { return kind == Kind::kMapping; }
  bool IsSequence() const { return kind == Kind::kSequence; }
  bool IsScalar() const { return kind == Kind::kScalar; }

  // The value node of the first key whose scalar text is key, in a mapping;
  // null when absent or when this is no mapping.
  const Node* Find(std::string_view key) const;
  Node* Find(std::string_view key);

  // Nodes made in code.
  static Node Scalar(std::string value, std::string_view tag = kStrTag, Style style = Style::kNone);
  static Node Sequence(std::vector<Node> items = {}, Style style = Style::kNone);
  // Children alternate key and value.
  static Node Mapping(std::vector<Node> children = {}, Style style = Style::kNone);
  static Node Alias(std::string anchor);
};

}  // namespace quorl::shared::note::yaml
