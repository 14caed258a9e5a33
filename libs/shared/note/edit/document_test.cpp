/*
 * Runs Document through opening, reading, frontmatter key edits and body edits, then checks the
 * helpers for line breaks, line offsets and word-aligned differences. Most edit tests open a
 * literal file, apply one edit and compare the whole result of Bytes(), so a stray change in an
 * untouched key, comment or line end fails as surely as a wrong value. Refusal tests check the
 * kind of error or its exact text, and mostly also that the document still holds its earlier
 * bytes. Each test opens its own documents; where edits follow one another on one document, the
 * later ones depend on the state the earlier ones left.
 */
#include "shared/note/edit/document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "shared/note/edit/internal.h"

namespace quorl::shared::note::edit {

// Found by GoogleTest through the argument's namespace, so not in the
// anonymous one.
void PrintTo(const Difference& d, std::ostream* os) {
  *os << "{" << d.Start << ", " << d.End << ", \"" << d.Inserted << "\"}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;

// A failed open is recorded but does not stop the caller, because a helper that returns a value
// cannot use ASSERT_TRUE. The caller then gets an empty body document instead of dereferencing an
// error, so later checks in the same test may fail as a consequence of the first failure.
Document MustOpen(std::string_view bytes) {
  auto doc = Document::Open(bytes);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().Message());
  return doc ? std::move(*doc) : Document::OpenBody("");
}

// Every byte of a file comes back from Open and Bytes, whatever it holds.
TEST(DocumentTest, OpenThenBytesGivesTheFileBack) {
  // Some literals are split in two, as in "\xC2\x85" "b", because a hex escape takes in every hex
  // digit that follows: joined up, the b would become part of the escape. Keep the split when
  // editing these strings, wherever the next letter is a to f or a digit.
  const std::vector<std::pair<std::string, std::string>> fixtures = {
      {"empty", ""},
      {"body only", "# Heading\n\nText [[Link]].\n"},
      {"body without final line end", "just text"},
      {"byte order mark and frontmatter", "\xEF\xBB\xBF---\ntitle: A\n---\nbody\n"},
      {"byte order mark without frontmatter", "\xEF\xBB\xBF# A\nbody\n"},
      {"carriage returns", "---\r\ntitle: A\r\ntags:\r\n  - x\r\n---\r\nbody\r\n"},
      {"mixed line ends", "---\r\ntitle: A\nb: 1\r\n---\nline\r\nline\n"},
      {"delimiter with several carriage returns", "---\r\r\ntitle: A\n---\r\r\nbody"},
      {"closing delimiter ends the file", "---\ntitle: A\n---"},
      {"empty block", "---\n---\n"},
      {"unterminated block", "---\ntitle: A\nno end here\n"},
      {"first line is no delimiter", "--- \ntitle: A\n---\nbody\n"},
      {"comments", "---\n# head\ntitle: A # after\n\n# between\ntags: # key\n  - a # item\n---\nbody\n"},
      {"quoted values", "---\na: 'it''s'\nb: \"tab\\tand \\\"q\\\"\"\nc: |\n  lit\n  eral\nd: >-\n  folded\n---\n"},
      {"anchors", "---\nbase: &b {x: 1}\nother: *b\n---\nbody\n"},
      {"flow mapping", "---\n{title: A, links: [a, b]}\n---\nbody\n"},
      {"next line, line and paragraph separators in values",
       "---\ntitle: \"a\xC2\x85" "b\"\nnote: 'c\xE2\x80\xA8" "d'\nx: \"e\xE2\x80\xA9" "f\"\n---\nbody\xC2\x85more\n"},
      {"blank frontmatter", "---\n  \n\t\n---\nbody\n"},
      {"comments only", "---\n# nothing\n---\n"},
      {"lone carriage returns", "---\ntitle: A\rb: 1\n---\nbody\r"},
  };
  for (const auto& [name, bytes] : fixtures) {
    // Opens directly instead of through MustOpen, so that a failure names the fixture. A refused
    // fixture ends the test, while a mismatch in the bytes lets the remaining fixtures run.
    auto doc = Document::Open(bytes);
    ASSERT_TRUE(doc.has_value()) << name << ": " << doc.error().Message();
    EXPECT_EQ(doc->Bytes(), bytes) << name;
  }
}

TEST(DocumentTest, OpenSplitsTheFile) {
  Document doc = MustOpen("\xEF\xBB\xBF---\r\ntitle: A\r\n---\r\nbody\r\n");
  EXPECT_EQ(doc.Body(), "body\r\n");
  EXPECT_EQ(doc.LineEnd(), "\r\n");
  EXPECT_FALSE(doc.IsUnterminated());
  EXPECT_EQ(internal::Access::Front(doc), "title: A\r\n");

  // With no closing delimiter there is no frontmatter at all: the opening "---" line and the
  // would-be key are part of the body, and Title() finds nothing even though a title line is
  // there.
  Document open = MustOpen("---\ntitle: A\n");
  EXPECT_TRUE(open.IsUnterminated());
  EXPECT_EQ(open.Body(), "---\ntitle: A\n");
  EXPECT_EQ(open.Title(), std::nullopt);

  // One "\r\n" is not enough to make it the document's style. A bare line feed elsewhere, or a
  // lone carriage return as in the next check, makes the line end "\n", as does a text without
  // breaks.
  EXPECT_EQ(MustOpen("a\r\nb\nc").LineEnd(), "\n");
  EXPECT_EQ(MustOpen("a\r\nb\r").LineEnd(), "\n");
  EXPECT_EQ(MustOpen("no break").LineEnd(), "\n");
}

TEST(DocumentTest, OpenRefusesFrontmatterItCannotRead) {
  // Each text is only the start of the expected message. The last one stops after "yaml: " because
  // the parser's own wording follows, and the test should not depend on it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"---\ntitle: A\ntitle: B\n---\n", "the frontmatter of this note cannot be read: title is written twice"},
      {"---\n- a\n- b\n---\n", "the frontmatter of this note cannot be read: it is not a mapping"},
      {"---\ntitle: [a\n---\n", "the frontmatter of this note cannot be read: yaml: "},
  };
  for (const auto& [bytes, want] : cases) {
    auto doc = Document::Open(bytes);
    ASSERT_FALSE(doc.has_value()) << bytes;
    EXPECT_TRUE(base::Is(doc.error(), ErrUnreadableFrontmatter()));
    EXPECT_THAT(doc.error().Message(), ::testing::StartsWith(want));
  }
}

