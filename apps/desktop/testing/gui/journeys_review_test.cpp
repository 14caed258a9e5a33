// Journeys through the review surfaces of the shipped programs: a card
// reviewed and taken back in quorl and in quorl-flashcards, the assistant
// against a stand-in model service, and the MCP server used by an outside
// client, each checked on disk, by the index and through its sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/unicode.h"
#include "base/testing/eventually.h"
#include "desktop/testing/journey.h"
#include "desktop/testing/journey_fixture.h"
#include "desktop/testing/program.h"
#include "desktop/testing/xdisplay.h"

namespace quorl::desktop {
namespace {

namespace fs = std::filesystem;
using base::testing::Eventually;
using testing::kJourneyPatience;

const std::string kFlashcards = "qx.quorl.views.flashcards.studio";
const std::string kMcpServer = "qx.quorl.agents.mcp.server";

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

// A port nobody listens on now, on the loopback.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0) {
    port = ntohs(at.sin_port);
  }
  ::close(fd);
  return port;
}

// An answer of the MCP server to an outside client.
struct Answer {
  int status = 0;
  std::string session;   // its Mcp-Session-Id
  nlohmann::json body;   // the JSON-RPC answer, from JSON or from an event
};

// A JSON-RPC request posted as an MCP client posts it, with curl.
Answer Post(int port, const std::string& token, const std::string& session, const nlohmann::json& request) {
  std::vector<std::string> args = {"-s", "-i", "--max-time", "60", "-X", "POST",
                                   "-H", "Content-Type: application/json",
                                   "-H", "Accept: application/json, text/event-stream",
                                   "-H", "Authorization: Bearer " + token,
                                   "--data-binary", request.dump()};
  if (!session.empty()) {
    args.push_back("-H");
    args.push_back("Mcp-Session-Id: " + session);
  }
  args.push_back("http://127.0.0.1:" + std::to_string(port) + "/mcp");
  auto ran = testing::RunProgram(*testing::FindProgram("curl"), args, {});
  Answer out;
  if (!ran || ran->code != 0) return out;
  std::istringstream lines(ran->out);
  std::string line;
  bool head = true;
  std::string body;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (head) {
      if (line.starts_with("HTTP/")) out.status = std::atoi(line.substr(line.find(' ') + 1).c_str());
      const std::string lower = base::ToLower(line);
      if (lower.starts_with("mcp-session-id:")) out.session = std::string(base::TrimSpace(line.substr(15)));
      if (line.empty()) head = false;
      continue;
    }
    // An event stream's data line, or the plain JSON body.
    if (line.starts_with("data:")) body = line.substr(5);
    else if (body.empty() || !body.starts_with("{")) body += line;
  }
  if (auto parsed = base::ParseJson(body)) out.body = *parsed;
  return out;
}

// The MCP server switched on as a person does, on its settings reached from
// the palette: a port, the box, a token made and copied; an outside client
// with the token lists the tools and finds the sample note that holds
// "sandbar" through note_search, and one with another token is refused.
TEST_F(JourneysReviewTest, AnOutsideClientFindsANoteThroughTheMcpServer) {
  if (!testing::FindProgram("curl")) GTEST_SKIP() << "no curl here to be the outside client";
  const int port = FreePort();
  ASSERT_GT(port, 0);
  Start();
  const auto settings = [&] {
    std::ifstream in(trip_.Sandbox() / "quorl.json");
    auto parsed = base::ParseJson(std::string(std::istreambuf_iterator<char>(in), {}));
    return parsed && parsed->is_object() ? parsed->value(kMcpServer, nlohmann::json::object()) : nlohmann::json::object();
  };
  // The settings at the server's group, from the palette: its heading at
  // the top of the pane once the page scrolled there.
  const auto g = trip_.Where();
  const auto dark = [](const std::string& colour) {
    return colour.size() == 7 && colour[0] == '#' && colour.substr(1, 2) < "90" && colour.substr(3, 2) < "90" &&
           colour.substr(5, 2) < "90";
  };
  const auto atServer = [&] {
    const auto shot = trip_.ScreenShot("settings.png");
    for (const int x : {248, 300}) {
      const auto column = testing::Column(shot, g.x + x, g.y + 82, 14);
      if (std::none_of(column.begin(), column.end(), dark)) return false;
    }
    return true;
  };
  ASSERT_TRUE(Eventually([&] {
    trip_.Keys("Escape");
    Palette("mcp server");
    return Eventually(atServer, std::chrono::seconds(5));
  }, kJourneyPatience));
  // The port typed over the default, then the box ticked.
  ASSERT_TRUE(Eventually([&] {
    trip_.Click(720, 182);
    trip_.Keys("ctrl+a");
    trip_.Type(std::to_string(port));
    trip_.Keys("Tab");
    return Eventually([&] { return settings().value("port", 0) == port; }, std::chrono::seconds(5));
  }, kJourneyPatience)) << settings().dump();
  trip_.Click(775, 146);
  ASSERT_TRUE(Eventually([&] { return settings().value("enabled", false); }, kJourneyPatience)) << settings().dump();
  trip_.Click(724, 220);
  ASSERT_TRUE(Eventually([&] { return settings().value("token", "").starts_with("sha256:"); }, kJourneyPatience))
      << settings().dump();
  trip_.Shot("journey-mcp-token-shown.png");
  // Copied as the page offers, and pasted into the client.
  std::string token;
  ASSERT_TRUE(Eventually([&] {
    trip_.Click(665, 250);
    token = testing::Journey::Clipboard();
    return token.size() == 64;
  }, kJourneyPatience)) << token;
  // The settings keep only its digest.
  EXPECT_EQ(settings().dump().find(token), std::string::npos);

  // The server answers once its process serves the port the setting names.
  Answer hello;
  const nlohmann::json initialize = {
      {"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
      {"params", {{"protocolVersion", "2025-03-26"}, {"capabilities", nlohmann::json::object()},
                  {"clientInfo", {{"name", "journey"}, {"version", "1"}}}}}};
  ASSERT_TRUE(Eventually([&] { return (hello = Post(port, token, "", initialize)).status == 200; }, kJourneyPatience))
      << hello.status << " " << hello.body.dump() << trip_.App().Err();
  (void)Post(port, token, hello.session, {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});

  const Answer tools = Post(port, token, hello.session, {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}});
  ASSERT_EQ(tools.status, 200) << tools.body.dump();
  std::vector<std::string> names;
  for (const auto& tool : tools.body["result"].value("tools", nlohmann::json::array())) names.push_back(tool.value("name", ""));
  EXPECT_NE(std::find(names.begin(), names.end(), "note_search"), names.end()) << tools.body.dump();

  // The sample vault's note that names the word; the PDF that holds it is
  // library_search's to find.
  const auto search = [&](const std::string& words) {
    const Answer found = Post(port, token, hello.session,
                              {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"},
                               {"params", {{"name", "note_search"}, {"arguments", {{"query", words}}}}}});
    return found.body.dump();
  };
  EXPECT_NE(search("sandbar").find("Sample files.md"), std::string::npos) << search("sandbar");
  EXPECT_NE(search("lentil").find("Recipe - lentil soup.md"), std::string::npos) << search("lentil");

  // Another token is refused, before any tool runs.
  const Answer stranger = Post(port, std::string(64, 'a'), "", initialize);
  EXPECT_EQ(stranger.status, 401) << stranger.body.dump();
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

}  // namespace
}  // namespace quorl::desktop
