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
#include <functional>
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
#include "connections-llm/backend/testing/fakeopenai/fakeopenai.h"

namespace quorl::desktop {
namespace {

namespace fs = std::filesystem;
namespace fake = plugins::connections_llm::backend::testing::fakeopenai;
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

class JourneysReviewTest : public testing::JourneyTest {
 protected:
  // A command run from the palette until what it opens shows: an Enter
  // pressed while the palette still gathers its commands is not taken.
  bool OpenFromPalette(const std::string& command, const std::function<bool()>& shown) {
    return Eventually([&] {
      trip_.Keys("Escape");
      Palette(command);
      return Eventually(shown, std::chrono::seconds(5));
    }, kJourneyPatience);
  }
  // The colour of a pixel of the window now.
  std::string PixelAt(int x, int y) {
    const auto g = trip_.Where();
    return testing::Pixel(trip_.ScreenShot("pixel.png"), g.x + x, g.y + y);
  }
  // Whether quorl's review shows a card not yet revealed.
  bool ShowingInQuorl() { return Blue(PixelAt(kInQuorl.show_answer_x, kInQuorl.show_answer_y)); }
  // The garden deck's review opened in quorl with the palette's "Review
  // deck…", once the index knows the deck (the picker lists what it knows).
  void OpenGardenReview() {
    ASSERT_TRUE(Eventually([&] {
      auto rows = trip_.IndexRows("SELECT path FROM sources WHERE path = ?1", {"Flashcards/Garden words.md"});
      return rows && rows->size() == 1;
    }, kJourneyPatience));
    ASSERT_TRUE(OpenFromPalette("review deck", [&] {
      trip_.Type("garden");
      trip_.Keys("Return");
      return Eventually([&] { return ShowingInQuorl(); }, std::chrono::seconds(5));
    }));
  }
};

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
  ASSERT_NO_FATAL_FAILURE(OpenGardenReview());
  AnswerAndTakeBack(trip_, kInQuorl, "journey-review-quorl");
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

// A card answered Good waits out its learning step: the deck note edited
// from outside during the review (a card added) reads the queue again, and
// the card answered does not come back ahead of the new ones; Undo then
// takes back the last answer, given to the queue read after the edit.
TEST_F(JourneysReviewTest, ACardAnsweredBeforeTheDeckIsEditedWaitsOutItsStep) {
  Start();
  ASSERT_NO_FATAL_FAILURE(OpenGardenReview());
  const auto logged = [&] { return Read(ReviewLinesOf(trip_)); };
  const auto cards = [&] {
    std::vector<std::string> out;
    for (const auto& line : ReviewLinesOf(trip_)) {
      if (!line.contains("undo")) out.push_back(line.value("card", ""));
    }
    return out;
  };
  trip_.Keys("space");
  trip_.Keys("3");
  ASSERT_TRUE(Eventually([&] { return logged().answers.size() == 1; }, kJourneyPatience)) << trip_.Log();
  const std::string first = cards().at(0);

  // A card added from outside, as another editor would.
  const auto deck = trip_.Vault() / "Flashcards/Garden words.md";
  {
    std::ofstream out(deck, std::ios::app);
    out << "\n## Compost heap ^7c2m4n6p8r\n\n[[Basic card]]\n\n### Front\n\nCompost heap\n\n### Back\n\n"
           "Kitchen peelings and leaves, turned every month.\n";
  }
  // Answered Good, card after card, until the added one was: the queue
  // was read again by then.
  ASSERT_TRUE(Eventually([&] {
    const auto seen = cards();
    if (std::any_of(seen.begin(), seen.end(), [](const std::string& c) { return c.find("7c2m4n6p8r") != std::string::npos; })) {
      return true;
    }
    if (ShowingInQuorl()) {
      trip_.Keys("space");
      trip_.Keys("3");
      (void)Eventually([&] { return cards().size() > seen.size(); }, std::chrono::seconds(5));
    }
    return false;
  }, kJourneyPatience)) << ::testing::PrintToString(cards()) << trip_.Log();
  const auto answered = cards();
  EXPECT_EQ(std::count(answered.begin(), answered.end(), first), 1) << ::testing::PrintToString(answered);
  trip_.Shot("journey-review-after-outside-edit.png");

  // The last answer is taken back, though its queue is not the first one.
  const size_t before = logged().undone.size();
  ASSERT_TRUE(Eventually([&] {
    trip_.Keys("ctrl+z");
    return Eventually([&] { return logged().undone.size() > before; }, std::chrono::seconds(3));
  }, kJourneyPatience)) << trip_.Log();
  // The first undo given is the last answer's (a second Ctrl+Z, pressed
  // while the first was on its way, takes back the one before).
  EXPECT_EQ(logged().undone.at(before), logged().answers.back());
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

// In quorl-flashcards: the vault chosen, then the deck, with the pointer.
TEST_F(JourneysReviewTest, ACardAnsweredInQuorlFlashcardsIsTakenBackByUndo) {
  auto started = trip_.StartFlashcards();
  ASSERT_TRUE(started) << started.error().Message();
  const auto g = trip_.Where();
  // The vault's row, then the deck's name once the decks list shows it: its
  // "Create deck" button stands where the chooser, drawn before the vault
  // is chosen (a click before it is drawn is lost), has only background.
  const auto decks = [&] {
    const auto shot = trip_.ScreenShot("decks.png");
    return testing::Pixel(shot, g.x + 580, g.y + 200) != testing::Pixel(shot, g.x + 580, g.y + 400);
  };
  ASSERT_TRUE(Eventually([&] {
    trip_.Click(380, 158);
    return Eventually(decks, std::chrono::seconds(5));
  }, kJourneyPatience));
  trip_.Shot("journey-review-flashcards-decks.png");
  const auto showing = [&] { return Blue(PixelAt(kInFlashcards.show_answer_x, kInFlashcards.show_answer_y)); };
  ASSERT_TRUE(Eventually([&] {
    trip_.Click(150, 146);
    return Eventually(showing, std::chrono::seconds(5));
  }, kJourneyPatience));
  AnswerAndTakeBack(trip_, kInFlashcards, "journey-review-flashcards");
  // Ctrl+Q, pressed in the review's frame, quits as in quorl.
  const auto run = trip_.Quit();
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
  ASSERT_TRUE(OpenFromPalette("mcp server", atServer));
  // The port typed over the default, then the box ticked.
  ASSERT_TRUE(Eventually([&] {
    trip_.Click(720, 182);
    trip_.Keys("ctrl+a");
    trip_.Type(std::to_string(port));
    trip_.Keys("Tab");
    return Eventually([&] { return settings().value("port", 0) == port; }, std::chrono::seconds(5));
  }, kJourneyPatience)) << settings().dump();
  // Clicked again only when a click was not taken: a second one would
  // switch it off.
  ASSERT_TRUE(Eventually([&] {
    if (settings().value("enabled", false)) return true;
    trip_.Click(775, 146);
    return Eventually([&] { return settings().value("enabled", false); }, std::chrono::seconds(10));
  }, kJourneyPatience)) << settings().dump();
  // A token made again only replaces the one shown.
  ASSERT_TRUE(Eventually([&] {
    trip_.Click(724, 220);
    return Eventually([&] { return settings().value("token", "").starts_with("sha256:"); }, std::chrono::seconds(5));
  }, kJourneyPatience)) << settings().dump();
  // Copied as the page offers, and pasted into the client.
  std::string token;
  ASSERT_TRUE(Eventually([&] {
    trip_.Click(665, 250);
    token = testing::Journey::Clipboard();
    return token.size() == 64;
  }, kJourneyPatience)) << "the clipboard held " << token.size() << " characters";
  trip_.Shot("journey-mcp-token-shown.png");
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
  trip_.Shot("journey-mcp-client-connected.png");

  // Another token is refused, before any tool runs.
  const Answer stranger = Post(port, std::string(64, 'a'), "", initialize);
  EXPECT_EQ(stranger.status, 401) << stranger.body.dump();
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

// A streamed answer of the stand-in model: text, or one call of a tool.
fake::Scenario Says(const std::string& text) {
  return fake::Stream({fake::Data(nlohmann::json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump()),
                       fake::Data(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"), fake::Write("data: [DONE]\n\n")});
}
fake::Scenario Calls(const std::string& id, const std::string& tool, const nlohmann::json& args) {
  const nlohmann::json call = {{"index", 0}, {"id", id}, {"type", "function"},
                               {"function", {{"name", tool}, {"arguments", args.dump()}}}};
  return fake::Stream({fake::Data(nlohmann::json{{"choices", {{{"delta", {{"tool_calls", {call}}}}}}}}.dump()),
                       fake::Data(R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})"),
                       fake::Write("data: [DONE]\n\n")});
}

// The kept conversations' answers: the text parts of each turn, joined.
std::vector<std::string> KeptAnswers(const testing::Journey& trip) {
  std::vector<std::string> out;
  auto list = base::ParseJson(trip.KeptChats());
  if (!list || !list->is_array()) return out;
  for (const auto& conversation : *list) {
    for (const auto& turn : conversation.value("turns", nlohmann::json::array())) {
      std::string text;
      for (const auto& part : turn.value("parts", nlohmann::json::array())) {
        if (part.is_object() && part.contains("text") && part["text"].is_string()) text += part["text"].get<std::string>();
      }
      out.push_back(text);
    }
  }
  return out;
}

// The assistant against a stand-in OpenAI-compatible service on 127.0.0.1:
// the connection added on the connections page with the keys, the chat's
// offer of it taken, a question answered; a question the model answers by
// calling note_search, whose result names the sample note; and an edit the
// model proposes, previewed and accepted, written to the note on disk.
TEST_F(JourneysReviewTest, TheAssistantAnswersThroughAStandInServiceAndItsEditIsWritten) {
  auto started = fake::FakeOpenAI::Start();
  ASSERT_TRUE(started) << started.error().Message();
  auto& model = **started;
  model.SetDefault("/v1/models", fake::Json(R"({"data":[{"id":"stand-in"}]})"));
  const std::string recipe = "Recipe - lentil soup.md";
  const std::string before = trip_.Read(recipe);
  std::string proposed = before;
  proposed.replace(proposed.find("250 g red lentils"), 17, "300 g red lentils");
  model.Push("/v1/chat/completions", Says("The stand-in answers."));
  model.Push("/v1/chat/completions", Calls("call_1", "note_search", {{"query", "sandbar"}}));
  model.Push("/v1/chat/completions", Says("It is in Sample files."));
  model.Push("/v1/chat/completions", Calls("call_2", "note_edit_preview", {{"path", recipe}, {"proposedText", proposed}}));
  model.Push("/v1/chat/completions", Says("Here is the change."));
  Start();

  // The connection: its kind chosen in the list (the eighth), a name and
  // the service's address typed, then added with Enter.
  // The kind list's closed box, where the page's empty space would be.
  ASSERT_TRUE(OpenFromPalette("open connections", [&] { return PixelAt(700, 214) == "#f4f4f4"; }));
  const auto connections = [&] {
    std::ifstream in(trip_.Sandbox() / "quorl.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_TRUE(Eventually([&] {
    trip_.Click(514, 214);
    for (int i = 0; i < 8; ++i) trip_.Keys("Down");
    trip_.Keys("Return");
    trip_.Keys("Tab");
    trip_.Keys("ctrl+a");
    trip_.Type("Stand-in");
    trip_.Keys("Tab");
    trip_.Keys("ctrl+a");
    trip_.Type(model.BaseUrl() + "/v1");
    trip_.Keys("Return");
    return Eventually([&] { return connections().find(model.BaseUrl()) != std::string::npos; },
                      std::chrono::seconds(5));
  }, kJourneyPatience)) << connections();
  trip_.Shot("journey-assistant-connection-added.png");

  // The chat offers the connection; taken, the question goes to the model.
  // The chat panel's Send button, blue even while there is nothing to send.
  ASSERT_TRUE(OpenFromPalette("ask the assistant", [&] {
    const std::string colour = PixelAt(1000, 820);
    return colour.size() == 7 && std::stoi(colour.substr(5, 2), nullptr, 16) - std::stoi(colour.substr(1, 2), nullptr, 16) > 0x40;
  }));
  const auto chats = [&] {
    size_t n = 0;
    for (const auto& r : model.Requests()) n += r.path == "/v1/chat/completions";
    return n;
  };
  // Taken: the assistant's row of the connection is in the settings.
  const auto assistantRows = [&] {
    auto parsed = base::ParseJson(connections());
    if (!parsed || !parsed->is_object()) return std::string();
    return parsed->value("qx.quorl.agents.quorl", nlohmann::json::object()).value("chatConnections", nlohmann::json()).dump();
  };
  ASSERT_TRUE(Eventually([&] {
    trip_.Click(830, 160);
    return Eventually([&] { return assistantRows().find("connection") != std::string::npos; }, std::chrono::seconds(5));
  }, kJourneyPatience)) << connections();
  // A question typed once, and Enter pressed until it is sent: Enter in an
  // empty prompt, or while the answer comes, sends nothing.
  const auto ask = [&](const std::string& prompt, size_t sent) {
    trip_.Click(916, 767);
    trip_.Type(prompt);
    return Eventually([&] {
      trip_.Keys("Return");
      return Eventually([&] { return chats() >= sent; }, std::chrono::seconds(5));
    }, kJourneyPatience);
  };
  ASSERT_TRUE(ask("first-question", 1)) << trip_.KeptChats();
  EXPECT_TRUE(Eventually([&] { return KeptAnswers(trip_) == std::vector<std::string>{"The stand-in answers."}; },
                         kJourneyPatience))
      << trip_.KeptChats();
  trip_.Shot("journey-assistant-answered.png");

  // The model calls note_search; what the tool found goes back to it.
  ASSERT_TRUE(ask("where-is-the-sandbar", 2)) << trip_.KeptChats();
  ASSERT_TRUE(Eventually([&] { return chats() >= 3; }, kJourneyPatience)) << trip_.KeptChats();
  const auto requests = model.Requests();
  std::vector<std::string> bodies;
  for (const auto& r : requests) {
    if (r.path == "/v1/chat/completions") bodies.push_back(r.body);
  }
  ASSERT_GE(bodies.size(), 3u);
  EXPECT_NE(bodies[1].find("where-is-the-sandbar"), std::string::npos) << bodies[1];
  EXPECT_NE(bodies[2].find("Sample files.md"), std::string::npos) << bodies[2];
  EXPECT_TRUE(Eventually([&] { return KeptAnswers(trip_).size() == 2 && KeptAnswers(trip_)[1] == "It is in Sample files."; },
                         kJourneyPatience))
      << trip_.KeptChats();
  trip_.Shot("journey-assistant-note-search.png");

  ASSERT_TRUE(ask("make-it-300-g", 4)) << trip_.KeptChats();
  ASSERT_TRUE(Eventually([&] { return chats() >= 5; }, kJourneyPatience)) << trip_.KeptChats();
  // The preview is drawn under the third question; nothing is written yet.
  ASSERT_TRUE(Eventually([&] { return KeptAnswers(trip_).size() == 3 && KeptAnswers(trip_)[2] == "Here is the change."; },
                         kJourneyPatience))
      << trip_.KeptChats();
  trip_.Shot("journey-assistant-edit-preview.png");
  EXPECT_EQ(trip_.Read(recipe), before);
  trip_.Click(822, 484);
  EXPECT_TRUE(Eventually([&] { return trip_.Read(recipe) == proposed; }, kJourneyPatience)) << trip_.Read(recipe);
  EXPECT_TRUE(Eventually([&] { return trip_.KeptChats().find(R"("call_2":"accepted")") != std::string::npos; },
                         kJourneyPatience))
      << trip_.KeptChats();
  trip_.Shot("journey-assistant-edit-accepted.png");
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

}  // namespace
}  // namespace quorl::desktop
