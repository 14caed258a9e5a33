/*
 * Fixes the exact points and snippet choice of the note scores, so a change of any weight shows up
 * as a failed sum. The queries go through ParseQuery first, as the scoring functions expect
 * lower-cased text.
 */
#include "agents-tools-vault/backend/notescore/notescore.h"

#include <gtest/gtest.h>

namespace quorl::plugins::agents_tools_vault::backend::notescore {
namespace {

TEST(NoteScore, ParseQueryTrimsLowersAndKeepsRepeats) {
  Query q = ParseQuery("  Tide  TIDE\tPools ");
  // Only the ends are trimmed: the double space and the tab stay in the phrase, and a text must
  // hold them too to match it.
  EXPECT_EQ(q.Text, "tide  tide\tpools");
  EXPECT_EQ(q.Words, (std::vector<std::string>{"tide", "tide", "pools"}));
  // Unicode lower case, one character to one.
  EXPECT_EQ(ParseQuery("ÄRMEL Σ").Text, "ärmel σ");
  EXPECT_TRUE(ParseQuery(" \t ").Text.empty());
}

TEST(NoteScore, TideTablesScores240) {
  Query q = ParseQuery("tide");
  const std::string content = "---\ntitle: Tide tables\n---\nLow water.\nThe tide turns at noon.\n";
  TextScore text = ScoreText(q, content, "Low water.\nThe tide turns at noon.\n");
  EXPECT_EQ(text.Score, 50);
  EXPECT_EQ(text.Snippet, "The tide turns at noon.");
  EXPECT_EQ(text.Line, 2);
  EXPECT_EQ(ScoreName(q, "Tide tables", "Sea/tide.md"), 190);
}

TEST(NoteScore, WordsAndPhrasesTable) {
  struct Case {
    std::string query, name, path, content;
    int64_t name_score, text_score;
  };
  // For "sea sea" the phrase is absent from the name, and the word counts twice: 2 * 25 = 50 for
  // the name and 2 * 10 = 20 for the text.
  const Case cases[] = {
      // One-byte words count only as the phrase.
      {"a", "a note", "x/a.md", "a", 150, 40},
      // A repeated word counts twice in both scores.
      {"sea sea", "Sea", "s.md", "sea", 50, 20},
      // The phrase absent, the words present.
      {"tide pools", "Pools of tide", "p.md", "pools and tide", 50, 20},
      {"absent", "Other", "o.md", "nothing", 0, 0},
  };
  for (const Case& c : cases) {
    Query q = ParseQuery(c.query);
    EXPECT_EQ(ScoreName(q, c.name, c.path), c.name_score) << c.query;
    EXPECT_EQ(ScoreText(q, c.content, c.content).Score, c.text_score) << c.query;
  }
}

TEST(NoteScore, SnippetFallsBackToAWordAndElseIsEmpty) {
  Query q = ParseQuery("tide pools");
  TextScore word = ScoreText(q, "", "first\n  rock pools here  \ntide pools");
  EXPECT_EQ(word.Snippet, "tide pools");
  EXPECT_EQ(word.Line, 3);
  TextScore only_word = ScoreText(q, "", "first\n  rock pools here  ");
  EXPECT_EQ(only_word.Snippet, "rock pools here");
  EXPECT_EQ(only_word.Line, 2);
  TextScore none = ScoreText(q, "", "nothing here");
  EXPECT_TRUE(none.Snippet.empty());
  EXPECT_EQ(none.Line, 0);
}

}  // namespace
}  // namespace quorl::plugins::agents_tools_vault::backend::notescore
