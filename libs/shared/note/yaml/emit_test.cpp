/*
 * Pins the exact text the YAML writer produces and, in most tests, reads that text back to show
 * that nothing was lost. Two paths are exercised: Encode turns a Value into text and Decode brings
 * it back, while EncodeNode and Parse do the same for a Node tree that also carries styles, tags,
 * anchors and comments. Parse returns a document node, so the written value is its first child.
 * Fixed tables hold the hard spellings, and a seeded random test mixes them.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/format.h"
#include "shared/note/yaml/yaml.h"

namespace quorl::shared::note::yaml {
namespace {

Value Str(std::string s) { return Value::String(std::move(s)); }

// A failed encode is recorded with EXPECT and gives an empty string, so the calling test carries
// on and its own comparison fails as well. ASSERT cannot be used here because it needs a function
// that returns void.
std::string MustEncode(const Value& v) {
  auto out = Encode(v);
  EXPECT_TRUE(out) << out.error().Message();
  return out ? *out : std::string();
}

std::string MustEncodeNode(const Node& n) {
  auto out = EncodeNode(n);
  EXPECT_TRUE(out) << out.error().Message();
  return out ? *out : std::string();
}

TEST(YamlEncodeTest, BlockLayoutGolden) {
  Value v = Value::Map({
      {"title", Str("Hello")},
      {"tags", Value::List({Str("a"), Str("yes")})},
      {"links", Value::List({Value::Map({{"to", Str("[[Old#H|lbl]]")}, {"role", Str("ref")}}),
                             Value::Map({{"to", Str("note://01J")}, {"role", Str("parent")}})})},
      {"matrix", Value::List({Value::List({Value::Int(1), Value::Int(2)}), Value::List({})})},
      {"empty", Value::List()},
      {"none", Value::Map()},
      {"n", Value::Null()},
      {"t", Value::Bool(true)},
      {"i", Value::Int(-3)},
      {"f", Value::Float(2.5)},
      {"whole", Value::Float(3)},
      {"inf", Value::Float(-std::numeric_limits<double>::infinity())},
      {"123", Str("123")},
      {"multi", Str("line1\nline2")},
      {"nested", Value::Map({{"deeper", Value::Map({{"k", Str("v")}})}})},
  });
  // Entries come out in the order they were given, not sorted. A list under a key is indented by
  // two, and a map inside a list starts on the dash line with its later keys lined up under the
  // first. Float 3 is spelled 3.0 because a bare 3 would read back as an integer, and the key 123
  // is quoted so that it stays text.
  EXPECT_EQ(MustEncode(v),
            "title: Hello\n"
            "tags:\n"
            "  - a\n"
            "  - \"yes\"\n"
            "links:\n"
            "  - to: \"[[Old#H|lbl]]\"\n"
            "    role: ref\n"
            "  - to: note://01J\n"
            "    role: parent\n"
            "matrix:\n"
            "  - - 1\n"
            "    - 2\n"
            "  - []\n"
            "empty: []\n"
            "none: {}\n"
            "n: null\n"
            "t: true\n"
            "i: -3\n"
            "f: 2.5\n"
            "whole: 3.0\n"
            "inf: -.inf\n"
            "\"123\": \"123\"\n"
            "multi: |-\n"
            "  line1\n"
            "  line2\n"
            "nested:\n"
            "  deeper:\n"
            "    k: v\n");
  auto back = Decode(MustEncode(v));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, v);
}

// At the top level a list starts in column zero, yet the body of a block scalar is still indented
// by two. The text "a\nb\n" ends in exactly one break, so a bare | is enough.
TEST(YamlEncodeTest, TopLevelValues) {
  EXPECT_EQ(MustEncode(Value::List({Str("a"), Value::Map({{"k", Str("v")}, {"j", Str("w")}})})),
            "- a\n- k: v\n  j: w\n");
  EXPECT_EQ(MustEncode(Str("text")), "text\n");
  EXPECT_EQ(MustEncode(Value::Null()), "null\n");
  EXPECT_EQ(MustEncode(Str("a\nb\n")), "|\n  a\n  b\n");
}

TEST(YamlEncodeTest, PlainOnlyWhereTheTextReadsBackAsText) {
  struct Case {
    std::string text;
    std::string spelled;
  };
  // Near pairs mark the borders: "a: b" needs quotes because a colon and a space start a mapping,
  // while "a:b" does not; " #" starts a comment, while "a#b" is text. The NUL case passes its
  // length, 4, since a std::string built from a bare literal would stop at the NUL. The byte order
  // mark is a separate literal because the b of "bom" would otherwise be taken as a further hex
  // digit.
  const Case cases[] = {
      {"plain words", "plain words"},
      {"", "\"\""},
      {"true", "\"true\""},
      {"yes", "\"yes\""},
      {"Off", "\"Off\""},
      {"12", "\"12\""},
      {"0x1F", "\"0x1F\""},
      {"1.5", "\"1.5\""},
      {".inf", "\".inf\""},
      {"2024-01-02", "\"2024-01-02\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {"a: b", "\"a: b\""},
      {"a:", "\"a:\""},
      {"a:b", "a:b"},
      {"https://x.y/z?a=1#f", "https://x.y/z?a=1#f"},
      {"a #b", "\"a #b\""},
      {"a#b", "a#b"},
      {"#x", "\"#x\""},
      {"- x", "\"- x\""},
      {"-x", "-x"},
      {"-", "\"-\""},
      {"?x", "?x"},
      {" lead", "\" lead\""},
      {"trail ", "\"trail \""},
      {"[x]", "\"[x]\""},
      {"{x}", "\"{x}\""},
      {"x, y", "x, y"},
      {"it's", "it's"},
      {"'q'", "\"'q'\""},
      {"\"q\"", "\"\\\"q\\\"\""},
      {"tab\there", "\"tab\\there\""},
      {"é ü", "é ü"},
      {"x\xE2\x80\xA8y", "\"x\\Ly\""},
      {"x\xC2\x85y", "\"x\\Ny\""},
      {"x\ry", "\"x\\ry\""},
      {std::string("nul\0", 4), "\"nul\\0\""},
      {"bell\x07", "\"bell\\a\""},
      {"\xEF\xBB\xBF" "bom", "\"\\uFEFFbom\""},
      {"---", "\"---\""},
      {"...", "\"...\""},
      {"@x", "\"@x\""},
      {"%x", "\"%x\""},
      {"&a", "\"&a\""},
      {"*a", "\"*a\""},
      {"!x", "\"!x\""},
      {"|", "\"|\""},
      {">", "\">\""},
      {"`x`", "\"`x`\""},
  };
  for (const Case& c : cases) {
    std::string out = MustEncode(Str(c.text));
    EXPECT_EQ(out, c.spelled + "\n") << "text " << c.text;
    auto back = Decode(out);
    ASSERT_TRUE(back) << c.text << ": " << back.error().Message();
    EXPECT_EQ(*back, Str(c.text)) << "text " << c.text;
    // As a key and inside a flow list, too.
    Node pair = Node::Mapping({Node::Scalar(c.text), Node::Sequence({Node::Scalar(c.text)}, Style::kFlow)});
    // Flow lists have stricter rules than the block position tested above: "x, y" is plain at the
    // top level, but unquoted in here it would split into two items.
    auto again = Decode(MustEncodeNode(pair));
    ASSERT_TRUE(again) << c.text << ": " << again.error().Message();
    EXPECT_EQ(*again, Value::Map({{c.text, Value::List({Str(c.text)})}})) << "text " << c.text;
  }
}

TEST(YamlEncodeTest, ScalarNodesKeepTheirTag) {
  struct Case {
    Node node;
    std::string out;
  };
  // A tag is left out when the spelling already implies it: 12 is an integer and "12" in quotes is
  // text. The text abc cannot imply an integer, so !!int is written out. Style::kTagged forces the
  // tag even where quotes would do, as in !!str 12. In !a!b the second mark is escaped, or !a!
  // would be read as a tag handle.
  const Case cases[] = {
      {Node::Scalar("2024-01-02", kTimestampTag), "2024-01-02\n"},
      {Node::Scalar("12", kIntTag), "12\n"},
      {Node::Scalar("12", kStrTag), "\"12\"\n"},
      {Node::Scalar("abc", kIntTag), "!!int \"abc\"\n"},
      {Node::Scalar("", kNullTag), "!!null \"\"\n"},
      {Node::Scalar("~", kNullTag), "~\n"},
      {Node::Scalar("12", kStrTag, Style::kTagged), "!!str 12\n"},
      {Node::Scalar("x", "!thing", Style::kTagged), "!thing x\n"},
      {Node::Scalar("x", "tag:example.com,2000:x", Style::kTagged), "!<tag:example.com,2000:x> x\n"},
      {Node::Scalar("12", kStrTag, Style::kSingleQuoted), "'12'\n"},
      {Node::Scalar("12", kIntTag, Style::kDoubleQuoted), "!!int \"12\"\n"},
      // Characters a tag cannot hold as they are are written escaped, and
      // read back as themselves.
      {Node::Scalar("x", "!\"", Style::kTagged), "!%22 x\n"},
      {Node::Scalar("x", "!a!b", Style::kTagged), "!a%21b x\n"},
      {Node::Scalar("x", "!a b,[c]%", Style::kTagged), "!a%20b%2C%5Bc%5D%25 x\n"},
      {Node::Scalar("x", "!\xC3\xA9", Style::kTagged), "!%C3%A9 x\n"},
      {Node::Scalar("x", "!!\"", Style::kTagged), "!!%22 x\n"},
      {Node::Scalar("x", "tag:a b,[c]>", Style::kTagged), "!<tag:a%20b,[c]%3E> x\n"},
  };
  for (const Case& c : cases) {
    std::string out = MustEncodeNode(c.node);
    EXPECT_EQ(out, c.out);
    auto back = Parse(out);
    ASSERT_TRUE(back) << out << back.error().Message();
    // libyaml expands !! to its long prefix, so this comparison holds only if the reader shortens
    // the tag again.
    EXPECT_EQ(back->children.at(0).tag, c.node.tag) << out;
    EXPECT_EQ(back->children.at(0).value, c.node.value) << out;
  }
}

TEST(YamlEncodeTest, HonoursScalarStyles) {
  struct Case {
    std::string text;
    Style style;
    std::string out;  // as the value of key "k"
  };
  // The sign after | or > records the trailing breaks: - for none, nothing for one, + for more.
  // The digit 2 fixes the indent when the text itself starts with a space, which a reader would
  // otherwise count as indentation. Folding turns a single break into a space, so a folded text is
  // written with one break more than it holds: "a\n\nb" has two and gets three. A carriage return
  // would be read as a line break, so that text is quoted in spite of its literal style.
  const Case cases[] = {
      {"it's", Style::kSingleQuoted, "k: 'it''s'\n"},
      {"it's", Style::kDoubleQuoted, "k: \"it's\"\n"},
      {"a\nb", Style::kSingleQuoted, "k: |-\n  a\n  b\n"},  // quotes would fold the break
      {"a\nb\n", Style::kLiteral, "k: |\n  a\n  b\n"},
      {"a\nb", Style::kLiteral, "k: |-\n  a\n  b\n"},
      {"a\n\n", Style::kLiteral, "k: |+\n  a\n\n"},
      {"  indented\nnot\n", Style::kLiteral, "k: |2\n    indented\n  not\n"},
      {"a b\nc", Style::kFolded, "k: >-\n  a b\n\n  c\n"},
      {"a\n\nb\n", Style::kFolded, "k: >\n  a\n\n\n  b\n"},
      {" x\ny", Style::kFolded, "k: |2-\n   x\n  y\n"},  // folded cannot say it; literal can
      {"tab\tx\n", Style::kLiteral, "k: |\n  tab\tx\n"},
      {"x\ry", Style::kLiteral, "k: \"x\\ry\"\n"},
      {"one", Style::kLiteral, "k: |-\n  one\n"},
  };
  for (const Case& c : cases) {
    Node pair = Node::Mapping({Node::Scalar("k"), Node::Scalar(c.text, kStrTag, c.style)});
    std::string out = MustEncodeNode(pair);
    EXPECT_EQ(out, c.out) << "text " << c.text;
    auto back = Decode(out);
    ASSERT_TRUE(back) << out << back.error().Message();
    EXPECT_EQ(*back, Value::Map({{"k", Str(c.text)}})) << out;
  }
  // Inside a flow collection a block style cannot stand: quoted instead.
  Node flow = Node::Sequence({Node::Scalar("a\nb", kStrTag, Style::kLiteral)}, Style::kFlow);
  EXPECT_EQ(MustEncodeNode(flow), "[\"a\\nb\"]\n");
}

TEST(YamlEncodeTest, ParsedTreeWritesBackAsItWasRead) {
  // Text in the writer's own layout comes back byte for byte.
  const std::string text =
      "a: 1 # one\n"
      "b: # two\n"
      "  - x # three\n"
      "  - \"y\"\n"
      "  - [p, 'q'] # four\n"
      "c: | # five\n"
      "  lit\n"
      "d: # six\n"
      "e: &an {k: v, n: }\n"
      "f: *an\n"
      "g:\n"
      "  - # seven\n"
      "    k: v\n"
      "  - - a\n"
      "    - b\n"
      "  - k: v\n"
      "    j: >-\n"
      "      folded\n"
      "h: !!str 12\n"
      "i: !thing\n"
      "  x: 1\n"
      "j: &list\n"
      "  - 1\n"
      "k: 'single' # s\n"
      "a: repeated\n";
  // Both entries named a must survive, as must the alias *an, the empty values and the flow lists.
  // Item seven puts its map on the next line because the comment takes up the rest of the dash
  // line.
  auto doc = Parse(text);
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(MustEncodeNode(*doc), text);
}

TEST(YamlEncodeTest, LineCommentsOfKeysAndValues) {
  Node title = Node::Scalar("B");
  title.comment = "# main";
  EXPECT_EQ(MustEncodeNode(Node::Mapping({Node::Scalar("title"), title})), "title: B # main\n");

  Node key = Node::Scalar("k");
  key.comment = "from key";
  Node value = Node::Scalar("v");
  value.comment = "# from value";
  // The key's comment was given without a # and gets one. Both comments share the line, the key's
  // first.
  EXPECT_EQ(MustEncodeNode(Node::Mapping({key, value})), "k: v # from key # from value\n");

  Node list = Node::Sequence({Node::Scalar("a")});
  // The list starts on the next line, so the key's comment stays beside the key.
  EXPECT_EQ(MustEncodeNode(Node::Mapping({key, list})), "k: # from key\n  - a\n");

  // A comment never breaks the line it stands on.
  Node broken = Node::Scalar("v");
  broken.comment = "# one\ntwo: 2";
  std::string out = MustEncodeNode(Node::Mapping({Node::Scalar("k"), broken}));
  EXPECT_EQ(out, "k: v # one two: 2\n");
  auto back = Parse(out);
  ASSERT_TRUE(back);
  // A mapping's children alternate key and value, so two children mean one entry. Had the break in
  // the comment been kept, "two: 2" would have become a second entry.
  EXPECT_EQ(back->children[0].children.size(), 2u);

  // The top node's comment goes on a document start line, where it is read again.
  Node top = Node::Mapping({Node::Scalar("a"), Node::Scalar("1", kIntTag)});
  top.comment = "# top";
  out = MustEncodeNode(top);
  EXPECT_EQ(out, "--- # top\na: 1\n");
  EXPECT_EQ(Parse(out)->children[0].comment, "# top");
}

TEST(YamlEncodeTest, LongAndCollectionKeys) {
  // YAML limits a key written directly before its colon to 1024 characters, so 1500 forces the
  // explicit form with a question mark.
  std::string long_key(1500, 'k');
  Value v = Value::Map({{long_key, Str("v")}, {"short", Str("w")}});
  std::string out = MustEncode(v);
  EXPECT_TRUE(out.starts_with("? " + long_key + "\n: v\n")) << out.substr(0, 40);
  auto back = Decode(out);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, v);

  // A block list cannot stand in front of a colon on one line, so it too needs the explicit key
  // form.
  Node complex = Node::Mapping({Node::Sequence({Node::Scalar("a"), Node::Scalar("b")}), Node::Scalar("c")});
  out = MustEncodeNode(complex);
  EXPECT_EQ(out, "? - a\n  - b\n: c\n");
  auto tree = Parse(out);
  ASSERT_TRUE(tree) << tree.error().Message();
  EXPECT_EQ(tree->children[0].children[0].children.size(), 2u);
}

TEST(YamlEncodeTest, Errors) {
  // The byte FF never occurs in UTF-8. Encoding has to fail rather than emit it, and the message
  // shows the byte escaped.
  auto invalid = Encode(Str("bad \xFF byte"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().Message(), "yaml: cannot write \"bad \\xff byte\": it is not valid UTF-8");

  Value deep = Str("x");
  // Wraps the text in ten more lists than the limit, so the writer must stop with an error.
  for (int i = 0; i < kMaxDepth + 10; ++i) deep = Value::List({std::move(deep)});
  auto too_deep = Encode(deep);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().Message(), "yaml: the value nests deeper than 256 levels");

  for (std::string_view tag : {"", "!", "!\xFF"}) {
    EXPECT_FALSE(EncodeNode(Node::Scalar("x", tag, Style::kTagged))) << tag;
  }

  Node anchored = Node::Scalar("x");
  // A space ends an anchor name, so "&has space x" would read back as anchor "has" on the text
  // "space x".
  anchored.anchor = "has space";
  EXPECT_FALSE(EncodeNode(anchored));
}

// Random texts from characters that trouble YAML writers, as values and keys.
TEST(YamlEncodeTest, RandomTextsRoundTrip) {
  const std::vector<std::string> pieces = {
      "a", "Z", "0", "1", "-", "?", ":", ",", "[", "]", "{", "}", "#", "&", "*", "!", "|", ">", "'", "\"", "%",
      "@", "`", " ", "  ", "\t", "\n", "\r", "\\", "é", "\xE2\x80\xA8", "\xC2\x85", "\xF0\x9F\x98\x80", "~",
      "null", "true", "yes", ".", "e", "x", "0x", "2024-01-02", "---", "..."};
  // The fixed seed, used without a distribution, gives the same texts on every run and platform,
  // so a failure can be repeated.
  std::mt19937 rng(20240102);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // Zero to five pieces are joined, so the empty text is covered, and neighbours such as ":" and
    // " " can form new markers.
    int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    // The same text is tried as a key, as a list item and as a map value inside a list.
    Value v = Value::Map({{text, Value::List({Str(text), Value::Map({{"k", Str(text)}})})}});
    // Calls Encode directly so that ASSERT can end the test at the first text that fails.
    auto out = Encode(v);
    ASSERT_TRUE(out) << out.error().Message();
    auto back = Decode(*out);
    ASSERT_TRUE(back) << base::Quote(text) << "\n" << *out << back.error().Message();
    EXPECT_EQ(*back, v) << base::Quote(text) << "\n" << *out;
  }
}

TEST(YamlEncodeTest, NumbersRoundTripWithTheirKind) {
  // The first number is one more than the largest unsigned 64-bit integer, and 1e400 is beyond the
  // range of a double, so both depend on their digits being kept. The list also holds a NaN, so
  // the comparison below passes only if Value equality treats NaN as equal to itself, unlike plain
  // doubles.
  const Value v = Value::List({
      *Value::Number("18446744073709551616"),
      *Value::Number("1e400"),
      *Value::Number("0x1F"),
      Value::Int(INT64_MIN),
      Value::Float(0.1),
      Value::Float(1e21),
      Value::Float(-0.0),
      Value::Float(std::numeric_limits<double>::quiet_NaN()),
  });
  auto back = Decode(MustEncode(v));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, v) << MustEncode(v);
  EXPECT_EQ(back->items()[0].JsonNumber(), "18446744073709551616");
  EXPECT_EQ(back->items()[1].literal(), "1e400");
}

}  // namespace
}  // namespace quorl::shared::note::yaml
