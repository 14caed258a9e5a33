/*
 * Turns page text into a tree of linked nodes that can be edited, and gives the walks and edits
 * over it. ParseHtml first lets LimitMarkup cut the text before the tag that passes a bound, has
 * gumbo parse what is left, and copies gumbo's tree into a Document. The Document holds the nodes
 * in a deque, and the tree is only pointers between them, so an edit relinks nodes and frees none.
 * Insertions go through Remove first, which makes inserting a node that is already in the tree a
 * move. Reading methods go through NextInTree, which needs no recursion.
 */
#include "tools-media-importer/backend/internal/adapter/webpage/dom.h"

#include <gumbo.h>

#include <algorithm>

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage {
namespace {

// The white space of HTML. std::isspace would also take the vertical tab and depends on the
// locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Gumbo has names only for the tags it knows. For others the name is cut out of the source,
// "<My-Tag a=1>" giving "my-tag", so the parsed text must still be alive here.
std::string TagName(const GumboElement& e) {
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data, piece.length);
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Elements that never stay open, or are closed by the next of their kind.
bool ClosesItself(std::string_view name) {
  // LimitMarkup counts neither the start nor the end tags of these, which keeps its count
  // balanced. If "p" were counted, "<p>a<p>b" would stand at two open elements where the parser
  // has one.
  static constexpr std::string_view kNames[] = {
      "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track",
      "wbr", "p", "li", "dd", "dt", "option", "optgroup", "tr", "td", "th", "thead", "tbody", "tfoot",
      "rb", "rt", "rp", "rtc", "keygen", "image", "basefont", "bgsound", "frame"};
  return std::ranges::find(kNames, name) != std::end(kNames);
}

struct OutputDeleter {
  // The options must be those the parse ran with, since they carry the allocator that frees the
  // tree.
  void operator()(GumboOutput* out) const { gumbo_destroy_output(&kGumboDefaultOptions, out); }
};

}  // namespace

// Names are compared exactly, and an empty value looks like an absent one; HasAttribute tells them
// apart. The view points into the node, so it does not outlive a change to that attribute.
std::string_view Node::Attribute(std::string_view name) const {
  for (const auto& [k, v] : Attributes)
    if (k == name) return v;
  return {};
}

bool Node::HasAttribute(std::string_view name) const {
  return std::ranges::any_of(Attributes, [&](const auto& a) { return a.first == name; });
}

void Node::SetAttribute(std::string_view name, std::string value) {
  for (auto& [k, v] : Attributes)
    if (k == name) {
      v = std::move(value);
      return;
    }
  Attributes.emplace_back(std::string(name), std::move(value));
}

void Node::RemoveAttribute(std::string_view name) {
  std::erase_if(Attributes, [&](const auto& a) { return a.first == name; });
}

Node* Node::FirstElementChild() const {
  for (Node* c = FirstChild; c; c = c->Next)
    if (c->IsElement()) return c;
  return nullptr;
}

Node* Node::NextElementSibling() const {
  for (Node* c = Next; c; c = c->Next)
    if (c->IsElement()) return c;
  return nullptr;
}

Node* Node::PrevElementSibling() const {
  for (Node* c = Prev; c; c = c->Prev)
    if (c->IsElement()) return c;
  return nullptr;
}

// A copy of the links as they are now, so a caller may move or remove children while looping over
// it.
std::vector<Node*> Node::Children() const {
  std::vector<Node*> out;
  for (Node* c = FirstChild; c; c = c->Next) out.push_back(c);
  return out;
}

std::vector<Node*> Node::ElementChildren() const {
  std::vector<Node*> out;
  for (Node* c = FirstChild; c; c = c->Next)
    if (c->IsElement()) out.push_back(c);
  return out;
}

size_t Node::ChildElementCount() const {
  size_t n = 0;
  for (Node* c = FirstChild; c; c = c->Next) n += c->IsElement() ? 1 : 0;
  return n;
}

Node* NextInTree(const Node* node, const Node* root) {
  if (node->FirstChild) return node->FirstChild;
  return NextSkippingChildren(node, root);
}

// Climbs until a node has a next sibling, and stops at root so that the walk never enters root's
// own siblings. A node taken out has no links left, so a loop that removes nodes must fetch the
// next one first.
Node* NextSkippingChildren(const Node* node, const Node* root) {
  for (const Node* n = node; n && n != root; n = n->Parent)
    if (n->Next) return n->Next;
  return nullptr;
}

std::string Node::TextContent() const {
  // A text node answers with its own text; a comment has no children and gives "".
  if (Kind == NodeKind::kText) return Text;
  std::string out;
  for (const Node* n = FirstChild; n; n = NextInTree(n, this))
    if (n->IsText()) out += n->Text;
  return out;
}

std::vector<Node*> Node::ElementsByTag(std::initializer_list<std::string_view> tags) const {
  // The node itself is never in the result, and the vector stays usable while the tree is edited.
  bool all = std::ranges::find(tags, std::string_view("*")) != tags.end();
  std::vector<Node*> out;
  for (Node* n = FirstChild; n; n = NextInTree(n, this))
    if (n->IsElement() && (all || std::ranges::find(tags, std::string_view(n->Tag)) != tags.end())) out.push_back(n);
  return out;
}

// root_ is made by New, which needs nodes_ built already, so nodes_ has to stay declared before
// root_.
Document::Document() : root_(New(NodeKind::kDocument)) {}

Node* Document::New(NodeKind kind) {
  // A deque does not move its elements when it grows at the end; in a vector the Node pointers
  // handed out would dangle.
  Node& n = nodes_.emplace_back();
  n.Kind = kind;
  return &n;
}

Node* Document::DocumentElement() const { return root_->FirstElementChild(); }

Node* Document::Body() const {
  Node* html = DocumentElement();
  // The tree may have no element under the root, and <html> may have no body child, so callers
  // must expect nullptr.
  if (!html) return nullptr;
  for (Node* c = html->FirstChild; c; c = c->Next)
    if (c->Is("body")) return c;
  return nullptr;
}

Node* Document::Head() const {
  Node* html = DocumentElement();
  if (!html) return nullptr;
  for (Node* c = html->FirstChild; c; c = c->Next)
    if (c->Is("head")) return c;
  return nullptr;
}

Node* Document::CreateElement(std::string_view tag) {
  Node* n = New(NodeKind::kElement);
  // The tag is stored as given; pass lower case, since Is and ElementsByTag compare exactly.
  n->Tag = tag;
  return n;
}

Node* Document::CreateText(std::string text) {
  Node* n = New(NodeKind::kText);
  n->Text = std::move(text);
  return n;
}

void Document::Remove(Node* node) {
  Node* p = node->Parent;
  // Nodes outside the tree are left alone, so the edits below can call this without asking. The
  // node keeps its own children.
  if (!p) return;
  (node->Prev ? node->Prev->Next : p->FirstChild) = node->Next;
  (node->Next ? node->Next->Prev : p->LastChild) = node->Prev;
  node->Parent = node->Prev = node->Next = nullptr;
}

void Document::InsertBefore(Node* parent, Node* child, Node* before) {
  if (!before) {
    AppendChild(parent, child);
    return;
  }
  // Unlinking comes before reading before->Prev: if child already stood right before it,
  // before->Prev would be child and child would link to itself. before must be a child of parent,
  // and not child.
  Remove(child);
  child->Parent = parent;
  child->Next = before;
  child->Prev = before->Prev;
  (before->Prev ? before->Prev->Next : parent->FirstChild) = child;
  before->Prev = child;
}

void Document::AppendChild(Node* parent, Node* child) {
  // Also brings LastChild up to date. If child was the parent's only child, LastChild is now null
  // and the line below sets FirstChild again.
  Remove(child);
  child->Parent = parent;
  child->Prev = parent->LastChild;
  (parent->LastChild ? parent->LastChild->Next : parent->FirstChild) = child;
  parent->LastChild = child;
}

void Document::ReplaceChild(Node* parent, Node* fresh, Node* old) {
  // Without this, Remove(fresh) would take out old as well and leave no place to insert at.
  if (fresh == old) return;
  Remove(fresh);
  InsertBefore(parent, fresh, old);
  Remove(old);
}

std::string_view LimitMarkup(std::string_view html, const MarkupLimits& limits) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
  };
  // Compares only at each '<', so the text in between is never lowered.
  auto find_ci = [&](size_t from, std::string_view needle) {
    // needle is lower case; the page may not be
    for (size_t i = html.find('<', from); i != std::string_view::npos; i = html.find('<', i + 1))
      if (lower(html.substr(i, needle.size())) == needle) return i;
    return std::string_view::npos;
  };
  size_t open = 0;
  size_t i = html.find('<');
  while (i != std::string_view::npos && i < html.size()) {
    if (html.substr(i, 4) == "<!--") {
      size_t close = html.find("-->", i + 4);
      // An unclosed comment runs to the end of the page, so no tag is left to count and the whole
      // text is kept.
      if (close == std::string_view::npos) break;
      i = html.find('<', close + 3);
      continue;
    }
    bool end = i + 1 < html.size() && html[i + 1] == '/';
    size_t start = i + (end ? 2 : 1);
    size_t stop = start;
    while (stop < html.size() &&
           (IsAsciiAlpha(html[stop]) ||
            (stop > start && (std::isalnum(static_cast<unsigned char>(html[stop])) || html[stop] == '-'))))
      ++stop;
    // No letter follows, as in "1<2" or "<!DOCTYPE", so this is no element; go on to the next '<'.
    if (stop == start) {
      i = html.find('<', i + 1);
      continue;
    }
    const std::string name = lower(html.substr(start, stop - start));
    // The attributes, to the tag's end; quoted values may hold '<' and '>'.
    size_t attributes = 0;
    size_t j = stop;
    while (j < html.size() && html[j] != '>') {
      if (IsSpace(html[j]) || html[j] == '/') {
        ++j;
        continue;
      }
      // Counted once at the start of a name; the lines below then step over the name, the '=' and
      // the value. "a=1 b='2' c" counts three.
      ++attributes;
      while (j < html.size() && !IsSpace(html[j]) && html[j] != '=' && html[j] != '>') ++j;
      while (j < html.size() && IsSpace(html[j])) ++j;
      if (j < html.size() && html[j] == '=') {
        ++j;
        while (j < html.size() && IsSpace(html[j])) ++j;
        if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
          size_t close = html.find(html[j], j + 1);
          // An unclosed quote swallows the rest of the page, which ends the tag there.
          j = close == std::string_view::npos ? html.size() : close + 1;
        } else {
          while (j < html.size() && !IsSpace(html[j]) && html[j] != '>') ++j;
        }
      }
    }
    if (attributes > limits.max_attributes) return html.substr(0, i);
    // open rises only for start tags that stay open, by the order of the conditions. With a bound
    // of 2, the third <div> makes it 3 and the text is cut before that tag.
    if (!end && !ClosesItself(name) && ++open > limits.max_open_elements) return html.substr(0, i);
    // open is unsigned, so a stray end tag at zero must not wrap it round.
    if (end && !ClosesItself(name) && open > 0) --open;
    size_t next = j < html.size() ? j + 1 : html.size();
    // Text the parser does not read as markup: to its end tag.
    if (!end && (name == "script" || name == "style" || name == "textarea" || name == "title" || name == "xmp" ||
                 name == "iframe" || name == "noembed" || name == "noframes" || name == "plaintext")) {
      // Read as markup, "if (a<b)" in a script would count an open element b.
      size_t close = find_ci(next, "</" + name);
      if (close == std::string_view::npos) break;
      // Stops at the end tag, not after it, so the next round takes it off open again.
      next = close;
    }
    i = html.find('<', next);
  }
  return html;
}

