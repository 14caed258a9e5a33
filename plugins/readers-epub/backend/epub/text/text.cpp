/*
 * Turns the HTML of a document into plain text and records where things lie in it. ReadDocument
 * prepares the bytes and runs one of two passes: Tokenize works from the tokens alone and collects
 * anchors, headings and page breaks, while WalkTree goes through a parsed tree and feeds the
 * markup builder or collects places. Both append to out_ through Write and BreakLine, so recorded
 * positions are byte offsets into out_. Run later replays the space rules of Write to map between
 * source characters and those offsets. Link lookups such as FindOffset use what reading stored, so
 * documents must be read first.
 */
#include "readers-epub/backend/epub/text/text.h"

#include <gumbo.h>

#include <algorithm>

#include "base/unicode.h"
#include "readers-epub/backend/epub/href/href.h"
#include "readers-epub/backend/epub/text/builder.h"
#include "readers-epub/backend/epub/text/html_tokenizer.h"
#include "readers-epub/backend/epub/words/words.h"

namespace quorl::plugins::readers_epub::backend::epub::text {
namespace {

// Decides in both passes where lines break. A change to the list shifts the offsets of the text
// that follows, and must reach both passes alike. Names are expected in lower case.
bool IsBlock(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {
      "address", "article", "aside",  "blockquote", "body", "caption", "dd",     "div",   "dl",     "dt",    "figcaption",
      "figure",  "footer",  "h1",     "h2",         "h3",   "h4",      "h5",     "h6",    "header", "hr",    "li",
      "main",    "nav",     "ol",     "p",          "pre",  "section", "table",  "tr",    "ul"};
  return std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks);
}

bool IsSkipped(std::string_view name) {
  return name == "head" || name == "script" || name == "style" || name == "title";
}

// "br" is left out because the callers handle it apart, before or beside this test.
bool IsVoid(std::string_view name) {
  static constexpr std::string_view kVoid[] = {"area", "base",   "col",   "embed", "hr",    "img",   "input",
                                               "keygen", "link", "meta", "param", "source", "track", "wbr"};
  return std::find(std::begin(kVoid), std::end(kVoid), name) != std::end(kVoid);
}

int HeadingLevel(std::string_view name) {
  // "h3" gives 3; "hr" and "h7" fail the range check and give 0, which stands for no heading.
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') return name[1] - '0';
  return 0;
}

bool IsTableCell(std::string_view name) { return name == "td" || name == "th"; }

// The text written since start, spaces normalised; "" when a removed space
// put start past the end.
std::string Since(const std::string& out, int64_t start) {
  // Must come before substr, which throws for a start past the end. It also answers "" when
  // nothing was written since start.
  if (start >= static_cast<int64_t>(out.size())) return "";
  return words::NormalizeSpaces(std::string_view(out).substr(static_cast<size_t>(start)));
}

}  // namespace

// A cheap count of what the tags would leave open, generous beside the
// tree's own bound, since it cannot see every element a tag closes.
constexpr size_t kMaxTokenDepth = 4 * kMaxTreeDepth;

