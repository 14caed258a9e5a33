/*
 * Pins the wording of the three prompts by size and hash, then checks the rules that a reader or
 * the answer parser relies on. The later checks say which rule an edit broke, where a changed hash
 * only says that something did.
 */
#include "tools-proofreading/backend/usecase/proofread/prompts.h"

#include <string>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "base/unicode.h"

namespace {

namespace proofread = quorl::plugins::tools_proofreading::backend::usecase::proofread;

TEST(Prompts, StoredByteForByte) {
  struct Case {
    std::string_view prompt;
    size_t size;
    std::string sha256;
    std::string opening;
  } cases[] = {
      {proofread::GetPagesPrompt(), 829, "a94abeb74e937f198b9523046a4adf296e14bde3bfe065d195d14e946b724574",
       "You are proofreading text a machine read off the pages of a printed book.\n\n"},
      {proofread::GetSpeechPrompt(), 1759, "287f1afb62ace49123a06b71e15572c05c273da5789b4901849915f4de74808a",
       "You are proofreading text a machine heard in a recording.\n\n"},
      {proofread::GetNotePrompt(), 941, "cdf257d12fdefa36ad1b9a91dcd1faf2774d0e0c280a2e1f6d153f18b5965c90",
       "You are proofreading a note that a person typed.\n\n"},
  };
  // Shared checks for all three prompts; rules that hold for only some of them follow after the
  // loop.
  for (const Case& c : cases) {
    EXPECT_EQ(c.prompt.size(), c.size);
    EXPECT_EQ(quorl::base::Sha256Hex(c.prompt), c.sha256);
    EXPECT_TRUE(c.prompt.starts_with(c.opening));
    EXPECT_FALSE(c.prompt.ends_with("\n"));
    // The answer form the answer parser reads, and the rules about marks.
    for (std::string_view line : {"\nAnswer with the lines you would put right, one to a line:\n12|the corrected line\n",
                                  "\n- Do not write ⟦ or ⟧ in your answer.\n"}) {
      EXPECT_NE(c.prompt.find(line), std::string_view::npos) << line;
    }
    size_t from = 0;
    while (from <= c.prompt.size()) {
      // The last line has no line feed, so find gives npos and min turns it into the prompt's
      // size. The next start is then size + 1, which ends the loop.
      const size_t end = std::min(c.prompt.find('\n', from), c.prompt.size());
      const std::string_view line = c.prompt.substr(from, end - from);
      // Counts code points, not bytes: ⟦ is one character but takes three bytes in UTF-8.
      EXPECT_LT(quorl::base::RuneCount(line), 80u) << line;
      // A line is empty, a list item, a continuation indented by two spaces, or starts at the
      // margin. A single leading space fails. The empty test comes first so that line[0] is never
      // read on an empty line.
      EXPECT_TRUE(line.empty() || line.starts_with("- ") || line.starts_with("  ") || line[0] != ' ') << line;
      from = end + 1;
    }
  }
  // The speech prompt is left out because its rule goes on to say that runs never share a line, so
  // this exact line is not in it.
  EXPECT_NE(proofread::GetPagesPrompt().find("\n- A line is answered for once.\n"), std::string_view::npos);
  EXPECT_NE(proofread::GetNotePrompt().find("\n- A line is answered for once.\n"), std::string_view::npos);
  // A typed note was misread by no machine.
  EXPECT_EQ(proofread::GetNotePrompt().find("machine"), std::string_view::npos);
  EXPECT_NE(proofread::GetSpeechPrompt().find("\n12-14|the corrected sentence\n"), std::string_view::npos);
}

}  // namespace
