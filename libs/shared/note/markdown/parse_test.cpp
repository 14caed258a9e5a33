/*
 * Checks the reading of note files from the splitting of the frontmatter up to the finished note.
 * The first tests run tables of small files through the helpers and through Parse, with the
 * expected fields written out. The later ones generate bodies and compare ScanBody with a second,
 * simpler reading: PlainReading walks the lines with PlainLines and PlainFence, and PlainMerge
 * joins its links to those of the frontmatter. A change to the fence, heading or link rules
 * therefore has to be made in the plain reading too, or the generated tests fail.
 */
#include "shared/note/markdown/parse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "shared/note/markdown/fence.h"
#include "shared/note/markdown/internal.h"
#include "shared/note/markdown/lines.h"
#include "shared/note/markdown/wikilink.h"

namespace quorl::shared::note::markdown {
namespace {

using domain::Address;
using domain::Heading;
using domain::Link;
using domain::LinkMarker;
using domain::LinkRole;
using domain::Note;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A ULID that ulid::Valid accepts, 26 characters in upper case; the same text in lower case is
// refused in the TitleTypeAndID table.
constexpr char kID[] = "01HZX5V3K9M2Q7W8E4R6T1Y0ZP";

// The default path matters to the tables below: a note without a usable title is expected to be
// called "File".
Note ParseAt(std::string_view content, std::string path = "folder/File.md") {
  domain::FileStat stat;
  stat.Path = std::move(path);
  stat.Size = static_cast<int64_t>(content.size());
  return Parse(content, stat);
}

// The link a plain "[[name]]" in a body is expected to give: scheme "name", role "ref" and the
// other fields at their defaults.
Link Ref(std::string name) {
  Link l;
  l.Target = Address{"name", std::move(name)};
  l.Role = LinkRole("ref");
  return l;
}

// Where has is false, the expected body is the whole content, including its dashes or byte order
// mark. Where it is true, the mark and both delimiter lines are gone and the frontmatter keeps its
// last line feed.
TEST(SplitFrontmatterTest, Files) {
  struct Case {
    std::string name;
    std::string content;
    bool has;
    std::string frontmatter;
    std::string body;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<Case> cases = {
      {"line feeds", "---\ntitle: A\n---\ntext\n", true, "title: A\n", "text\n"},
      {"carriage returns", "---\r\ntitle: A\r\n---\r\ntext\r\n", true, "title: A\r\n", "text\r\n"},
      {"several carriage returns", "---\r\r\nx: 1\n---\r\r\nb", true, "x: 1\n", "b"},
      {"blank after the dashes", "--- \ntitle: A\n---\nb", false, "", "--- \ntitle: A\n---\nb"},
      {"four dashes", "----\nx: 1\n---\nb", false, "", "----\nx: 1\n---\nb"},
      {"unterminated", "---\ntitle: A\nbody", false, "", "---\ntitle: A\nbody"},
      {"only dashes", "---", false, "", "---"},
      {"dashes and a line feed", "---\n", false, "", "---\n"},
      {"closing without a line feed", "---\n---", true, "", ""},
      {"indented closing is no delimiter", "---\nx: 1\n ---\n---\nb", true, "x: 1\n ---\n", "b"},
      {"lone carriage return ends no line", "---\nx: 1\r---\n---\nb", true, "x: 1\r---\n", "b"},
      {"mark before the block", bom + "---\nx: 1\n---\nb", true, "x: 1\n", "b"},
      {"mark without a block", bom + "# H\n", false, "", bom + "# H\n"},
      {"not on the first line", "\n---\nx: 1\n---\n", false, "", "\n---\nx: 1\n---\n"},
      {"empty", "", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto got = internal::SplitFrontmatter(c.content);
    EXPECT_EQ(got.has_frontmatter, c.has) << c.name;
    EXPECT_EQ(got.frontmatter, c.frontmatter) << c.name;
    EXPECT_EQ(got.body, c.body) << c.name;
  }
}

// This check is narrower than SplitFrontmatter: it allows one carriage return after the dashes, so
// "---\r\r\n" is false here although SplitFrontmatter takes it as an opening line.
TEST(IsFrontmatterStartTest, Texts) {
  EXPECT_TRUE(IsFrontmatterStart("---\nx"));
  EXPECT_TRUE(IsFrontmatterStart("---\r\nx"));
  EXPECT_TRUE(IsFrontmatterStart("\xEF\xBB\xBF---\n"));
  EXPECT_FALSE(IsFrontmatterStart("---"));
  EXPECT_FALSE(IsFrontmatterStart("--- \n"));
  EXPECT_FALSE(IsFrontmatterStart("---\r\r\n"));
  EXPECT_FALSE(IsFrontmatterStart("----\n"));
  EXPECT_FALSE(IsFrontmatterStart(" ---\n"));
}

// Folders are cut off before the last dot is looked for, so "x/y.z/w" gives "w" and not a piece of
// "y.z". Only the last extension goes: "a.b.md" gives "a.b", and ".md" gives an empty title.
TEST(TitleFromPathTest, Paths) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"folder/Name.md", "Name"}, {"a.b.md", "a.b"}, {".md", ""}, {"", "."},
      {"folder/", "folder"},      {"noext", "noext"}, {"x/y.z/w", "w"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(internal::TitleFromPath(path), want) << path;
}

// The three keys treat odd values differently. A title that is blank or not text falls back to the
// file name silently, a blank or null type gives "note" silently, and a null id is a problem.
// Titles are trimmed, while id and type are taken as written, so "' deck'" keeps its blank.
TEST(ParseTest, TitleTypeAndID) {
  struct Case {
    std::string name;
    std::string frontmatter;
    std::string title;
    std::string type;
    std::string id;
    std::vector<std::string> problems;
  };
  const std::string lower = "01hzx5v3k9m2q7w8e4r6t1y0zp";
  const std::vector<Case> cases = {
      {"title", "title: A", "A", "note", "", {}},
      {"title trimmed", "title: '  A b '", "A b", "note", "", {}},
      {"blank title", "title: '  '", "File", "note", "", {}},
      {"number title", "title: 12", "File", "note", "", {}},
      {"id", std::string("id: ") + kID, "File", "note", kID, {}},
      {"lower-case id", "id: " + lower, "File", "note", "", {"id " + lower + " is not a ULID"}},
      {"id with blanks kept", std::string("id: ' ") + kID + "'", "File", "note", "",
       {std::string("id  ") + kID + " is not a ULID"}},
      {"empty id", "id:", "File", "note", "", {"id is not text"}},
      {"number id", "id: 12", "File", "note", "", {"id is not text"}},
      {"list id", "id: [a]", "File", "note", "", {"id is not text"}},
      {"empty type", "type:", "File", "note", "", {}},
      {"blank type", "type: ' '", "File", "note", "", {}},
      {"number type", "type: 3", "File", "note", "", {"type is not text"}},
      {"type as written", "type: ' deck'", "File", " deck", "", {}},
      {"deck", "type: deck", "File", "deck", "", {}},
      {"id before type", "type: 3\nid: 4", "File", "note", "", {"id is not text", "type is not text"}},
  };
  for (const auto& c : cases) {
    // The closing line and a short body are added here, so each case also shows that its values
    // leave the body alone.
    const Note n = ParseAt("---\n" + c.frontmatter + "\n---\nbody\n");
    EXPECT_EQ(n.FrontmatterErr, "") << c.name;
    EXPECT_EQ(n.Title, c.title) << c.name;
    EXPECT_EQ(n.Type, c.type) << c.name;
    EXPECT_EQ(n.ID, c.id) << c.name;
    EXPECT_EQ(n.Problems, c.problems) << c.name;
    EXPECT_EQ(n.Body, "body\n") << c.name;
  }
}

TEST(ParseTest, Files) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string name;
    std::string content;
    std::string title;
    std::string body;
    std::vector<Heading> headings;
  };
  const std::vector<Case> cases = {
      {"frontmatter", "---\ntitle: A\n---\ntext\n", "A", "text\n", {}},
      {"carriage returns", "---\r\ntitle: A\r\n---\r\n# Head\r\ntext\r\n", "A", "# Head\r\ntext\r\n",
       {{1, "Head", 0, 0}}},
      {"blank after the dashes", "--- \ntitle: A\n", "File", "--- \ntitle: A\n", {}},
      {"unterminated", "---\ntitle: A\n# H\n", "File", "---\ntitle: A\n# H\n", {{1, "H", 2, 13}}},
      {"mark and frontmatter", bom + "---\ntitle: A\n---\n# H\n", "A", "# H\n", {{1, "H", 0, 0}}},
      {"mark without frontmatter", bom + "# H\n## I\n", "File", bom + "# H\n## I\n", {{2, "I", 1, 7}}},
      {"empty block, empty body", "---\n---", "File", "", {}},
      {"lines count from the body", "---\na: 1\nb: 2\nc: 3\n---\n\n# H\n", "File", "\n# H\n", {{1, "H", 1, 1}}},
  };
  // In the case of a mark without frontmatter the mark stays in the body, so "# H" does not start
  // with "#" and is no heading. "## I" is found at offset 3 + 4 = 7.
  for (const auto& c : cases) {
    const Note n = ParseAt(c.content);
    EXPECT_EQ(n.Title, c.title) << c.name;
    EXPECT_EQ(n.Body, c.body) << c.name;
    EXPECT_EQ(n.Headings, c.headings) << c.name;
    EXPECT_EQ(n.FrontmatterErr, "") << c.name;
    EXPECT_THAT(n.Problems, IsEmpty()) << c.name;
    EXPECT_EQ(n.Type, "note") << c.name;
  }
}

TEST(ParseTest, FileStatIsKept) {
  domain::FileStat stat;
  stat.Path = "a/b.md";
  // The content is one byte long, so a size of 7 shows that the stat is kept as given and not
  // computed again.
  stat.Size = 7;
  stat.Hash = "h";
  EXPECT_EQ(Parse("x", stat).FileStat, stat);
}

TEST(ParseTest, FrontmatterValues) {
  const Note n = ParseAt("---\ntitle: A\ntags: [x, y]\ncount: 2\nnested: {k: v}\nempty:\n---\n");
  EXPECT_EQ(n.FrontmatterErr, "");
  // The key with no value counts as an entry too; it is held as null rather than dropped.
  ASSERT_EQ(n.Frontmatter.size(), 5u);
  EXPECT_EQ(n.Frontmatter.at("tags"), yaml::Value::List({yaml::Value::String("x"), yaml::Value::String("y")}));
  EXPECT_EQ(n.Frontmatter.at("count"), yaml::Value::Int(2));
  EXPECT_TRUE(n.Frontmatter.at("empty").is_null());
  EXPECT_EQ(n.Frontmatter.at("nested").Find("k")->string_value(), "v");
}

TEST(ParseTest, BlankFrontmatterHasNoValuesAndNoError) {
  // The first three blocks are blank after trimming and are never decoded. The comment and "~" do
  // reach the YAML reader, which has to treat an empty or null document as a mapping without keys.
  for (const std::string fm : {"", "  \n", "\n\n", "# only a comment\n", "~\n"}) {
    const Note n = ParseAt("---\n" + fm + "---\nb");
    EXPECT_EQ(n.FrontmatterErr, "") << fm;
    EXPECT_THAT(n.Frontmatter, IsEmpty()) << fm;
    EXPECT_EQ(n.Body, "b") << fm;
  }
}

// Frontmatter that cannot be decoded is dropped as a whole, while the body is still read. Even the
// first title of the repeated key case is not used, so the title comes from the path.
TEST(ParseTest, UnreadableFrontmatter) {
  struct Case {
    std::string name;
    std::string frontmatter;
  };
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "[";
  // Each line from b to k lists the one before it ten times. Starting from the ten items of a,
  // that makes 100 for b and 10^11 for k if the aliases were expanded, from a text of only eleven
  // lines.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'k'; ++c) {
    const char prev = static_cast<char>(c - 1);
    bomb += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
            ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
  }
  std::string nested_maps;
  // Each key is indented one blank more than the one before, which makes 300 mappings, one inside
  // the other.
  for (int i = 0; i < 300; ++i) nested_maps += std::string(i, ' ') + "k:\n";
  const std::vector<Case> cases = {
      {"a list", "- a\n- b\n"},
      {"a scalar", "just text\n"},
      {"a repeated key", "title: A\ntitle: B\n"},
      {"malformed", "title: [A\n"},
      {"nested past the bound", "k: " + deep + "\n"},
      {"nested maps past the bound", nested_maps},
      {"an alias bomb", bomb},
  };
  for (const auto& c : cases) {
    // A good id and a good link follow the bad part, so an empty ID and the single link to Y show
    // that nothing is salvaged from the block. No problems are expected either, since the links of
    // the frontmatter were never looked at.
    const Note n = ParseAt("---\n" + c.frontmatter + "id: " + kID + "\nlinks:\n  - to: X\n    role: ref\n---\n[[Y]]\n");
    EXPECT_NE(n.FrontmatterErr, "") << c.name;
    EXPECT_THAT(n.Frontmatter, IsEmpty()) << c.name;
    EXPECT_EQ(n.Title, "File") << c.name;
    EXPECT_EQ(n.Type, "note") << c.name;
    EXPECT_EQ(n.ID, "") << c.name;
    EXPECT_THAT(n.Problems, IsEmpty()) << c.name;
    EXPECT_EQ(n.Links, std::vector<Link>{Ref("Y")}) << c.name;
    EXPECT_EQ(n.Body, "[[Y]]\n") << c.name;
  }
}

TEST(ParseTest, RepeatedKeyKeepsTheReadersMessage) {
  const Note n = ParseAt("---\ntitle: A\ntitle: B\n---\n");
  // Only the key's name is looked for, so the YAML reader may word the rest of its message freely.
  EXPECT_THAT(n.FrontmatterErr, ::testing::HasSubstr("title"));
}

// An entry gives either a link or one problem, the first one met. A value of "links" that is no
// list, such as a single mapping or a text, gives neither.
TEST(FrontmatterLinksTest, Entries) {
  struct Case {
    std::string name;
    std::string links;  // the value of "links", as YAML
    std::vector<Link> want;
    std::vector<std::string> problems;
  };
  // The target is written as "[[Folder/N#Part|Shown]]", and only the name "Folder/N" is left in
  // the address. The key "note" lands in Why.
  Link full;
  full.Target = Address{"name", "Folder/N"};
  full.Role = LinkRole("parent");
  full.Type = "source";
  full.Why = "because";
  full.Label = "Shown";
  full.Marker = LinkMarker("arrow");
  Link by_id;
  // A target written as an address is split at "://": "note" becomes the scheme and the ID the
  // value.
  by_id.Target = Address{"note", kID};
  by_id.Role = LinkRole("jump");
  const std::vector<Case> cases = {
      {"ref", "\n  - to: A\n    role: ref", {Ref("A")}, {}},
      {"every key, trimmed",
       "\n  - to: '[[Folder/N#Part|Shown]]'\n    role: ' parent '\n    type: ' source'\n    note: because\n"
       "    label: Shown\n    marker: arrow",
       {full},
       {}},
      {"address", std::string("\n  - to: note://") + kID + "\n    role: jump", {by_id}, {}},
      {"capital role", "\n  - to: A\n    role: Ref", {}, {"links: A has an unknown role Ref"}},
      {"no role", "\n  - to: A", {}, {"links: A has no role"}},
      {"role not text", "\n  - to: A\n    role: 1", {}, {"links: A has no role"}},
      {"blank target", "\n  - to: ' '\n    role: ref", {}, {"links: an entry has no target"}},
      {"target not text", "\n  - to: [A]\n    role: ref", {}, {"links: an entry has no target"}},
      {"text entry", "\n  - A", {}, {"links: entry is not a mapping"}},
      {"unknown marker", "\n  - to: A\n    role: ref\n    marker: dot", {}, {"links: A has an unknown marker dot"}},
      {"problem keeps to untrimmed", "\n  - to: ' A '", {}, {"links:  A  has no role"}},
      {"first problem only", "\n  - to: A\n    role: x\n    marker: y", {}, {"links: A has an unknown role x"}},
      {"a single mapping", "\n  to: A\n  role: ref", {}, {}},
      {"a text", " A", {}, {}},
      {"null", "", {}, {}},
      {"only a heading part", "\n  - to: '#Part'\n    role: ref", {[] {
         // A target of only "#Part" is not blank, so the link is kept although its name is empty.
         Link l;
         l.Target = Address{"name", ""};
         l.Role = LinkRole("ref");
         return l;
       }()},
       {}},
      {"not merged among themselves",
       "\n  - to: A\n    role: ref\n  - to: A\n    role: parent\n  - x\n  - to: B\n    role: ref",
       {Ref("A"),
        [] {
          // The same target with another role is a link of its own: links within the frontmatter
          // are not merged, and the bad entry between them drops only itself.
          Link l = Ref("A");
          l.Role = LinkRole("parent");
          return l;
        }(),
        Ref("B")},
       {"links: entry is not a mapping"}},
  };
  for (const auto& c : cases) {
    const Note n = ParseAt("---\nlinks:" + c.links + "\n---\n");
    EXPECT_EQ(n.FrontmatterErr, "") << c.name;
    EXPECT_EQ(n.Links, c.want) << c.name;
    EXPECT_EQ(n.Problems, c.problems) << c.name;
  }
}

TEST(ParseTest, ProblemsInOrder) {
  const Note n = ParseAt("---\ntype: 1\nid: x\nlinks:\n  - a\n---\n");
  // The order is that of the reading, not of the file: links first, then id, then type, although
  // type is written first here.
  EXPECT_THAT(n.Problems, ElementsAre("links: entry is not a mapping", "id x is not a ULID", "type is not text"));
}

// The frontmatter-only reading gives what the whole one gives, but for the
// body's headings and links and the problems of the frontmatter's links.
TEST(ParseFrontmatterTest, AsParseWithoutTheBodyScan) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<std::string> contents = {
      "---\ntype: deck\ntitle: A\n---\n# Big\n\n## Card ^0123456789\n\n[[Basic]]\n",
      "---\ntype: 1\nid: x\nlinks:\n  - a\n---\n[[A]]\n",
      "---\r\ntitle: A\r\n---\r\n# Head\r\ntext\r\n",
      "---\ntitle: A\n# H\n",
      bom + "---\ntype: card-model\n---\n## T\n",
      "---\ntitle: [unclosed\n---\nbody\n",
      "",
  };
  // Problems are not compared in this loop, because Parse also reports those of the frontmatter's
  // links. The check after the loop pins down what ParseFrontmatter reports.
  for (const std::string& content : contents) {
    domain::FileStat stat;
    stat.Path = "folder/File.md";
    const Note whole = Parse(content, stat);
    const Note head = ParseFrontmatter(content, stat);
    EXPECT_EQ(head.Body, whole.Body) << content;
    EXPECT_EQ(head.Title, whole.Title) << content;
    EXPECT_EQ(head.Type, whole.Type) << content;
    EXPECT_EQ(head.ID, whole.ID) << content;
    EXPECT_EQ(head.Frontmatter, whole.Frontmatter) << content;
    EXPECT_EQ(head.FrontmatterErr, whole.FrontmatterErr) << content;
    EXPECT_EQ(head.FileStat, whole.FileStat) << content;
    EXPECT_THAT(head.Headings, IsEmpty()) << content;
    EXPECT_THAT(head.Links, IsEmpty()) << content;
  }
  // The entry "a" under links is no mapping, yet only the problems of id and type are expected, as
  // the links are not read.
  EXPECT_THAT(ParseFrontmatter("---\ntype: 1\nid: x\nlinks:\n  - a\n---\n", {}).Problems,
              ElementsAre("id x is not a ULID", "type is not text"));
}

TEST(ParseTest, BodyLinks) {
  const Note n = ParseAt(
      "---\nlinks:\n  - to: '[[B#x]]'\n    role: child\n---\n"
      "[[A]] [[A|again]] ![[B]]\r\n"
      "`[[Code]]` [[C]]`x`\n"
      "```\n[[Fenced]]\n```\n"
      "[[A#h]] [[https://x.org]] [[]] [[  ]]\n");
  Link b;
  b.Target = Address{"name", "B"};
  b.Role = LinkRole("child");
  // B is named by the frontmatter, so "![[B]]" adds nothing and the role "child" stays.
  // "[[A|again]]" and "[[A#h]]" repeat A, code spans and fences hide their links, and "[[]]" and
  // "[[  ]]" have no target. C counts because the code span starts after it.
  EXPECT_THAT(n.Links, ElementsAre(b, Ref("A"), Ref("C"), Link{Address{"https", "x.org"}, LinkRole("ref")}));
}

// A file's byte order mark does not keep its first line from opening a fence,
// while a heading on that first line stays unseen.
TEST(ParseTest, FenceOnTheFirstLineAfterAByteOrderMark) {
  const Note n = ParseAt("\xEF\xBB\xBF```\ncode\n```\n# Heading\n[[Link]]\n");
  // The mark takes 3 bytes, so the lines before the heading take 7 + 5 + 4 = 16 bytes.
  EXPECT_EQ(n.Headings, std::vector<Heading>({{1, "Heading", 3, 16}}));
  EXPECT_THAT(n.Links, ElementsAre(Ref("Link")));
  // This fence is never closed, so it runs to the end of the body and hides both the heading and
  // the link.
  const Note fenced = ParseAt("\xEF\xBB\xBF```\n# In\n[[In]]\n");
  EXPECT_TRUE(fenced.Headings.empty());
  EXPECT_TRUE(fenced.Links.empty());
  EXPECT_TRUE(ParseAt("\xEF\xBB\xBF# H\n").Headings.empty());
}

// Inline code written with three backticks opens no block, so later
// headings and links are still found.
TEST(ParseTest, InlineCodeWithThreeBackticks) {
  const Note n = ParseAt("```pip install x```\n# Install\n[[Next]]\n");
  // The first line is 3 + 13 + 3 characters and a line feed, so the heading starts at offset 20.
  EXPECT_EQ(n.Headings, std::vector<Heading>({{1, "Install", 1, 20}}));
  EXPECT_THAT(n.Links, ElementsAre(Ref("Next")));
}

TEST(ParseTest, HeadingsSkipFences) {
  // The backticks inside the "~~~" block do not close it, as a fence ends only at its own marker.
  // The seven lines before "# Out" add up to 36 bytes.
  const Note n = ParseAt("```\n# In\n```\n~~~\n```\n# In tilde\n~~~\n# Out\n");
  EXPECT_EQ(n.Headings, std::vector<Heading>({{1, "Out", 7, 36}}));
}

// The headings, links and merge of a body read the plain way: a walk over
// the lines for the headings, another for the links, each link kept by a
// text key of its target.
struct PlainParts {
  std::vector<Heading> headings;
  std::vector<Link> links;
};

// The lines of a text split by find, apart from the walk's own splitting.
template <typename Fn>
void PlainLines(std::string_view text, Fn&& fn) {
  size_t start = 0;
  // The loop has no condition of its own, since a text without a line feed must still give one
  // line. A final line feed gives an empty last line: "a\n" is "a" at 0 and "" at 2.
  for (size_t number = 0;; ++number) {
    const size_t end = text.find('\n', start);
    fn(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), start, number);
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

// The fence rule read plainly, apart from Fence's own reading.
struct PlainFence {
  // The character of the open fence, a backtick or a tilde, or 0 outside any fence.
  char marker = 0;
  // Set once a line has been read, so a byte order mark is skipped on the first line alone. A
  // fence must therefore be given the lines of one body in order, and each new walk needs a fresh
  // one.
  bool fed = false;
  // True for a line that opens or closes a fence. Callers ask this before IsInside, which is false
  // again after a closing line, so that both delimiter lines are skipped.
  bool IsCrossedBy(std::string_view line) {
    if (!fed && line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
    fed = true;
    const std::string_view t = base::TrimLeftSpace(line);
    const char m = t.starts_with("```") ? '`' : t.starts_with("~~~") ? '~' : 0;
    if (m == 0) return false;
    if (marker == 0) {
      // The length of the leading run of backticks; min turns npos into the full length when
      // nothing else follows. In "```pip install x```" the run is 3 and another backtick comes
      // later, so no fence opens. This is checked only outside a fence: inside a backtick fence
      // the same line closes it.
      const size_t run = std::min(t.find_first_not_of('`'), t.size());
      if (m == '`' && t.substr(run).find('`') != std::string_view::npos) return false;
      marker = m;
      return true;
    }
    if (marker != m) return false;
    marker = 0;
    return true;
  }
  bool IsInside() const { return marker != 0; }
};

// Headings and links are read in two separate walks, each with its own fence, as a fence carries
// state from line to line.
PlainParts PlainReading(std::string_view body) {
  PlainParts parts;
  PlainFence heading_fence;
  PlainLines(body, [&](std::string_view line, size_t start, size_t number) {
    line = base::TrimRight(line, "\r");
    if (heading_fence.IsCrossedBy(line) || heading_fence.IsInside()) return;
    // The test for an empty line must come first, because front() on an empty view is undefined. A
    // line of only "\r" is empty by now.
    if (line.empty() || line.front() != '#') return;
    if (const auto h = internal::ParseHeading(line)) {
      parts.headings.push_back(
          Heading{h->level, std::string(h->text), static_cast<int64_t>(number), static_cast<int64_t>(start)});
    }
  });
  std::set<std::pair<std::string, std::string>> seen;
  PlainFence link_fence;
  PlainLines(body, [&](std::string_view line, size_t, size_t) {
    if (link_fence.IsCrossedBy(line) || link_fence.IsInside()) return;
    for (Wikilink& w : WikilinksIn(base::TrimRight(line, "\r"))) {
      // Scheme and value together identify a target, so "[[A]]" and "[[A#part]]" count once and
      // the first place found sets the order. The key holds copies, which leaves w.Target whole
      // for the move below.
      if (!seen.insert({w.Target.Scheme, w.Target.Value}).second) continue;
      parts.links.push_back(Ref(""));
      parts.links.back().Target = std::move(w.Target);
    }
  });
  return parts;
}

std::vector<Link> PlainMerge(std::vector<Link> front, const std::vector<Link>& body) {
  std::set<std::pair<std::string, std::string>> targets;
  // The set is filled from the frontmatter alone. Repeats within front stay, and body must already
  // be free of them: front A, A with body A, B gives A, A, B.
  for (const Link& l : front) targets.insert({l.Target.Scheme, l.Target.Value});
  for (const Link& l : body) {
    if (!targets.contains({l.Target.Scheme, l.Target.Value})) front.push_back(l);
  }
  return front;
}

// Generated bodies mixing what the walk must tell apart: fences of both
// markers (and inline code that opens none), carriage returns, a byte order
// mark, headings that hold links, repeated targets in other spellings, and
// schemes.
const std::string kPieces[] = {"# Head [[A]]", "## [[B|b]] x ##", "#nope", "###### six", "####### seven",
                                "```", "```js", "``` inline ```", "~~~", "  ```", "[[A]]", "[[A#part]]",
                                "[[ A ]]", "[[x://A]]", "[[https://q.org/a]] [[B]]", "`[[Code]]` [[C]]",
                                "[[D]] ![[E.png]] [[d]]", "[[[[F]]", "text and more", "", "\r", "[[G]]\r",
                                "# H\r", "\xEF\xBB\xBF```", "[[unclosed", "``[[H]]``[[I]]",
                                "\xE3\x80\x80```", " \t~~~", "\xC2\xA0# not", "\v```"};

TEST(ScanBodyTest, MatchesThePlainReadingOnGeneratedBodies) {
  const auto& pieces = kPieces;
  // The fixed seed gives the same bodies on each run, so a failure can be repeated.
  std::mt19937_64 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    // From 0 to 13 lines; 0 leaves the body empty, which tests the walk on a text without content.
    const int lines = static_cast<int>(rng() % 14);
    for (int l = 0; l < lines; ++l) {
      body += pieces[rng() % std::size(pieces)];
      if (rng() % 4 == 0) body += " " + pieces[rng() % std::size(pieces)];
      // Lines are parted by a line feed, but the last one gets it only half the time, so both
      // kinds of ending are covered.
      if (l + 1 < lines || rng() % 2 == 0) body += "\n";
    }
    const PlainParts want = PlainReading(body);
    const internal::BodyParts got = internal::ScanBody(body, true, true);
    ASSERT_EQ(got.headings, want.headings) << body;
    ASSERT_EQ(got.links, want.links) << body;
    // The readers for headings alone and for links alone must agree with the combined walk on the
    // same body.
    EXPECT_EQ(internal::Headings(body), want.headings) << body;
    EXPECT_EQ(internal::BodyLinks(body), want.links) << body;

    std::vector<Link> front;
    // The bound is drawn anew on each pass, and it is at most 3, so front never holds more than
    // three links.
    for (int f = 0; f < static_cast<int>(rng() % 4); ++f) {
      // Names run from A to E and may repeat. Several of them also occur in kPieces, so the merge
      // has real overlaps to drop.
      front.push_back(Ref(std::string(1, static_cast<char>('A' + rng() % 5))));
    }
    // The two ways to merge must give the same list: joining two finished lists here, and
    // collecting onto front during the walk below.
    ASSERT_EQ(internal::MergeLinks(front, got.links), PlainMerge(front, want.links)) << body;
    // The walk that starts from the frontmatter links merges as it goes.
    ASSERT_EQ(internal::ScanBody(body, false, true, front).links, PlainMerge(front, want.links)) << body;
  }
}

// Long bodies: lines past the length read sixteen bytes at a time, links
// and headings at every offset of those blocks, and bodies long enough that
// their headings are counted first, both with headings few (bounded by the
// lines that start with "#") and many (counted line by line, fences and all).
TEST(ScanBodyTest, MatchesThePlainReadingOnLongBodies) {
  std::mt19937_64 rng(12);
  for (int round = 0; round < 24; ++round) {
    std::string body;
    // Odd rounds are built from pieces alone, so headings are many. Even rounds are mostly runs of
    // one letter, up to 299 long, with a piece now and then.
    const bool dense = round % 2 == 1;
    // Each body reaches at least 70 KiB, and that bound grows by one byte per round.
    while (body.size() < 70 * 1024 + static_cast<size_t>(round)) {
      if (dense || rng() % 16 == 0) {
        body += kPieces[rng() % std::size(kPieces)];
      } else {
        body += std::string(rng() % 300, static_cast<char>('a' + rng() % 3));
        if (rng() % 3 == 0) body += kPieces[rng() % std::size(kPieces)];
      }
      // About one time in eight no line feed follows, so pieces and runs join into longer lines
      // and a link can start far from the line's beginning.
      if (rng() % 8 != 0) body += "\n";
    }
    const PlainParts want = PlainReading(body);
    const internal::BodyParts got = internal::ScanBody(body, true, true);
    // The round is printed instead of the body, which is too long to read; the fixed seed brings
    // the same body back.
    ASSERT_EQ(got.headings, want.headings) << "round " << round;
    ASSERT_EQ(got.links, want.links) << "round " << round;
  }
}

}  // namespace
}  // namespace quorl::shared::note::markdown
