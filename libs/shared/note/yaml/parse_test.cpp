/*
 * Feeds short YAML texts to Parse and checks the node tree, or the error message, that comes back.
 * A successful result is a document node, and Top steps from it to the one node a text holds; from
 * there mappings are searched with Find and sequences are indexed through children. Nodes are held
 * by reference or pointer into the parsed document, so doc has to stay alive as long as they are
 * read. Most tests are tables of cases, with the key or text streamed into the failure message to
 * show which row broke.
 */
#include <gtest/gtest.h>

#include <string>

#include "shared/note/yaml/yaml.h"

namespace quorl::shared::note::yaml {
namespace {

// Needs a document that holds a node: at(0) throws on the childless one an empty or comment-only
// text gives.
const Node& Top(const Node& doc) { return doc.children.at(0); }

TEST(YamlParseTest, KindsStylesAndTags) {
  const std::string text =
      "plain: word\n"
      "single: 'it''s'\n"
      "double: \"a\\tb\"\n"
      "literal: |\n  x\n  y\n"
      "folded: >-\n  x\n  y\n"
      "number: 0x1F\n"
      "day: 2024-01-02\n"
      "quoted_day: '2024-01-02'\n"
      "tagged: !!str 12\n"
      "custom: !thing x\n"
      "verbatim: !<tag:example.com,2000:x> y\n"
      "bare: ! 12\n"
      "empty:\n"
      "flow: [a, {b: c}]\n"
      "block:\n  - a\n";
  auto doc = Parse(text);
  ASSERT_TRUE(doc) << doc.error().Message();
  ASSERT_EQ(doc->kind, Kind::kDocument);
  const Node& m = Top(*doc);
  ASSERT_EQ(m.kind, Kind::kMapping);
  EXPECT_EQ(m.tag, kMapTag);

  struct Case {
    std::string_view key;
    std::string_view value;
    std::string_view tag;
    Style style;
  };
  // Each row looks up one key of the text above. The literal "|" keeps both line breaks, giving
  // "x\ny\n", while ">-" folds the inner break into a space and strips the last one, giving "x y".
  // Quoting turns the date into a text, and so does a lone "!" before 12, though unquoted they
  // would be a timestamp and an integer.
  const Case cases[] = {
      {"plain", "word", kStrTag, Style::kNone},
      {"single", "it's", kStrTag, Style::kSingleQuoted},
      {"double", "a\tb", kStrTag, Style::kDoubleQuoted},
      {"literal", "x\ny\n", kStrTag, Style::kLiteral},
      {"folded", "x y", kStrTag, Style::kFolded},
      {"number", "0x1F", kIntTag, Style::kNone},
      {"day", "2024-01-02", kTimestampTag, Style::kNone},
      {"quoted_day", "2024-01-02", kStrTag, Style::kSingleQuoted},
      {"tagged", "12", kStrTag, Style::kTagged},
      {"custom", "x", "!thing", Style::kTagged},
      {"verbatim", "y", "tag:example.com,2000:x", Style::kTagged},
      {"bare", "12", kStrTag, Style::kTagged},
      {"empty", "", kNullTag, Style::kNone},
  };
  for (const Case& c : cases) {
    const Node* v = m.Find(c.key);
    // Stops the test here, since the checks below dereference v.
    ASSERT_NE(v, nullptr) << c.key;
    EXPECT_EQ(v->kind, Kind::kScalar) << c.key;
    EXPECT_EQ(v->value, c.value) << c.key;
    EXPECT_EQ(v->tag, c.tag) << c.key;
    EXPECT_EQ(v->style, c.style) << c.key;
  }
  const Node* flow = m.Find("flow");
  EXPECT_EQ(flow->kind, Kind::kSequence);
  EXPECT_EQ(flow->style, Style::kFlow);
  EXPECT_EQ(flow->children.at(1).kind, Kind::kMapping);
  EXPECT_TRUE(flow->children.at(1).Has(Style::kFlow));
  const Node* block = m.Find("block");
  EXPECT_EQ(block->kind, Kind::kSequence);
  EXPECT_EQ(block->style, Style::kNone);
  EXPECT_EQ(block->tag, kSeqTag);
}

TEST(YamlParseTest, KeepsRepeatedKeysInOrder) {
  auto doc = Parse("a: 1\nb: 2\na: 3\n");
  ASSERT_TRUE(doc) << doc.error().Message();
  const Node& m = Top(*doc);
  // A mapping stores key, value, key, value in one list, so three entries make six children; the
  // second "a" is child 4 and its value child 5. The tree keeps the repeat, unlike ReadValue,
  // which refuses a key it has already seen in the mapping.
  ASSERT_EQ(m.children.size(), 6u);
  EXPECT_EQ(m.children[4].value, "a");
  EXPECT_EQ(m.children[5].value, "3");
  EXPECT_EQ(m.Find("a")->value, "1");  // the first one
}

TEST(YamlParseTest, LinesColumnsAndOffsetsOverEveryLineBreak) {
  // Lines end with LF, CRLF, CR, NEL, LS and PS; "é" and "ü" are two bytes
  // but one column each.
  const std::string text =
      "a: 1\n"
      "é: ü\r\n"
      "c: 3\r"
      "dd: 4\xC2\x85"
      "e: \"x\xE2\x80\xA8y\"\xE2\x80\xA9"
      "f: [é, g]\n";
  auto doc = Parse(text);
  ASSERT_TRUE(doc) << doc.error().Message();
  const Node& m = Top(*doc);
  struct Case {
    size_t child;
    int line;
    int column;
    size_t start;
    size_t end;
  };
  // Lines and columns count from 1, offsets are bytes from 0, and end lies one past the node. Even
  // children are keys and odd ones their values. For example, "a: 1\n" fills bytes 0 to 4, so "é"
  // runs from 5 to 7; colon and blank take 7 and 8, so "ü" runs from 9 to 11, and CRLF then takes
  // 11 and 12, which puts "c" at 13.
  const Case cases[] = {
      {0, 1, 1, 0, 1},     // a
      {1, 1, 4, 3, 4},     // 1
      {2, 2, 1, 5, 7},     // é
      {3, 2, 4, 9, 11},    // ü
      {4, 3, 1, 13, 14},   // c (after CRLF)
      {6, 4, 1, 18, 20},   // dd (after CR)
      {7, 4, 5, 22, 23},   // 4
      {8, 5, 1, 25, 26},   // e (after NEL)
      {9, 5, 4, 28, 35},   // "x<LS>y" spans a line break
      {10, 7, 1, 38, 39},  // f (LS inside the quotes ended line 5, PS line 6)
      {11, 7, 4, 41, 48},  // [é, g]
  };
  for (const Case& c : cases) {
    const Node& n = m.children.at(c.child);
    EXPECT_EQ(n.line, c.line) << "child " << c.child << " " << n.value;
    EXPECT_EQ(n.column, c.column) << "child " << c.child << " " << n.value;
    EXPECT_EQ(n.start, c.start) << "child " << c.child << " " << n.value;
    EXPECT_EQ(n.end, c.end) << "child " << c.child << " " << n.value;
  }
  // "g" starts at byte 46, eight bytes after the "f" at 38, so a column counted in bytes would be
  // 9.
  const Node& g = m.children.at(11).children.at(1);
  EXPECT_EQ(g.column, 8);  // "f: [é, g]": characters, not bytes
  EXPECT_EQ(text.substr(g.start, g.end - g.start), "g");
  // The LS inside the quotes counts as a line break for positions, yet stays in the value
  // unfolded.
  EXPECT_EQ(m.children.at(9).value, "x\xE2\x80\xA8y");
}

TEST(YamlParseTest, BlockScalarsEndAfterTheirLastContentLine) {
  struct Case {
    std::string text;
    std::string spanned;  // the value node's bytes
  };
  // A span begins at the "|" or ">" itself, so the header is part of it. In the second case the
  // empty line between x and y lies inside the span, while the two blank lines after y lie
  // outside. In the fifth no final line break exists and the span ends with the text.
  const Case cases[] = {
      {"a: |\n  x\n\nb: 1\n", "|\n  x\n"},
      {"a: >\n  x\n\n  y\n  \n\nb: 1\n", ">\n  x\n\n  y\n"},
      {"a: |-\n  x\n \n\n", "|-\n  x\n"},
      {"m:\n  a: |\n    x\n\n  b: 1\n", "|\n    x\n"},
      {"a: |\n  x", "|\n  x"},
      // Kept trailing lines are the text's own.
      {"a: |+\n  x\n\nb: 1\n", "|+\n  x\n\n"},
      // Blanks beyond the indentation are the text's own too.
      {"a: |\n  x\n     \nb: 1\n", "|\n  x\n     \n"},
  };
  for (const Case& c : cases) {
    auto doc = Parse(c.text);
    ASSERT_TRUE(doc) << doc.error().Message();
    const Node* top = &Top(*doc);
    // The fourth case nests its scalar under "m"; the others have "a" at the top.
    if (top->Find("m")) top = top->Find("m");
    const Node& a = *top->Find("a");
    EXPECT_EQ(c.text.substr(a.start, a.end - a.start), c.spanned) << c.text;
  }
}

TEST(YamlParseTest, LineComments) {
  struct Case {
    std::string text;
    std::string path;  // keys and item indexes, "/" separated; "@" for the key node itself
    std::string comment;
  };
  // A comment goes to the node that ends on its line: the value in "a: v # c", the whole list in
  // "a: [x, y] # c", the alias itself in "b: *x # c". When no value stands on the line, the key
  // takes it, or the sequence item in "- # c". A "#" inside quotes, inside a literal block or
  // without a blank before it is text, and a comment on a line of its own reaches neither
  // neighbour.
  const Case cases[] = {
      {"a: v # c\n", "a", "# c"},
      {"a: v # c\n", "a@", ""},
      {"a: # c\n  - x\n", "a@", "# c"},
      {"a: # c\n", "a@", "# c"},
      {"a:   #c   \n", "a@", "#c"},
      {"a:\n  - x # c\n  - y\n", "a/0", "# c"},
      {"a:\n  - x # c\n  - y\n", "a/1", ""},
      {"a: [x, y] # c\n", "a", "# c"},
      {"a: [x, y] # c\n", "a/1", ""},
      {"a: {k: v} # c\n", "a", "# c"},
      {"a: | # c\n  text # not a comment\n", "a", "# c"},
      {"a: 'x # y' # c\n", "a", "# c"},
      {"a: \"q # y\"\n", "a", ""},
      {"a: x#y\n", "a", ""},
      {"a: x\n  y # c\n", "a", "# c"},
      {"a: v\r\n# own line\r\nb: w # c\r\n", "b", "# c"},
      {"a: v\r\n# own line\r\nb: w # c\r\n", "a", ""},
      {"a:\n  - # c\n    k: v\n", "a/0", "# c"},
      {"a:\n  - # c\n  - y\n", "a/0", "# c"},
      {"a: &x v # c\n", "a", "# c"},
      {"a: &x v\nb: *x # c\n", "b", "# c"},
      {"é: ü # ç\n", "é", "# ç"},
  };
  for (const Case& c : cases) {
    auto doc = Parse(c.text);
    ASSERT_TRUE(doc) << c.text << doc.error().Message();
    const Node* n = &Top(*doc);
    std::string path = c.path;
    bool want_key = path.ends_with("@");
    if (want_key) path.pop_back();
    size_t from = 0;
    // Takes one path part per turn. For "a/0" the first turn finds the value of "a" and moves from
    // to 2; the second picks item 0, finds no further slash and breaks.
    while (from <= path.size()) {
      size_t slash = path.find('/', from);
      std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
      bool last = slash == std::string::npos;
      if (n->kind == Kind::kSequence) {
        n = &n->children.at(std::stoul(part));
      } else if (last && want_key) {
        const Node* value = n->Find(part);
        ASSERT_NE(value, nullptr);
        // Find returns the value node, and its key is the element just before it in the mapping's
        // children.
        n = value - 1;
      } else {
        n = n->Find(part);
        ASSERT_NE(n, nullptr) << c.text << " " << part;
      }
      if (last) break;
      from = slash + 1;
    }
    EXPECT_EQ(n->comment, c.comment) << "text " << c.text << " path " << c.path;
  }
}

TEST(YamlParseTest, AnchorsAndAliasesStayUnexpanded) {
  // "x" is defined twice, which YAML allows: an alias means the latest definition before it, so b
  // names the list and d the 3.
  auto doc = Parse("a: &x [1, 2]\nb: *x\nc: &x 3\nd: *x\n");
  ASSERT_TRUE(doc) << doc.error().Message();
  const Node& m = Top(*doc);
  EXPECT_EQ(m.Find("a")->anchor, "x");
  const Node* b = m.Find("b");
  // An alias node carries only the anchor's name as its value; nothing of the list is copied under
  // it.
  EXPECT_EQ(b->kind, Kind::kAlias);
  EXPECT_EQ(b->value, "x");
  EXPECT_TRUE(b->children.empty());
  EXPECT_EQ(m.Find("c")->anchor, "x");

  auto unknown = Parse("a: *nope\n");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "yaml: line 1: unknown anchor \"nope\" referenced");
}

TEST(YamlParseTest, EmptyAndCommentOnlyTextsHoldNoNode) {
  // A text without any node is a success with a childless document, not an error, so callers must
  // check children before taking the first.
  for (std::string_view text : {"", "\n", "# only a comment\n", "  \n\t\n"}) {
    auto doc = Parse(text);
    ASSERT_TRUE(doc) << text << doc.error().Message();
    EXPECT_EQ(doc->kind, Kind::kDocument);
    EXPECT_TRUE(doc->children.empty()) << text;
  }
}

TEST(YamlParseTest, Errors) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"a: 1\nb: [x\n", "yaml: line 3: did not find expected ',' or ']' (while parsing a flow sequence at line 2)"},
      {"a: 1\n--- \nb: 2\n", "yaml: line 2: the text holds more than one document"},
      {"a: \xFF\n", "yaml: invalid leading UTF-8 octet at byte 3"},
      {"a: b: c\n", "yaml: line 1: mapping values are not allowed in this context"},
  };
  for (const Case& c : cases) {
    auto doc = Parse(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().Message(), c.message) << c.text;
  }
}

TEST(YamlParseTest, NestingIsBounded) {
  // nested(2) gives "[[]]", so the argument is exactly the number of sequences open at once.
  auto nested = [](int depth) {
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
  };
  // The limit itself is still accepted; only one level more fails.
  EXPECT_TRUE(Parse(nested(kMaxDepth)));
  auto deep = Parse(nested(kMaxDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Message(), "yaml: line 1: the text nests deeper than 256 levels");

  // Block nesting counts the same way.
  std::string block;
  // Key i is indented by 2 * i blanks, so each is the value of the one before: kMaxDepth + 1 open
  // mappings, with the scalar "v" innermost.
  for (int i = 0; i < kMaxDepth + 1; ++i) block += std::string(static_cast<size_t>(i) * 2, ' ') + "k:\n";
  block += std::string(static_cast<size_t>(kMaxDepth + 1) * 2, ' ') + "v\n";
  EXPECT_FALSE(Parse(block));

  // A megabyte of brackets is refused, not followed down.
  auto bomb = Parse(std::string(1 << 20, '['));
  ASSERT_FALSE(bomb);
}

}  // namespace
}  // namespace quorl::shared::note::yaml
