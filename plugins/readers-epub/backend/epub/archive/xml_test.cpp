#include "readers-epub/backend/epub/archive/xml.h"

#include <gtest/gtest.h>

namespace quorl::plugins::readers_epub::backend::epub::archive {
namespace {

// The tokens as one line each: "<space|local a=v>", "</local>", "'text'".
std::string Trace(std::string_view xml) {
  XMLDecoder decoder(xml);
  std::string out;
  for (;;) {
    auto token = decoder.Next();
    if (!token) return out + "error: " + token.error().Message();
    if (!*token) return out;
    const XMLToken& t = **token;
    switch (t.Kind) {
      case XMLKind::kStart:
        out += "<" + (t.Name.Space.empty() ? "" : t.Name.Space + "|") + t.Name.Local;
        for (const XMLAttr& a : t.Attrs) out += " " + a.Name.Local + "=" + a.Value;
        out += ">";
        break;
      case XMLKind::kEnd:
        out += "</" + t.Name.Local + ">";
        break;
      case XMLKind::kCharData:
        out += "'" + t.Data + "'";
        break;
      default:
        break;
    }
  }
}

TEST(XMLTest, LenientTokens) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"<a x=1 y z='q'>t</a>", "<a x=1 y=y z=q>'t'</a>"},
      {"<a><b>t</a>", "<a><b>'t'</b></a>"},          // a missing end tag is supplied
      {"<a><b>t", "<a><b>'t'</b></a>"},              // and at the end of input
      {"<a>t</c></a>", "<a>'t'</a>"},                // a stray end tag is passed over
      {"<a>&lt;&#65;&#x42;&nbsp;&bogus &#xZZ;&amp;</a>", "<a>'<AB&nbsp;&bogus &#xZZ;&'</a>"},
      {"<a>x<![CDATA[<b>&amp;]]>y</a>", "<a>'x''<b>&amp;''y'</a>"},
      {"<a/><b/>", "<a></a><b></b>"},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><a>\xe9</a>", "<a>'\xe9'</a>"},  // no conversion
      {"<a>1 < 2</a>", "<a>'1 ''<'' 2'</a>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Trace(c.in), c.want) << c.in;
}

TEST(XMLTest, Namespaces) {
  EXPECT_EQ(Trace("<p xmlns='urn:d' xmlns:dc='urn:dc'><dc:title/><title/><x:t/></p>"),
            "<urn:d|p xmlns=urn:d dc=urn:dc><urn:dc|title></title><urn:d|title></title><x|t></t></p>");
}

TEST(XMLTest, DeclaredEntitiesAreNeverExpanded) {
  std::string bomb = "<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
  for (int i = 1; i < 10; ++i) {
    bomb += " <!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) bomb += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    bomb += "\">\n";
  }
  bomb += " <!ENTITY xxe SYSTEM \"file:///etc/passwd\"> <!-- ]> -->\n]>\n<a>&lol9;&xxe;</a>";
  EXPECT_EQ(Trace(bomb), "'\n'<a>'&lol9;&xxe;'</a>");
}

TEST(XMLTest, DecodeTreeAndErrors) {
  auto root = DecodeXML("<?xml version='1.0'?><r><c a='1'>x<d/>y</c><c/></r>");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->Name.Local, "r");
  ASSERT_EQ(root->ChildrenNamed("c").size(), 2u);
  EXPECT_EQ(root->Child("c")->Attr("a"), "1");
  EXPECT_EQ(root->Child("c")->CharData, "xy");
  for (std::string_view empty : {"", "  \n", "<?xml version='1.0'?>"}) {
    auto none = DecodeXML(empty);
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(base::Is(none.error(), ErrXMLNoRoot()));
  }
  std::string deep;
  for (size_t i = 0; i <= kMaxXMLDepth; ++i) deep += "<d>";
  auto refused = DecodeXML(deep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(base::Is(refused.error(), ErrXMLSyntax()));
}

}  // namespace
}  // namespace quorl::plugins::readers_epub::backend::epub::archive
