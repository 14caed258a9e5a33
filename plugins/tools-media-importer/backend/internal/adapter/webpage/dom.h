// A small mutable HTML tree of our own, built from gumbo's parse. The
// article finder moves, renames and drops nodes as it goes; gumbo's own
// tree is read-only. Every walk is a loop over parent/sibling links, so a
// page nested 100,000 deep costs no stack.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage {

enum class NodeKind { kDocument, kElement, kText, kComment };

struct Node {
  NodeKind Kind = NodeKind::kElement;
  std::string Tag;  // lower case, elements only
  std::vector<std::pair<std::string, std::string>> Attributes;
  std::string Text;  // text and comments only
  Node* Parent = nullptr;
  Node* FirstChild = nullptr;
  Node* LastChild = nullptr;
  Node* Prev = nullptr;
  Node* Next = nullptr;
  // Scratch of the article finder: its score, when it has one.
  double Score = 0;
  bool Scored = false;

  bool IsElement() const { return Kind == NodeKind::kElement; }
  bool IsText() const { return Kind == NodeKind::kText; }
  bool Is(std::string_view tag) const { return Kind == NodeKind::kElement && Tag == tag; }

  // "" when the attribute is absent.
  std::string_view Attribute(std::string_view name) const;
  bool HasAttribute(std::string_view name) const;
  void SetAttribute(std::string_view name, std::string value);
  void RemoveAttribute(std::string_view name);

  Node* FirstElementChild() const;
  Node* NextElementSibling() const;
  Node* PrevElementSibling() const;
  std::vector<Node*> Children() const;          // every child node
  std::vector<Node*> ElementChildren() const;   // the element children
  size_t ChildElementCount() const;

  // The text of every text node below, in document order.
  std::string TextContent() const;
  // Every element below in document order whose tag is one of tags
  // ("*" matches every element).
  std::vector<Node*> ElementsByTag(std::initializer_list<std::string_view> tags) const;
};

// The next node in document order below root (pre-order), or nullptr.
Node* NextInTree(const Node* node, const Node* root);
// As NextInTree, but skips node's own subtree.
Node* NextSkippingChildren(const Node* node, const Node* root);

// Owns every node it made: a node taken out of the tree stays valid until the
// document goes, so the finder may hold it across changes.
class Document {
 public:
  Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  Node* Root() { return root_; }
  const Node* Root() const { return root_; }
  Node* DocumentElement() const;  // <html>
  Node* Body() const;
  Node* Head() const;

  Node* CreateElement(std::string_view tag);
  Node* CreateText(std::string text);

  // Tree edits, as the DOM's.
  static void AppendChild(Node* parent, Node* child);
  static void InsertBefore(Node* parent, Node* child, Node* before);
  static void Remove(Node* node);
  static void ReplaceChild(Node* parent, Node* fresh, Node* old);

 private:
  Node* New(NodeKind kind);
  std::deque<Node> nodes_;
  Node* root_;
};

// Gumbo's tree builder takes time of the square of the open elements'
// depth (100,000 nested <div>s run for minutes), and of the square of one
// tag's attributes (an 8 MiB attribute soup would run for hours), so a page
// is read only up to where it passes either bound.
struct MarkupLimits {
  size_t max_open_elements = 4096;
  size_t max_attributes = 512;  // of one tag
};

// The start of html up to the first tag past the limits. Open elements are
// start tags counted against end tags, leaving out the void elements and
// those whose end tag the parser implies; comments and the text of script,
// style and the like are skipped. A count that is too high only cuts
// earlier; gumbo's open elements never outnumber it.
std::string_view LimitMarkup(std::string_view html, const MarkupLimits& limits = {});

// Parses UTF-8 HTML as a browser does (gumbo), after LimitMarkup.
std::unique_ptr<Document> ParseHtml(std::string_view html);

// Replaces runs of ASCII white space by one space and trims the ends.
std::string CollapseWhiteSpace(std::string_view s);

}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage
