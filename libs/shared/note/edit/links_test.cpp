/*
 * Checks how link entries are located, rendered and edited, mostly by comparing exact bytes. The
 * first tests reach the internals through internal::Access and look at entry ranges, scalar spans
 * and the spelling of values. The later ones open a document from a string, run one edit through
 * the public methods and compare the whole of Bytes() with the wanted text, so a change outside
 * the edited entry fails too. Refused edits are checked for their error and for leaving the bytes
 * as they were. Each document is opened fresh, so no edit sees the result of another.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "shared/note/edit/document.h"
#include "shared/note/edit/internal.h"

namespace quorl::shared::note::edit {
namespace {

using domain::Address;
using domain::Link;

// A failed open is recorded without stopping the test, and an empty body document is returned so
// that the caller still has a valid object to work on.
Document MustOpenDocument(std::string_view bytes) {
  auto doc = Document::Open(bytes);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().Message());
  return doc ? std::move(*doc) : Document::OpenBody("");
}

Address Name(std::string value) { return Address{domain::kSchemeName, std::move(value)}; }

// Fields left out stay empty. UpdateLink cases rely on this: an empty field there means that the
// entry keeps what it has.
Link MakeLink(Address target, std::string role, std::string type = "", std::string why = "", std::string label = "",
              std::string marker = "") {
  Link link;
  link.Target = std::move(target);
  link.Role = domain::LinkRole(role);
  link.Type = std::move(type);
  link.Why = std::move(why);
  link.Label = std::move(label);
  link.Marker = domain::LinkMarker(marker);
  return link;
}

// The text of front between an entry's bounds.
std::string EntryText(const Document& doc, const internal::LinkEntry& e) {
  return internal::Access::Front(doc).substr(e.start, e.end - e.start);
}

// Covers three kinds of entry in one list: an owned one with a comment inside, a readable one with
// a foreign key, and a plain text item that is no link. The comment at column one before "after"
// must belong to none of them.
TEST(LinksBlockTest, EntriesAndTheirLines) {
  Document doc = MustOpenDocument(
      "---\n"
      "title: T\n"
      "links:\n"
      "  - to: A\n"
      "    # why we link\n"
      "    role: ref\n"
      "  - to: \"[[B#H|b]]\"\n"
      "    role: jump\n"
      "    extra: mine\n"
      "  - just text\n"
      "# top-level comment\n"
      "after: 1\n"
      "---\n");
  auto block = internal::Access::Block(doc);
  // A fatal check, because the lines below dereference the block.
  ASSERT_TRUE(block.has_value()) << block.error().Message();
  EXPECT_TRUE(block->is_present);
  // The indent is the white space before the dash of the first item, not that of the fields under
  // it.
  EXPECT_EQ(block->indent, "  ");
  ASSERT_EQ(block->entries.size(), 3u);
  const auto& e = block->entries;
  // The range starts at the line's indentation and ends after the last line break, and a comment
  // between two fields is part of the entry.
  EXPECT_EQ(EntryText(doc, e[0]), "  - to: A\n    # why we link\n    role: ref\n");
  EXPECT_EQ(e[0].link, MakeLink(Name("A"), "ref"));
  EXPECT_TRUE(e[0].is_readable && e[0].is_owned);
  EXPECT_EQ(EntryText(doc, e[1]), "  - to: \"[[B#H|b]]\"\n    role: jump\n    extra: mine\n");
  // The "#H" and "|b" parts of the written target do not keep it from being equal to the bare
  // name.
  EXPECT_EQ(e[1].link.Target, Name("B"));
  // Readable and owned are separate answers: the key "extra" does not hide the link, but it bars a
  // rewrite that would lose that key.
  EXPECT_TRUE(e[1].is_readable);
  EXPECT_FALSE(e[1].is_owned);
  // The last entry has no next item to end it, so this shows that it stops before the top-level
  // comment instead of running to the end of the key.
  EXPECT_EQ(EntryText(doc, e[2]), "  - just text\n");
  EXPECT_FALSE(e[2].is_readable || e[2].is_owned);
  // An item that is no mapping has no "to" node to point at.
  EXPECT_EQ(e[2].address, nullptr);
}

// A key without a value and a missing key both give no entries, but is_present tells them apart:
// the first already has a place in the text, the second does not.
TEST(LinksBlockTest, EmptyAndMissingBlocks) {
  auto empty = internal::Access::Block(MustOpenDocument("---\nlinks:\nz: 1\n---\n"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->is_present);
  EXPECT_TRUE(empty->entries.empty());

  auto missing = internal::Access::Block(MustOpenDocument("body\n"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->is_present);
  // With no item to copy from, the indent keeps its default of two blanks.
  EXPECT_EQ(missing->indent, "  ");
}

// Flow lists, flow entries, a scalar, a written null, a nested mapping and a frontmatter that is
// itself a flow mapping are refused with the same error, since there are no block entries to edit
// line by line.
TEST(LinksBlockTest, ValuesThatAreNoBlockList) {
  for (const std::string input : {
           "---\nlinks: [a]\n---\n",
           "---\nlinks:\n  - {to: a, role: ref}\n---\n",
           "---\nlinks: text\n---\n",
           "---\nlinks: null\n---\n",
           "---\nlinks:\n  to: a\n---\n",
           "---\n{links: [a]}\n---\n",
       }) {
    Document doc = MustOpenDocument(input);
    auto block = internal::Access::Block(doc);
    ASSERT_FALSE(block.has_value()) << input;
    EXPECT_TRUE(base::Is(block.error(), ErrFlowFrontmatter()));
    // The public edit must pass on the refusal that Block gives.
    auto r = doc.AddLink(MakeLink(Name("X"), "ref"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "this frontmatter is written on one line, and cannot be changed a key at a time");
    // A refused edit leaves the document as it was opened.
    EXPECT_EQ(doc.Bytes(), input);
  }
}

// The span must cover the value as written, quotes included, and leave out a comment after it.
// Values broken over two lines, tagged values and literal blocks must give no span at all.
TEST(ScalarSpanTest, LocatesValuesExactly) {
  struct Case {
    std::string value;  // as written after "to: "
    std::string located;  // empty: not located
  };
  // The expected spans are in bytes: the last value has six characters but takes seven bytes, and
  // the span must hold the seven.
  const std::vector<Case> cases = {
      {"plain # comment", "plain"},
      {"\"say \\\"hi\\\"\" # c", "\"say \\\"hi\\\"\""},
      {"'it''s' # c", "'it''s'"},
      {"'back\\slash'", "'back\\slash'"},
      {"\"two\n      lines\"", ""},
      {"!!str tagged", ""},
      {"|\n      literal", ""},
      {"caf\xC3\xA9 x", "caf\xC3\xA9 x"},
  };
  for (const Case& c : cases) {
    // The value is put last in its entry, after "role", so that the continuation lines of the
    // multi-line cases are followed by nothing but the closing marker.
    Document doc = MustOpenDocument("---\nlinks:\n  - role: ref\n    to: " + c.value + "\n---\n");
    auto mapping = internal::Access::Mapping(doc);
    ASSERT_TRUE(mapping.has_value() && *mapping != nullptr) << c.value;
    const yaml::Node* to = (*mapping)->Find("links")->children[0].Find("to");
    ASSERT_NE(to, nullptr);
    const auto span = internal::Access::ScalarSpan(doc, *to);
    if (c.located.empty()) {
      EXPECT_EQ(span, std::nullopt) << c.value;
      continue;
    }
    ASSERT_NE(span, std::nullopt) << c.value;
    // Cutting the front with the span checks both ends at once.
    EXPECT_EQ(internal::Access::Front(doc).substr(span->first, span->second - span->first), c.located);
  }
}

// The first three values keep the quotes asked for, with a quote inside single quotes doubled. The
// plain ones go straight to the encoder.
TEST(ScalarLikeTest, KeepsTheStyleWhenItReadsBack) {
  EXPECT_EQ(internal::ScalarLike("New", yaml::Style::kSingleQuoted).value(), "'New'");
  EXPECT_EQ(internal::ScalarLike("it's", yaml::Style::kSingleQuoted).value(), "'it''s'");
  EXPECT_EQ(internal::ScalarLike("[[New|x]]", yaml::Style::kDoubleQuoted).value(), "\"[[New|x]]\"");
  EXPECT_EQ(internal::ScalarLike("New", yaml::Style::kNone).value(), "New");
  // Left plain, this text would read as a mapping from a to b, so the encoder has to quote it.
  EXPECT_EQ(internal::ScalarLike("a: b", yaml::Style::kNone).value(), "\"a: b\"");
}

// The given indent stands before the dash, and the fields come two blanks further in, so four
// blanks become six. The empty label is left out, and the last line ends with the carriage return
// and line feed as well.
TEST(RenderEntryTest, WritesTheOwnedKeysInOrder) {
  auto text = internal::RenderEntry("    ", "\r\n",
                                    MakeLink(Address{"note", "01J"}, "parent", "part of", "why: this", "", "arrow"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "    - to: note://01J\r\n      role: parent\r\n      type: part of\r\n      note: \"why: this\"\r\n"
            "      marker: arrow\r\n");
}

// One row of the golden table. The edit is a function so that methods with different parameters
// and results can share one loop.
struct LinkCase {
  std::string name;
  std::string input;
  std::function<base::Result<int>(Document&)> edit;
  std::string want;  // the whole file after the edit
  // A negative count means that the number is not compared. Zero is a real expectation: the edit
  // succeeded and found nothing to change.
  int count = -1;    // the count reported, when the edit reports one
};

// Gives edits without a count the same result type as the counting ones; the -1 is never compared,
// because their rows keep the default count.
base::Result<int> Done(base::Result<void> r) {
  if (!r) return base::Fail(r.error());
  return -1;
}

// Changed carries its error beside the value, so the error has to be looked at first.
base::Result<int> Counted(Changed c) {
  if (c.Err) return base::Fail(c.Err);
  return c.Value;
}

// Input bytes, one edit, exact output bytes.
TEST(LinkEditTest, GoldenEdits) {
  // Shared input with a typed entry, an untyped one and two comments. The comment on the title
  // must survive each edit, while the one on B goes when that entry is rendered anew.
  const std::string two =
      "---\n"
      "title: T # t\n"
      "links:\n"
      "  - to: A\n"
      "    role: ref\n"
      "    type: source\n"
      "  - to: B # b\n"
      "    role: jump\n"
      "---\n"
      "body\n";
  // Edits that rewrite an entry produce it from its fields, whereas redirects replace only the
  // target's text and so keep quotes, notation and the comment after it. The rows also cover
  // carriage returns, deeper indentation, the removal of the key with its last entry, and edits
  // that must change nothing.
  const std::vector<LinkCase> cases = {
      {"add to a note without frontmatter", "\xEF\xBB\xBF# Body\n",
       [](Document& d) { return Done(d.AddLink(MakeLink(Name("B"), "ref"))); },
       "\xEF\xBB\xBF---\nlinks:\n  - to: B\n    role: ref\n---\n# Body\n"},
      {"add under an empty links key", "---\r\nlinks:\r\nz: 1\r\n---\r\n",
       [](Document& d) { return Done(d.AddLink(MakeLink(Name("B"), "ref", "", "", "b"))); },
       "---\r\nlinks:\r\n  - to: B\r\n    role: ref\r\n    label: b\r\nz: 1\r\n---\r\n"},
      {"add after the last entry", two,
       [](Document& d) { return Done(d.AddLink(MakeLink(Address{"https", "x.org"}, "attachment"))); },
       "---\ntitle: T # t\nlinks:\n  - to: A\n    role: ref\n    type: source\n  - to: B # b\n    role: jump\n"
       "  - to: https://x.org\n    role: attachment\n---\nbody\n"},
      {"add again changes nothing", two,
       [](Document& d) { return Done(d.AddLink(MakeLink(Name("A"), "ref", "source"))); }, two},
      {"add with a new label rewrites that entry only", two,
       [](Document& d) { return Done(d.AddLink(MakeLink(Name("B"), "jump", "", "", "bee"))); },
       "---\ntitle: T # t\nlinks:\n  - to: A\n    role: ref\n    type: source\n  - to: B\n    role: jump\n"
       "    label: bee\n---\nbody\n"},
      {"entries indented by four blanks", "---\nlinks:\n    - to: A\n      role: ref\n---\n",
       [](Document& d) { return Done(d.AddLink(MakeLink(Name("C"), "child"))); },
       "---\nlinks:\n    - to: A\n      role: ref\n    - to: C\n      role: child\n---\n"},
      {"set one link of a type over two addresses",
       "---\nlinks:\n  - to: Old\n    role: ref\n    type: up\n  - to: x\n    role: ref\n  - to: folder/Old\n"
       "    role: ref\n    type: up\n---\n",
       [](Document& d) {
         // Both entries of type "up" match, one by the new target and one by the extra address.
         // The first is rewritten in place, the second goes, and the untyped entry between them
         // stays.
         return Done(d.SetLink({Name("folder/Old")}, MakeLink(Name("Old"), "parent", "up", "", "l")));
       },
       "---\nlinks:\n  - to: Old\n    role: parent\n    type: up\n    label: l\n  - to: x\n    role: ref\n---\n"},
      {"set one link of a type: the first entry found keeps its own address",
       "---\nlinks:\n  - to: folder/Old\n    role: ref\n    type: up\n  - to: Old\n    role: ref\n    type: up\n---\n",
       [](Document& d) {
         // Here the first match is written as folder/Old, and it keeps that address although the
         // new link names Old; only its role changes.
         return Done(d.SetLink({Name("folder/Old")}, MakeLink(Name("Old"), "parent", "up")));
       },
       "---\nlinks:\n  - to: folder/Old\n    role: parent\n    type: up\n---\n"},
      {"remove the only entry removes the key", "---\na: 1\nlinks:\n  - to: A\n    role: ref\nz: 2\n---\n",
       [](Document& d) { return Counted(d.RemoveLink(Name("A"), "", "")); }, "---\na: 1\nz: 2\n---\n", 1},
      {"remove one of two keeps the other", two,
       [](Document& d) { return Counted(d.RemoveLink(Name("A"), "", "source")); },
       "---\ntitle: T # t\nlinks:\n  - to: B # b\n    role: jump\n---\nbody\n", 1},
      {"remove with a role only removes that role", two,
       [](Document& d) { return Counted(d.RemoveTargetLinks(Name("B"), "ref")); }, two, 0},
      {"remove with an empty role removes every role",
       "---\nlinks:\n  - to: A\n    role: ref\n  - to: A\n    role: jump\n  - to: Z\n    role: ref\n---\n",
       [](Document& d) { return Counted(d.RemoveTargetLinks(Name("A"), "")); },
       "---\nlinks:\n  - to: Z\n    role: ref\n---\n", 2},
      {"remove takes entries the application does not own",
       "---\nlinks:\n  - to: A\n    role: ref\n    mine: 1\n---\n",
       [](Document& d) { return Counted(d.RemoveLink(Name("A"), "", "")); }, "---\n---\n", 1},
      {"point the typed link elsewhere keeps its fields", two,
       [](Document& d) { return Done(d.SetLinkOfType("source", Name("N"), "jump")); },
       "---\ntitle: T # t\nlinks:\n  - to: N\n    role: ref\n    type: source\n  - to: B # b\n    role: jump\n"
       "---\nbody\n"},
      {"point a new typed link", "---\nx: 1\n---\n",
       [](Document& d) { return Done(d.SetLinkOfType("deck", Name("D"), "parent")); },
       "---\nx: 1\nlinks:\n  - to: D\n    role: parent\n    type: deck\n---\n"},
      {"empty target removes the typed link and keeps others", two,
       [](Document& d) { return Done(d.SetLinkOfType("source", Address{}, "")); },
       "---\ntitle: T # t\nlinks:\n  - to: B # b\n    role: jump\n---\nbody\n"},
      {"empty target removes the key when nothing else is left",
       "---\nlinks:\n  - to: A\n    role: ref\n    type: deck\n  - to: B\n    role: ref\n    type: deck\n---\n",
       [](Document& d) { return Done(d.SetLinkOfType("deck", Address{}, "")); }, "---\n---\n"},
      {"update only the label", two,
       [](Document& d) { return Counted(d.UpdateLink(Name("A"), MakeLink({}, "", "", "", "new"))); },
       "---\ntitle: T # t\nlinks:\n  - to: A\n    role: ref\n    type: source\n    label: new\n  - to: B # b\n"
       "    role: jump\n---\nbody\n",
       1},
      {"update a target nobody links to", two,
       [](Document& d) { return Counted(d.UpdateLink(Name("Q"), MakeLink({}, "ref"))); }, two, 0},
      {"redirect keeps notation, quotes and comment",
       "---\nlinks:\n  - to: \"[[Old#H|lbl]]\" # keep\n    role: ref\n---\n",
       [](Document& d) { return Counted(d.RedirectLinks(Name("Old"), "New")); },
       "---\nlinks:\n  - to: \"[[New#H|lbl]]\" # keep\n    role: ref\n---\n", 1},
      {"redirect plain and single-quoted targets",
       "---\nlinks:\n  - to: Old # c\n    role: ref\n  - role: jump\n    to: 'Old'\n  - to: Other\n    role: ref\n---\n",
       [](Document& d) { return Counted(d.RedirectLinks(Name("Old"), "It's new")); },
       "---\nlinks:\n  - to: It's new # c\n    role: ref\n  - role: jump\n    to: 'It''s new'\n  - to: Other\n"
       "    role: ref\n---\n",
       2},
      {"redirect leaves entries it does not own",
       "---\nlinks:\n  - to: Old\n    role: ref\n    mine: 1\n---\n",
       [](Document& d) { return Counted(d.RedirectLinks(Name("Old"), "New")); },
       "---\nlinks:\n  - to: Old\n    role: ref\n    mine: 1\n---\n", 0},
      {"redirect to a name that is none changes nothing", "---\nlinks:\n  - to: Old\n    role: ref\n---\n",
       [](Document& d) { return Counted(d.RedirectLinks(Name("Old"), "a [[b")); },
       "---\nlinks:\n  - to: Old\n    role: ref\n---\n", 0},
      {"redirect prose keeps code, embeds and carriage returns",
       "---\r\na: 1\r\n---\r\nSee [[Old]] and ![[Old#Part|shown]] `[[Old]]`\r\n```\r\n[[Old]]\r\n```\r\n[[Other]] [[Old|x]]",
       [](Document& d) { return Counted(d.RedirectProse(Name("Old"), "New")); },
       "---\r\na: 1\r\n---\r\nSee [[New]] and ![[New#Part|shown]] `[[Old]]`\r\n```\r\n[[Old]]\r\n```\r\n[[Other]] [[New|x]]",
       3},
      {"redirect prose to a name with a blank at its start", "[[Old]]\n",
       [](Document& d) { return Counted(d.RedirectProse(Name("Old"), " New")); }, "[[Old]]\n", 0},
  };
  for (const LinkCase& c : cases) {
    Document doc = MustOpenDocument(c.input);
    auto r = c.edit(doc);
    // Stops at the first failing edit, since the value is read below.
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Message();
    EXPECT_EQ(doc.Bytes(), c.want) << c.name;
    if (c.count >= 0) {
      EXPECT_EQ(*r, c.count) << c.name;
    }
  }
}

// The key "mine" would be lost if the entry were rendered again, so these edits must fail instead.
// The golden table shows the other outcomes for such an entry: removal takes it away, and a
// redirect passes over it with a count of 0.
TEST(LinkEditTest, ForeignEntriesAreNotRewritten) {
  const std::string input = "---\nlinks:\n  - to: A\n    role: ref\n    mine: yes\n---\n";
  // Each call finds the entry by its address or by its empty type and would have to render it
  // anew.
  const std::vector<std::function<base::Result<int>(Document&)>> edits = {
      [](Document& d) { return Done(d.AddLink(MakeLink(Name("A"), "jump"))); },
      [](Document& d) { return Done(d.SetLink({}, MakeLink(Name("A"), "ref"))); },
      [](Document& d) { return Done(d.SetLinkOfType("", Name("B"), "ref")); },
      [](Document& d) { return Counted(d.UpdateLink(Name("A"), MakeLink({}, "jump"))); },
  };
  for (const auto& edit : edits) {
    Document doc = MustOpenDocument(input);
    auto r = edit(doc);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(base::Is(r.error(), ErrForeignLink()));
    // The message ends with the link's target, which tells the user which entry is meant.
    EXPECT_EQ(r.error().Message(), "this link has something the application does not own: A");
    EXPECT_EQ(doc.Bytes(), input);
  }
  // The same entry without a change to make is no refusal.
  Document doc = MustOpenDocument(input);
  // The role and target already match, so nothing has to be written and the foreign key does not
  // matter.
  EXPECT_TRUE(doc.AddLink(MakeLink(Name("A"), "ref")).has_value());
  EXPECT_EQ(doc.Bytes(), input);
}

TEST(LinkEditTest, EntryThatWouldNotReadAsWrittenIsRefused) {
  // The only item is a list whose first line is its nested item: a new entry
  // at that indentation would join the nested list instead of the links.
  const std::string input = "---\nlinks:\n-\n  - x\nz: 1\n---\n";
  Document doc = MustOpenDocument(input);
  // The indent is read from the line where the first item's content starts, "  - x", so the new
  // entry would get two blanks and land beside x.
  auto r = doc.AddLink(MakeLink(Name("B"), "ref"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), ErrUnreadableFrontmatter()));
  EXPECT_EQ(r.error().Message(),
            "the frontmatter of this note cannot be read: writing links there would change what it says");
  // The failure must come before the document takes over the new text.
  EXPECT_EQ(doc.Bytes(), input);
}

// The first input has an anchor on the list, the second never closes its frontmatter. Both can be
// opened, but not edited.
TEST(LinkEditTest, RefusedOnDocumentsThatCannotChange) {
  for (const std::string input : {"---\nlinks: &l\n  - to: A\n    role: ref\n---\n", "---\nlinks:\n"}) {
    Document doc = MustOpenDocument(input);
    auto r = doc.AddLink(MakeLink(Name("B"), "ref"));
    ASSERT_FALSE(r.has_value());
    // Accepts either error for either input; the check does not tie an error to its input.
    EXPECT_TRUE(base::Is(r.error(), ErrFrontmatterAnchor()) || base::Is(r.error(), ErrUnterminatedFrontmatter()));
    EXPECT_EQ(doc.Bytes(), input);
  }
  // An edit of the body is refused as well: without a closing marker it is not settled where the
  // body starts.
  Document open = MustOpenDocument("---\n[[Old]]\n");
  EXPECT_TRUE(base::Is(open.RedirectProse(Name("Old"), "New").Err, ErrUnterminatedFrontmatter()));
}

}  // namespace
}  // namespace quorl::shared::note::edit