TEST(DocumentTest, ReadsValues) {
  // The tags list shows the filter at work: of five items only a and the quoted 'b' are text,
  // while 3, null and the nested list are left out without making the whole read fail. The bare
  // "id:" gives an empty string, not nothing, since the key exists.
  Document doc = MustOpen(
      "---\nid:\ntitle: '  Plans  '\ntags: [a, 'b', 3, null, [x]]\nparts:\n  one: 1\n  two: 2\nempty:\nnone: ~\n---\n");
  EXPECT_THAT(doc.Identifier(), Optional(std::string()));
  EXPECT_THAT(doc.Title(), Optional(std::string("Plans")));
  EXPECT_THAT(doc.List("tags"), Optional(ElementsAre("a", "b")));
  EXPECT_EQ(doc.List("parts"), std::nullopt);
  EXPECT_THAT(doc.EntryNames("parts"), Optional(ElementsAre("one", "two")));
  EXPECT_THAT(doc.EntryNames("missing"), Optional(ElementsAre()));
  EXPECT_THAT(doc.EntryNames("empty"), Optional(ElementsAre()));
  EXPECT_EQ(doc.EntryNames("none"), std::nullopt);  // a spelled-out null is a value
  EXPECT_EQ(doc.EntryNames("tags"), std::nullopt);

  // A title of blanks trims to empty and counts as no title. The identifier is nothing here
  // because the key is absent, unlike the empty "id:" above.
  Document blank = MustOpen("---\ntitle: '   '\n---\n");
  EXPECT_EQ(blank.Title(), std::nullopt);
  EXPECT_EQ(blank.Identifier(), std::nullopt);
}

// One row of a table test. The edit gets the opened document by reference and may make several
// changes, returning the first error.
struct EditCase {
  std::string name;
  std::string input;
  std::function<base::Result<void>(Document&)> edit;
  std::string want;  // the whole file after the edit
};

// ASSERT_TRUE returns from this helper only, so a refused edit skips the remaining cases but not
// the rest of the calling test. A wrong result is reported and the next case still runs, each on a
// newly opened document.
void RunEditCases(const std::vector<EditCase>& cases) {
  for (const EditCase& c : cases) {
    Document doc = MustOpen(c.input);
    auto r = c.edit(doc);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Message();
    EXPECT_EQ(doc.Bytes(), c.want) << c.name;
  }
}

// The time in the "day" case is noon UTC on 2024-05-01. SetDay takes the day in the local zone,
// and noon leaves room for offsets down to twelve hours behind UTC and almost twelve ahead, so the
// case gives the same day on nearly any machine.
TEST(DocumentTest, KeyChangesTouchOnlyTheirLines) {
  // These rows fix where a key's lines end. A comment between two list items goes when the list is
  // replaced, but the blank line before the next key stays. Blank lines after a block text such as
  // "a: |" also stay, both on replacing and on removing, although YAML scans them as part of that
  // text. A closing bracket on its own line belongs to the key and must go with it, or a stray "]"
  // would be left behind.
  const std::vector<EditCase> cases = {
      {"title on carriage returns keeps the comment",
       "---\r\nid: X # me\r\ntitle: Old # keep\r\ntags: ['a', \"b\"] # c\r\n---\r\nBody\r\n",
       [](Document& d) { return d.SetTitle("New"); },
       "---\r\nid: X # me\r\ntitle: New # keep\r\ntags: ['a', \"b\"] # c\r\n---\r\nBody\r\n"},
      {"title of a note without frontmatter", "\xEF\xBB\xBF# Body\n",
       [](Document& d) { return d.SetTitle("T"); }, "\xEF\xBB\xBF---\ntitle: T\n---\n# Body\n"},
      {"title of a carriage-return note without frontmatter", "a\r\nb\r\n",
       [](Document& d) { return d.SetTitle("T"); }, "---\r\ntitle: T\r\n---\r\na\r\nb\r\n"},
      {"title that needs quotes", "---\ntitle: a\n---\n", [](Document& d) { return d.SetTitle("a: b"); },
       "---\ntitle: \"a: b\"\n---\n"},
      {"new key goes after the last line", "---\ntitle: A\n\n# trailing\n---\nx\n",
       [](Document& d) { return d.SetScalar("type", "deck"); }, "---\ntitle: A\n\n# trailing\ntype: deck\n---\nx\n"},
      {"key into an empty block", "---\n---\nx\n", [](Document& d) { return d.SetIdentifier("01J"); },
       "---\nid: 01J\n---\nx\n"},
      {"identifier that reads as a number stays text", "---\na: 1\n---\n",
       [](Document& d) { return d.SetIdentifier("0123"); }, "---\na: 1\nid: \"0123\"\n---\n"},
      {"list over several lines up to the next key",
       "---\ntags:\n  - a\n  # about b\n  - b\n\nnext: 1\n---\n",
       [](Document& d) { return d.SetList("tags", {"c"}); }, "---\ntags:\n  - c\n\nnext: 1\n---\n"},
      {"folded text and nested mapping",
       "---\nd: >\n  one\n\n  two\nm:\n  a: 1\n  b:\n    - x\nz: 0\n---\n",
       [](Document& d) -> base::Result<void> {
         // Two edits in a row on one document: d shrinks from four lines to one, so the second
         // edit must find m at its new place and not at offsets from the first parse.
         QUORL_RETURN_IF_ERROR(d.SetScalar("d", "short"));
         return d.SetValue("m", yaml::Value::Int(5));
       },
       "---\nd: short\nm: 5\nz: 0\n---\n"},
      {"flow list whose bracket closes on a line of its own", "---\ntags: [a,\n  b\n]\nnext: 1\n---\n",
       [](Document& d) { return d.SetList("tags", {"c"}); }, "---\ntags:\n  - c\nnext: 1\n---\n"},
      {"blank lines after a literal text stay when it is set", "---\na: |\n  x\n\nb: 1\n---\n",
       [](Document& d) { return d.SetValue("a", yaml::Value::String("z")); }, "---\na: z\n\nb: 1\n---\n"},
      {"blank lines after a literal text stay when it is removed", "---\na: |\n  x\n\nb: 1\n---\n",
       [](Document& d) { return d.Remove("a"); }, "---\n\nb: 1\n---\n"},
      {"blank lines after a folded text stay", "---\na: >\n  x\n\n\nb: 1\n---\n",
       [](Document& d) { return d.SetScalar("a", "z"); }, "---\na: z\n\n\nb: 1\n---\n"},
      {"blank lines after a stripped text stay", "---\na: |-\n  x\n\nb: 1\n---\n",
       [](Document& d) { return d.Remove("a"); }, "---\n\nb: 1\n---\n"},
      {"quoted text over two lines", "---\na: \"x\ny\"\nb: 1\n---\n", [](Document& d) { return d.SetScalar("a", "z"); },
       "---\na: z\nb: 1\n---\n"},
      {"list keeps the quotes of its items", "---\ntags: # k\n  - 'a'\n  - \"b\"\n  - c\n---\n",
       [](Document& d) { return d.SetList("tags", {"b", "a", "d"}); },
       "---\ntags: # k\n  - \"b\"\n  - 'a'\n  - d\n---\n"},
      {"empty list removes the key", "---\na: 1\ntags:\n  - x\nb: 2\n---\n",
       [](Document& d) { return d.SetList("tags", {}); }, "---\na: 1\nb: 2\n---\n"},
      {"empty text removes the key", "---\na: 1\nb: 2\n---\n", [](Document& d) { return d.SetScalar("a", ""); },
       "---\nb: 2\n---\n"},
      {"removing an absent key changes nothing", "---\na: 1\n---\n", [](Document& d) { return d.Remove("b"); },
       "---\na: 1\n---\n"},
      {"removing the last key keeps the block", "---\na: 1\n---\nx\n", [](Document& d) { return d.Remove("a"); },
       "---\n---\nx\n"},
      {"indented frontmatter", "---\n  a: 1\n  b: 2\n---\n", [](Document& d) { return d.SetList("c", {"x"}); },
       "---\n  a: 1\n  b: 2\n  c:\n    - x\n---\n"},
      // JSON brings dates as text: a day stays a date over a plain date and
      // for a new key, and stays text over a quoted text; SetScalar writes text.
      {"day over a plain date", "---\ndue: 2026-05-01 # d\n---\n",
       [](Document& d) { return d.SetValue("due", yaml::Value::String("2026-04-03")); }, "---\ndue: 2026-04-03 # d\n---\n"},
      {"day as a new key", "---\na: 1\n---\n",
       [](Document& d) { return d.SetValue("due", yaml::Value::String("2026-04-03")); }, "---\na: 1\ndue: 2026-04-03\n---\n"},
      {"day over a quoted text", "---\ntitle: \"2026-03-03\"\n---\n",
       [](Document& d) { return d.SetValue("title", yaml::Value::String("2026-04-03")); },
       "---\ntitle: \"2026-04-03\"\n---\n"},
      {"day over a plain text", "---\nwhen: soon\n---\n",
       [](Document& d) { return d.SetValue("when", yaml::Value::String("2026-04-03")); }, "---\nwhen: \"2026-04-03\"\n---\n"},
      {"day as text through SetScalar", "---\na: 1\n---\n", [](Document& d) { return d.SetScalar("v", "2026-04-03"); },
       "---\na: 1\nv: \"2026-04-03\"\n---\n"},
      {"day", "---\na: 1\n---\n",
       [](Document& d) { return d.SetDay("due", base::Time::FromUnixNanos(1'714'564'800'000'000'000)); },
       "---\na: 1\ndue: 2024-05-01\n---\n"},
      {"mapping keeps verbatim values and comments",
       "---\nparts: # all\n  one: 'x' # first\n  two: [a, b]\n  old: 3\nz: 1\n---\n",
       [](Document& d) {
         // The result follows this order, not the file's. "two" keeps its flow list untouched,
         // "one" loses its quotes but keeps its comment, "gone" is dropped because there is no
         // present value to keep, and "old" disappears because no entry names it.
         return d.SetMapping("parts", {{"two", {}, true},
                                       {"one", yaml::Value::String("y"), false},
                                       {"gone", {}, true},
                                       {"new", yaml::Value::Bool(true), false}});
       },
       "---\nparts: # all\n  two: [a, b]\n  one: y # first\n  new: true\nz: 1\n---\n"},
      // A changed value keeps the blanks its comment was aligned with.
      {"mapping value keeps the blanks before its comment", "---\nload:\n  mon: 50  # busy\n  tue: 1\t# t\n---\n",
       [](Document& d) {
         // The two spaces before "# busy" and the tab before "# t" must survive, so the gap is
         // copied from the old line and not written as a single space.
         return d.SetMapping("load", {{"mon", yaml::Value::Int(60), false}, {"tue", yaml::Value::Int(2), false}});
       },
       "---\nload:\n  mon: 60  # busy\n  tue: 2\t# t\n---\n"},
      {"value keeps the blanks before its comment", "---\ntitle: Old    # keep\n---\n",
       [](Document& d) { return d.SetTitle("New"); }, "---\ntitle: New    # keep\n---\n"},
      {"mapping of nothing removes the key", "---\nparts:\n  a: 1\nz: 1\n---\n",
       [](Document& d) { return d.SetMapping("parts", {{"b", {}, true}}); }, "---\nz: 1\n---\n"},
  };
  RunEditCases(cases);
}

