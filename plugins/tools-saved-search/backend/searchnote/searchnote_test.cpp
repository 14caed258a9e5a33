// The query block rules, each row also read by cmark-gfm: a block is our
// query block exactly when cmark-gfm sees a fenced code block whose info
// string is "quorl-query".
#include "tools-saved-search/backend/searchnote/searchnote.h"

#include <cmark-gfm.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/note/edit/document.h"
#include "shared/note/markdown/parse.h"

namespace quorl::plugins::tools_saved_search::backend::searchnote {
namespace {

// Only the path matters to these tests: Read takes the title from it when the frontmatter has
// none.
shared::note::domain::FileStat At(std::string path) {
  shared::note::domain::FileStat stat;
  stat.Path = std::move(path);
  return stat;
}

// The texts of the fenced blocks with info "quorl-query" that cmark-gfm
// finds in body, each without its final line end.
std::vector<std::string> CmarkQueryBlocks(const std::string& body) {
  // An independent reading of the same markdown, so the scanner is checked against a real parser
  // and not just against expectations written by hand.
  std::vector<std::string> out;
  cmark_node* doc = cmark_parse_document(body.data(), body.size(), CMARK_OPT_DEFAULT);
  cmark_iter* iter = cmark_iter_new(doc);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter);
    // The iterator visits the whole tree, so blocks nested in other nodes are found as well.
    if (ev != CMARK_EVENT_ENTER || cmark_node_get_type(node) != CMARK_NODE_CODE_BLOCK) continue;
    int length = 0, offset = 0;
    char mark = 0;
    // Indented code blocks have the same node type; this leaves just the fenced ones.
    if (!cmark_node_get_fenced(node, &length, &offset, &mark)) continue;
    const char* info = cmark_node_get_fence_info(node);
    if (info == nullptr || std::string(info) != "quorl-query") continue;
    std::string text = cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "";
    // The literal ends its last line with "\n", while Block::Text adds none. Removing exactly one
    // keeps blank lines that belong to the query.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    out.push_back(text);
  }
  // The iterator walks the tree, so it is released before the document it refers to.
  cmark_iter_free(iter);
  cmark_node_free(doc);
  return out;
}

// Valid frontmatter of the right type, so that in the tests using it the body alone decides the
// outcome.
constexpr char kHead[] = "---\ntype: search\n---\n";

// A row may expect both a query and a problem, as "only blank lines" does: the blank text is still
// returned. An empty problem means that none may be reported.
struct ReadCase {
  const char* name;
  std::string body;
  // The query read, or the problem found.
  std::string query;
  std::string problem;
};

// Each row is checked twice: Read must give the expected query or problem, and cmark-gfm must find
// the matching number of blocks in the same body.
TEST(SearchNoteTest, ReadsTheOneQueryBlockAsCmarkGfmDoes) {
  const std::vector<ReadCase> cases = {
      {"three backticks", "```quorl-query\nwords('x')\n```\n", "words('x')", ""},
      {"tilde closed by four tildes", "~~~quorl-query\na\nb\n~~~~\n", "a\nb", ""},
      {"four backticks not closed by three", "````quorl-query\na\n```\nb\n````\n", "a\n```\nb", ""},
      {"closing line with text is content", "```quorl-query\na\n``` x\n```\n", "a\n``` x", ""},
      {"indented three blanks", "   ```quorl-query\na\n   ```\n", "a", ""},
      {"indented four blanks", "    ```quorl-query\n    a\n    ```\n", "", "the note has no quorl-query block"},
      {"indented by a tab", "\t```quorl-query\na\n\t```\n", "", "the note has no quorl-query block"},
      {"info with another word", "```quorl-query x\na\n```\n", "", "the note has no quorl-query block"},
      {"info in other case", "```Quorl-Query\na\n```\n", "", "the note has no quorl-query block"},
      {"inside a longer fence", "````md\n```quorl-query\na\n```\n````\n", "", "the note has no quorl-query block"},
      {"never closed", "text\n```quorl-query\na\nb\n", "a\nb", ""},
      {"trailing blanks after info", "```quorl-query  \na\n```\n", "a", ""},
      {"two blocks", "```quorl-query\na\n```\n```quorl-query\nb\n```\n", "",
       "the note has more than one quorl-query block"},
      {"only blank lines", "```quorl-query\n\n  \n```\n", "\n  ", "the quorl-query block is empty"},
      {"crlf line ends", "```quorl-query\r\na\r\n```\r\n", "a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = kHead + c.body;
    const Contents got = Read(content, At("Lists/Reading list.md"));
    EXPECT_EQ(got.Query, c.query);
    if (c.problem.empty()) {
      EXPECT_TRUE(got.Problems.empty()) << got.Problems.front().Message;
    } else {
      // Stops this test before the index below could reach into an empty list.
      ASSERT_EQ(got.Problems.size(), 1u);
      EXPECT_EQ(got.Problems[0], (Problem{1, 1, c.problem}));
    }
    // Gets the body without kHead, since frontmatter isn't part of the markdown cmark-gfm parses
    // and its "---" lines would be read as markup.
    const auto cmark = CmarkQueryBlocks(c.body);
    const bool several = c.problem == "the note has more than one quorl-query block";
    const bool none = c.problem == "the note has no quorl-query block";
    // A blank query is a problem for Read but still a block for cmark-gfm, so that row expects 1
    // like the valid ones.
    EXPECT_EQ(cmark.size(), several ? 2u : none ? 0u : 1u);
    // Read drops the "\r" of each line, so the crlf row compares only the number of blocks and not
    // their text.
    if (cmark.size() == 1 && c.name != std::string("crlf line ends")) {
      EXPECT_EQ(cmark[0], c.query);
    }
  }
}

// Each note has exactly one fault, so the single problem shows which check fired. The first row
// has no type in its frontmatter and is reported as "note". The fourth mixes backtick and tilde
// fences, which count together as two query blocks.
TEST(SearchNoteTest, ReportsEachFaultAtTheFirstLine) {
  struct Case {
    std::string content;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"---\ntitle: x\n---\n```quorl-query\na\n```\n", "the note is not a saved search (type: note)"},
      {"---\ntype: task\n---\n```quorl-query\na\n```\n", "the note is not a saved search (type: task)"},
      {"---\ntype: search\n---\nno block\n", "the note has no quorl-query block"},
      {"---\ntype: search\n---\n```quorl-query\na\n```\n~~~quorl-query\nb\n~~~\n",
       "the note has more than one quorl-query block"},
      {"---\ntype: search\n---\n```quorl-query\n   \n```\n", "the quorl-query block is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const Contents got = Read(c.content, At("a.md"));
    ASSERT_EQ(got.Problems.size(), 1u);
    EXPECT_EQ(got.Problems[0], (Problem{1, 1, c.problem}));
  }
}

// Covers the three sources of a title: the file name when there is none in the frontmatter, the
// frontmatter when it has one, and the file name again when the stored title is only blanks. A
// note without an id gives an empty ID, not a problem.
TEST(SearchNoteTest, TitleAndIdentifier) {
  const Contents named = Read("---\ntype: search\n---\n```quorl-query\na\n```\n", At("Lists/Reading list.md"));
  EXPECT_EQ(named.Title, "Reading list");
  EXPECT_EQ(named.ID, "");
  const Contents titled =
      Read("---\nid: 01JH2X9ZQ3M4N5P6R7S8T9V0WX\ntitle: Q3 plans\ntype: search\n---\n```quorl-query\na\n```\n",
           At("Q3 plans.md"));
  EXPECT_EQ(titled.Title, "Q3 plans");
  EXPECT_EQ(titled.ID, "01JH2X9ZQ3M4N5P6R7S8T9V0WX");
  // The quotes make the title a string of two blanks, so it passes the string check and is turned
  // down by the trim.
  const Contents blank = Read("---\ntitle: '  '\ntype: search\n---\n```quorl-query\na\n```\n", At("x/y.md"));
  EXPECT_EQ(blank.Title, "y");
}

// The first note is compared byte for byte, which also fixes the order of id and type and the
// blank line before the block. The second is read back, so how its title is quoted stays open.
TEST(SearchNoteTest, CreateWritesTheNoteLineByLine) {
  auto plain = Create("01JH2X9ZQ3M4N5P6R7S8T9V0WX", "Reading list", true, "words('x')");
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(*plain,
            "---\nid: 01JH2X9ZQ3M4N5P6R7S8T9V0WX\ntype: search\n---\n\n```quorl-query\nwords('x')\n```\n");
  // A colon followed by a blank would start a mapping in plain YAML, so this title survives only
  // if it is written in quoted form.
  auto titled = Create("01JH2X9ZQ3M4N5P6R7S8T9V0WX", "Q3: plans", false, "a");
  ASSERT_TRUE(titled) << titled.error().Message();
  // The path alone would give "Q3 plans", so getting the colon back proves that the title came
  // from the frontmatter.
  const Contents back = Read(*titled, At("Q3 plans.md"));
  EXPECT_EQ(back.Title, "Q3: plans");
  EXPECT_EQ(back.Query, "a");
  EXPECT_TRUE(back.Problems.empty());
  EXPECT_EQ(CmarkQueryBlocks(std::string(shared::note::edit::Document::Open(*titled)->Body())),
            std::vector<std::string>{"a"});
}

// Both bodies are given without frontmatter; the test puts the same head before each of them.
struct ApplyCase {
  const char* name;
  std::string body;
  std::string query;
  std::string want;  // the body after Apply
};

// The rows cover each way SetQuery can go: content replaced between kept fences, the whole block
// replaced because its fence is too short or never closed, and a block appended when there is
// none. A tilde block that must be rewritten comes back with backticks, which need only three for
// the query "~~~x".
TEST(SearchNoteTest, ApplyReplacesTheQuery) {
  const std::vector<ApplyCase> cases = {
      {"content only", "before\n```quorl-query\nold\n```\nafter\n", "new\nlines",
       "before\n```quorl-query\nnew\nlines\n```\nafter\n"},
      {"fence too short for the query", "```quorl-query\nold\n```\n", "a\n```\nb",
       "````quorl-query\na\n```\nb\n````\n"},
      {"long fence keeps its lines", "`````quorl-query\nold\n`````\n", "a\n```\nb", "`````quorl-query\na\n```\nb\n`````\n"},
      {"short tilde fence becomes backticks", "~~~quorl-query\nold\n~~~\n", "~~~x", "```quorl-query\n~~~x\n```\n"},
      {"unclosed block replaced whole", "x\n```quorl-query\nold\nmore", "q", "x\n```quorl-query\nq\n```\n"},
      {"no block, one line without end", "text", "q", "text\n\n```quorl-query\nq\n```\n"},
      {"no block, empty body", "", "q", "\n```quorl-query\nq\n```\n"},
      {"crlf note keeps crlf", "a\r\n```quorl-query\r\nold\r\n```\r\n", "n", "a\r\n```quorl-query\r\nn\r\n```\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives a CRLF body a CRLF head, so the note has one kind of line end throughout. The query is
    // passed with "\n" and expected back in the note's own kind.
    const std::string head = c.body.find('\r') != std::string::npos ? "---\r\ntype: search\r\n---\r\n" : kHead;
    auto got = Apply(head + c.body, c.query);
    ASSERT_TRUE(got) << got.error().Message();
    // Comparing the whole note also shows that the frontmatter and the text around the block are
    // untouched.
    EXPECT_EQ(*got, head + c.want);
    const Contents back = Read(*got, At("a.md"));
    // Reading back gives the same query, so no line of it closed the fence early.
    EXPECT_EQ(back.Query, c.query);
    // Confirms with cmark-gfm that the result still holds exactly one query block, even where the
    // query has fence-like lines of its own.
    EXPECT_EQ(CmarkQueryBlocks(shared::note::edit::Document::Open(*got)->Body()).size(), 1u);
  }
}

// With two blocks there is no telling which query to replace, so Apply fails with an error the
// caller can recognise. In the second note the frontmatter has no closing "---", so the failure
// comes without a splice.
TEST(SearchNoteTest, ApplyRefusesSeveralBlocksAndUnclosedFrontmatter) {
  auto several = Apply(std::string(kHead) + "```quorl-query\na\n```\n```quorl-query\nb\n```\n", "c");
  ASSERT_FALSE(several);
  EXPECT_TRUE(base::Is(several.error(), ErrSeveralBlocks()));
  EXPECT_FALSE(Apply("---\ntype: search\n```quorl-query\na\n```\n", "c"));
}

// The longest run plus one: 3 + 1 for the indented backticks, 5 + 1 for the run of five. Backticks
// don't count towards a tilde fence, which stays at the minimum of 3.
TEST(SearchNoteTest, FenceLengthCountsTheLongestRunAfterBlanks) {
  EXPECT_EQ(GetFenceLength("a", '`'), 3);
  EXPECT_EQ(GetFenceLength("x\n  ```", '`'), 4);
  EXPECT_EQ(GetFenceLength("`````", '`'), 6);
  EXPECT_EQ(GetFenceLength("```", '~'), 3);
  EXPECT_EQ(FormatBlock("```"), "````quorl-query\n```\n````\n");
}

}  // namespace
}  // namespace quorl::plugins::tools_saved_search::backend::searchnote