std::unique_ptr<Document> ParseHtml(std::string_view page) {
  std::string_view html = LimitMarkup(page);
  std::unique_ptr<GumboOutput, OutputDeleter> out(
      gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
  auto doc = std::make_unique<Document>();
  // Gumbo's children in order, copied with an explicit stack.
  struct Item {
    const GumboNode* from;
    Node* parent;
  };
  std::vector<Item> stack;
  const GumboVector& top = out->document->v.document.children;
  // Pushed last to first, so that the first child is popped first. For A B C, A and its whole
  // subtree are copied before B, and AppendChild keeps the document order.
  for (unsigned i = top.length; i-- > 0;) stack.push_back({static_cast<const GumboNode*>(top.data[i]), doc->Root()});
  while (!stack.empty()) {
    auto [from, parent] = stack.back();
    stack.pop_back();
    switch (from->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& e = from->v.element;
        Node* n = doc->CreateElement(TagName(e));
        for (unsigned i = 0; i < e.attributes.length; ++i) {
          auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
          // Names, values and texts are copied, so the Document needs neither gumbo's tree nor the
          // page after the return.
          n->Attributes.emplace_back(a->name, a->value);
        }
        Document::AppendChild(parent, n);
        for (unsigned i = e.children.length; i-- > 0;)
          stack.push_back({static_cast<const GumboNode*>(e.children.data[i]), n});
        break;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        Document::AppendChild(parent, doc->CreateText(from->v.text.text));
        break;
      case GUMBO_NODE_COMMENT: {
        Node* c = doc->CreateText(from->v.text.text);
        // The change of kind keeps the comment's text out of TextContent, which takes only kText
        // nodes.
        c->Kind = NodeKind::kComment;
        Document::AppendChild(parent, c);
        break;
      }
      case GUMBO_NODE_DOCUMENT:
        break;
    }
  }
  return doc;
}

std::string CollapseWhiteSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool space = false;
  for (char c : s) {
    if (IsSpace(c)) {
      // A run is only remembered here and written before the next other character. Leading runs
      // are dropped because out is empty, trailing ones because nothing follows: " a \n b " gives
      // "a b". Bytes of a UTF-8 no-break space pass through.
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage
