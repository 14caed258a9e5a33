// Reading and writing YAML for note frontmatter, over libyaml's event stream.
//
// Reading:
//   Parse(text)          -> node tree (repeated keys kept, styles, tags,
//                           anchors, line comments, lines/columns, byte spans)
//   Decode(text)         -> Value (a repeated key is an error; aliases expand)
//   DecodeMapping(text)  -> Value map for frontmatter: empty or null text gives
//                           an empty map; a list or other scalar is an error
//   DecodeNode(node)     -> Value of a parsed tree
//   DecodeText(text)     -> the text of a single scalar ("'a''b'" -> "a'b")
// Writing (block style, two-space steps, lists indented under their key):
//   Encode(value)        -> text
//   EncodeNode(node)     -> text, honouring styles and line comments
//   ToNode(value)        -> the node tree Encode writes
// Tags of plain scalars: ResolveTag (resolve.h).
//
//   auto front = yaml::DecodeMapping("title: A\ntags: [a, b]\n");
//   if (!front) note.frontmatter_error = front.error().Message();
//
//   auto doc = yaml::Parse("title: A # main\n");
//   const yaml::Node* title = doc->children[0].Find("title");  // "A", "# main"
//   yaml::Node pair = yaml::Node::Mapping({yaml::Node::Scalar("title"), *title});
//   pair.children[1].value = "B";
//   yaml::EncodeNode(pair);  // "title: B # main\n"
//
// Frontmatter is outside input: nesting deeper than kMaxDepth and aliases
// expanding to more than kMaxAliasNodes values or kMaxAliasBytes bytes are
// decoding errors. Error
// texts begin "yaml: " and name the line ("yaml: line 3: mapping key "a"
// already defined at line 1").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shared/note/yaml/node.h"
#include "shared/note/yaml/resolve.h"
#include "shared/note/yaml/value.h"

namespace quorl::shared::note::yaml {

// Collections nested deeper than this are refused, in reading and writing.
inline constexpr int kMaxDepth = 256;
// Values that aliases may add in total while one text is decoded.
inline constexpr size_t kMaxAliasNodes = 100000;
// Bytes of texts, keys and number literals that aliases may add in total.
inline constexpr size_t kMaxAliasBytes = 1 << 20;

// The node tree of a text: a kDocument node with the top node as its only
// child, or with no child when the text holds no node (empty, comments only).
// A text of more than one document is an error. Aliases must name an anchor
// defined before them.
base::Result<Node> Parse(std::string_view text);

// The value of a text; null when it holds no node.
base::Result<Value> Decode(std::string_view text);
// The value of a parsed node (a document or any node below one).
base::Result<Value> DecodeNode(const Node& node);
// A text that must hold one mapping with texts as keys.
base::Result<Value> DecodeMapping(std::string_view text);
// The text of a YAML text that holds one scalar, whatever its tag.
base::Result<std::string> DecodeText(std::string_view text);

// The node tree of a value: texts, numbers, booleans and null as scalars with
// their resolved tags, lists and maps in block style.
base::Result<Node> ToNode(const Value& value);
// The value written as a YAML document, ending with a line feed.
base::Result<std::string> Encode(const Value& value);
// The node (a document or any node) written as a YAML document, ending with a
// line feed (empty for a document without a node).
base::Result<std::string> EncodeNode(const Node& node);

}  // namespace quorl::shared::note::yaml
