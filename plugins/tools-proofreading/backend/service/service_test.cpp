/*
 * Checks the message FormatMessage builds, once for a run that was answered in full and once for a
 * run with unanswered batches.
 */
#include "tools-proofreading/backend/service/service.h"

#include <gtest/gtest.h>

namespace {

namespace service = quorl::plugins::tools_proofreading::backend::service;

TEST(Service, TheMessageNamesUnansweredBatchesOnlyWhenThereAreAny) {
  struct Case {
    int64_t lines, corrected, unanswered;
    std::string want;
  } cases[] = {
      {100, 7, 0, "proofread 100 lines of a/talk.mp3 and corrected 7"},
      {12, 0, 2, "proofread 12 lines of a/talk.mp3 and corrected 0; the model returned no reply for 2 batches"},
  };
  // The counts within a case all differ, so two swapped arguments would show up as wrong text. A
  // corrected count of 0 is still written out.
  for (const Case& c : cases) {
    EXPECT_EQ(service::FormatMessage("a/talk.mp3", {.LineCount = c.lines,
                                                    .CorrectedCount = c.corrected,
                                                    .UnansweredCount = c.unanswered,
                                                    .Version = {}}),
              c.want);
  }
}

}  // namespace
