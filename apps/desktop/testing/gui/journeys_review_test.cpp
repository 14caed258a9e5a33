// Journeys through the review surfaces of the shipped programs: a card
// reviewed and taken back in quorl and in quorl-flashcards, the assistant
// against a stand-in model service, and the MCP server used by an outside
// client, each checked on disk, by the index and through its sockets.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/eventually.h"
#include "desktop/testing/journey.h"
#include "desktop/testing/journey_fixture.h"
#include "desktop/testing/xdisplay.h"

namespace quorl::desktop {
namespace {

namespace fs = std::filesystem;
using base::testing::Eventually;
using testing::kJourneyPatience;

const std::string kFlashcards = "qx.quorl.views.flashcards.studio";

// Every line of the review logs the flashcards plugin keeps in the vault's
// service folder, one file per review run, oldest run first.
std::vector<nlohmann::json> ReviewLinesOf(const testing::Journey& trip) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(trip.Vault() / ".quorl" / kFlashcards, ec)) {
    if (entry.path().extension() == ".jsonl") files.push_back(entry.path());
  }
  // Named by ULIDs: by name is by time.
  std::sort(files.begin(), files.end());
  std::vector<nlohmann::json> out;
  for (const auto& file : files) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      auto parsed = base::ParseJson(line);
      if (parsed && parsed->is_object()) out.push_back(*parsed);
    }
  }
  return out;
}

class JourneysReviewTest : public testing::JourneyTest {
 protected:
  void Palette(const std::string& command) {
    trip_.Keys("ctrl+shift+p");
    trip_.Type(command);
    trip_.Keys("Return");
  }
};

// Where a review screen's controls are in a program's window.
struct ReviewScreen {
  int show_answer_x, show_answer_y;  // on the blue of "Show answer"
  int undo_x, undo_y;                // the Undo button
};
const ReviewScreen kInQuorl{.show_answer_x = 440, .show_answer_y = 800, .undo_x = 759, .undo_y = 81};
const ReviewScreen kInFlashcards{.show_answer_x = 305, .show_answer_y = 680, .undo_x = 715, .undo_y = 53};

bool Blue(const std::string& colour) {
  if (colour.size() != 7 || colour[0] != '#') return false;
  const auto part = [&](int at) { return std::stoi(colour.substr(at, 2), nullptr, 16); };
  return part(1) <= 0x80 && part(5) >= 0xc0;
}

// The answers of the log, and the ids each undo line takes back.
struct Logged {
  std::vector<std::string> answers, undone;
  std::vector<int> ratings;
};
Logged Read(const std::vector<nlohmann::json>& lines) {
  Logged out;
  for (const auto& line : lines) {
    if (line.contains("undo")) {
      out.undone.push_back(line.value("undo", ""));
    } else {
      out.answers.push_back(line.value("id", ""));
      out.ratings.push_back(line.value("rating", 0));
    }
  }
  return out;
}

// The review shown (its first card not yet revealed): a card answered Good
// with the keys (Space shows the answer, 3 is Good) is written to the run's
// log, Ctrl+Z writes its undo; a second answer is taken back by the Undo
// button. The deck note itself is never written.
void AnswerAndTakeBack(testing::Journey& trip, const ReviewScreen& screen, const std::string& shot) {
  const std::string deck = trip.Read("Flashcards/Garden words.md");
  const auto g = trip.Where();
  const auto showing = [&] {
    return Blue(testing::Pixel(trip.ScreenShot("review.png"), g.x + screen.show_answer_x, g.y + screen.show_answer_y));
  };
  ASSERT_TRUE(Eventually(showing, kJourneyPatience)) << trip.Log();
  const auto logged = [&] { return Read(ReviewLinesOf(trip)); };

  trip.Keys("space");
  trip.Keys("3");
  ASSERT_TRUE(Eventually([&] { return logged().answers.size() == 1; }, kJourneyPatience)) << trip.Log();
  EXPECT_EQ(logged().ratings, std::vector<int>{3});
  // Taken back once the page has the answer: Ctrl+Z while the answer is
  // still on its way does nothing, and once it is taken back there is
  // nothing left to take back, so it is pressed until the log says so.
  ASSERT_TRUE(Eventually([&] {
    trip.Keys("ctrl+z");
    return Eventually([&] { return logged().undone.size() == 1; }, std::chrono::seconds(3));
  }, kJourneyPatience)) << trip.Log();
  EXPECT_EQ(logged().undone, std::vector<std::string>{logged().answers.at(0)});
  trip.Shot(shot + "-undone-by-key.png");

  // The card taken back is shown again, unrevealed: answered again, then
  // taken back with the button.
  ASSERT_TRUE(Eventually(showing, kJourneyPatience));
  trip.Keys("space");
  trip.Keys("3");
  ASSERT_TRUE(Eventually([&] { return logged().answers.size() == 2; }, kJourneyPatience)) << trip.Log();
  ASSERT_TRUE(Eventually([&] {
    trip.Click(screen.undo_x, screen.undo_y);
    return Eventually([&] { return logged().undone.size() == 2; }, std::chrono::seconds(3));
  }, kJourneyPatience)) << trip.Log();
  const Logged last = logged();
  EXPECT_EQ(last.undone, last.answers);
  EXPECT_EQ(last.ratings, (std::vector<int>{3, 3}));
  EXPECT_TRUE(Eventually(showing, kJourneyPatience));
  trip.Shot(shot + "-undone-by-button.png");
  EXPECT_EQ(trip.Read("Flashcards/Garden words.md"), deck);
}

// In quorl: the deck chosen with the palette's "Review deck…".
TEST_F(JourneysReviewTest, ACardAnsweredInQuorlIsTakenBackByUndo) {
  Start();
  // The deck picker lists the decks the index knows.
  ASSERT_TRUE(Eventually([&] {
    auto rows = trip_.IndexRows("SELECT path FROM sources WHERE path = ?1", {"Flashcards/Garden words.md"});
    return rows && rows->size() == 1;
  }, kJourneyPatience));
  Palette("review deck");
  trip_.Type("garden");
  trip_.Keys("Return");
  AnswerAndTakeBack(trip_, kInQuorl, "journey-review-quorl");
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

// In quorl-flashcards: the vault chosen, then the deck, with the pointer.
TEST_F(JourneysReviewTest, ACardAnsweredInQuorlFlashcardsIsTakenBackByUndo) {
  auto started = trip_.StartFlashcards();
  ASSERT_TRUE(started) << started.error().Message();
  const auto g = trip_.Where();
  // The vault's row, then the deck's name once the decks list shows it
  // (the deck's row is shaded).
  const auto decks = [&] {
    return testing::Pixel(trip_.ScreenShot("decks.png"), g.x + 300, g.y + 140) !=
           testing::Pixel(trip_.ScreenShot("decks.png"), g.x + 300, g.y + 400);
  };
  ASSERT_TRUE(Eventually([&] {
    trip_.Click(380, 158);
    return Eventually(decks, std::chrono::seconds(5));
  }, kJourneyPatience));
  trip_.Shot("journey-review-flashcards-decks.png");
  trip_.Click(150, 146);
  AnswerAndTakeBack(trip_, kInFlashcards, "journey-review-flashcards");
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

}  // namespace
}  // namespace quorl::desktop
