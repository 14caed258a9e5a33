// The markup tree builder that the parse-tree pass drives while it writes
// text: which elements and attributes survive, where text runs hang inside
// tables, and how run texts are cut out of the finished text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "readers-epub/backend/epub/markup/markup.h"

namespace quorl::plugins::readers_epub::backend::epub::text {

class Builder {
 public:
  // base: the document's folder, against which addresses resolve.
  explicit Builder(std::string base);

  // Pushes a node for a kept element and answers true; the caller closes
  // every element this answered true for, after its content.
  bool OpenElement(std::string_view name, const std::vector<std::pair<std::string_view, std::string_view>>& attrs,
                   int64_t offset);
  void Close();
  // A text run starts at offset.
  void Run(int64_t offset);
  // Cuts the run texts out of text (the document's text ends at end) and
  // answers the top-level nodes.
  std::vector<markup::Node> Finish(std::string_view text, int64_t end);

 private:
  std::string base_;
  std::vector<markup::Node> stack_;  // the bottom is the nameless root
  std::vector<markup::Node> waiting_;
};

// Whether an element of that name becomes an element node.
bool IsKeptElement(std::string_view name);

}  // namespace quorl::plugins::readers_epub::backend::epub::text
