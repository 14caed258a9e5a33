/*
 * Writes the simplified tree as HTML and decides which addresses and image sources may appear in
 * it. HTML and Shift walk the tree with their own stacks instead of recursion. The two Resolve
 * functions look for a scheme in a copy of the value stripped of blanks, and hand values without
 * one to href with their blanks intact. FindSVGImage builds on ResolveImageSource to pick one
 * picture from an SVG's tokens. An empty string means that the value is refused or leads nowhere.
 */
#include "readers-epub/backend/epub/markup/markup.h"

#include "readers-epub/backend/epub/archive/xml.h"
#include "readers-epub/backend/epub/href/href.h"
#include "shared/markup/escape.h"

namespace quorl::plugins::readers_epub::backend::epub::markup {
namespace {

void Escape(std::string& out, std::string_view s) { ::quorl::shared::markup::AppendEscaped(out, s); }

// These elements get no end tag, and HTML does not write children for them.
bool IsVoid(std::string_view name) { return name == "br" || name == "hr" || name == "col" || name == "img"; }

std::string Cleaned(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // Drops every space and control byte, also inside the value, so "java\nscript:x" shows its
    // scheme as "javascript". The cast keeps UTF-8 bytes from 0x80 up, which are negative where
    // char is signed.
    if (static_cast<unsigned char>(c) > 0x20) out.push_back(c);
  }
  return out;
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The scheme before the first ":", or "" when the value has none.
std::string_view SchemeOf(std::string_view cleaned) {
  if (cleaned.empty() || !IsAlpha(cleaned[0])) return {};
  for (size_t i = 1; i < cleaned.size(); ++i) {
    const char c = cleaned[i];
    if (c == ':') return cleaned.substr(0, i);
    // Another character before the ":" means that there is no scheme: "a/b:c" stops at "/" and is
    // treated as a path.
    if (!(IsAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return {};
  }
  return {};
}

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string HTML(const Markup& markup) {
  std::string out;
  // A negative Length would turn into a huge size, so it is raised to 0 first. Doubling only
  // leaves room for tags; out still grows when needed.
  out.reserve(static_cast<size_t>(std::max<int64_t>(0, markup.Length)) * 2);
  // Iterative, so a deep tree writes without deep recursion.
  struct Frame {
    const Node* node;
    size_t next;
  };
  std::vector<Frame> stack;
  auto open = [&](const Node& n) {
    if (n.IsText()) {
      out += "<span data-offset=\"";
      out += std::to_string(n.Offset);
      out += "\">";
      Escape(out, n.Text);
      out += "</span>";
      return;
    }
    out += "<";
    out += n.Name;
    for (const Attribute& a : n.Attributes) {
      out += " ";
      out += a.Name;
      out += "=\"";
      Escape(out, a.Value);
      out += "\"";
    }
    out += ">";
    if (!IsVoid(n.Name)) stack.push_back({&n, 0});
  };
  for (const Node& n : markup.Nodes) {
    open(n);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.node->Children.size()) {
        // next moves on before open runs, because open may push a frame and move the stack's
        // storage, which leaves top dangling. child lies in the tree and stays valid, and the loop
        // fetches top again.
        const Node& child = top.node->Children[top.next++];
        open(child);
        continue;
      }
      out += "</";
      out += top.node->Name;
      out += ">";
      stack.pop_back();
    }
  }
  return out;
}

void Shift(std::vector<Node>& nodes, int64_t delta) {
  // The pointers stay valid because only offsets change; no list of nodes is resized during the
  // walk.
  std::vector<std::vector<Node>*> pending{&nodes};
  while (!pending.empty()) {
    std::vector<Node>* list = pending.back();
    pending.pop_back();
    for (Node& n : *list) {
      n.Offset += delta;
      if (!n.Children.empty()) pending.push_back(&n.Children);
    }
  }
}

bool IsInlineImage(std::string_view cleaned) {
  const std::string lower = LowerASCII(cleaned);
  const size_t comma = lower.find(',');
  if (comma == std::string::npos) return false;
  // Just the part before the comma is judged: "data:image/png;base64,AAAA" passes,
  // "data:image/svg+xml,..." does not.
  const std::string_view head = std::string_view(lower).substr(0, comma);
  return head.size() >= 11 && head.starts_with("data:image/") && head.ends_with(";base64");
}

std::string ResolveLinkAddress(std::string_view base, std::string_view value) {
  const std::string cleaned = Cleaned(value);
  const std::string_view scheme = SchemeOf(cleaned);
  if (scheme.empty()) {
    // The path is cut from value and not from cleaned, so a file name keeps its spaces.
    const size_t hash = value.find('#');
    const std::string_view path = value.substr(0, hash);
    if (!path.empty()) return href::ResolveWithFragment(base, value);
    // With no path, a "#note" stays a link within the same document. href::ResolveWithFragment
    // would give "" for it.
    if (hash != std::string_view::npos) return std::string(value.substr(hash));
    return "";
  }
  if (scheme == "tel" || scheme == "http" || scheme == "https" || scheme == "mailto") return cleaned;
  return "";
}

std::string ResolveImageSource(std::string_view base, std::string_view value) {
  const std::string cleaned = Cleaned(value);
  if (SchemeOf(cleaned).empty()) return href::ResolveWithFragment(base, value);
  // The check ignores case, but cleaned is returned in its own case, since base64 data depends on
  // it.
  if (IsInlineImage(cleaned)) return cleaned;
  return "";
}

std::pair<std::string, bool> FindSVGImage(std::string_view folder, std::string_view bytes,
                                          const std::function<bool(std::string_view)>& exists) {
  archive::XMLDecoder decoder(bytes);
  for (;;) {
    auto token = decoder.Next();
    // A malformed token and the end of the input both end the search, so a picture before the
    // broken spot is still found.
    if (!token || !*token) return {"", false};
    const archive::XMLToken& t = **token;
    if (t.Kind != archive::XMLKind::kStart || t.Name.Local != "image") continue;
    for (const archive::XMLAttr& a : t.Attrs) {
      if (a.Name.Local != "href") continue;
      std::string source = ResolveImageSource(folder, a.Value);
      // A refused source does not end the search; the element's next href and later images still
      // get their turn.
      if (source.empty()) continue;
      if (IsInlineImage(source) || exists(source)) return {std::move(source), true};
    }
  }
}

}  // namespace quorl::plugins::readers_epub::backend::epub::markup