namespace {

// The elements that tags leave open, counted token by token. Counting stops
// once more than kMaxTokenDepth are open: the verdict is known, and each end
// tag then looks through a bounded list.
class OpenElements {
 public:
  void Add(const HTMLToken& token) {
    if (deepest_ > kMaxTokenDepth) return;
    if (token.Kind == HTMLTokenKind::kStartTag) {
      // These have no content and get no end tag, so counting them would make a long run of images
      // or line breaks look like depth.
      if (IsVoid(token.Data) || token.Data == "br") return;
      // Elements whose start closes an open one of their kind.
      if (!open_.empty() && open_.back() == token.Data &&
          (token.Data == "p" || token.Data == "li" || token.Data == "dt" || token.Data == "dd" ||
           token.Data == "option" || token.Data == "tr" || token.Data == "td" || token.Data == "th")) {
        // The new element takes the place of the one it closes, so the list stays as it is: a
        // hundred unclosed "li" in a row count as one. Only the innermost open element is
        // compared; an "li" opened inside a "b" adds to the depth.
        return;
      }
      open_.push_back(token.Data);
      deepest_ = std::max(deepest_, open_.size());
    } else if (token.Kind == HTMLTokenKind::kEndTag) {
      // The nearest open element of that name closes together with those opened inside it. An end
      // tag without a match changes nothing.
      for (size_t i = open_.size(); i > 0; --i) {
        if (open_[i - 1] == token.Data) {
          open_.resize(i - 1);
          break;
        }
      }
    }
  }
  bool TooDeep() const { return deepest_ > kMaxTokenDepth; }
  // The peak, which does not fall when elements close. As counting stops past the limit, it is at
  // most kMaxTokenDepth + 1.
  size_t Deepest() const { return deepest_; }

 private:
  std::vector<std::string> open_;
  size_t deepest_ = 0;
};

}  // namespace

// Reads only as many tokens as the verdict needs: input that is too deep stops at the tag that
// crosses the limit.
bool TooDeepForTheParser(std::string_view prepared) {
  HTMLTokenizer tokenizer(prepared);
  HTMLToken token;
  OpenElements open;
  while (!open.TooDeep() && tokenizer.Next(token)) open.Add(token);
  return open.TooDeep();
}

namespace {

struct GumboDeleter {
  // The tree must be freed with the options it was parsed with, since they carry the allocator;
  // ParseTree uses the same defaults.
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

// Template nodes keep their data in v.element just as elements do, so both can be walked alike.
bool IsElementNode(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}
bool IsTextNode(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA;
}

std::string ElementName(const GumboNode* node) {
  const GumboElement& e = node->v.element;
  std::string name;
  if (e.tag != GUMBO_TAG_UNKNOWN) {
    name = gumbo_normalized_tagname(e.tag);
  } else {
    // For a tag that Gumbo does not know, the name comes from the source. The call trims the piece
    // in place to the bare name, hence the copy. The piece points into the parsed buffer, which
    // must still be alive.
    GumboStringPiece piece = e.original_tag;
    gumbo_tag_from_original_text(&piece);
    name.assign(piece.data, piece.length);
  }
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// Picks the union member by node type, so only documents, elements and templates may be passed; a
// text node has no child list.
const GumboVector& ChildrenOf(const GumboNode* node) {
  return node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
}

bool DeeperThan(const GumboNode* root, size_t limit) {
  // An explicit list instead of recursion, so a very deep tree cannot exhaust the call stack. The
  // document has depth 0 and the root element 1; text keeps the depth of its parent.
  std::vector<std::pair<const GumboNode*, size_t>> pending{{root, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > limit) return true;
    if (node->type != GUMBO_NODE_DOCUMENT && !IsElementNode(node)) continue;
    const GumboVector& children = ChildrenOf(node);
    for (unsigned i = 0; i < children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children.data[i]);
      pending.emplace_back(child, IsElementNode(child) ? depth + 1 : depth);
    }
  }
  return false;
}

// Calls visit(character offset, text position, output length) for each
// character of the run's replay until it answers true; answers the
// character offset reached.
template <typename Visit>
int64_t Walk(const Run& run, Visit visit) {
  // co counts UTF-16 units of the source and pos bytes of the output. last and has_last begin as
  // the output stood before the run, so a leading space is judged as Write judged it. The branches
  // below mirror Write and must change with it, or the two counts drift apart.
  int64_t co = 0;
  int64_t pos = run.Start;
  unsigned char last = run.Last;
  bool has_last = run.HasLast;
  const std::string_view data = run.Data;
  for (size_t i = 0; i < data.size();) {
    const base::DecodedRune r = base::DecodeRune(data, i);
    int64_t len = 0;
    if (run.IsPre) {
      len = static_cast<int64_t>(r.size);
      last = static_cast<unsigned char>(data[i + r.size - 1]);
    } else if (r.valid && base::IsSpace(r.rune)) {
      len = (has_last && last != ' ' && last != '\n') ? 1 : 0;
      if (has_last && last != '\n') last = ' ';
    } else if (!r.valid) {
      len = 3;  // U+FFFD
      // 0xBD is the last byte of U+FFFD in UTF-8, the byte Write would have left at the end of the
      // output.
      last = 0xBD;
    } else {
      len = static_cast<int64_t>(r.size);
      last = static_cast<unsigned char>(data[i + r.size - 1]);
    }
    if (visit(co, pos, len)) return co;
    // Characters above U+FFFF take two UTF-16 units: U+1F600 moves co by 2 and pos by 4.
    co += r.rune > 0xFFFF ? 2 : 1;
    pos += len;
    if (len > 0) has_last = true;
    i += r.size;
  }
  return co;
}

}  // namespace

// Measured on the source text, spaces that Write dropped included, so it can exceed what the run
// added to the output.
int64_t Run::Length() const { return base::UTF16Length(Data); }

// Finds the first character whose output ends after t, passing over those that wrote nothing. With
// Start 10, Base 0 and "a  b" outside pre, t = 11 gives 1 (the first space) and t = 12 gives 3
// (the "b"). A t at or past the end gives Base plus the length of the run.
int64_t Run::GetCharOffset(int64_t t) const {
  bool found = false;
  const int64_t co = Walk(*this, [&](int64_t, int64_t pos, int64_t len) {
    if (len > 0 && t < pos + len) found = true;
    return found;
  });
  return Base + co;
}

// The other direction: the output position of the first character at or after c, or End when there
// is none. In the "a  b" run that starts at 10, the dropped second space (c = 2) and the "b" (c =
// 3) both give 12.
int64_t Run::FindOffset(int64_t c) const {
  int64_t at = End;
  Walk(*this, [&](int64_t co, int64_t pos, int64_t) {
    if (Base + co >= c) {
      at = pos;
      return true;
    }
    return false;
  });
  return at;
}

Extractor::Extractor() = default;
// Defined here because Builder is complete in this file, which destroying markup_ needs.
Extractor::~Extractor() = default;

// Outside pre a run of spaces becomes one. The test looks at the end of out_ and not at the
// previous character of text, so it works across calls: "a " followed by " b" gives "a b". Spaces
// at the very start of the output or after a line feed vanish.
void Extractor::Write(std::string_view text) {
  const size_t before = out_.size();
  if (preformatted_depth_ > 0) {
    out_.append(text);
  } else {
    for (size_t i = 0; i < text.size();) {
      const base::DecodedRune r = base::DecodeRune(text, i);
      if (r.valid && base::IsSpace(r.rune)) {
        if (!out_.empty() && out_.back() != ' ' && out_.back() != '\n') out_.push_back(' ');
      } else if (!r.valid) {
        base::AppendRune(out_, base::kReplacementChar);
      } else {
        out_.append(text.substr(i, r.size));
      }
      i += r.size;
    }
  }
  // The builder hears of a write only if it added bytes; text of dropped spaces alone leaves no
  // run.
  if (markup_ && out_.size() > before) markup_->Run(static_cast<int64_t>(before));
}

// Can be called repeatedly: output that is empty or already ends in a line feed gains nothing, so
// nested blocks make no blank lines. Removing the trailing space can leave a recorded start past
// the end, which Since allows for.
void Extractor::BreakLine() {
  if (!out_.empty() && out_.back() == ' ') out_.pop_back();
  if (!out_.empty() && out_.back() != '\n') {
    out_.push_back('\n');
    if (markup_) markup_->Run(static_cast<int64_t>(out_.size() - 1));
  }
}

Document Extractor::ReadDocument(std::string_view path, std::string_view bytes) {
  // Earlier documents ended with BreakLine, so the first break in this one adds nothing and start
  // is where its own text begins.
  const int64_t start = static_cast<int64_t>(out_.size());
  path_ = std::string(path);
  starts_.insert_or_assign(path_, start);
  // Must outlive the pass, as the tokenizer and the parsed tree both point into this string.
  const std::string prepared = PrepareHTMLInput(bytes);
  if (tree_pass_) WalkTree(prepared);
  else Tokenize(prepared);
  // Closes the last line, so the next document starts on a new one. The line feed counts in
  // Length.
  BreakLine();
  Document doc;
  doc.Path = path_;
  doc.Offset = start;
  doc.Length = static_cast<int64_t>(out_.size()) - start;
  return doc;
}

void Extractor::Tokenize(std::string_view prepared) {
  OpenElements open;
  struct Frame {
    std::string element;
    int64_t start;
    bool block;
    int heading;
    bool is_pagebreak;
    std::string page_label;
  };
  std::vector<Frame> frames;
  frames.reserve(32);
  // Runs when an element ends, since its text is only then complete. A heading without text is
  // dropped; a page break takes its label attribute first, then its text, and is dropped without
  // either.
  auto close_frame = [&](const Frame& f) {
    if (f.element == "pre" && preformatted_depth_ > 0) --preformatted_depth_;
    if (f.heading > 0) {
      std::string title = Since(out_, f.start);
      if (!title.empty()) headings_.push_back({std::move(title), f.start, f.heading});
    }
    if (f.is_pagebreak) {
      std::string label = f.page_label.empty() ? Since(out_, f.start) : f.page_label;
      if (!label.empty()) pagebreaks_.push_back({std::move(label), f.start});
    }
  };

  HTMLTokenizer tokenizer(prepared);
  HTMLToken token;
  std::string skipping;  // the element whose content is skipped
  bool strip_newline = false;
  while (tokenizer.Next(token)) {
    open.Add(token);
    switch (token.Kind) {
      case HTMLTokenKind::kText: {
        // The flag covers a single text token, and a start tag clears it. It removes the line feed
        // that HTML ignores directly after the start tag of pre, listing or textarea.
        const bool strip = strip_newline;
        strip_newline = false;
        if (!skipping.empty()) break;
        std::string_view text = token.Data;
        if (strip) {
          if (text.starts_with('\r')) text.remove_prefix(1);
          if (text.starts_with('\n')) text.remove_prefix(1);
        }
        Write(text);
        break;
      }
      case HTMLTokenKind::kStartTag:
      case HTMLTokenKind::kSelfClosingTag: {
        strip_newline = false;
        const std::string& name = token.Data;
        const bool block = IsBlock(name);
        if (!skipping.empty()) {
          // A block cannot belong to skipped content, so it ends the skipping even without an end
          // tag. This way the text of a body is kept when the head before it was left unclosed.
          if (!block) break;
          skipping.clear();
        }
        if (IsSkipped(name)) {
          // A self-closing tag has no content to skip; starting here would lose the text up to the
          // next block.
          if (token.Kind == HTMLTokenKind::kStartTag) skipping = name;
          break;
        }
        if (name == "br") {
          BreakLine();
          break;
        }
        // The break comes before any position is taken, so that anchors and starts point at the
        // new line and not at the end of the previous one.
        if (block) BreakLine();
        std::string id, title, aria;
        bool pagebreak_type = false, pagebreak_role = false;
        for (const HTMLAttribute& a : token.Attrs) {
          if (a.Name == "id") id = a.Value;
          else if (a.Name == "epub:type") pagebreak_type = words::HasTokenBytes(a.Value, "pagebreak");
          else if (a.Name == "role") pagebreak_role = words::HasTokenBytes(a.Value, "doc-pagebreak");
          else if (a.Name == "title") title = a.Value;
          else if (a.Name == "aria-label") aria = a.Value;
        }
        const bool is_pagebreak = pagebreak_type || pagebreak_role;
        std::string label = words::NormalizeSpaces(title);
        // The fallback is tested after normalising, so a title that normalises to nothing gives
        // way to aria-label.
        if (label.empty()) label = words::NormalizeSpaces(aria);
        // The path is part of the key, so equal ids in different documents stay apart. Within one
        // document a repeated id points to its last element.
        if (!id.empty()) anchors_.insert_or_assign(path_ + "#" + id, static_cast<int64_t>(out_.size()));
        const int64_t start = static_cast<int64_t>(out_.size());
        if (name == "pre") {
          ++preformatted_depth_;
          strip_newline = true;
        } else if (name == "listing" || name == "textarea") {
          strip_newline = true;
        } else if (IsTableCell(name)) {
          // Keeps neighbouring cells apart: cells "a" and "b" give "a b". The first cell of a row
          // follows a line feed, where Write drops the space.
          Write(" ");
        }
        // No end tag will come for these, so they are closed at once and get no frame.
        if (IsVoid(name)) {
          close_frame({name, start, block, 0, is_pagebreak, label});
          if (block) BreakLine();
        } else {
          frames.push_back({name, start, block, HeadingLevel(name), is_pagebreak, std::move(label)});
        }
        break;
      }
      case HTMLTokenKind::kEndTag: {
        const std::string& name = token.Data;
        if (!skipping.empty()) {
          // Only the end tag of the element that began the skipping ends it; a title closing
          // inside head does not.
          if (name == skipping) skipping.clear();
          break;
        }
        if (name == "br") {
          BreakLine();
          break;
        }
        // Their frames stay open until the input ends, so text after these end tags is still
        // written.
        if (name == "body" || name == "html") break;
        size_t at = frames.size();
        while (at > 0 && frames[at - 1].element != name) --at;
        if (at > 0) {
          // Closes the matching frame and whatever was left open inside it, innermost first: for
          // "b" opened in "p", the end of "p" closes both. at is one more than the index of the
          // match, so 0 means that none was found.
          while (frames.size() >= at) {
            Frame f = std::move(frames.back());
            frames.pop_back();
            close_frame(f);
            if (f.block) BreakLine();
          }
        } else if (IsBlock(name)) {
          BreakLine();  // a stray end tag of a block still ends a line
        }
        break;
      }
      case HTMLTokenKind::kComment:
      case HTMLTokenKind::kDoctype:
        break;
    }
  }
  // Elements still open at the end of input yield their headings and page breaks here. The final
  // line break is left to ReadDocument.
  while (!frames.empty()) {
    Frame f = std::move(frames.back());
    frames.pop_back();
    close_frame(f);
  }
  preformatted_depth_ = 0;
  open_depth_ = open.Deepest();
}

namespace {

// The parsed tree of prepared input, or none when the parse-tree pass
// refuses it: too deep by its tags, or by the tree the parser built.
std::unique_ptr<GumboOutput, GumboDeleter> ParseTree(std::string_view prepared) {
  // The token count comes first because building a very deep tree is itself the costly step. The
  // depth of the real tree is checked afterwards, as the count is only an estimate.
  if (TooDeepForTheParser(prepared)) return nullptr;
  std::unique_ptr<GumboOutput, GumboDeleter> output(
      gumbo_parse_with_options(&kGumboDefaultOptions, prepared.data(), prepared.size()));
  if (!output || DeeperThan(output->document, kMaxTreeDepth)) return nullptr;
  return output;
}

}  // namespace

// Does the complete parse and throws the tree away, so it costs as much as the start of a tree
// pass.
bool RefusesTree(std::string_view bytes) { return ParseTree(PrepareHTMLInput(bytes)) == nullptr; }

// A cheap hint from the last Tokenize, not a verdict; RefusesTree gives that. The parser adds
// elements that no tag names, such as html, body and tbody, so the threshold sits well below the
// limit.
bool Extractor::MayRefuseTree() const { return open_depth_ > kMaxTreeDepth / 2; }

void Extractor::WalkTree(std::string_view prepared) {
  const std::unique_ptr<GumboOutput, GumboDeleter> output = ParseTree(prepared);
  // A refused tree writes nothing, so ReadDocument then returns a document of length 0 for a fresh
  // extractor.
  if (!output) return;

  // One frame an open node whose children are being written.
  struct Frame {
    const GumboNode* node;
    unsigned next = 0;
    bool has_step = false;     // the element pushed a step
    bool opened = false;       // the builder keeps it
    bool block = false;
    bool pre = false;
    int64_t elements = 0;      // element children seen so far
    int64_t text_base = 0;     // UTF-16 units of text children since the last element child
  };
  // The path from the root element to the open node. Element children take even numbers and the
  // text between them odd ones: in a paragraph with "a", a "b" element and "c", these are steps 1,
  // 2 and 3.
  std::vector<int64_t> steps;
  std::vector<Frame> stack;
  stack.push_back({output->document});

  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboVector& children = ChildrenOf(top.node);
    if (top.next >= children.length) {
      // Copied because pop_back ends the life of top. The steps below undo the opening in reverse,
      // and the line break comes before Close so that the builder gets its line feed while the
      // element is still open.
      Frame done = top;
      stack.pop_back();
      if (done.pre) --preformatted_depth_;
      if (done.block) BreakLine();
      if (done.opened) markup_->Close();
      if (done.has_step) steps.pop_back();
      if (!stack.empty() && IsElementNode(done.node)) {
        // Counted only now, after the content is done, so that the child's own step was computed
        // from the siblings before it. Text that follows belongs to a new step and counts from 0.
        ++stack.back().elements;
        stack.back().text_base = 0;
      }
      continue;
    }
    // next moves on before anything is pushed, as push_back may reallocate the stack and leave top
    // dangling.
    const auto* child = static_cast<const GumboNode*>(children.data[top.next++]);
    if (IsTextNode(child)) {
      const std::string_view data(child->v.text.text);
      const int64_t before = static_cast<int64_t>(out_.size());
      // The state of the output is saved before Write changes it; Walk starts its replay from
      // these values.
      const unsigned char last = out_.empty() ? 0 : static_cast<unsigned char>(out_.back());
      const bool has_last = !out_.empty();
      const int64_t base = top.text_base;
      const int64_t element_step = 2 * top.elements + 1;
      Write(data);
      // Counts text that wrote nothing too. Text nodes split by a comment share a step, so in
      // "ab", comment, "cd" the second run has Base 2.
      top.text_base += base::UTF16Length(data);
      if (is_placing_ && static_cast<int64_t>(out_.size()) > before) {
        Run run;
        run.Start = before;
        run.End = static_cast<int64_t>(out_.size());
        run.Steps = steps;
        run.Steps.push_back(element_step);
        run.Base = base;
        run.Data = std::string(data);
        run.IsPre = preformatted_depth_ > 0;
        run.Last = last;
        run.HasLast = has_last;
        places_.Runs.push_back(std::move(run));
      }
      continue;
    }
    if (!IsElementNode(child)) continue;
    const std::string name = ElementName(child);
    auto attributes = [child] {
      std::vector<std::pair<std::string_view, std::string_view>> attrs;
      const GumboVector& list = child->v.element.attributes;
      for (unsigned i = 0; i < list.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(list.data[i]);
        attrs.emplace_back(a->name, a->value);
      }
      return attrs;
    };
    if (name == "br") {
      BreakLine();
      if (markup_ && markup_->OpenElement(name, attributes(), static_cast<int64_t>(out_.size()))) markup_->Close();
      // Elements that get no frame are still counted, here and in the skipped case below;
      // otherwise the steps of later siblings would no longer fit the source. A skipped head, for
      // example, leaves body at step 4.
      ++top.elements;
      top.text_base = 0;
      continue;
    }
    if (IsSkipped(name)) {
      ++top.elements;
      top.text_base = 0;
      continue;
    }
    Frame frame{child};
    // The root element (its parent is the document) takes no step.
    if (IsElementNode(top.node)) {
      steps.push_back(2 * top.elements + 2);
      frame.has_step = true;
    }
    frame.block = IsBlock(name);
    if (frame.block) {
      BreakLine();
      if (is_placing_) places_.Blocks.push_back(static_cast<int64_t>(out_.size()));
    }
    if (name == "pre") {
      // Nothing strips a line feed here, unlike in Tokenize, because the parser has already
      // dropped the one after the start tag.
      ++preformatted_depth_;
      frame.pre = true;
    }
    // The position is taken after the line break and before the space of a table cell, so the
    // space falls inside the cell.
    if (markup_) frame.opened = markup_->OpenElement(name, attributes(), static_cast<int64_t>(out_.size()));
    if (IsTableCell(name)) Write(" ");
    stack.push_back(frame);
  }
}

bool Extractor::FindOffset(std::string_view ref, int64_t& offset) const {
  const auto [path, fragment] = href::Split(ref);
  // A fragment that names no known anchor falls through to the start of its document, so a stale
  // link still lands in the right chapter. offset is left untouched when the answer is false.
  if (ref.find('#') != std::string_view::npos) {
    const auto anchor = anchors_.find(std::string(path) + "#" + std::string(fragment));
    if (anchor != anchors_.end()) {
      offset = anchor->second;
      return true;
    }
  }
  const auto start = starts_.find(path);
  if (start == starts_.end()) return false;
  offset = start->second;
  return true;
}

std::vector<Part> Extractor::GetParts(const std::vector<Entry>& entries) const {
  std::vector<Part> parts;
  for (const Entry& e : entries) {
    std::string title = words::NormalizeSpaces(e.Title);
    int64_t offset = 0;
    // Entries without a title or with a target in no document read so far are left out; the others
    // keep their order.
    if (title.empty() || !FindOffset(e.Href, offset)) continue;
    parts.push_back({std::move(title), offset, 0});
  }
  return parts;
}

std::vector<Page> Extractor::GetPages(const std::vector<Entry>& entries) const {
  std::vector<Page> pages;
  for (const Entry& e : entries) {
    std::string label = words::NormalizeSpaces(e.Title);
    int64_t offset = 0;
    if (label.empty() || !FindOffset(e.Href, offset)) continue;
    pages.push_back({std::move(label), offset});
  }
  // The page breaks found in the text stand in only when no entry could be used; the two lists are
  // not merged.
  if (pages.empty()) return pagebreaks_;
  return pages;
}

std::vector<markup::Node> ReadNodes(std::string_view path, std::string_view bytes) {
  // With a fresh extractor the document starts at offset 0, so doc.Length covers the whole of
  // out_. The pass and the builder must be set before ReadDocument, which acts on them.
  Extractor extractor;
  extractor.tree_pass_ = true;
  extractor.markup_ = std::make_unique<Builder>(href::Dir(path));
  const Document doc = extractor.ReadDocument(path, bytes);
  return extractor.markup_->Finish(extractor.out_, doc.Length);
}

Places ReadPlaces(std::string_view path, std::string_view bytes) {
  Extractor extractor;
  extractor.tree_pass_ = true;
  extractor.is_placing_ = true;
  (void)extractor.ReadDocument(path, bytes);  // only its places are wanted
  Places places = std::move(extractor.places_);
  // Nested blocks that open at the same place, such as a paragraph first in a section, record the
  // same offset in a row; one of them is kept.
  places.Blocks.erase(std::unique(places.Blocks.begin(), places.Blocks.end()), places.Blocks.end());
  return places;
}

}  // namespace quorl::plugins::readers_epub::backend::epub::text
