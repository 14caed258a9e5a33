/*
 * Reads a book's navigation files into flat lists of title and target, in document order.
 * ReadParts tries the NCX first and turns to the navigation document when the NCX gives fewer than
 * two parts; the extractor turns entries into parts. The NCX readers work on a decoded XML tree,
 * while ReadNavDocument parses HTML with Gumbo and searches it through PreOrder. Targets are
 * resolved against the folder of the file that holds them, not against the package's folder.
 */
#include "readers-epub/backend/epub/navigation/navigation.h"

#include <gumbo.h>

#include <memory>

#include "readers-epub/backend/epub/archive/xml.h"
#include "readers-epub/backend/epub/href/href.h"
#include "readers-epub/backend/epub/text/html_tokenizer.h"
#include "readers-epub/backend/epub/words/words.h"

namespace quorl::plugins::readers_epub::backend::epub::navigation {
namespace {

using archive::XMLElement;

std::string LabelOf(const XMLElement& point) {
  // navLabel and its text may each be missing; the entry then has an empty title.
  const XMLElement* label = point.Child("navLabel");
  const XMLElement* text = label ? label->Child("text") : nullptr;
  return text ? text->CharData : "";
}

// Gumbo must free a tree with the same options it was parsed with, so this has to match the call
// in ReadNavDocument.
struct GumboDeleter {
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

// A template node keeps its data in v.element just as an element does, so both may be read through
// that union member.
bool IsElement(const GumboNode* n) { return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE; }

const GumboVector* ChildrenOf(const GumboNode* n) {
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  if (IsElement(n)) return &n->v.element.children;
  return nullptr;
}

// Pre-order over the subtree, children in order, iteratively.
template <typename Visit>
void PreOrder(const GumboNode* root, Visit visit) {
  std::vector<const GumboNode*> pending{root};
  while (!pending.empty()) {
    const GumboNode* n = pending.back();
    pending.pop_back();
    // A false from visit ends the whole walk, not just this subtree.
    if (!visit(n)) return;
    if (const GumboVector* kids = ChildrenOf(n)) {
      // Pushed last to first, so that the first child is popped next. Counting from length down to
      // 1 keeps the unsigned index from wrapping, also for an empty list.
      for (unsigned i = kids->length; i > 0; --i) pending.push_back(static_cast<const GumboNode*>(kids->data[i - 1]));
    }
  }
}

const GumboAttribute* FirstAttribute(const GumboNode* n, std::string_view name) {
  // n must be an element or template, since v is a union; the callers check with IsTag first.
  const GumboVector& attrs = n->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (words::EqualFold(a->name, name)) return a;
  }
  return nullptr;
}

bool IsTag(const GumboNode* n, GumboTag tag) { return IsElement(n) && n->v.element.tag == tag; }

// Joins the text at every depth, so "A <b>split</b> title" gives "A split title". A link that
// holds only an image gives "".
std::string CollectText(const GumboNode* node) {
  std::string out;
  PreOrder(node, [&](const GumboNode* n) {
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
      out += n->v.text.text;
    }
    return true;
  });
  return out;
}

std::string Folder(std::string_view path) { return href::Dir(path); }

}  // namespace

std::vector<text::Entry> ReadNCXNavMap(std::string_view bytes, std::string_view folder) {
  std::vector<text::Entry> entries;
  auto root = archive::DecodeXML(bytes);
  if (!root) return entries;
  const XMLElement* map = root->Child("navMap");
  if (map == nullptr) return entries;
  // Depth first, a point before its children.
  std::vector<const XMLElement*> pending;
  const auto top = map->ChildrenNamed("navPoint");
  // The stack pops from its end, so siblings go on in reverse to come off in document order.
  for (auto it = top.rbegin(); it != top.rend(); ++it) pending.push_back(*it);
  while (!pending.empty()) {
    const XMLElement* point = pending.back();
    pending.pop_back();
    // A point without content adds no entry, but its children are still visited below.
    if (const XMLElement* content = point->Child("content")) {
      entries.push_back({LabelOf(*point), href::ResolveWithFragment(folder, content->Attr("src"))});
    }
    const auto kids = point->ChildrenNamed("navPoint");
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) pending.push_back(*it);
  }
  return entries;
}

