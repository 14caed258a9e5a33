// A lenient XML reader for the files of an EPUB package: missing end tags
// are supplied, undefined or malformed entities stay as written, attribute
// values may be unquoted or missing, and the bytes are read as they are
// whatever encoding the declaration names. It never reads a DTD: a document
// type declaration, internal subset included, is passed over, and no
// declared entity is ever expanded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace quorl::plugins::readers_epub::backend::epub::archive {

// "xml: syntax error", wrapped with what and where.
const base::Error& ErrXMLSyntax();
// "xml: no root element": empty input, or no element in it.
const base::Error& ErrXMLNoRoot();

// Elements nest at most this deep; deeper input is a syntax error.
inline constexpr size_t kMaxXMLDepth = 1024;

struct XMLName {
  std::string Space;  // the namespace the prefix is bound to, else the prefix itself
  std::string Local;
};

struct XMLAttr {
  XMLName Name;
  std::string Value;
};

enum class XMLKind { kStart, kEnd, kCharData, kComment, kProcInst, kDirective };

struct XMLToken {
  XMLKind Kind = XMLKind::kCharData;
  XMLName Name;                // start and end elements
  std::vector<XMLAttr> Attrs;  // start elements
  std::string Data;            // character data (decoded), comment, directive or instruction text
};

// Token by token over bytes it does not own.
class XMLDecoder {
 public:
  explicit XMLDecoder(std::string_view bytes) : in_(bytes) {}

  // The next token, or none at the end of input (after the end elements
  // supplied for what is still open).
  base::Result<std::optional<XMLToken>> Next();

 private:
  struct Open {
    XMLName name;
    std::string raw;  // prefix:local as written
    size_t bindings;  // size of bindings_ before this element's declarations
  };

  base::Result<std::optional<XMLToken>> ReadMarkup();
  base::Result<XMLToken> ReadStart();
  base::Result<std::optional<XMLToken>> ReadEnd();
  std::string ReadName();
  XMLName Resolve(std::string_view raw, bool is_attr) const;
  XMLToken EndOf(const Open& open);
  void SkipSpace();
  base::Error Syntax(std::string_view what) const;

  std::string_view in_;
  size_t pos_ = 0;
  std::vector<Open> stack_;
  std::vector<std::pair<std::string, std::string>> bindings_;  // prefix -> namespace, innermost last
  std::optional<std::string> pending_end_;  // an end tag that closed inner elements first
  bool self_closed_ = false;
};

// Appends text with the predefined and numeric entities decoded; anything
// else after "&" stays as written.
void DecodeEntities(std::string_view text, std::string& out);

// One element with its attributes, its direct character data and children.
struct XMLElement {
  XMLName Name;
  std::vector<XMLAttr> Attrs;
  std::string CharData;
  std::vector<XMLElement> Children;

  // The first attribute with the local name, or "".
  std::string_view Attr(std::string_view local) const;
  // The children with the local name, in order.
  std::vector<const XMLElement*> ChildrenNamed(std::string_view local) const;
  const XMLElement* Child(std::string_view local) const;
};

// Decodes the document's root element and everything inside it.
base::Result<XMLElement> DecodeXML(std::string_view bytes);

}  // namespace quorl::plugins::readers_epub::backend::epub::archive