TEST(DocumentTest, KeyChangesRefusedWithTheirReasons) {
  struct Case {
    std::string input;
    // Points at the error object that the accessor returns by reference. It gives the kind to
    // match with base::Is, while text below checks the wording separately.
    const base::Error* want;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"---\n{title: A, b: 1}\n---\n", &ErrFlowFrontmatter(),
       "this frontmatter is written on one line, and cannot be changed a key at a time"},
      {"---\nbase: &b 1\nother: 2\n---\n", &ErrFrontmatterAnchor(),
       "this frontmatter has a YAML anchor, and cannot be changed a key at a time"},
      {"---\nlist:\n  - &x a\n  - *x\n---\n", &ErrFrontmatterAnchor(),
       "this frontmatter has a YAML anchor, and cannot be changed a key at a time"},
      {"---\ntitle: A\n", &ErrUnterminatedFrontmatter(), "this note opens a frontmatter block that is never closed"},
  };
  for (const Case& c : cases) {
    Document doc = MustOpen(c.input);
    // One document takes all three edits, which works only because each refusal leaves it
    // unchanged. Removing "b" is refused even in the inputs that have no such key, where it would
    // otherwise be a successful no-op: whether the frontmatter can be written is decided before
    // the key is looked up.
    for (auto edit : std::vector<std::function<base::Result<void>(Document&)>>{
             [](Document& d) { return d.SetTitle("B"); },
             [](Document& d) { return d.Remove("b"); },
             [](Document& d) { return d.SetList("tags", {"x"}); },
         }) {
      auto r = edit(doc);
      ASSERT_FALSE(r.has_value()) << c.input;
      EXPECT_TRUE(base::Is(r.error(), *c.want)) << r.error().Message();
      EXPECT_EQ(r.error().Message(), c.text);
      EXPECT_EQ(doc.Bytes(), c.input);
    }
  }
  // Reading still works where writing does not.
  EXPECT_THAT(MustOpen("---\n{title: A}\n---\n").Title(), Optional(std::string("A")));
  // The anchor stops writing only; the value it marks reads as plain text without the "&t".
  EXPECT_THAT(MustOpen("---\ntitle: &t A\n---\n").Title(), Optional(std::string("A")));
}