std::vector<text::Entry> ReadNCXPageList(std::string_view bytes, std::string_view folder) {
  std::vector<text::Entry> entries;
  auto root = archive::DecodeXML(bytes);
  if (!root) return entries;
  const XMLElement* list = root->Child("pageList");
  if (list == nullptr) return entries;
  for (const XMLElement* target : list->ChildrenNamed("pageTarget")) {
    const XMLElement* content = target->Child("content");
    if (content == nullptr) continue;
    // The value attribute comes before the label: a target with value "12" and label "xii" is
    // titled "12".
    std::string title(target->Attr("value"));
    if (title.empty()) title = LabelOf(*target);
    entries.push_back({std::move(title), href::ResolveWithFragment(folder, content->Attr("src"))});
  }
  return entries;
}

std::vector<text::Entry> ReadNavDocument(std::string_view bytes, std::string_view folder) {
  std::vector<text::Entry> entries;
  const std::string prepared = text::PrepareHTMLInput(bytes);
  // The depth is checked before Gumbo sees the input; a document nested too deeply gives no
  // entries.
  if (text::TooDeepForTheParser(prepared)) return entries;
  std::unique_ptr<GumboOutput, GumboDeleter> output(
      gumbo_parse_with_options(&kGumboDefaultOptions, prepared.data(), prepared.size()));
  if (!output) return entries;
  const GumboNode* toc = nullptr;
  PreOrder(output->document, [&](const GumboNode* n) {
    if (!IsTag(n, GUMBO_TAG_NAV)) return true;
    const GumboAttribute* type = FirstAttribute(n, "epub:type");
    const GumboAttribute* role = FirstAttribute(n, "role");
    if ((type && words::HasToken(type->value, "toc")) || (role && words::HasToken(role->value, "doc-toc"))) {
      // The first matching nav wins. toc points into the tree owned by output, so it is valid only
      // while output lives.
      toc = n;
      return false;
    }
    return true;
  });
  // Without a marked table of contents, every link in the document counts.
  PreOrder(toc ? toc : output->document, [&](const GumboNode* n) {
    if (!IsTag(n, GUMBO_TAG_A)) return true;
    const GumboAttribute* ref = FirstAttribute(n, "href");
    if (ref && ref->value[0] != '\0') {
      // A fragment-only link such as "#frag" stays in the list with an empty target.
      entries.push_back({CollectText(n), href::ResolveWithFragment(folder, ref->value)});
    }
    return true;
  });
  return entries;
}

std::vector<text::Part> ReadParts(const archive::Index& files, const text::Extractor& extractor,
                                  const opf::Package& pkg) {
  if (!pkg.NCXPath.empty()) {
    if (auto ncx = files.ReadPath(pkg.NCXPath)) {
      std::vector<text::Part> parts = extractor.GetParts(ReadNCXNavMap(*ncx, Folder(pkg.NCXPath)));
      // A lone NCX part is never returned: the navigation document's parts take its place even
      // when there are none.
      if (parts.size() >= 2) return parts;
    }
  }
  if (!pkg.NavPath.empty()) {
    if (auto nav = files.ReadPath(pkg.NavPath)) {
      return extractor.GetParts(ReadNavDocument(*nav, Folder(pkg.NavPath)));
    }
  }
  return {};
}

std::vector<text::Entry> ReadPageEntries(const archive::Index& files, const opf::Package& pkg) {
  // A missing file becomes empty input, which does not decode as XML and so gives no entries.
  const std::string ncx = pkg.NCXPath.empty() ? "" : files.ReadPath(pkg.NCXPath).value_or("");
  return ReadNCXPageList(ncx, Folder(pkg.NCXPath));
}

}  // namespace quorl::plugins::readers_epub::backend::epub::navigation
