// Answers as the logs keep them: one JSON object a line, appended and never
// changed; a mistaken answer is taken back by a later undo line naming it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash.h"
#include "base/time.h"
#include "views-flashcards-studio/backend/domain/review/fsrs.h"

namespace quorl::plugins::views_flashcards_studio::domain::review {

// A review card: a card of a deck shown with one template of its card model.
struct CardID {
  std::string Card;
  std::string Template;

  friend bool operator==(const CardID&, const CardID&) = default;
  friend auto operator<=>(const CardID&, const CardID&) = default;
};

struct CardIDHash {
  size_t operator()(const CardID& id) const {
    return static_cast<size_t>(base::TextHash(id.Card) * 31 ^ base::TextHash(id.Template));
  }
};

struct Answer {
  std::string ID;
  CardID ReviewCard;
  base::Time At;
  review::Rating Rating{};
  std::chrono::nanoseconds Took{0};
  std::string Undoes;  // for an undo line, the answer it takes back

  bool IsUndo() const { return !Undoes.empty(); }
  friend bool operator==(const Answer&, const Answer&) = default;
};

using History = std::vector<Answer>;

// One log line, the JSON object and its line feed. With undoes set it is an
// undo line, and card, rating and took are not written.
std::string Write(std::string_view id, const CardID& card, base::Time at, Rating rating,
                  std::chrono::nanoseconds took, std::string_view undoes);
inline std::string Write(const Answer& a) { return Write(a.ID, a.ReviewCard, a.At, a.Rating, a.Took, a.Undoes); }

// "2025-03-01T08:15:30.042Z": UTC, milliseconds cut.
std::string FormatLogTime(base::Time t);

struct LogRead {
  std::vector<Answer> Answers;  // in file order
  int64_t Bad = 0;  // lines that could not be read, a torn last line among them
};

// The answers of one log file. Never fails: what cannot be read is counted.
LogRead Read(std::string_view bytes);

// The active answers in time order: undo lines and the answers they name
// dropped (wherever the undo stands), one answer per id (the first), sorted
// stably by time and then by id.
History OrderAnswers(const std::vector<Answer>& answers);

}  // namespace quorl::plugins::views_flashcards_studio::domain::review
