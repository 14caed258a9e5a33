/*
 * Cuts prepared HTML into tokens with a single cursor, pos_, that the readers share and move
 * forward. Next looks at content_ to choose a reader: in kData it gathers text itself and hands a
 * "<" to ReadTag, and in the other states it calls ReadRawText. The two are tied by state: ReadTag
 * sets content_ and raw_tag_ when it emits the start tag of a raw text element, and ReadRawText
 * puts content_ back to kData when it meets the matching end tag. Character references go through
 * ReadCharRef, which appends to the text or attribute value being built.
 */
#include "readers-epub/backend/epub/text/html_tokenizer.h"

#include <algorithm>
#include <cstdint>

#include "base/unicode.h"
#include "readers-epub/backend/epub/text/html_entities.h"

namespace quorl::plugins::readers_epub::backend::epub::text {
namespace {

bool IsSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '\r'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// What numeric references in the C1 range stand for (windows-1252).
constexpr char32_t kC1[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                              0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

// Binary search for an exact name, so the table must stay in byte order. A legacy name is found
// with and without its ";" only where the table has an entry for both spellings.
const HTMLEntity* FindEntity(std::string_view name) {
  const HTMLEntity* begin = kHTMLEntities;
  const HTMLEntity* end = kHTMLEntities + kHTMLEntityCount;
  const HTMLEntity* it =
      std::lower_bound(begin, end, name, [](const HTMLEntity& e, std::string_view n) { return e.Name < n; });
  return (it != end && it->Name == name) ? it : nullptr;
}

// Elements whose content the tokenizer reads as text, as the tree builder
// tells the tokenizer when one opens.
bool IsRawText(std::string_view name) {
  return name == "script" || name == "style" || name == "xmp" || name == "iframe" || name == "noembed" ||
         name == "noframes" || name == "noscript";
}
bool IsRCData(std::string_view name) { return name == "title" || name == "textarea"; }

}  // namespace

std::string PrepareHTMLInput(std::string_view bytes) {
  std::string valid = base::IsValidUTF8(bytes) ? std::string(bytes) : base::ToValidUTF8(bytes);
  // Most of the work is skipped when there is no carriage return. Otherwise CR LF gives one line
  // feed and CR CR LF gives two, since only a line feed directly after a CR is swallowed.
  if (valid.find('\r') == std::string::npos) return valid;
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size(); ++i) {
    if (valid[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < valid.size() && valid[i + 1] == '\n') ++i;
    } else {
      out.push_back(valid[i]);
    }
  }
  return out;
}

// Appends the decoded reference, or the characters as written when nothing matches. pos_ moves
// past the "&" on each path, which the loops of the callers rely on to make progress.
void HTMLTokenizer::ReadCharRef(std::string& out, bool in_attribute) {
  // At "&".
  const size_t amp = pos_;
  ++pos_;
  if (pos_ < in_.size() && in_[pos_] == '#') {
    size_t i = pos_ + 1;
    const bool hex = i < in_.size() && (in_[i] == 'x' || in_[i] == 'X');
    if (hex) ++i;
    const size_t digits = i;
    uint64_t value = 0;
    while (i < in_.size() && (hex ? IsHex(in_[i]) : IsDigit(in_[i]))) {
      const char c = in_[i];
      const uint64_t d = IsDigit(c) ? static_cast<uint64_t>(c - '0') : static_cast<uint64_t>(Lower(c) - 'a' + 10);
      // The cap keeps a long run of digits from overflowing and, once reached, holds for the
      // digits that follow. Its value lies one above the last code point, so the range check below
      // turns it into U+FFFD.
      value = std::min<uint64_t>(value * (hex ? 16 : 10) + d, 0x110000);
      ++i;
    }
    // For "&#xZ" this appends "&#x" and leaves pos_ at "Z", which the caller then reads as
    // ordinary text.
    if (i == digits) {
      // No digits: the text stays as written.
      out.append(in_.substr(amp, i - amp));
      pos_ = i;
      return;
    }
    if (i < in_.size() && in_[i] == ';') ++i;
    pos_ = i;
    char32_t rune = static_cast<char32_t>(value);
    // Zero, surrogates and values past U+10FFFF cannot be written as text and become U+FFFD. In
    // the C1 range "&#150;" is 0x96, so kC1[22] gives U+2013.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) rune = base::kReplacementChar;
    else if (value >= 0x80 && value <= 0x9F) rune = kC1[value - 0x80];
    base::AppendRune(out, rune);
    return;
  }
  size_t i = pos_;
  while (i < in_.size() && (IsAlpha(in_[i]) || IsDigit(in_[i])) && i - pos_ < 40) ++i;
  if (i == pos_) {
    out.push_back('&');
    return;
  }
  // The ";" joins the candidate name, so "&amp;" is looked up first as "amp;", the spelling that
  // consumes the semicolon too.
  size_t end = i;
  if (end < in_.size() && in_[end] == ';') ++end;
  // The longest name that matches, as the reference table allows legacy
  // names without their ";".
  for (size_t len = end - pos_; len >= 1; --len) {
    const HTMLEntity* entity = FindEntity(in_.substr(pos_, len));
    if (entity == nullptr) continue;
    const size_t after = pos_ + len;
    // Protects query strings: in "?a=1&copy=2" the name "copy" matches but is followed by "=", so
    // the value keeps "&copy=2". The break also stops shorter names from being tried.
    if (in_attribute && entity->Name.back() != ';' && after < in_.size() &&
        (in_[after] == '=' || IsAlpha(in_[after]) || IsDigit(in_[after]))) {
      break;  // kept as written inside an attribute value
    }
    out.append(entity->Value);
    pos_ = after;
    return;
  }
  // Only the "&" is written; pos_ stands right after it, so the caller reads the unmatched name as
  // plain characters.
  out.push_back('&');
}

// Called while content_ is not kData. The token can come back empty, as for a script without
// content, and Next then goes round again to read the end tag.
void HTMLTokenizer::ReadRawText(HTMLToken& token) {
  token.Kind = HTMLTokenKind::kText;
  token.Data.clear();
  // Nothing ends this state, so the rest of the input becomes one text token, end tags included.
  if (content_ == Content::kPlainText) {
    token.Data.assign(in_.substr(pos_));
    pos_ = in_.size();
    return;
  }
  while (pos_ < in_.size()) {
    const char c = in_[pos_];
    if (c == '<' && pos_ + 1 < in_.size() && in_[pos_ + 1] == '/') {
      // An end tag of the element that opened the raw text ends it.
      const size_t name = pos_ + 2;
      size_t i = name;
      while (i < in_.size() && i - name < raw_tag_.size() && Lower(in_[i]) == raw_tag_[i - name]) ++i;
      // The name must be followed by a space, "/" or ">": inside script, an end tag named
      // "scripts" stays text. pos_ is left on the "<", so that with content_ back at kData,
      // ReadTag reads the end tag as a normal one.
      if (i - name == raw_tag_.size() && i < in_.size() && (IsSpace(in_[i]) || in_[i] == '/' || in_[i] == '>')) {
        content_ = Content::kData;
        return;
      }
    }
    // References are decoded in title and textarea but kept as written in script, style and the
    // other raw text elements.
    if (c == '&' && content_ == Content::kRCData) {
      ReadCharRef(token.Data, false);
      continue;
    }
    if (c == '\0') {
      base::AppendRune(token.Data, base::kReplacementChar);
      ++pos_;
      continue;
    }
    token.Data.push_back(c);
    ++pos_;
  }
}

// The caller may reuse one token: Attrs is emptied here, and the readers overwrite Kind and Data.
// After false, the contents of the token mean nothing.
bool HTMLTokenizer::Next(HTMLToken& token) {
  token.Attrs.clear();
  for (;;) {
    if (pos_ >= in_.size()) return false;
    if (content_ != Content::kData) {
      ReadRawText(token);
      if (!token.Data.empty()) return true;
      continue;
    }
    if (in_[pos_] == '<') {
      // A false from ReadTag means that no token came of it: either an empty end tag was dropped
      // and reading goes on, or the input ended inside a tag.
      if (ReadTag(token)) return true;
      if (pos_ >= in_.size()) return false;
      continue;
    }
    token.Kind = HTMLTokenKind::kText;
    token.Data.clear();
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c == '<') {
        // Only a "<" that begins markup ends the text.
        const char n = pos_ + 1 < in_.size() ? in_[pos_ + 1] : '\0';
        if (IsAlpha(n) || n == '/' || n == '!' || n == '?') break;
        token.Data.push_back('<');
        ++pos_;
        continue;
      }
      if (c == '&') {
        ReadCharRef(token.Data, false);
        continue;
      }
      token.Data.push_back(c);
      ++pos_;
    }
    if (!token.Data.empty()) return true;
  }
}

