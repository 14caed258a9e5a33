// Reading the model's answers to numbered lines: which replies can be
// trusted at all, which corrections stay, which one wins where overlapping
// batches both corrected a line, and how the kept ones go back into the
// segments. A reply is taken whole or not at all; a single correction that
// fails the similarity test is dropped without harm to the rest.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "tools-proofreading/backend/domain/numbered/lines.h"

namespace quorl::plugins::tools_proofreading::backend::domain::numbered {

// Replies above this size are refused unread.
inline constexpr size_t kMostReplyBytes = size_t{1} << 20;

struct Answer {
  numbered::Batch Batch;
  // The kept corrections in reply order; Last is the run's last line.
  std::vector<Line> Lines;
  // The first numbers of the rows that ran past the batch's last line.
  std::vector<int64_t> Reaching;
  // False when the reply was refused.
  bool IsAnswer = false;
};

struct FixedLines {
  std::vector<Line> Lines;
  bool IsReaching = false;
  bool IsUsable = false;
};

// limit: the highest edit distance a single-line correction may have; 0 or
// less keeps any.
Answer ReadAnswer(const Batch& batch, std::string_view reply, double limit);
FixedLines GetFixedLines(const Batch& batch, std::string_view reply, double limit);

// The Levenshtein distance of the texts' letters (NFD, white space, marks,
// punctuation and symbols dropped, lower case), over the longer length.
double EditDistance(std::string_view a, std::string_view b);

struct Gathered {
  // The kept corrections by first line number.
  std::map<int64_t, Line> Lines;
  // The batches whose answers reached past their last line, in order.
  std::vector<int64_t> Reaching;
};
// Where overlapping batches corrected the same line, the correction made
// with more lines after it wins; on equal distance the later answer.
Gathered GatherAnswers(const std::vector<Answer>& answers);
std::vector<Line> SortLines(const std::map<int64_t, Line>& lines);

// Each correction replaces its run of segments by one segment, keeping the
// white space around the run and joining the run's selectors.
std::vector<TextSegment> ApplyCorrections(const std::vector<TextSegment>& segments,
                                          const std::vector<Line>& corrections);
// The selector of a run of segments joined into one.
shared::note::domain::Selector JoinSelectors(const std::vector<TextSegment>& run);

}  // namespace quorl::plugins::tools_proofreading::backend::domain::numbered
