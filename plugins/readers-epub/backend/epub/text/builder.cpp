/*
 * Builds the tree of kept elements and text runs in two phases. While the document is walked,
 * OpenElement and Close keep a stack of open nodes and Run records just the offset where a run
 * starts, since the text is not finished yet. Finish then closes what is still open, puts the
 * offsets in order and cuts each run's text out of the finished string. Runs found between table
 * cells are moved into a cell, or wait until one opens.
 */
#include "readers-epub/backend/epub/text/builder.h"

#include <algorithm>
#include <iterator>

namespace quorl::plugins::readers_epub::backend::epub::text {
namespace {

constexpr std::string_view kKept[] = {
    "a",      "abbr",   "address", "article", "aside", "b",    "bdi",     "bdo",      "blockquote", "br",
    "caption", "cite",  "code",    "col",     "colgroup", "dd", "del",    "dfn",      "div",        "dl",
    "dt",     "em",     "figcaption", "figure", "footer", "h1", "h2",     "h3",       "h4",         "h5",
    "h6",     "header", "hr",      "i",       "img",   "ins",  "kbd",     "li",       "main",       "mark",
    "nav",    "ol",     "p",       "pre",     "q",     "rp",   "rt",      "ruby",     "s",          "samp",
    "section", "small", "span",    "strong",  "sub",   "sup",  "table",   "tbody",    "td",         "tfoot",
    "th",     "thead",  "time",    "tr",      "u",     "ul",   "var",     "wbr-unused"};

// Elements that cannot hold text directly here. Captions and cells are left out, so text inside
// them stays where it is.
bool IsTableStructure(std::string_view name) {
  return name == "tr" || name == "table" || name == "tbody" || name == "thead" || name == "tfoot";
}
bool IsCell(std::string_view name) { return name == "td" || name == "th"; }

enum class Resolution { kAsIs, kLink, kImage };

// Whether the element keeps the attribute, and how its value resolves.
bool KeepsAttribute(std::string_view element, std::string_view name, Resolution& how) {
  // Set before any return, because the caller passes the variable uninitialised.
  how = Resolution::kAsIs;
  if (name == "id" || name == "dir" || name == "lang" || name == "title") return true;
  if (element == "a" && name == "href") {
    how = Resolution::kLink;
    return true;
  }
  if (element == "time") return name == "datetime";
  if (element == "td") return name == "colspan" || name == "rowspan";
  if (element == "th") return name == "colspan" || name == "rowspan" || name == "scope";
  if (element == "ol") return name == "start" || name == "reversed";
  if (element == "col" || element == "colgroup") return name == "span";
  if (element == "img") {
    if (name == "src") {
      how = Resolution::kImage;
      return true;
    }
    return name == "alt" || name == "width" || name == "height";
  }
  return false;
}

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool IsKeptElement(std::string_view name) {
  return std::find(std::begin(kKept), std::end(kKept), name) != std::end(kKept);
}

// The nameless root stays at the bottom of the stack for good, so stack_.back() is valid in the
// other methods.
Builder::Builder(std::string base) : base_(std::move(base)) { stack_.emplace_back(); }

bool Builder::OpenElement(std::string_view name,
                          const std::vector<std::pair<std::string_view, std::string_view>>& attrs,
                          int64_t offset) {
  if (!IsKeptElement(name)) return false;
  markup::Node node;
  node.Name = std::string(name);
  node.Offset = offset;
  for (const auto& [raw_name, value] : attrs) {
    std::string attr_name = LowerASCII(raw_name);
    const size_t colon = attr_name.find(':');
    // So xml:lang is kept as lang, while epub:type becomes type and is dropped.
    if (colon != std::string::npos) attr_name = attr_name.substr(colon + 1);  // namespaces are ignored
    Resolution how;
    if (!KeepsAttribute(node.Name, attr_name, how)) continue;
    std::string resolved = how == Resolution::kLink    ? markup::ResolveLinkAddress(base_, value)
                           : how == Resolution::kImage ? markup::ResolveImageSource(base_, value)
                                                       : std::string(value);
    // An address that resolves to nothing drops the attribute but not the element. Plain values
    // may be empty, so alt="" survives.
    if (how != Resolution::kAsIs && resolved.empty()) continue;
    node.Attributes.push_back({std::move(attr_name), std::move(resolved)});
  }
  // Runs that found no earlier cell become the first children of this one. The cell takes over the
  // first run's offset so that it does not start after its own content.
  if (IsCell(node.Name) && !waiting_.empty()) {
    node.Offset = waiting_.front().Offset;
    node.Children = std::move(waiting_);
    waiting_.clear();
  }
  stack_.push_back(std::move(node));
  return true;
}

void Builder::Close() {
  // Keeps the root on the stack when there is nothing left to close.
  if (stack_.size() <= 1) return;
  markup::Node node = std::move(stack_.back());
  stack_.pop_back();
  // True only when the outermost table element closes, as its parent is not part of a table. An
  // inner tr leaves the runs waiting, since a later row may still bring a cell.
  if (!waiting_.empty() && IsTableStructure(node.Name) && !IsTableStructure(stack_.back().Name)) {
    // A table with text but no cell keeps that text.
    node.Offset = waiting_.front().Offset;
    // The waiting runs go in front of the children already there: a table holding x and then an
    // empty row ends up with x, then tr.
    for (markup::Node& child : node.Children) waiting_.push_back(std::move(child));
    node.Children = std::move(waiting_);
    waiting_.clear();
  }
  stack_.back().Children.push_back(std::move(node));
}

void Builder::Run(int64_t offset) {
  markup::Node text;
  text.Offset = offset;
  markup::Node& inner = stack_.back();
  if (stack_.size() > 1 && IsTableStructure(inner.Name)) {
    // Text between cells joins the last cell written before it.
    markup::Node* at = inner.Children.empty() ? nullptr : &inner.Children.back();
    while (at != nullptr && IsTableStructure(at->Name)) at = at->Children.empty() ? nullptr : &at->Children.back();
    // With a row holding cell A closed and B following it directly in the table, B joins A's cell.
    // If B comes first in a new row, that row has no cell yet, so B waits for the next one.
    if (at != nullptr && IsCell(at->Name)) {
      at->Children.push_back(std::move(text));
    } else {
      waiting_.push_back(std::move(text));
    }
    return;
  }
  inner.Children.push_back(std::move(text));
}

std::vector<markup::Node> Builder::Finish(std::string_view text, int64_t end) {
  while (stack_.size() > 1) Close();
  markup::Node& root = stack_.front();
  for (markup::Node& w : waiting_) root.Children.push_back(std::move(w));
  waiting_.clear();
  // Pre-order, iteratively.
  std::vector<markup::Node*> order;
  // An explicit stack keeps deep nesting off the call stack. Children are pushed in reverse so
  // that the first is popped first. The pointers hold because no child list changes until the
  // texts are cut.
  std::vector<markup::Node*> pending;
  for (auto it = root.Children.rbegin(); it != root.Children.rend(); ++it) pending.push_back(&*it);
  while (!pending.empty()) {
    markup::Node* n = pending.back();
    pending.pop_back();
    order.push_back(n);
    for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it) pending.push_back(&*it);
  }
  // Walking backwards, each offset is lowered to that of the node after it, so offsets never fall
  // in document order and none passes end. Offsets 5, 9, 7 become 5, 7, 7.
  int64_t low = end;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    (*it)->Offset = std::min((*it)->Offset, low);
    low = (*it)->Offset;
  }
  markup::Node* previous = nullptr;
  auto cut = [&](markup::Node* n, int64_t stop) {
    // Both ends are held inside the text and to is never below from, so substr cannot throw and a
    // run may come out empty.
    const int64_t from = std::clamp<int64_t>(n->Offset, 0, static_cast<int64_t>(text.size()));
    const int64_t to = std::clamp<int64_t>(stop, from, static_cast<int64_t>(text.size()));
    n->Text = std::string(text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
  };
  // A run reaches to the start of the next run, whatever elements lie between, and the last one
  // reaches to end. With "One Two", runs at 0 and 4 and end 7, the texts are "One " and "Two".
  for (markup::Node* n : order) {
    if (!n->IsText()) continue;
    if (previous != nullptr) cut(previous, n->Offset);
    previous = n;
  }
  if (previous != nullptr) cut(previous, end);
  std::vector<markup::Node> out = std::move(root.Children);
  // A moved-from vector has no promised content, so it is emptied explicitly.
  root.Children.clear();
  return out;
}

}  // namespace quorl::plugins::readers_epub::backend::epub::text