TEST(DocumentTest, ChangeThatBreaksTheFrontmatterIsRolledBack) {
  // A new key after the document end marker would start a second document.
  const std::string input = "---\na: 1\n...\n---\nbody\n";
  // The new title would be appended after the "..." line, where YAML has already ended the
  // document. The failure shows only when the changed frontmatter is read back, so the earlier
  // text has to be restored.
  Document doc = MustOpen(input);
  auto r = doc.SetTitle("x");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), ErrUnreadableFrontmatter()));
  EXPECT_EQ(doc.Bytes(), input);
  // The document still works after the refusal.
  ASSERT_TRUE(doc.SetValue("a", yaml::Value::Int(2)).has_value());
  // Changing a goes through because its line stands before the end marker and is replaced in
  // place; nothing is added after "...".
  EXPECT_EQ(doc.Bytes(), "---\na: 2\n...\n---\nbody\n");
}

TEST(DocumentTest, KeyThatWouldLandInsideAnotherValueIsRefused) {
  // The first key is an explicit complex key whose content is indented: a
  // new line at that indentation would read as part of it, not as a key.
  const std::string input = "---\n?\n a: 1\n---\nbody\n";
  // Here the changed frontmatter could still parse, with title as a second key inside the complex
  // key. A syntax check alone would let it through; the refusal comes from comparing what the keys
  // say before and after, hence the different message under the same kind of error.
  Document doc = MustOpen(input);
  auto r = doc.SetTitle("T");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), ErrUnreadableFrontmatter()));
  EXPECT_EQ(r.error().Message(),
            "the frontmatter of this note cannot be read: writing title there would change what it says");
  EXPECT_EQ(doc.Bytes(), input);
}

TEST(DocumentTest, SettingABody) {
  // The new text mixes all three kinds of break and lacks a final one. Each becomes "\r\n", with
  // "\r\n" in the input counting as one break and not two, and a last "\r\n" is added.
  Document crlf = MustOpen("---\r\na: 1\r\n---\r\nold\r\n");
  ASSERT_TRUE(crlf.SetBody("one\ntwo\r\nthree\rfour").has_value());
  EXPECT_EQ(crlf.Bytes(), "---\r\na: 1\r\n---\r\none\r\ntwo\r\nthree\r\nfour\r\n");

  Document mixed = MustOpen("a\r\nb\n");
  ASSERT_TRUE(mixed.SetBody("x\r\ny").has_value());
  EXPECT_EQ(mixed.Bytes(), "x\ny\n");

  // An empty body stays empty: adding the final line feed here would leave a blank line after the
  // closing delimiter.
  Document empty = MustOpen("---\na: 1\n---\nold\n");
  ASSERT_TRUE(empty.SetBody("").has_value());
  EXPECT_EQ(empty.Bytes(), "---\na: 1\n---\n");

  Document open = MustOpen("---\na: 1\nbody\n");
  auto r = open.SetBody("x");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), ErrUnterminatedFrontmatter()));
}

TEST(DocumentTest, SplicingABody) {
  // The body is eight bytes long. Replacing the b at [1, 2) with "X\nY", which is stored as four
  // bytes, makes it eleven, so the splice at 11 below is an insertion at the very end. That one
  // gets no final line feed, unlike SetBody, and brings the length to fourteen.
  Document doc = MustOpen("---\r\na: 1\r\n---\r\nab\r\ncd\r\n");
  ASSERT_TRUE(doc.SpliceBody(1, 2, "X\nY").has_value());
  EXPECT_EQ(doc.Body(), "aX\r\nY\r\ncd\r\n");
  ASSERT_TRUE(doc.SpliceBody(11, 11, "end").has_value());
  EXPECT_EQ(doc.Body(), "aX\r\nY\r\ncd\r\nend");

  // A negative start, a start after the end, and an end one past the fourteen bytes. An end equal
  // to the length is valid, as the append above shows.
  for (auto [start, end] : std::vector<std::pair<int64_t, int64_t>>{{-1, 0}, {3, 2}, {0, 15}}) {
    auto r = doc.SpliceBody(start, end, "z");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(),
              "splice " + std::to_string(start) + ":" + std::to_string(end) + " is outside a body of 14 bytes");
  }
  EXPECT_EQ(doc.Body(), "aX\r\nY\r\ncd\r\nend");
}