void HTMLTokenizer::ReadBogusComment(HTMLToken& token) {
  // Takes everything from pos_ to the first ">", which is consumed but not kept. Without one the
  // comment runs to the end of input, and the min below keeps pos_ from going one past it.
  const size_t close = in_.find('>', pos_);
  const size_t end = close == std::string_view::npos ? in_.size() : close;
  token.Kind = HTMLTokenKind::kComment;
  token.Data.assign(in_.substr(pos_, end - pos_));
  pos_ = std::min(in_.size(), end + 1);
}

bool HTMLTokenizer::ReadMarkupDeclaration(HTMLToken& token) {
  // At "<!".
  pos_ += 2;
  const std::string_view rest = in_.substr(pos_);
  if (rest.starts_with("--")) {
    pos_ += 2;
    token.Kind = HTMLTokenKind::kComment;
    token.Data.clear();
    // "<!-->" and "<!--->" end at once.
    if (pos_ < in_.size() && in_[pos_] == '>') {
      ++pos_;
      return true;
    }
    if (in_.substr(pos_).starts_with("->")) {
      pos_ += 2;
      return true;
    }
    for (;;) {
      const size_t dash = in_.find("--", pos_);
      if (dash == std::string_view::npos) {
        token.Data.append(in_.substr(pos_));
        pos_ = in_.size();
        return true;
      }
      // i ends up behind the whole run of dashes, and the last two belong to the terminator. For a
      // comment body "a" closed by three dashes and ">", the data is therefore "a-".
      size_t i = dash + 2;
      while (i < in_.size() && in_[i] == '-') ++i;  // "--->" ends too
      if (i < in_.size() && in_[i] == '>') {
        token.Data.append(in_.substr(pos_, i - 2 - pos_));
        pos_ = i + 1;
        return true;
      }
      if (in_.substr(i).starts_with("!>")) {
        token.Data.append(in_.substr(pos_, i - 2 - pos_));
        pos_ = i + 2;
        return true;
      }
      // These dashes closed nothing, so they stay in the data and the search resumes after them: a
      // body of "a--b" is collected as "a--" and then "b".
      token.Data.append(in_.substr(pos_, i - pos_));
      pos_ = i;
      if (pos_ >= in_.size()) return true;
    }
  }
  if (rest.size() >= 7) {
    std::string head(rest.substr(0, 7));
    for (char& c : head) c = Lower(c);
    if (head == "doctype") {
      // Every state of a document type ends at its first ">".
      pos_ += 7;
      // ReadBogusComment sets the kind to kComment, so the kind must be corrected after the call.
      // Data holds what follows the keyword, such as " html".
      ReadBogusComment(token);
      token.Kind = HTMLTokenKind::kDoctype;
      return true;
    }
  }
  ReadBogusComment(token);  // CDATA outside foreign content, and the rest
  return true;
}

// Returns true with a filled token, or false when the markup yields none. Next calls it only in
// the kData state, which the switch of content_ at the end depends on.
bool HTMLTokenizer::ReadTag(HTMLToken& token) {
  // At "<".
  const size_t lt = pos_;
  const char n = lt + 1 < in_.size() ? in_[lt + 1] : '\0';
  if (n == '!') return ReadMarkupDeclaration(token);
  if (n == '?') {
    // The cursor stops on the "?", so an XML declaration becomes a comment whose data begins with
    // "?".
    pos_ = lt + 1;
    ReadBogusComment(token);
    return true;
  }
  const bool end_tag = n == '/';
  size_t i = lt + (end_tag ? 2 : 1);
  if (end_tag) {
    if (i >= in_.size()) {
      token.Kind = HTMLTokenKind::kText;
      token.Data = "</";
      pos_ = in_.size();
      return true;
    }
    if (in_[i] == '>') {
      pos_ = i + 1;  // "</>" is dropped
      return false;
    }
    if (!IsAlpha(in_[i])) {
      pos_ = i;
      ReadBogusComment(token);
      return true;
    }
  } else if (!IsAlpha(n)) {
    // A "<" that begins no markup is a text token of its own when it starts a run of text: "<3"
    // gives "<" and then "3", while "a <3" is one token.
    token.Kind = HTMLTokenKind::kText;
    token.Data = "<";
    pos_ = lt + 1;
    return true;
  }
  token.Data.clear();
  while (i < in_.size() && !IsSpace(in_[i]) && in_[i] != '/' && in_[i] != '>') {
    // Names are lowered here, so later comparisons with raw_tag_ and with element names can be
    // exact. Only ASCII letters change; the bytes of longer UTF-8 sequences pass through.
    if (in_[i] == '\0') base::AppendRune(token.Data, base::kReplacementChar);
    else token.Data.push_back(Lower(in_[i]));
    ++i;
  }
  pos_ = i;
  bool self_closing = false;
  std::vector<HTMLAttribute> attrs;
  // Attributes: before name, name, after name, before value, value, after value.
  for (;;) {
    while (pos_ < in_.size() && IsSpace(in_[pos_])) ++pos_;
    if (pos_ >= in_.size()) {
      pos_ = in_.size();
      return false;  // the end of input inside a tag drops the tag
    }
    char c = in_[pos_];
    if (c == '>') {
      ++pos_;
      break;
    }
    // A slash counts as self-closing only directly before ">"; elsewhere it is skipped and
    // separates attributes.
    if (c == '/') {
      ++pos_;
      if (pos_ < in_.size() && in_[pos_] == '>') {
        ++pos_;
        self_closing = true;
        break;
      }
      continue;
    }
    HTMLAttribute attr;
    // "=" may begin a name; the first character is always taken.
    do {
      c = in_[pos_];
      if (c == '\0') base::AppendRune(attr.Name, base::kReplacementChar);
      else attr.Name.push_back(Lower(c));
      ++pos_;
    } while (pos_ < in_.size() && !IsSpace(in_[pos_]) && in_[pos_] != '/' && in_[pos_] != '>' &&
             in_[pos_] != '=');
    while (pos_ < in_.size() && IsSpace(in_[pos_])) ++pos_;
    // Spaces around "=" are allowed. A name without "=" and a "=" followed directly by ">" both
    // leave an empty value, and in the second case the loop above then ends the tag.
    if (pos_ < in_.size() && in_[pos_] == '=') {
      ++pos_;
      while (pos_ < in_.size() && IsSpace(in_[pos_])) ++pos_;
      if (pos_ >= in_.size()) return false;
      const char q = in_[pos_];
      if (q == '"' || q == '\'') {
        ++pos_;
        while (pos_ < in_.size() && in_[pos_] != q) {
          if (in_[pos_] == '&') {
            ReadCharRef(attr.Value, true);
          } else if (in_[pos_] == '\0') {
            base::AppendRune(attr.Value, base::kReplacementChar);
            ++pos_;
          } else {
            attr.Value.push_back(in_[pos_++]);
          }
        }
        // An unclosed quote swallows the rest of the input, so the tag is dropped like any other
        // that the input cuts off.
        if (pos_ >= in_.size()) return false;
        ++pos_;
      } else if (q != '>') {
        // A slash belongs to an unquoted value: href=x/ before ">" gives "x/", and the tag is not
        // self-closing.
        while (pos_ < in_.size() && !IsSpace(in_[pos_]) && in_[pos_] != '>') {
          if (in_[pos_] == '&') {
            ReadCharRef(attr.Value, true);
          } else if (in_[pos_] == '\0') {
            base::AppendRune(attr.Value, base::kReplacementChar);
            ++pos_;
          } else {
            attr.Value.push_back(in_[pos_++]);
          }
        }
      }
    }
    attrs.push_back(std::move(attr));
  }
  // The attributes of an end tag are parsed to find its ">" and then discarded; token.Attrs stays
  // empty.
  if (end_tag) {
    token.Kind = HTMLTokenKind::kEndTag;
    return true;
  }
  // A repeated attribute name keeps its first value, as tree construction does.
  for (HTMLAttribute& a : attrs) {
    bool seen = false;
    for (const HTMLAttribute& b : token.Attrs) seen = seen || b.Name == a.Name;
    if (!seen) token.Attrs.push_back(std::move(a));
  }
  token.Kind = self_closing ? HTMLTokenKind::kSelfClosingTag : HTMLTokenKind::kStartTag;
  // A self-closing tag leaves content_ alone, so what follows a self-closed script or title is
  // read as markup instead of being taken as its content.
  if (!self_closing) {
    if (IsRawText(token.Data)) content_ = Content::kRawText;
    else if (IsRCData(token.Data)) content_ = Content::kRCData;
    else if (token.Data == "plaintext") content_ = Content::kPlainText;
    if (content_ != Content::kData) raw_tag_ = token.Data;
  }
  return true;
}

}  // namespace quorl::plugins::readers_epub::backend::epub::text
