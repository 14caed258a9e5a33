// An HTML tokenizer over the states that text extraction needs: tags with
// their attributes, text with character references decoded, comments and
// document types, and the raw text of script, style and the other elements
// whose content is not markup. Input is first made valid UTF-8 (each invalid
// byte becomes U+FFFD) and its line ends become line feeds, as the tree
// builder of the parse-tree pass sees it, so both passes read the same text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorl::plugins::readers_epub::backend::epub::text {

enum class HTMLTokenKind { kText, kStartTag, kSelfClosingTag, kEndTag, kComment, kDoctype };

struct HTMLAttribute {
  std::string Name;  // lower case
  std::string Value;

  friend bool operator==(const HTMLAttribute&, const HTMLAttribute&) = default;
};

struct HTMLToken {
  HTMLTokenKind Kind = HTMLTokenKind::kText;
  std::string Data;  // text, tag name (lower case) or comment
  std::vector<HTMLAttribute> Attrs;
};

// Valid UTF-8 with CR LF and lone CR turned into LF.
std::string PrepareHTMLInput(std::string_view bytes);

// True when the tags of prepared input would leave so many elements open
// that tree construction, which walks the open elements for every tag,
// would take time by the square of the depth; such input is not parsed.
bool TooDeepForTheParser(std::string_view prepared);

class HTMLTokenizer {
 public:
  // bytes must already be prepared (PrepareHTMLInput).
  explicit HTMLTokenizer(std::string_view prepared) : in_(prepared) {}

  // The next token; false at the end of input.
  bool Next(HTMLToken& token);

 private:
  enum class Content { kData, kRCData, kRawText, kPlainText };

  bool ReadTag(HTMLToken& token);
  bool ReadMarkupDeclaration(HTMLToken& token);
  void ReadBogusComment(HTMLToken& token);
  void ReadCharRef(std::string& out, bool in_attribute);
  void ReadRawText(HTMLToken& token);

  std::string_view in_;
  size_t pos_ = 0;
  Content content_ = Content::kData;
  std::string raw_tag_;  // the element whose raw text is being read
};

}  // namespace quorl::plugins::readers_epub::backend::epub::text