TEST(DocumentTest, OpenBodyAndCreate) {
  // The text opens like a frontmatter block but is kept whole as the body, mixed line ends
  // included, and offers no title.
  Document deck = Document::OpenBody("---\nnot: frontmatter\r\n");
  EXPECT_EQ(deck.Body(), "---\nnot: frontmatter\r\n");
  EXPECT_EQ(deck.Title(), std::nullopt);

  EXPECT_EQ(Create("01HZX", "text"), "---\nid: 01HZX\n---\ntext\n");
  EXPECT_EQ(Create("01HZX", ""), "---\nid: 01HZX\n---\n");
  EXPECT_EQ(Create("01HZX", "a\n"), "---\nid: 01HZX\n---\na\n");
}

TEST(TextTest, Normalize) {
  // The tail "\n\r\r\n" holds three breaks: a line feed, a lone carriage return and a pair.
  // Replacing each carriage return by itself would give four.
  EXPECT_EQ(Normalize("a\r\nb\rc\n\r\r\n"), "a\nb\nc\n\n\n");
  EXPECT_EQ(Normalize("plain\n"), "plain\n");
}

TEST(TextTest, LineMapAndColumns) {
  const std::string text = "a\r\nb\xC2\x85" "c\rd\xE2\x80\xA8" "\xC3\xA9x\n";
  // Besides "\r\n", "\r" and "\n", the next line character (two bytes) and the line separator
  // (three bytes) end a line here. The offsets count bytes, and the last entry, 16, is the length
  // of the text and not the start of a sixth line.
  const std::vector<size_t> lines = internal::LineOffsets(text);
  EXPECT_THAT(lines, ElementsAre(0, 3, 6, 8, 12, 16));
  EXPECT_EQ(internal::ColumnOffset(text, lines, 5, 2), 14u);  // after "é", a character of two bytes
  EXPECT_EQ(internal::ColumnOffset(text, lines, 5, 99), 16u);
  EXPECT_EQ(internal::ColumnOffset(text, lines, 6, 1), std::string_view::npos);
  EXPECT_THAT(internal::LineOffsets("x"), ElementsAre(0, 1));
  EXPECT_THAT(internal::LineOffsets(""), ElementsAre(0));
}

TEST(DiffTest, WordAligned) {
  struct Case {
    std::string old_text, new_text;
    // Start and End are byte offsets into the old text. The range widens to whole words: "one two"
    // to "one two three" replaces "two" at [4, 7) and does not just insert at 7. It also keeps
    // characters whole, as the two accented letters share their first byte. Equal texts give an
    // empty range at the end.
    Difference want;
  };
  const std::vector<Case> cases = {
      {"same text", "same text", {9, 9, ""}},
      {"the cat sat", "the dog sat", {4, 7, "dog"}},
      {"the cat sat", "the cats sat", {4, 7, "cats"}},
      {"one two", "one two three", {4, 7, "two three"}},
      {"a\nword here", "a\nwork here", {2, 6, "work"}},
      {"caf\xC3\xA9 au lait", "caf\xC3\xA8 au lait", {0, 5, "caf\xC3\xA8"}},
      {"", "new", {0, 0, "new"}},
      {"gone", "", {0, 4, ""}},
      {"x y z", "x z", {2, 5, "z"}},
  };
  for (const Case& c : cases) {
    const Difference got = Diff(c.old_text, c.new_text);
    EXPECT_EQ(got, c.want) << c.old_text << " -> " << c.new_text;
    // Applying the difference must rebuild the new text, which checks the offsets independently of
    // the expected values in the table.
    std::string applied = c.old_text;
    applied.replace(got.Start, got.End - got.Start, got.Inserted);
    EXPECT_EQ(applied, c.new_text);
  }
}

}  // namespace
}  // namespace quorl::shared::note::edit
