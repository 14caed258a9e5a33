/*
 * Turns the entries into a byte trie, packs it into one array of 32-bit units, and writes the
 * array's byte length, the units in little-endian order and then the joined replacements.
 * BuildCharsmap grows the tree, Builder::Place gives every node a base by recursion, and unit 0
 * receives the root's base once placing is done. A key's value is the byte offset of its
 * replacement among the joined strings.
 */
#include "shared/tokenizer/testing/charsmap_builder.h"

#include <cstdint>
#include <map>
#include <memory>

namespace quorl::shared::tokenizer::testing {
namespace {

struct Node {
  std::map<unsigned char, std::unique_ptr<Node>> children;
  int64_t value = -1;  // offset of the replacement, or -1
};

class Builder {
 public:
  std::vector<uint32_t> units{0};
  std::vector<bool> used{true};

  // Places a node's children and its value at base ^ label; returns base.
  uint32_t Place(const Node& node) {
    // Slot 0 is taken from the start, so a base equal to one of the labels never fits.
    uint32_t base = 1;
    while (!Fits(node, base)) ++base;
    Use(base);  // the value unit (label 0) or kept free for it
    for (const auto& [label, child] : node.children) Use(base ^ label);
    if (node.value >= 0) units[base] = 0x80000000u | static_cast<uint32_t>(node.value);
    // The slots of all children are claimed before the first recursion, so no descendant can
    // settle in a sibling's slot.
    for (const auto& [label, child] : node.children) {
      const uint32_t child_base = Place(*child);
      const uint32_t at = base ^ label;
      const uint32_t offset = at ^ child_base;
      // A reader gets the child's base back as at ^ offset. For the single key "a", at is 0x60 and
      // child_base is 2, so offset is 0x62 and the unit is 0x18961.
      units[at] = (offset << 10) | label | (child->value >= 0 ? 0x100u : 0u);
    }
    return base;
  }

 private:
  bool Free(uint32_t i) const { return i >= used.size() || !used[i]; }
  bool Fits(const Node& node, uint32_t base) const {
    if (!Free(base)) return false;
    for (const auto& [label, child] : node.children) {
      if (!Free(base ^ label)) return false;
    }
    return true;
  }
  void Use(uint32_t i) {
    if (i >= used.size()) {
      used.resize(i + 1, false);
      units.resize(i + 1, 0);
    }
    used[i] = true;
  }
};

void PutLE32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string BuildCharsmap(const std::vector<std::pair<std::string, std::string>>& entries) {
  Node root;
  std::string strs;
  for (size_t i = 0; i < entries.size(); ++i) {
    Node* node = &root;
    for (const char c : entries[i].first) {
      auto& child = node->children[static_cast<unsigned char>(c)];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
    }
    // A repeated key takes the later offset; its earlier replacement stays in strs, unreferenced.
    node->value = static_cast<int64_t>(strs.size());
    strs += entries[i].second;
    if (i + 1 < entries.size()) strs += '\0';
  }
  Builder builder;
  const uint32_t root_base = builder.Place(root);
  builder.units[0] = root_base << 10;
  std::string out;
  PutLE32(out, static_cast<uint32_t>(builder.units.size() * 4));
  for (const uint32_t u : builder.units) PutLE32(out, u);
  return out + strs;
}

}  // namespace quorl::shared::tokenizer::testing
