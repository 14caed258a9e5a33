/*
 * Looks up mapping values in a node tree and builds nodes in code, which keep the default zero
 * places because they come from no text.
 */
#include "shared/note/yaml/node.h"

namespace quorl::shared::note::yaml {

const Node* Node::Find(std::string_view key) const {
  if (kind != Kind::kMapping) return nullptr;
  // Steps over key and value pairs, so the first of repeated keys wins and a last key without a
  // value is never matched.
  for (size_t i = 0; i + 1 < children.size(); i += 2) {
    const Node& k = children[i];
    // The kind check matters because an alias keeps its anchor's name in value.
    if (k.kind == Kind::kScalar && k.value == key) return &children[i + 1];
  }
  return nullptr;
}

Node* Node::Find(std::string_view key) {
  // Casting const away is valid because this object is not const here.
  return const_cast<Node*>(static_cast<const Node*>(this)->Find(key));
}

Node Node::Scalar(std::string value, std::string_view tag, Style style) {
  Node n;
  n.kind = Kind::kScalar;
  n.value = std::move(value);
  n.tag = std::string(tag);
  n.style = style;
  return n;
}

Node Node::Sequence(std::vector<Node> items, Style style) {
  Node n;
  n.kind = Kind::kSequence;
  n.tag = std::string(kSeqTag);
  n.children = std::move(items);
  n.style = style;
  return n;
}

Node Node::Mapping(std::vector<Node> children, Style style) {
  Node n;
  n.kind = Kind::kMapping;
  n.tag = std::string(kMapTag);
  n.children = std::move(children);
  n.style = style;
  return n;
}

Node Node::Alias(std::string anchor) {
  Node n;
  n.kind = Kind::kAlias;
  n.value = std::move(anchor);
  return n;
}

}  // namespace quorl::shared::note::yaml
