// Ported from Mozilla's Readability.js 0.6.0 (Apache License 2.0; see
// readability.h). The structure follows the original's functions so the two
// can be read side by side; lengths are counted in UTF-16 units and white
// space is JavaScript's, as the thresholds were tuned with them.
#include "tools-media-importer/backend/internal/adapter/webpage/readability.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <unordered_set>
#include <vector>

#include "base/json.h"
#include "base/unicode.h"
#include "tools-media-importer/backend/internal/adapter/webpage/dom.h"

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage {
namespace {

// ---- JavaScript string helpers ------------------------------------------

bool IsJsSpace(char32_t c) {
  // U+00A0 and U+FEFF count as white space here, while U+0085 and U+200B do not and are kept as
  // text.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// String.prototype.trim.
std::string_view JsTrim(std::string_view s) {
  // The result is a view into s and lives no longer than s does. Text that is white space
  // throughout gives an empty view, because the backward scan stops at b.
  size_t b = 0;
  while (b < s.size()) {
    auto r = base::DecodeRune(s, b);
    if (!IsJsSpace(r.rune)) break;
    b += r.size;
  }
  size_t e = s.size();
  while (e > b) {
    // Steps back over UTF-8 continuation bytes to the lead byte, so that a space of several bytes
    // such as U+3000 is decoded whole. The bound b keeps the scan inside the part not yet trimmed.
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto r = base::DecodeRune(s, start);
    if (!IsJsSpace(r.rune)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

// Characters outside the basic plane count as two, so an emoji adds 2 to a length that is compared
// with the thresholds below.
size_t JsLength(std::string_view s) { return static_cast<size_t>(base::UTF16Length(s)); }

// s.replace(/\s{2,}/g, " ").
std::string NormalizeSpaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto r = base::DecodeRune(s, i);
    if (!IsJsSpace(r.rune)) {
      out.append(s.substr(i, r.size));
      i += r.size;
      continue;
    }
    // A run of one is copied as it stands, so a lone newline or no-break space survives. For
    // example, "a\nb" is unchanged, but "a\n b" becomes "a b".
    size_t run_start = i;
    int count = 0;
    while (i < s.size()) {
      auto q = base::DecodeRune(s, i);
      if (!IsJsSpace(q.rune)) break;
      i += q.size;
      ++count;
    }
    if (count >= 2)
      out += ' ';
    else
      out.append(s.substr(run_start, i - run_start));
  }
  return out;
}

// str.split(/\s+/).length.
size_t WordCount(std::string_view s) {
  // Starts at 1 because a split gives at least one part, so the empty string counts as 1. White
  // space at either end adds an empty part: " a" counts as 2. ArticleTitle's limits rely on this
  // way of counting.
  size_t n = 1;
  bool in_space = false;
  for (size_t i = 0; i < s.size();) {
    auto r = base::DecodeRune(s, i);
    i += r.size;
    if (IsJsSpace(r.rune)) {
      if (!in_space) ++n;
      in_space = true;
    } else {
      in_space = false;
    }
  }
  return n;
}

// Searches anywhere in the text, so a pattern matches inside longer words unless it carries its
// own anchors.
bool Test(const std::regex& re, std::string_view s) { return std::regex_search(s.begin(), s.end(), re); }

std::regex Icase(const char* pattern) { return std::regex(pattern, std::regex::ECMAScript | std::regex::icase); }

// Compiling these expressions is costly, so they are held together and reached through P(), which
// builds them once.
struct Patterns {
  std::regex unlikely = Icase(
      "-ad-|ai2html|banner|breadcrumbs|combx|comment|community|cover-wrap|disqus|extra|footer|gdpr|header|legends|"
      "menu|related|remark|replies|rss|shoutbox|sidebar|skyscraper|social|sponsor|supplemental|ad-break|agegate|"
      "pagination|pager|popup|yom-remote");
  // Overrides unlikely during the first walk: "sidebar-content" matches both patterns and is kept.
  // It matches substrings too, so "brand" is kept because of "and".
  std::regex maybe = Icase("and|article|body|column|content|main|mathjax|shadow");
  // ClassWeight tests this and negative independently, so a name that matches both comes out at
  // zero.
  std::regex positive = Icase("article|body|content|entry|hentry|h-entry|main|page|pagination|post|text|blog|story");
  std::regex negative = Icase(
      "-ad-|hidden|^hid$| hid$| hid |^hid |banner|combx|comment|com-|contact|footer|gdpr|masthead|media|meta|"
      "outbrain|promo|related|scroll|share|shoutbox|sidebar|skyscraper|sponsor|shopping|tags|widget");
  std::regex byline = Icase("byline|author|dateline|writtenby|p-author");
  std::regex share = Icase("(\\b|_)(share|sharedaddy)(\\b|_)");
  std::regex videos = Icase(
      "//(www\\.)?((dailymotion|youtube|youtube-nocookie|player\\.vimeo|v\\.qq)\\.com|(archive|upload\\.wikimedia)"
      "\\.org|player\\.twitch\\.tv)");
  // Lets a short paragraph next to the main block count as prose when it holds a full stop
  // followed by a space or by the end of the text.
  std::regex sentence_end = std::regex("\\.( |$)");
  std::regex hash_url = std::regex("^#.+");
  std::regex has_content = std::regex("\\S$");
  // A space is required on both sides, so the hyphen in "well-known" does not split a title.
  std::regex separators = std::regex(" [\\|\\-\\\\/>\u00BB] ");
  // A subset of separators without the bar and the hyphen. These marks suggest a path of sections,
  // which ArticleTitle treats differently when the shortened title is small.
  std::regex hierarchical = std::regex(" [\\\\/>\u00BB] ");
  std::regex url = Icase("^https?://");
  // Not anchored, so a property attribute that lists several names still yields its first match as
  // the key.
  std::regex property = Icase("\\s*(article|dc|dcterm|og|twitter)\\s*:\\s*(author|creator|description|published_time|title|site_name)\\s*");
  std::regex name = Icase(
      "^\\s*(?:(dc|dcterm|og|twitter|parsely|weibo:(article|webpage))\\s*[-\\.:]\\s*)?(author|creator|pub-date|"
      "description|title|site_name)\\s*$");
};

const Patterns& P() {
  // A function-local static is built on the first call, and the language guards that step when
  // threads race for it. The patterns are const afterwards, so callers can share them.
  static const Patterns patterns;
  return patterns;
}

// A linear search with exact, case-sensitive comparison, which is enough for these short lists. A
// role written "Navigation" would not match "navigation".
template <size_t N>
bool In(const std::array<std::string_view, N>& set, std::string_view tag) {
  return std::ranges::find(set, tag) != set.end();
}

// Applied only while unlikely parts are being stripped. The modal dialog check in GrabArticle is
// separate and holds in every attempt.
constexpr std::array<std::string_view, 7> kUnlikelyRoles = {"menu",  "menubar",     "complementary", "navigation",
                                                            "alert", "alertdialog", "dialog"};
// A div with one of these anywhere below it stays a div; one without any is turned into a
// paragraph and scored.
constexpr std::array<std::string_view, 9> kDivToPElems = {"blockquote", "dl", "div", "img", "ol",
                                                          "p",          "pre", "table", "ul"};
// Siblings with other tags are renamed to div when they join the article, so that the later
// cleaning by tag does not strip them.
constexpr std::array<std::string_view, 6> kAlterToDivExceptions = {"div", "article", "section", "p", "ol", "ul"};
// The tags a, del and ins are left out because they count as phrasing only when their children do,
// which IsPhrasingContent checks.
constexpr std::array<std::string_view, 39> kPhrasingElems = {
    "abbr", "audio",  "b",        "bdo",   "br",     "button", "cite",     "code",   "data",  "datalist",
    "dfn",  "em",     "embed",    "i",     "img",    "input",  "kbd",      "label",  "mark",  "math",
    "meter", "noscript", "object", "output", "progress", "q",   "ruby",     "samp",   "script", "select",
    "small", "span",  "strong",   "sub",   "sup",    "textarea", "time",   "var",    "wbr"};
// div is missing because GrabArticle first reshapes a div and then scores the paragraph that
// results.
constexpr std::array<std::string_view, 9> kTagsToScore = {"section", "h2", "h3", "h4", "h5", "h6", "p", "td", "pre"};

std::string_view ClassName(const Node* n) { return n->Attribute("class"); }
std::string_view Id(const Node* n) { return n->Attribute("id"); }

std::string MatchString(const Node* n) {
  // The space keeps the end of the class and the start of the id from forming a match between
  // them.
  std::string s(ClassName(n));
  s += ' ';
  s += Id(n);
  return s;
}

// ---- Tree walks of the original ------------------------------------------

Node* GetNextNode(Node* node, bool ignore_self_and_kids = false) {
  // Walks elements in document order: first child, then next sibling, then the next sibling of the
  // nearest ancestor that has one. Passing true skips the subtree. The climb is not bounded by a
  // starting node, so callers that must stay inside a subtree compute its end first with
  // GetNextNode(node, true).
  if (!ignore_self_and_kids) {
    if (Node* c = node->FirstElementChild()) return c;
  }
  if (Node* s = node->NextElementSibling()) return s;
  do {
    node = node->Parent;
  } while (node && !node->NextElementSibling());
  return node ? node->NextElementSibling() : nullptr;
}

Node* RemoveAndGetNext(Node* node) {
  // The successor has to be found first, since it is reached through links that removal cuts. It
  // lies outside the subtree, so it stays in the tree.
  Node* next = GetNextNode(node, true);
  Document::Remove(node);
  return next;
}

std::string InnerText(const Node* e, bool normalize = true) {
  std::string text(JsTrim(e->TextContent()));
  return normalize ? NormalizeSpaces(text) : text;
}

bool IsWhitespace(const Node* n) {
  // A br counts as white space, so runs of line breaks at the edges of a paragraph are trimmed
  // with the blank text.
  return (n->IsText() && JsTrim(n->Text).empty()) || n->Is("br");
}

bool IsPhrasingContent(const Node* n) {
  // Comments are neither text nor elements and so return false, which ends a run of phrasing
  // content.
  if (n->IsText()) return true;
  if (!n->IsElement()) return false;
  if (In(kPhrasingElems, n->Tag)) return true;
  if (n->Tag == "a" || n->Tag == "del" || n->Tag == "ins") {
    // A link around a block element is not phrasing, however deep the block sits in nested links.
    // An empty link passes.
    for (Node* c = n->FirstChild; c; c = c->Next)
      if (!IsPhrasingContent(c)) return false;
    return true;
  }
  return false;
}

// Skips the text and comments that are white space only.
Node* NextNode(Node* node) {
  // The node passed in is itself a possible result, so callers start from a Next pointer, which
  // may be null.
  Node* next = node;
  while (next && !next->IsElement() && JsTrim(next->Text).empty()) next = next->Next;
  return next;
}

bool HasAncestorTag(const Node* node, std::string_view tag, int max_depth = 3,
                    bool (*filter)(const Node*) = nullptr) {
  // Depth is compared before it grows, so the default of 3 looks at four ancestors: depths 0, 1, 2
  // and 3. A limit of zero or less searches up to the root.
  int depth = 0;
  while (node->Parent) {
    if (max_depth > 0 && depth > max_depth) return false;
    if (node->Parent->Is(tag) && (!filter || filter(node->Parent))) return true;
    node = node->Parent;
    ++depth;
  }
  return false;
}

std::vector<Node*> Ancestors(Node* node, int max_depth = 0) {
  // Nearest ancestor first, so the index is the distance that the scoring divides by. A max_depth
  // of 0 means no limit, and 5 returns at most five.
  std::vector<Node*> out;
  int i = 0;
  while (node->Parent) {
    out.push_back(node->Parent);
    if (max_depth && ++i == max_depth) break;
    node = node->Parent;
  }
  return out;
}

bool IsElementWithoutContent(const Node* n) {
  if (!n->IsElement() || !JsTrim(n->TextContent()).empty()) return false;
  // Having no text is not enough, because a div that holds just an img must survive: it has one
  // child and no br or hr, so the counts differ. A div with two br children gives 2 and 2 and is
  // empty.
  size_t children = n->ChildElementCount();
  return children == 0 || children == n->ElementsByTag({"br"}).size() + n->ElementsByTag({"hr"}).size();
}

bool HasSingleTagInsideElement(const Node* e, std::string_view tag) {
  // The count is tested first, so FirstElementChild is not null when it is used.
  if (e->ChildElementCount() != 1 || !e->FirstElementChild()->Is(tag)) return false;
  for (Node* c = e->FirstChild; c; c = c->Next)
    if (c->IsText() && Test(P().has_content, c->Text)) return false;
  return true;
}

bool HasChildBlockElement(const Node* e) {
  // Looks at the whole subtree and not at direct children alone; passing e as the bound keeps the
  // walk inside it.
  for (Node* n = e->FirstChild; n; n = NextInTree(n, e))
    if (n->IsElement() && In(kDivToPElems, n->Tag)) return true;
  return false;
}

// The share of the text that sits in links. With 200 units of text and 50 of them in an ordinary
// link the result is 0.25; if that link goes to "#notes" it is 50 * 0.3 / 200 = 0.075. An element
// without text gives 0, which also avoids a division by zero.
double LinkDensity(const Node* e) {
  size_t text_length = JsLength(InnerText(e));
  if (text_length == 0) return 0;
  double link_length = 0;
  for (Node* a : e->ElementsByTag({"a"})) {
    std::string_view href = a->Attribute("href");
    // Links within the page, such as footnotes, are weighed lightly because they belong to the
    // text. A bare "#" does not match the pattern and keeps the full weight.
    double coefficient = !href.empty() && Test(P().hash_url, href) ? 0.3 : 1;
    link_length += static_cast<double>(JsLength(InnerText(a))) * coefficient;
  }
  return link_length / static_cast<double>(text_length);
}

double TextDensity(const Node* e, std::initializer_list<std::string_view> tags) {
  size_t text_length = JsLength(InnerText(e));
  if (text_length == 0) return 0;
  size_t children = 0;
  // Nested matches are counted at each level, so the result can exceed 1: 100 units in a p inside
  // a listed div count twice. Callers use it to see whether it is zero or below a limit.
  for (Node* c : e->ElementsByTag(tags)) children += JsLength(InnerText(c));
  return static_cast<double>(children) / static_cast<double>(text_length);
}

size_t CommaCount(std::string_view text) {
  // Decodes whole characters, so that commas of other scripts, such as the Arabic and full-width
  // ones, raise the score as the plain comma does.
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    auto r = base::DecodeRune(text, i);
    i += r.size;
    switch (r.rune) {
      case 0x2C: case 0x60C: case 0xFE50: case 0xFE10: case 0xFE11: case 0x2E41: case 0x2E34: case 0x2E32:
      case 0xFF0C:
        ++n;
    }
  }
  return n;
}

std::vector<std::string> Tokens(std::string_view s) {
  std::string lower = base::ToLower(s);
  std::vector<std::string> out;
  std::string cur;
  for (char c : lower) {
    // Works on bytes, so those of a non-ASCII letter split words: "café 2" gives "caf" and "2".
    // Text without ASCII letters, digits or underscores gives no tokens, and TextSimilarity then
    // returns 0.
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      cur += c;
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // gathered.
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string JoinTokens(const std::vector<std::string>& t) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (i) out += ' ';
    out += t[i];
  }
  return out;
}

// Measures how much of b is found in a, so the order of the arguments matters. For a "big red fox"
// and b "red fox runs", just "runs" is new: 1 - 4/12 is about 0.67, below the 0.75 that callers
// ask for. Either side without tokens gives 0.
double TextSimilarity(std::string_view a, std::string_view b) {
  auto ta = Tokens(a);
  auto tb = Tokens(b);
  if (ta.empty() || tb.empty()) return 0;
  std::vector<std::string> uniq;
  for (const auto& t : tb)
    if (std::ranges::find(ta, t) == ta.end()) uniq.push_back(t);
  double distance = static_cast<double>(JoinTokens(uniq).size()) / static_cast<double>(JoinTokens(tb).size());
  return 1 - distance;
}

// What a style attribute says of one property, lower case.
std::string StyleValue(const Node* n, std::string_view property) {
  std::string style(n->Attribute("style"));
  size_t pos = 0;
  std::string found;
  // end is clamped to the size, so the last pass sets pos beyond it and the loop ends, with or
  // without a final semicolon. An empty style runs once and finds nothing.
  while (pos <= style.size()) {
    size_t end = style.find(';', pos);
    if (end == std::string::npos) end = style.size();
    std::string_view decl = std::string_view(style).substr(pos, end - pos);
    size_t colon = decl.find(':');
    if (colon != std::string_view::npos) {
      std::string name = base::ToLowerASCII(JsTrim(decl.substr(0, colon)));
      if (name == property) {
        std::string value = base::ToLowerASCII(JsTrim(decl.substr(colon + 1)));
        if (size_t bang = value.find("!important"); bang != std::string::npos) value = std::string(JsTrim(value.substr(0, bang)));
        // A later declaration replaces an earlier one, so "display:none;display:block" gives
        // "block". The "!important" mark is cut off and gives no precedence.
        found = value;
      }
    }
    pos = end + 1;
  }
  return found;
}

bool IsProbablyVisible(const Node* n) {
  // Judges the node's own attributes and inline style. Hidden ancestors need no check, because the
  // walk in GrabArticle goes from the top down and removes a hidden element with its subtree.
  return StyleValue(n, "display") != "none" && StyleValue(n, "visibility") != "hidden" && !n->HasAttribute("hidden") &&
         (!n->HasAttribute("aria-hidden") || n->Attribute("aria-hidden") != "true" ||
          ClassName(n).find("fallback-image") != std::string_view::npos);
}

bool IsAdOrLoadingWords(std::string_view text) {
  static const std::unordered_set<std::string> kAd = {"ad", "advertising", "advertisement", "pub", "publicité",
                                                     "werb", "werbung", "广告", "реклама", "anuncio"};
  std::string lower = base::ToLower(text);
  // The whole text has to be the word, and ad words are compared before an ellipsis is cut off.
  // "Advertisement" matches but "ad..." does not, while "Loading..." matches further down.
  if (kAd.contains(lower)) return true;
  for (std::string_view suffix : {"\xE2\x80\xA6", "..."})
    if (lower.ends_with(suffix)) {
      lower.resize(lower.size() - suffix.size());
      break;
    }
  static const std::unordered_set<std::string> kLoading = {"loading", "正在加载", "загрузка", "chargement", "cargando"};
  return kLoading.contains(lower);
}

// HTML character references left in meta contents (double-escaped pages).
std::string UnescapeEntities(std::string_view s) {
  // std::less<> lets the map be searched with a string_view, without building a string for each
  // ampersand.
  static const std::map<std::string, std::string, std::less<>> kNamed = {
      {"quot", "\""}, {"amp", "&"}, {"apos", "'"}, {"lt", "<"}, {"gt", ">"}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '&') {
      size_t semi = s.find(';', i);
      // The limit keeps an ampersand in running text from pairing with a distant semicolon.
      // "&#x1F600;" has its semicolon 8 places on and fits.
      if (semi != std::string_view::npos && semi - i <= 10) {
        std::string_view ref = s.substr(i + 1, semi - i - 1);
        if (auto it = kNamed.find(ref); it != kNamed.end()) {
          out += it->second;
          // Continues after the reference, so the output is not read again: "&amp;lt;" becomes
          // "&lt;" and not "<".
          i = semi + 1;
          continue;
        }
        if (ref.size() > 1 && ref[0] == '#') {
          bool hex = ref[1] == 'x' || ref[1] == 'X';
          std::string digits(ref.substr(hex ? 2 : 1));
          char* end = nullptr;
          unsigned long v = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
          // strtoul must have used up the digits; otherwise, as in "&#12ab;" or "&#x;", the text
          // is copied unchanged.
          if (!digits.empty() && end && *end == 0) {
            // Zero, surrogates and values above the Unicode range name no valid character and
            // become U+FFFD.
            if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
            base::AppendRune(out, static_cast<char32_t>(v));
            i = semi + 1;
            continue;
          }
        }
      }
    }
    out += s[i++];
  }
  return out;
}

// ---- The finder ------------------------------------------------------------

enum Flag : unsigned { kStripUnlikelys = 1, kWeightClasses = 2, kCleanConditionally = 4 };

// The result of one pass that came out too short. Its content was never attached to the page, so
// it survives when the page is emptied and restored for the next pass.
struct Attempt {
  Node* content;
  size_t text_length;
};

// Holds one page and serves for one Parse. The steps edit the tree in place and share the title,
// the byline, the rule flags and the set of data tables through the fields, so their order
// matters.
class Finder {
 public:
  explicit Finder(std::unique_ptr<Document> doc) : doc_(std::move(doc)) {}

  std::optional<Article> Parse() {
    // Comes first because the next line removes the scripts it reads.
    ReadJsonLd();
    RemoveAll({"script", "noscript"});
    PrepDocument();
    // Must follow ReadJsonLd, whose title and byline take precedence, and precede GrabArticle,
    // which compares headings with title_ and removes headings the title may be drawn from.
    ReadMetadata();
    Node* content = GrabArticle();
    // Null means that there is no body or that no attempt found text.
    if (!content) return std::nullopt;
    SimplifyNestedElements(content);
    // byline_ is filled only when the metadata gave none, so there is no conflict between the two.
    return Article{title_, byline_.empty() ? metadata_byline_ : byline_, content->TextContent()};
  }

 private:
  bool Active(Flag f) const { return (flags_ & f) != 0; }

  void RemoveAll(std::initializer_list<std::string_view> tags) {
    // The list of matches is complete before the first removal, so taking nodes out does not
    // disturb the loop.
    for (Node* n : doc_->Root()->ElementsByTag(tags)) Document::Remove(n);
  }

  void PrepDocument() {
    RemoveAll({"style"});
    if (Node* body = doc_->Body()) ReplaceBrs(body);
    // As a span the element counts as phrasing content, so it no longer splits a paragraph.
    for (Node* n : doc_->Root()->ElementsByTag({"font"})) n->Tag = "span";
  }

  // Turns a run of two or more br elements into a paragraph that takes in the phrasing content
  // after it. In "a<br><br>b<br>c<br><br>d" the first pair becomes a p with "b<br>c", and the
  // second pair becomes a p with "d". A single br stays.
  void ReplaceBrs(Node* elem) {
    for (Node* br : elem->ElementsByTag({"br"})) {
      Node* next = br->Next;
      bool replaced = false;
      // NextNode passes over blank text and comments, so breaks on separate source lines still
      // count as one run.
      while ((next = NextNode(next)) && next->Is("br")) {
        replaced = true;
        // Read before the removal, which takes the node out of its sibling chain.
        Node* sibling = next->Next;
        Document::Remove(next);
        next = sibling;
      }
      if (!replaced) continue;
      Node* p = doc_->CreateElement("p");
      Document::ReplaceChild(br->Parent, p, br);
      next = p->Next;
      while (next) {
        if (next->Is("br")) {
          // Two breaks in a row start the next paragraph, so they are left for their own turn in
          // the outer loop.
          Node* after = NextNode(next->Next);
          if (after && after->Is("br")) break;
        }
        if (!IsPhrasingContent(next)) break;
        Node* sibling = next->Next;
        Document::AppendChild(p, next);
        next = sibling;
      }
      while (p->LastChild && IsWhitespace(p->LastChild)) Document::Remove(p->LastChild);
      // A paragraph cannot hold another paragraph, so the outer one becomes a div.
      if (p->Parent->Is("p")) p->Parent->Tag = "div";
    }
  }

  // document.title: the first <title>'s text, white space stripped and collapsed.
  std::string DocumentTitle() const {
    auto titles = doc_->Root()->ElementsByTag({"title"});
    if (titles.empty()) return {};
    return CollapseWhiteSpace(titles.front()->TextContent());
  }

  std::string ArticleTitle() const {
    std::string cur = std::string(JsTrim(DocumentTitle()));
    // The full title is kept because several branches below fall back to it when the shortened
    // form is too small.
    const std::string orig = cur;
    bool hierarchical = false;
    std::smatch m;
    if (std::regex_search(cur, P().separators)) {
      hierarchical = std::regex_search(cur, P().hierarchical);
      size_t last = 0;
      for (auto it = std::sregex_iterator(orig.begin(), orig.end(), P().separators); it != std::sregex_iterator(); ++it)
        last = static_cast<size_t>(it->position());
      // Cuts at the last separator: "How to bake good bread - Site" becomes "How to bake good
      // bread".
      cur = orig.substr(0, last);
      // Too few words remain when the site name comes first, as in "News - How to bake good
      // bread". The part up to the first separator is then dropped instead.
      if (WordCount(cur) < 3) {
        static const std::regex kLeading("^[^\\|\\-\\\\/>\u00BB]*[\\|\\-\\\\/>\u00BB]");
        cur = std::regex_replace(orig, kLeading, "", std::regex_constants::format_first_only);
      }
    } else if (cur.find(": ") != std::string::npos) {
      std::string trimmed(JsTrim(cur));
      bool match = false;
      // When a heading repeats the full title, the colon belongs to the title and nothing is cut.
      for (Node* h : doc_->Root()->ElementsByTag({"h1", "h2"}))
        if (JsTrim(h->TextContent()) == trimmed) match = true;
      if (!match) {
        // Tries the text after the last colon, then after the first if that is too short, and
        // keeps the whole title when more than five words stand before the first colon. The space
        // after the colon counts as an empty part, so " Big news" has three.
        cur = orig.substr(orig.rfind(':') + 1);
        if (WordCount(cur) < 3)
          cur = orig.substr(orig.find(':') + 1);
        else if (WordCount(orig.substr(0, orig.find(':'))) > 5)
          cur = orig;
      }
    } else if (JsLength(cur) > 150 || JsLength(cur) < 15) {
      // With several h1 elements there is no telling which is the title, so the text is replaced
      // only when there is exactly one.
      auto h1s = doc_->Root()->ElementsByTag({"h1"});
      if (h1s.size() == 1) cur = InnerText(h1s[0]);
    }
    cur = NormalizeSpaces(JsTrim(cur));
    size_t words = WordCount(cur);
    if (words <= 4) {
      static const std::regex kSeps("[\\|\\-\\\\/>\u00BB]+");
      // A title of four words or fewer is kept only if a path-like separator was found and one
      // word was dropped. "Bake good bread / Site" gives 3 words against 4 - 1 and stays "Bake
      // good bread"; with "/ Site News" it is 3 against 4 and the full title returns.
      if (!hierarchical || words != WordCount(std::regex_replace(orig, kSeps, "")) - 1) cur = orig;
    }
    return cur;
  }

  // The first script of schema.org linked data that describes an article.
  void ReadJsonLd() {
    using nlohmann::json;
    // Strips a CDATA wrapper from either end, since its marks are not JSON.
    static const std::regex kCdata("^\\s*<!\\[CDATA\\[|\\]\\]>\\s*$");
    static const std::regex kSchemaOrg("^https?://schema\\.org/?$");
    static const std::regex kArticleTypes(
        "^Article|AdvertiserContentArticle|NewsArticle|AnalysisNewsArticle|AskPublicNewsArticle|"
        "BackgroundNewsArticle|OpinionNewsArticle|ReportageNewsArticle|ReviewNewsArticle|Report|SatiricalArticle|"
        "ScholarlyArticle|MedicalScholarlyArticle|SocialMediaPosting|BlogPosting|LiveBlogPosting|"
        "DiscussionForumPosting|TechArticle|APIReference$");
    // A "@type" that is no string makes the original throw, which drops the script.
    struct Thrown {};
    // Null, false, zero and the empty string count as no type and return false, as JavaScript's
    // truth test would have it. Other values that are not strings, such as an array, throw and so
    // drop the script.
    auto is_article = [](const json& item) {
      if (!item.is_object() || !item.contains("@type")) return false;
      const json& type = item["@type"];
      if (type.is_null() || (type.is_string() && type.get<std::string>().empty()) || (type.is_boolean() && !type.get<bool>()) ||
          (type.is_number() && type.get<double>() == 0))
        return false;
      if (!type.is_string()) throw Thrown{};
      return std::regex_search(type.get<std::string>(), kArticleTypes);
    };
    // The first script that passes the checks ends the search by returning, even if it holds no
    // title. The scripts before it are skipped one by one with continue.
    for (Node* script : doc_->Root()->ElementsByTag({"script"})) {
      if (script->Attribute("type") != "application/ld+json") continue;
      try {
        std::string content = std::regex_replace(script->TextContent(), kCdata, "");
        auto read = base::ParseJson(content);
        if (!read) continue;
        json parsed = std::move(*read);
        if (parsed.is_array()) {
          json found;
          for (const json& item : parsed)
            if (is_article(item)) {
              // Copied out, because assigning to parsed below destroys the array that item belongs
              // to.
              found = item;
              break;
            }
          if (found.is_null()) continue;
          parsed = found;
        }
        if (!parsed.is_object()) continue;
        // The context has to be schema.org itself, as a string or as the "@vocab" of an object. A
        // context given as an array leaves this false and the script is skipped.
        bool schema = false;
        if (auto it = parsed.find("@context"); it != parsed.end()) {
          if (it->is_string())
            schema = std::regex_search(it->get<std::string>(), kSchemaOrg);
          else if (it->is_object() && it->contains("@vocab") && (*it)["@vocab"].is_string())
            schema = std::regex_search((*it)["@vocab"].get<std::string>(), kSchemaOrg);
        }
        if (!schema) continue;
        // An object without a type of its own may be a container, so the article is then looked
        // for in its "@graph".
        bool has_type = parsed.contains("@type") && !parsed["@type"].is_null() &&
                        !(parsed["@type"].is_string() && parsed["@type"].get<std::string>().empty());
        if (!has_type && parsed.contains("@graph") && parsed["@graph"].is_array()) {
          json found;
          for (const json& item : parsed["@graph"]) {
            if (!item.is_object()) continue;
            // An entry without a type gets the empty string, which matches no article type, so the
            // search moves on instead of throwing.
            json type = item.value("@type", json(""));
            if (!type.is_string()) throw Thrown{};
            if (std::regex_search(type.get<std::string>(), kArticleTypes)) {
              found = item;
              break;
            }
          }
          // If nothing was found this is null, which is_article rejects on the next step.
          parsed = found;
        }
        if (!is_article(parsed)) continue;
        auto text = [&](const char* key) -> std::optional<std::string> {
          if (auto it = parsed.find(key); it != parsed.end() && it->is_string()) return it->get<std::string>();
          return std::nullopt;
        };
        auto name = text("name");
        auto headline = text("headline");
        if (name && headline && *name != *headline) {
          std::string title = ArticleTitle();
          // When name and headline differ, one may be the site's name, so both are compared with
          // the page title. With name "Daily News", headline "Storm hits coast" and title "Storm
          // hits coast today", the headline scores 1 - 5/22, about 0.77, and the name 0, so the
          // headline wins. In other cases the name does.
          bool name_matches = TextSimilarity(*name, title) > 0.75;
          bool headline_matches = TextSimilarity(*headline, title) > 0.75;
          jsonld_title_ = headline_matches && !name_matches ? *headline : *name;
        } else if (name) {
          jsonld_title_ = JsTrim(*name);
        } else if (headline) {
          jsonld_title_ = JsTrim(*headline);
        }
        if (auto it = parsed.find("author"); it != parsed.end()) {
          const json& author = *it;
          if (author.is_object() && author.contains("name") && author["name"].is_string()) {
            jsonld_byline_ = JsTrim(author["name"].get<std::string>());
          } else if (author.is_array() && !author.empty() && author[0].is_object() && author[0].contains("name") &&
                     author[0]["name"].is_string()) {
            std::string joined;
            // Entries without a string name are skipped, but the list is considered only if its
            // first entry has one.
            for (const json& a : author) {
              if (!a.is_object() || !a.contains("name") || !a["name"].is_string()) continue;
              if (!joined.empty()) joined += ", ";
              joined += JsTrim(a["name"].get<std::string>());
            }
            jsonld_byline_ = joined;
          }
        }
        return;
      } catch (const Thrown&) {
        continue;
      } catch (const nlohmann::json::exception&) {
        continue;
      }
    }
  }

  void ReadMetadata() {
    std::map<std::string, std::string> values;
    for (Node* meta : doc_->Root()->ElementsByTag({"meta"})) {
      std::string_view name = meta->Attribute("name");
      std::string_view property = meta->Attribute("property");
      std::string_view content = meta->Attribute("content");
      // An empty value must not overwrite one that an earlier element gave for the same key.
      if (content.empty()) continue;
      bool matched = false;
      if (!property.empty()) {
        std::string prop(property);
        std::smatch m;
        if (std::regex_search(prop, m, P().property)) {
          matched = true;
          // Lower case without white space gives one spelling per key: "OG : Title" is stored as
          // "og:title". A later element with the same key replaces the earlier value.
          std::string key = base::ToLower(m.str(0));
          std::erase_if(key, [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); });
          values[key] = std::string(JsTrim(content));
        }
      }
      // The name attribute is a fallback, read only when the property attribute gave no match.
      if (!matched && !name.empty() && Test(P().name, name)) {
        std::string key = base::ToLower(name);
        std::erase_if(key, [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); });
        // Makes "dc.title" and "dc:title" the same key. Hyphens stay, which is why the lookups
        // below use "parsely-title".
        std::ranges::replace(key, '.', ':');
        values[key] = std::string(JsTrim(content));
      }
    }
    // Takes the first key with a value, so the order of each list is the order of preference.
    // Values that were blank are stored empty and passed over here.
    auto first = [&](std::initializer_list<const char*> keys) -> std::string {
      for (const char* k : keys)
        if (auto it = values.find(k); it != values.end() && !it->second.empty()) return it->second;
      return {};
    };
    title_ = !jsonld_title_.empty() ? jsonld_title_ : first({"dc:title", "dcterm:title", "og:title", "weibo:article:title", "weibo:webpage:title", "title",
                    "twitter:title", "parsely-title"});
    // Works from the title element and the headings, so it has to run while they are still in the
    // tree.
    if (title_.empty()) title_ = ArticleTitle();
    std::string author = first({"article:author"});
    // This property may hold the link to a profile, which is no name to print.
    if (Test(P().url, author)) author.clear();
    metadata_byline_ = !jsonld_byline_.empty() ? jsonld_byline_
                                                : first({"dc:creator", "dcterm:creator", "author", "parsely-author"});
    if (metadata_byline_.empty()) metadata_byline_ = author;
    title_ = UnescapeEntities(title_);
    metadata_byline_ = UnescapeEntities(metadata_byline_);
  }

  // The class and the id are judged separately and each adds -25, 0 or 25, so the sum lies between
  // -50 and 50. Class "post-footer" matches both patterns and gives 0, id "main" gives 25, and the
  // total is 25. With the flag off the result is 0, which also disables the rules that remove
  // nodes of negative weight.
  double ClassWeight(const Node* e) const {
    if (!Active(kWeightClasses)) return 0;
    double weight = 0;
    for (std::string_view s : {ClassName(e), Id(e)}) {
      if (s.empty()) continue;
      if (Test(P().negative, s)) weight -= 25;
      if (Test(P().positive, s)) weight += 25;
    }
    return weight;
  }

  void InitializeNode(Node* n) const {
    // Resets the score, so callers must test Scored first or they wipe the points gathered so far.
    // The starting value depends on the tag: a div begins at 5, a heading at -5, before the class
    // weight.
    n->Scored = true;
    n->Score = 0;
    const std::string& t = n->Tag;
    if (t == "div")
      n->Score += 5;
    else if (t == "pre" || t == "td" || t == "blockquote")
      n->Score += 3;
    else if (t == "address" || t == "ol" || t == "ul" || t == "dl" || t == "dd" || t == "dt" || t == "li" ||
             t == "form")
      n->Score -= 3;
    else if (t == "h1" || t == "h2" || t == "h3" || t == "h4" || t == "h5" || t == "h6" || t == "th")
      n->Score -= 5;
    n->Score += ClassWeight(n);
  }

  bool IsValidByline(const Node* n, const std::string& match) const {
    std::string_view rel = n->Attribute("rel");
    std::string_view itemprop = n->Attribute("itemprop");
    // A byline has 1 to 99 units of text; the upper bound keeps a whole section marked "author"
    // from being taken for one.
    size_t length = JsLength(JsTrim(n->TextContent()));
    return (rel == "author" || itemprop.find("author") != std::string_view::npos || Test(P().byline, match)) &&
           length > 0 && length < 100;
  }

  bool HeaderDuplicatesTitle(const Node* n) const {
    if (!n->Is("h1") && !n->Is("h2")) return false;
    // The title is the first argument, so the measure is how much of the heading occurs in the
    // title. A heading "Storm" under the title "Storm hits coast" scores 1 and counts as a
    // duplicate.
    return TextSimilarity(title_, InnerText(n, false)) > 0.75;
  }

  // Deep copy of from's children into to: the original keeps the page as
  // it was before the first attempt and restores it before each retry.
  void CopyChildren(const Node* from, Node* to) {
    struct Item {
      const Node* src;
      Node* parent;
    };
    // An explicit stack instead of recursion, so a deeply nested page cannot exhaust the call
    // stack. Children are pushed last to first and thus come off, and are appended, in document
    // order.
    std::vector<Item> stack;
    for (Node* c = from->LastChild; c; c = c->Prev) stack.push_back({c, to});
    while (!stack.empty()) {
      auto [src, parent] = stack.back();
      stack.pop_back();
      Node* n = src->IsElement() ? doc_->CreateElement(src->Tag) : doc_->CreateText(src->Text);
      // CreateText also serves for nodes that are neither elements nor text, so the kind is copied
      // afterwards. Scores are not copied, and a restored page is scored afresh.
      n->Kind = src->Kind;
      n->Attributes = src->Attributes;
      Document::AppendChild(parent, n);
      for (Node* c = src->LastChild; c; c = c->Prev) stack.push_back({c, n});
    }
  }

  Node* GrabArticle() {
    Node* page = doc_->Body();
    if (!page) return nullptr;
    // Never attached to the document, so the edits of an attempt cannot reach it.
    Node* cache = doc_->CreateElement("body");
    CopyChildren(page, cache);
    std::vector<Attempt> attempts;
    // A pass filters the page and picks paragraphs, scores their ancestors, gathers the best one
    // with its related siblings and cleans the result. If that has fewer than 500 units, the page
    // is restored and one rule is dropped. With three rules there are at most four passes.
    while (true) {
      bool strip_unlikely = Active(kStripUnlikelys);
      std::vector<Node*> to_score;
      Node* node = doc_->DocumentElement();
      // Just the first heading that repeats the title is removed in a pass; later ones may be
      // section headings.
      bool remove_title_header = true;
      while (node) {
        std::string match = MatchString(node);
        if (!IsProbablyVisible(node)) {
          node = RemoveAndGetNext(node);
          continue;
        }
        if (node->Attribute("aria-modal") == "true" && node->Attribute("role") == "dialog") {
          node = RemoveAndGetNext(node);
          continue;
        }
        if (byline_.empty() && metadata_byline_.empty() && IsValidByline(node, match)) {
          // Marks where the subtree ends, so that the search for a more precise name element does
          // not run on into the rest of the page.
          Node* end = GetNextNode(node, true);
          Node* next = GetNextNode(node);
          Node* name_node = nullptr;
          while (next && next != end) {
            if (next->Attribute("itemprop").find("name") != std::string_view::npos) {
              name_node = next;
              break;
            }
            next = GetNextNode(next);
          }
          // The text is read before the element leaves the tree. Removing it keeps the byline out
          // of the article text.
          byline_ = JsTrim((name_node ? name_node : node)->TextContent());
          node = RemoveAndGetNext(node);
          continue;
        }
        if (remove_title_header && HeaderDuplicatesTitle(node)) {
          remove_title_header = false;
          node = RemoveAndGetNext(node);
          continue;
        }
        if (strip_unlikely) {
          // Elements inside a table or code block are spared when that ancestor is among the
          // nearest four, as are body and links.
          if (Test(P().unlikely, match) && !Test(P().maybe, match) && !HasAncestorTag(node, "table") &&
              !HasAncestorTag(node, "code") && !node->Is("body") && !node->Is("a")) {
            node = RemoveAndGetNext(node);
            continue;
          }
          if (In(kUnlikelyRoles, node->Attribute("role"))) {
            node = RemoveAndGetNext(node);
            continue;
          }
        }
        const std::string& t = node->Tag;
        if ((t == "div" || t == "section" || t == "header" || t == "h1" || t == "h2" || t == "h3" || t == "h4" ||
             t == "h5" || t == "h6") &&
            IsElementWithoutContent(node)) {
          node = RemoveAndGetNext(node);
          continue;
        }
        if (In(kTagsToScore, t)) to_score.push_back(node);
        if (t == "div") {
          // The open paragraph that gathers a run of loose phrasing children. In a div with text,
          // a b element and a table, the text and the b end up in one p before the table. Blank
          // text does not open a paragraph.
          Node* p = nullptr;
          Node* child = node->FirstChild;
          while (child) {
            // Saved first, because the child may be moved into the paragraph below.
            Node* next = child->Next;
            if (IsPhrasingContent(child)) {
              if (p) {
                Document::AppendChild(p, child);
              } else if (!IsWhitespace(child)) {
                p = doc_->CreateElement("p");
                // The paragraph takes the child's place first and the child then goes inside it,
                // which keeps the order of the siblings.
                Document::ReplaceChild(node, p, child);
                Document::AppendChild(p, child);
              }
            } else if (p) {
              while (p->LastChild && IsWhitespace(p->LastChild)) Document::Remove(p->LastChild);
              p = nullptr;
            }
            child = next;
          }
          if (HasSingleTagInsideElement(node, "p") && LinkDensity(node) < 0.25) {
            // The div was a mere wrapper around one paragraph, so the paragraph replaces it. The
            // walk has to go on from the paragraph, because the div is no longer in the tree.
            Node* fresh = node->FirstElementChild();
            Document::ReplaceChild(node->Parent, fresh, node);
            node = fresh;
            to_score.push_back(node);
          } else if (!HasChildBlockElement(node)) {
            // Paragraphs made above count as blocks, so this is reached by divs such as one that
            // holds just a heading.
            node->Tag = "p";
            to_score.push_back(node);
          }
        }
        node = GetNextNode(node);
      }

      std::vector<Node*> candidates;
      for (Node* e : to_score) {
        // A node without an element as parent has no ancestor that could receive points.
        if (!e->Parent || !e->Parent->IsElement()) continue;
        std::string inner = InnerText(e);
        size_t length = JsLength(inner);
        // Very short paragraphs say little about where the article is.
        if (length < 25) continue;
        auto ancestors = Ancestors(e, 5);
        if (ancestors.empty()) continue;
        // One point, one more than the number of commas, and one per full 100 units up to 3. A
        // paragraph of 250 units with 3 commas scores 1 + 4 + 2 = 7.
        double score = 1 + static_cast<double>(CommaCount(inner) + 1) + std::min(std::floor(length / 100.0), 3.0);
        for (size_t level = 0; level < ancestors.size(); ++level) {
          Node* a = ancestors[level];
          // The ancestor needs an element as its own parent, which rules out the html element and
          // the document above it, while body can still be scored.
          if (!a->IsElement() || !a->Parent || !a->Parent->IsElement()) continue;
          if (!a->Scored) {
            InitializeNode(a);
            // Added when first scored, so a node appears here once however many paragraphs it
            // contains.
            candidates.push_back(a);
          }
          // The parent gets the full score, the grandparent half, and the levels above a sixth, a
          // ninth and a twelfth. A score of 7 gives 7, 3.5 and about 1.17 at the first three
          // levels.
          double divider = level == 0 ? 1 : level == 1 ? 2 : static_cast<double>(level) * 3;
          a->Score += score / divider;
        }
      }

      std::vector<Node*> top;
      constexpr size_t kTopCandidates = 5;
      for (Node* c : candidates) {
        // Scaled after the points are complete and before the comparison, so that lists of links
        // sink. Entries already in top have had the same scaling.
        c->Score = c->Score * (1 - LinkDensity(c));
        for (size_t t = 0; t < kTopCandidates; ++t) {
          // Keeps top in descending order with at most five entries. The comparison is strict, so
          // on a tie the candidate found earlier stays ahead.
          if (t >= top.size() || c->Score > top[t]->Score) {
            top.insert(top.begin() + static_cast<std::ptrdiff_t>(t), c);
            if (top.size() > kTopCandidates) top.pop_back();
            break;
          }
        }
      }

      Node* top_candidate = top.empty() ? nullptr : top[0];
      bool created = false;
      if (!top_candidate || top_candidate->Is("body")) {
        // Without a better candidate than the body, its contents move into a new div, which then
        // stands for the whole page.
        top_candidate = doc_->CreateElement("div");
        created = true;
        while (page->FirstChild) Document::AppendChild(top_candidate, page->FirstChild);
        Document::AppendChild(page, top_candidate);
        InitializeNode(top_candidate);
      } else {
        std::vector<std::vector<Node*>> alternatives;
        // Others within three quarters of the best score hint that the article is spread over
        // several blocks.
        for (size_t i = 1; i < top.size(); ++i)
          if (top[i]->Score / top_candidate->Score >= 0.75) alternatives.push_back(Ancestors(top[i]));
        constexpr size_t kMinimumTopCandidates = 3;
        if (alternatives.size() >= kMinimumTopCandidates) {
          Node* parent = top_candidate->Parent;
          // Climbs to the nearest ancestor that also contains at least three of those
          // alternatives. If there is none below body, the candidate stays as it was.
          while (parent && parent->IsElement() && !parent->Is("body")) {
            size_t lists = 0;
            for (size_t i = 0; i < alternatives.size() && lists < kMinimumTopCandidates; ++i)
              lists += std::ranges::find(alternatives[i], parent) != alternatives[i].end() ? 1 : 0;
            if (lists >= kMinimumTopCandidates) {
              top_candidate = parent;
              break;
            }
            parent = parent->Parent;
          }
        }
        // The shared ancestor may have received no points, and its score is needed for the
        // thresholds below.
        if (!top_candidate->Scored) InitializeNode(top_candidate);
        Node* parent = top_candidate->Parent;
        double last_score = top_candidate->Score;
        double threshold = last_score / 3;
        // Moves to an ancestor whose score rises above that of the last scored one, a sign of more
        // content there. With a candidate at 30 the limit is 10: a parent at 20 is passed, and a
        // grandparent at 25 is then chosen since 25 > 20. Falling below the limit ends the climb.
        while (parent && parent->IsElement() && !parent->Is("body")) {
          if (!parent->Scored) {
            parent = parent->Parent;
            continue;
          }
          if (parent->Score < threshold) break;
          if (parent->Score > last_score) {
            top_candidate = parent;
            break;
          }
          last_score = parent->Score;
          parent = parent->Parent;
        }
        parent = top_candidate->Parent;
        // An only child has no siblings to gather, so the climb goes on until there are some or
        // body is next.
        while (parent && parent->IsElement() && !parent->Is("body") && parent->ChildElementCount() == 1) {
          top_candidate = parent;
          parent = top_candidate->Parent;
        }
        if (!top_candidate->Scored) InitializeNode(top_candidate);
      }

      Node* content = doc_->CreateElement("div");
      // A candidate at 80 asks siblings for 16 points; one at 30 falls back to the minimum of 10.
      double sibling_threshold = std::max(10.0, top_candidate->Score * 0.2);
      Node* parent = top_candidate->Parent;
      // A list made before the loop, because siblings move into content while it runs.
      for (Node* sibling : parent ? parent->ElementChildren() : std::vector<Node*>{top_candidate}) {
        bool append = false;
        if (sibling == top_candidate) {
          append = true;
        } else {
          double bonus = 0;
          // A sibling with the same class is probably part of the same text, so it gets a fifth of
          // the candidate's score on top. Two empty classes do not count as equal.
          if (ClassName(sibling) == ClassName(top_candidate) && !ClassName(top_candidate).empty())
            bonus += top_candidate->Score * 0.2;
          if (sibling->Scored && sibling->Score + bonus >= sibling_threshold) {
            append = true;
          } else if (sibling->Is("p")) {
            double density = LinkDensity(sibling);
            std::string text = InnerText(sibling);
            size_t length = JsLength(text);
            // Long paragraphs need few links. Short ones must have no links at all and read like a
            // sentence, which keeps out captions and menu labels.
            if (length > 80 && density < 0.25)
              append = true;
            else if (length < 80 && length > 0 && density == 0 && Test(P().sentence_end, text))
              append = true;
          }
        }
        if (append) {
          if (!In(kAlterToDivExceptions, sibling->Tag)) sibling->Tag = "div";
          Document::AppendChild(content, sibling);
        }
      }

      PrepArticle(content);
      if (created) {
        // The id also matters later: SimplifyNestedElements leaves alone a wrapper whose id starts
        // with "readability".
        top_candidate->SetAttribute("id", "readability-page-1");
        top_candidate->SetAttribute("class", "page");
      } else {
        Node* div = doc_->CreateElement("div");
        div->SetAttribute("id", "readability-page-1");
        div->SetAttribute("class", "page");
        while (content->FirstChild) Document::AppendChild(div, content->FirstChild);
        Document::AppendChild(content, div);
      }

      size_t text_length = JsLength(InnerText(content));
      if (text_length >= kCharThreshold) return content;
      // Too little: restore the page and try again with fewer rules.
      while (page->FirstChild) Document::Remove(page->FirstChild);
      CopyChildren(cache, page);
      // Kept even though it is too short, since it may turn out to be the longest of the attempts.
      attempts.push_back({content, text_length});
      // Rules are dropped one at a time in this order and stay off, so each pass is more lenient
      // than the one before.
      if (Active(kStripUnlikelys)) {
        flags_ &= ~kStripUnlikelys;
      } else if (Active(kWeightClasses)) {
        flags_ &= ~kWeightClasses;
      } else if (Active(kCleanConditionally)) {
        flags_ &= ~kCleanConditionally;
      } else {
        // The longest result wins. The sort is stable, so of equal results the earliest, made
        // under the stricter rules, comes first.
        std::ranges::stable_sort(attempts, [](const Attempt& a, const Attempt& b) { return a.text_length > b.text_length; });
        if (attempts[0].text_length == 0) return nullptr;
        return attempts[0].content;
      }
    }
  }

  void MarkDataTables(Node* root) {
    // The set holds node pointers from the previous attempt, which mean nothing for the new
    // content.
    data_tables_.clear();
    for (Node* table : root->ElementsByTag({"table"})) {
      // Explicit marks decide first, then a summary, a caption with content or header elements,
      // and the size last. Tables that end up in the set are spared by CleanConditionally.
      if (table->Attribute("role") == "presentation") continue;
      if (table->Attribute("datatable") == "0") continue;
      if (table->HasAttribute("summary")) {
        data_tables_.insert(table);
        continue;
      }
      auto captions = table->ElementsByTag({"caption"});
      if (!captions.empty() && captions[0]->FirstChild) {
        data_tables_.insert(table);
        continue;
      }
      if (!table->ElementsByTag({"col", "colgroup", "tfoot", "thead", "th"}).empty()) {
        data_tables_.insert(table);
        continue;
      }
      // A table around another table, without any of the signs above, is taken for page layout.
      if (!table->ElementsByTag({"table"}).empty()) continue;
      size_t rows = 0, columns = 0;
      for (Node* tr : table->ElementsByTag({"tr"})) {
        // A missing or unreadable span parses as 0 and counts as 1.
        long rowspan = std::strtol(std::string(tr->Attribute("rowspan")).c_str(), nullptr, 10);
        rows += rowspan > 0 ? static_cast<size_t>(rowspan) : 1;
        size_t in_row = 0;
        for (Node* td : tr->ElementsByTag({"td"})) {
          long colspan = std::strtol(std::string(td->Attribute("colspan")).c_str(), nullptr, 10);
          in_row += colspan > 0 ? static_cast<size_t>(colspan) : 1;
        }
        columns = std::max(columns, in_row);
      }
      if (columns == 1 || rows == 1) continue;
      // A table of 3 rows by 4 columns has 12 cells and counts as data, while 3 by 3 has 9 and
      // does not. A single row or column was ruled out above.
      if (rows >= 10 || columns > 4 || rows * columns > 10) data_tables_.insert(table);
    }
  }

  bool HasDataTableAncestor(const Node* node) const {
    for (const Node* n = node->Parent; n; n = n->Parent)
      if (n->Is("table") && data_tables_.contains(n)) return true;
    return false;
  }

  bool HasVideo(const Node* e) const {
    // Any attribute may hold the address, since players are embedded through different ones.
    for (const auto& [k, v] : e->Attributes)
      if (Test(P().videos, v)) return true;
    return false;
  }

  // _removeNodes: last to first, only nodes still in a tree.
  template <typename F>
  void RemoveNodes(const std::vector<Node*>& nodes, F&& remove) {
    // Going backwards reaches nested matches before the element around them, so the outer one is
    // judged after its inner parts are gone. The test before the decrement lets the unsigned index
    // stop at 0 and handles an empty list.
    for (size_t i = nodes.size(); i-- > 0;)
      if (nodes[i]->Parent && remove(nodes[i])) Document::Remove(nodes[i]);
  }

  void Clean(Node* e, std::string_view tag) {
    // These tags may carry a video player and are then kept; matches of other tags are removed
    // without a look.
    bool embed = tag == "object" || tag == "embed" || tag == "iframe";
    RemoveNodes(e->ElementsByTag({tag}), [&](Node* n) {
      if (!embed) return true;
      if (HasVideo(n)) return false;
      if (tag == "object")
        for (Node* d : n->ElementsByTag({"*"}))
          if (HasVideo(d)) return false;
      return true;
    });
  }

  void CleanConditionally(Node* e, std::string_view tag) {
    // The last attempt runs with this rule off, and forms, tables, lists and divs then stay.
    if (!Active(kCleanConditionally)) return;
    RemoveNodes(e->ElementsByTag({tag}), [&](Node* node) {
      bool is_list = tag == "ul" || tag == "ol";
      if (!is_list) {
        size_t list_length = 0;
        for (Node* l : node->ElementsByTag({"ul", "ol"})) list_length += JsLength(InnerText(l));
        size_t length = JsLength(InnerText(node));
        // An element with more than nine tenths of its text in lists is judged as a list, whatever
        // its tag. The length test avoids a division by zero.
        is_list = length > 0 && static_cast<double>(list_length) / static_cast<double>(length) > 0.9;
      }
      if (tag == "table" && data_tables_.contains(node)) return false;
      if (HasDataTableAncestor(node)) return false;
      if (HasAncestorTag(node, "code")) return false;
      // Removing a container would take the data table inside it along, so such a container is
      // kept.
      for (Node* t : node->ElementsByTag({"table"}))
        if (data_tables_.contains(t)) return false;
      double weight = ClassWeight(node);
      if (weight < 0) return true;
      std::string inner = InnerText(node);
      // Ten or more commas are taken as a sign of prose and end the test before the ratios below.
      if (std::ranges::count(inner, ',') >= 10) return false;  // _getCharCount counts "," only
      size_t p = node->ElementsByTag({"p"}).size();
      size_t img = node->ElementsByTag({"img"}).size();
      // The head start of 100 lets ordinary lists pass: 105 items against 3 paragraphs give 5 > 3
      // and speak for removal. It is a double because the difference is often negative.
      double li = static_cast<double>(node->ElementsByTag({"li"}).size()) - 100;
      size_t input = node->ElementsByTag({"input"}).size();
      double heading_density = TextDensity(node, {"h1", "h2", "h3", "h4", "h5", "h6"});
      size_t embeds = 0;
      for (Node* em : node->ElementsByTag({"object", "embed", "iframe"})) {
        if (HasVideo(em)) return false;
        if (em->Is("object"))
          for (Node* d : em->ElementsByTag({"*"}))
            if (HasVideo(d)) return false;
        ++embeds;
      }
      if (IsAdOrLoadingWords(inner)) return true;
      size_t content_length = JsLength(inner);
      double link_density = LinkDensity(node);
      double text_density =
          TextDensity(node, {"span", "li", "td", "blockquote", "dl", "div", "img", "ol", "p", "pre", "table", "ul"});
      bool figure_child = HasAncestorTag(node, "figure");
      // One true clause is enough. Five images with two paragraphs give 0.4 and fail the first.
      // The division p / 3 is on integers, so with two paragraphs or fewer a single input is too
      // many. A weight of 25 or more raises the permitted link density from 0.2 to 0.5.
      bool remove = (!figure_child && img > 1 && static_cast<double>(p) / static_cast<double>(img) < 0.5) ||
                    (!is_list && li > static_cast<double>(p)) || (input > p / 3) ||
                    (!is_list && !figure_child && heading_density < 0.9 && content_length < 25 &&
                     (img == 0 || img > 2) && link_density > 0) ||
                    (!is_list && weight < 25 && link_density > 0.2) || (weight >= 25 && link_density > 0.5) ||
                    ((embeds == 1 && content_length < 75) || embeds > 1) || (img == 0 && text_density == 0);
      // Spares a plain image gallery: no direct child has more than one element child, and there
      // are as many images as list items.
      if (is_list && remove) {
        for (Node* child : node->ElementChildren())
          if (child->ChildElementCount() > 1) return remove;
        if (img == node->ElementsByTag({"li"}).size()) return false;
      }
      return remove;
    });
  }

  void CleanMatchedNodes(Node* e, size_t threshold) {
    // Computed before anything is removed and outside the subtree, so it stays valid as the bound.
    // The walk starts below e, which is not tested itself.
    Node* end = GetNextNode(e, true);
    Node* next = GetNextNode(e);
    while (next && next != end) {
      if (Test(P().share, MatchString(next)) && JsLength(next->TextContent()) < threshold)
        next = RemoveAndGetNext(next);
      else
        next = GetNextNode(next);
    }
  }

  void PrepArticle(Node* content) {
    // Has to run before the conditional cleaning, which consults the marked tables.
    MarkDataTables(content);
    // Forms and fieldsets are judged while their inputs are still there to be counted. The inputs
    // are removed further down, so that count is 0 when tables, lists and divs are judged.
    CleanConditionally(content, "form");
    CleanConditionally(content, "fieldset");
    for (std::string_view tag : {"object", "embed", "footer", "link", "aside"}) Clean(content, tag);
    for (Node* child : content->ElementChildren()) CleanMatchedNodes(child, kCharThreshold);
    for (std::string_view tag : {"iframe", "input", "textarea", "select", "button"}) Clean(content, tag);
    RemoveNodes(content->ElementsByTag({"h1", "h2"}), [&](Node* n) { return ClassWeight(n) < 0; });
    CleanConditionally(content, "table");
    CleanConditionally(content, "ul");
    // Divs come last, so they are judged by what is left after the tables and lists inside them
    // have been cleaned.
    CleanConditionally(content, "div");
    for (Node* h1 : content->ElementsByTag({"h1"})) h1->Tag = "h2";
    RemoveNodes(content->ElementsByTag({"p"}), [&](Node* p) {
      // A paragraph without text is kept if it holds an image or an embedded object.
      return p->ElementsByTag({"img", "embed", "object", "iframe"}).empty() && InnerText(p, false).empty();
    });
    for (Node* br : content->ElementsByTag({"br"})) {
      Node* next = NextNode(br->Next);
      // The paragraph already starts on a new line, so a break before it would just add space.
      if (next && next->Is("p")) Document::Remove(br);
    }
    // A table with a single cell is layout, so the cell takes its place. The tbody is optional,
    // which is why the row is looked for in either element.
    for (Node* table : content->ElementsByTag({"table"})) {
      Node* tbody = HasSingleTagInsideElement(table, "tbody") ? table->FirstElementChild() : table;
      if (!HasSingleTagInsideElement(tbody, "tr")) continue;
      Node* row = tbody->FirstElementChild();
      if (!HasSingleTagInsideElement(row, "td")) continue;
      Node* cell = row->FirstElementChild();
      bool phrasing = true;
      for (Node* c = cell->FirstChild; c; c = c->Next) phrasing = phrasing && IsPhrasingContent(c);
      // A cell with a block inside cannot become a paragraph and turns into a div instead.
      cell->Tag = phrasing ? "p" : "div";
      if (table->Parent) Document::ReplaceChild(table->Parent, cell, table);
    }
  }

  void SimplifyNestedElements(Node* content) {
    Node* node = content;
    while (node) {
      // The root has no parent and is skipped, as is the wrapper that GrabArticle labelled.
      if (node->Parent && (node->Is("div") || node->Is("section")) && !Id(node).starts_with("readability")) {
        if (IsElementWithoutContent(node)) {
          node = RemoveAndGetNext(node);
          continue;
        }
        if (HasSingleTagInsideElement(node, "div") || HasSingleTagInsideElement(node, "section")) {
          Node* child = node->FirstElementChild();
          // The outer element's attributes are copied onto the child and replace those of the same
          // name.
          for (const auto& [k, v] : node->Attributes) child->SetAttribute(k, v);
          Document::ReplaceChild(node->Parent, child, node);
          // Stays on the child, which may itself wrap a single div, so a chain of wrappers
          // collapses step by step.
          node = child;
          continue;
        }
      }
      node = GetNextNode(node);
    }
  }

  // Used in two ways: the least text an attempt must yield to be accepted, and the length below
  // which an element marked for sharing is removed.
  static constexpr size_t kCharThreshold = 500;

  // The tree that the raw node pointers in the other methods refer to. As the first member it is
  // destroyed last.
  std::unique_ptr<Document> doc_;
  unsigned flags_ = kStripUnlikelys | kWeightClasses | kCleanConditionally;
  std::string title_;
  // Kept from one attempt to the next, so a byline found once is not searched for again.
  std::string byline_;
  std::string metadata_byline_;
  std::string jsonld_title_;
  std::string jsonld_byline_;
  std::unordered_set<const Node*> data_tables_;
};

}  // namespace

// A new Finder for each call, because Parse consumes both the tree and the flags.
std::optional<Article> ExtractArticle(std::string_view html) { return Finder(ParseHtml(html)).Parse(); }

}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage
