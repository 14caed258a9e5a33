/*
 * Turns bytes into a stream of XML tokens, and that stream into an element tree. Next yields the
 * token at pos_, handing markup to ReadMarkup and through it to ReadStart or ReadEnd; DecodeXML
 * calls Next until the root element closes. stack_ holds the open elements and bindings_ the
 * namespace prefixes in scope; ReadStart grows both, and each end element shrinks them again. Most
 * damage is repaired on the way: the errors are too deep nesting, an end tag with nothing open,
 * and a missing root.
 */
#include "readers-epub/backend/epub/archive/xml.h"

#include <cstdint>

#include "base/format.h"
#include "base/unicode.h"

namespace quorl::plugins::readers_epub::backend::epub::archive {

QUORL_DEFINE_ERROR(ErrXMLSyntax, kInvalidArgument, "xml: syntax error")
QUORL_DEFINE_ERROR(ErrXMLNoRoot, kInvalidArgument, "xml: no root element")

namespace {

constexpr std::string_view kXMLNamespace = "http://www.w3.org/XML/1998/namespace";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Defined by exclusion, so colons and all bytes of multi-byte UTF-8 characters count as part of a
// name.
bool IsNameByte(char c) {
  return !(IsSpace(c) || c == '/' || c == '>' || c == '<' || c == '=' || c == '"' || c == '\'' || c == '?' ||
           c == '!');
}

// Takes the text between "&" and ";". Nothing is appended unless the result is true, so the caller
// can still write the text out as it stands.
bool DecodeCharRef(std::string_view name, std::string& out) {
  if (name == "lt") return out.push_back('<'), true;
  if (name == "gt") return out.push_back('>'), true;
  if (name == "amp") return out.push_back('&'), true;
  if (name == "apos") return out.push_back('\''), true;
  if (name == "quot") return out.push_back('"'), true;
  if (name.size() < 2 || name[0] != '#') return false;
  uint32_t value = 0;
  // Only a lower-case x marks hexadecimal: "#x41" and "#65" both give "A", while "#X41" fails at
  // the X as a bad decimal digit.
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return false;
  for (char c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else return false;
    value = value * (hex ? 16 : 10) + d;
    // Checking after every digit also prevents overflow: the largest value reached is 0x10FFFF *
    // 16 + 15, far below the 32-bit limit.
    if (value > 0x10FFFF) return false;
  }
  // Surrogates have no valid UTF-8 form, so they are refused along with zero.
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return false;
  base::AppendRune(out, static_cast<char32_t>(value));
  return true;
}

}  // namespace

// Works in a single pass and never rescans its output, so "&amp;lt;" becomes "&lt;" and not "<".
void DecodeEntities(std::string_view text, std::string& out) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      return;
    }
    out.append(text.substr(i, amp - i));
    // Entity names are short; a ";" far away is no entity's end.
    const size_t semi = text.substr(amp, 40).find(';');
    // In "a&#65;b" amp is 1 and semi is 4, so the name is "#65" and reading resumes at index 6,
    // the "b". semi counts from the "&" and is at least 1, so semi - 1 can't wrap.
    if (semi != std::string_view::npos && DecodeCharRef(text.substr(amp + 1, semi - 1), out)) {
      i = amp + semi + 1;
    } else {
      // Only the "&" is written and the scan resumes right behind it, so a real entity further on
      // is still decoded: "&x&lt;" gives "&x<".
      out.push_back('&');
      i = amp + 1;
    }
  }
}

// Both callers have already read the tag when they fail, so the reported byte lies behind it.
base::Error XMLDecoder::Syntax(std::string_view what) const {
  return base::Errorf("%w: %s at byte %d", ErrXMLSyntax(), what, static_cast<uint64_t>(pos_));
}

void XMLDecoder::SkipSpace() {
  while (pos_ < in_.size() && IsSpace(in_[pos_])) ++pos_;
}

// May return an empty name without moving pos_; a caller that loops must then step forward itself
// or never end.
std::string XMLDecoder::ReadName() {
  const size_t start = pos_;
  while (pos_ < in_.size() && IsNameByte(in_[pos_])) ++pos_;
  return std::string(in_.substr(start, pos_ - start));
}

// An unprefixed element takes the innermost default namespace, but an unprefixed attribute has
// none.
XMLName XMLDecoder::Resolve(std::string_view raw, bool is_attr) const {
  const size_t colon = raw.find(':');
  // A colon at either end splits nothing: ":a" and "a:" stay whole as local names.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == raw.size()) {
    if (is_attr) return {"", std::string(raw)};
    if (raw == "xmlns") return {"", std::string(raw)};
    // Searching from the back lets the innermost declaration win. An inner xmlns="" is found first
    // too and so switches the default off.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->first.empty()) return {it->second, std::string(raw)};
    }
    return {"", std::string(raw)};
  }
  const std::string_view prefix = raw.substr(0, colon);
  XMLName name{std::string(prefix), std::string(raw.substr(colon + 1))};
  // Declarations keep "xmlns" as their namespace, which is how XMLElement::Attr recognises and
  // skips them.
  if (prefix == "xmlns") return name;
  // Tested before the bindings, so the xml prefix needs no declaration and none can change it.
  if (prefix == "xml") {
    name.Space = kXMLNamespace;
    return name;
  }
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
    if (it->first == prefix) {
      name.Space = it->second;
      return name;
    }
  }
  return name;  // an unbound prefix stays the namespace
}

// Drops the bindings the element declared. It reads the element by reference, so callers pop
// stack_ only after this call.
XMLToken XMLDecoder::EndOf(const Open& open) {
  XMLToken token;
  token.Kind = XMLKind::kEnd;
  token.Name = open.name;
  bindings_.resize(open.bindings);
  return token;
}

base::Result<std::optional<XMLToken>> XMLDecoder::Next() {
  for (;;) {
    // "<a/>" yields two tokens: ReadStart returned the start, and the end owed for it must come
    // before any more input is read.
    if (self_closed_) {
      self_closed_ = false;
      XMLToken end = EndOf(stack_.back());
      stack_.pop_back();
      return end;
    }
    if (pending_end_) {
      // An end tag that names an outer element closes the inner ones first.
      if (stack_.empty()) {
        pending_end_.reset();
        continue;
      }
      // With a, b and c open, "</a>" yields the ends of c, b and a over three calls; the pending
      // name is cleared at the one that matches. Names are compared as written, prefix included.
      const bool matches = stack_.back().raw == *pending_end_;
      if (matches) pending_end_.reset();
      XMLToken end = EndOf(stack_.back());
      stack_.pop_back();
      return end;
    }
    if (pos_ >= in_.size()) {
      if (stack_.empty()) return std::nullopt;
      XMLToken end = EndOf(stack_.back());  // supplied at the end of input
      stack_.pop_back();
      return end;
    }
    if (in_[pos_] == '<') {
      auto token = ReadMarkup();
      if (!token) return base::Fail(token.error());
      if (*token) return token;
      continue;  // a stray end tag, passed over
    }
    // Text runs to the next "<" and is decoded as one piece; a ">" in it is ordinary text.
    const size_t lt = in_.find('<', pos_);
    const size_t end = lt == std::string_view::npos ? in_.size() : lt;
    XMLToken token;
    token.Kind = XMLKind::kCharData;
    DecodeEntities(in_.substr(pos_, end - pos_), token.Data);
    pos_ = end;
    return token;
  }
}

base::Result<std::optional<XMLToken>> XMLDecoder::ReadMarkup() {
  const std::string_view rest = in_.substr(pos_);
  XMLToken token;
  // Without the closing mark the body is the whole rest of the input, and the min keeps pos_ from
  // passing the end.
  auto until = [&](std::string_view open, std::string_view close, XMLKind kind) {
    const size_t body = pos_ + open.size();
    size_t stop = in_.find(close, body);
    if (stop == std::string_view::npos) stop = in_.size();
    token.Kind = kind;
    token.Data = std::string(in_.substr(body, stop - body));
    pos_ = std::min(in_.size(), stop + close.size());
  };
  if (rest.starts_with("<?")) {
    until("<?", "?>", XMLKind::kProcInst);
    return token;
  }
  if (rest.starts_with("<!--")) {
    until("<!--", "-->", XMLKind::kComment);
    return token;
  }
  // CDATA comes out as character data but undecoded, so "&amp;" in it keeps its five characters.
  // This test and the comment test must precede the general "<!" one, which would match both.
  if (rest.starts_with("<![CDATA[")) {
    until("<![CDATA[", "]]>", XMLKind::kCharData);
    return token;
  }
  if (rest.starts_with("<!")) {
    // A declaration, internal subset and all, is passed over unread.
    const size_t start = pos_ + 2;
    size_t i = start;
    // Starts at 1 for the "<" already seen. In <!DOCTYPE a [<!ENTITY b "c>">]> the inner
    // declaration raises it to 2 and back to 1, the quoted ">" is ignored, and the last ">" brings
    // it to 0.
    int angle = 1;
    int square = 0;
    char quote = 0;
    while (i < in_.size()) {
      const char c = in_[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (in_.substr(i).starts_with("<!--")) {
        const size_t close = in_.find("-->", i + 4);
        // Stops on the comment's last byte, since the ++i below steps past it. Comments are
        // skipped whole because a quote or bracket in one would upset the counts.
        i = close == std::string_view::npos ? in_.size() : close + 2;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++square;
      } else if (c == ']') {
        if (square > 0) --square;
      } else if (c == '<') {
        ++angle;
      } else if (c == '>') {
        if (--angle == 0 && square == 0) break;
        // A surplus ">" inside the brackets must not use up the outer level, or the real closing
        // ">" would no longer bring the count to 0.
        if (angle == 0) angle = 1;
      }
      ++i;
    }
    token.Kind = XMLKind::kDirective;
    // An unclosed comment can leave i one past the end, hence the min.
    token.Data = std::string(in_.substr(start, std::min(i, in_.size()) - start));
    pos_ = std::min(in_.size(), i + 1);
    return token;
  }
  if (rest.starts_with("</")) return ReadEnd();
  // "a < b" comes out as three pieces of text, "a ", "<" and " b", which DecodeXML joins again.
  if (rest.size() < 2 || !IsNameByte(rest[1])) {
    // A "<" that starts no tag is text.
    ++pos_;
    token.Kind = XMLKind::kCharData;
    token.Data = "<";
    return token;
  }
  auto start = ReadStart();
  if (!start) return base::Fail(start.error());
  return std::optional<XMLToken>(std::move(*start));
}

base::Result<XMLToken> XMLDecoder::ReadStart() {
  ++pos_;  // "<"
  const std::string raw = ReadName();
  struct RawAttr {
    std::string name;
    std::string value;
  };
  // Names stay raw until the whole tag is read, because a prefix may be used before the xmlns
  // attribute that declares it.
  std::vector<RawAttr> attrs;
  bool self_close = false;
  for (;;) {
    SkipSpace();
    // Input that ends inside a tag still yields the element with the attributes read so far.
    if (pos_ >= in_.size()) break;
    const char c = in_[pos_];
    if (c == '>') {
      ++pos_;
      break;
    }
    if (c == '/') {
      ++pos_;
      if (pos_ < in_.size() && in_[pos_] == '>') {
        ++pos_;
        self_close = true;
        break;
      }
      continue;
    }
    std::string name = ReadName();
    if (name.empty()) {
      ++pos_;  // a byte no name holds: passed over
      continue;
    }
    SkipSpace();
    RawAttr attr{name, {}};
    if (pos_ < in_.size() && in_[pos_] == '=') {
      ++pos_;
      SkipSpace();
      if (pos_ < in_.size() && (in_[pos_] == '"' || in_[pos_] == '\'')) {
        const char quote = in_[pos_++];
        size_t close = in_.find(quote, pos_);
        // A missing closing quote makes the rest of the input the value.
        if (close == std::string_view::npos) close = in_.size();
        DecodeEntities(in_.substr(pos_, close - pos_), attr.value);
        pos_ = std::min(in_.size(), close + 1);
      } else {
        // An unquoted value ends only at a space or ">", so <a href=b/> has the value "b/" and
        // stays open.
        const size_t start = pos_;
        while (pos_ < in_.size() && !IsSpace(in_[pos_]) && in_[pos_] != '>') ++pos_;
        DecodeEntities(in_.substr(start, pos_ - start), attr.value);
      }
    } else {
      attr.value = name;  // a value-less attribute stands for itself
    }
    attrs.push_back(std::move(attr));
  }
  // The bound also limits the tree DecodeXML builds, whose destruction recurses once per level.
  if (stack_.size() >= kMaxXMLDepth) return base::Fail(Syntax("elements nest too deep"));
  // The size is taken before this element's own declarations are added, so EndOf removes exactly
  // those.
  Open open{{}, raw, bindings_.size()};
  for (const RawAttr& a : attrs) {
    if (a.name == "xmlns") bindings_.emplace_back("", a.value);
    else if (a.name.starts_with("xmlns:")) bindings_.emplace_back(a.name.substr(6), a.value);
  }
  XMLToken token;
  token.Kind = XMLKind::kStart;
  // Must follow the loop above: an element's own declarations already apply to its name and
  // attributes.
  token.Name = Resolve(raw, false);
  for (RawAttr& a : attrs) token.Attrs.push_back({Resolve(a.name, true), std::move(a.value)});
  open.name = token.Name;
  stack_.push_back(std::move(open));
  self_closed_ = self_close;
  return token;
}

// Gives an end token, an empty optional for a tag that names nothing open, or an error when no
// element is open at all.
base::Result<std::optional<XMLToken>> XMLDecoder::ReadEnd() {
  pos_ += 2;
  const std::string raw = ReadName();
  const size_t close = in_.find('>', pos_);
  pos_ = close == std::string_view::npos ? in_.size() : close + 1;
  if (stack_.empty()) return base::Fail(Syntax("unexpected end element </" + raw + ">"));
  if (stack_.back().raw == raw) {
    XMLToken end = EndOf(stack_.back());
    stack_.pop_back();
    return std::optional<XMLToken>(std::move(end));
  }
  // The name must be found open before pending_end_ is set; otherwise a stray "</x>" would close
  // every open element.
  for (const Open& open : stack_) {
    if (open.raw == raw) {
      pending_end_ = raw;
      XMLToken end = EndOf(stack_.back());
      stack_.pop_back();
      return std::optional<XMLToken>(std::move(end));
    }
  }
  return std::optional<XMLToken>();  // names nothing open
}

// The namespace is ignored, so "href" also matches "xlink:href". A missing attribute and an empty
// one look alike, and the view must not outlive the element.
std::string_view XMLElement::Attr(std::string_view local) const {
  for (const XMLAttr& a : Attrs) {
    if (a.Name.Local == local && a.Name.Space != "xmlns") return a.Value;
  }
  return {};
}

// The pointers lead into Children and hold only while that vector is unchanged.
std::vector<const XMLElement*> XMLElement::ChildrenNamed(std::string_view local) const {
  std::vector<const XMLElement*> out;
  for (const XMLElement& c : Children) {
    if (c.Name.Local == local) out.push_back(&c);
  }
  return out;
}

const XMLElement* XMLElement::Child(std::string_view local) const {
  for (const XMLElement& c : Children) {
    if (c.Name.Local == local) return &c;
  }
  return nullptr;
}

base::Result<XMLElement> DecodeXML(std::string_view bytes) {
  XMLDecoder decoder(bytes);
  std::vector<XMLElement> stack;
  for (;;) {
    auto token = decoder.Next();
    if (!token) return base::Fail(token.error());
    // Next supplies the missing end elements first, and the root's end returns below, so getting
    // here means no element was ever opened.
    if (!*token) return base::Fail(ErrXMLNoRoot());
    XMLToken& t = **token;
    switch (t.Kind) {
      case XMLKind::kStart: {
        XMLElement element;
        element.Name = std::move(t.Name);
        element.Attrs = std::move(t.Attrs);
        stack.push_back(std::move(element));
        break;
      }
      case XMLKind::kEnd: {
        if (stack.empty()) break;
        XMLElement done = std::move(stack.back());
        stack.pop_back();
        // The root is complete; whatever follows it in the input is never read.
        if (stack.empty()) return done;
        // An element joins its parent only when it ends, and siblings end in document order, so
        // Children keeps that order.
        stack.back().Children.push_back(std::move(done));
        break;
      }
      case XMLKind::kCharData:
        // Text around children is joined: <p>a<b>x</b>c</p> gives "ac" for p and "x" for b. Text
        // outside the root is dropped.
        if (!stack.empty()) stack.back().CharData += t.Data;
        break;
      default:
        break;
    }
  }
}

}  // namespace quorl::plugins::readers_epub::backend::epub::archive
