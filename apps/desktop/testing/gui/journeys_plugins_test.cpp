// Journeys through the plugins' surfaces in the shipped program: quorl as
// `make run` starts it (the bundled plugins, the recognition models laid
// out beside them, the sample vault, offline), driven with keys and the
// pointer, and checked in the index, its processes and its log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/eventually.h"
#include "desktop/testing/journey.h"
#include "desktop/testing/journey_fixture.h"
#include "desktop/testing/xdisplay.h"

namespace quorl::desktop {
namespace {

using base::testing::Eventually;
using testing::kJourneyPatience;

const std::string kScan = "Scans/Community garden notice.jpg";

bool Reddish(const std::string& colour) {
  if (colour.size() != 7 || colour[0] != '#') return false;
  const auto part = [&](int at) { return std::stoi(colour.substr(at, 2), nullptr, 16); };
  return part(1) >= 0xc0 && part(3) <= 0x80 && part(5) <= 0x80;
}

// The text without its blanks: what tesseract reads of a time ("0:00 /0:08")
// keeps its digits but not always its spaces.
std::string Squeezed(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
  return text;
}

class PluginJourneysTest : public testing::JourneyTest {
 protected:
  // Whether the screen shows red in the window's area at x, y of width w
  // and height h (a failing row's label or frame), read row by row.
  bool RedIn(int x, int y, int w, int h) {
    const auto g = trip_.Where();
    const auto shot = trip_.ScreenShot("red.png");
    for (int at = x; at < x + w; at += 6) {
      const auto column = testing::Column(shot, g.x + at, g.y + y, h);
      if (std::any_of(column.begin(), column.end(), Reddish)) return true;
    }
    return false;
  }
  // What the window shows above its status bar (whose meter moves while the
  // index works), as the signature of its pixels.
  std::string Look() {
    const auto g = trip_.Where();
    const auto shot = trip_.ScreenShot("look.png");
    return testing::Tool("convert", {shot.string(), "-crop",
                                     std::to_string(g.width) + "x" + std::to_string(g.height - 30) + "+" +
                                         std::to_string(g.x) + "+" + std::to_string(g.y),
                                     "+repage", "-format", "%#", "info:"});
  }
  // A screenshot once the window has drawn what the journey did: two looks
  // alike, and unlike before (the look before the step; "" for any).
  void ShotOnceDrawn(const std::string& name, const std::string& before) {
    std::string last;
    EXPECT_TRUE(Eventually([&] {
      const std::string now = Look();
      const bool settled = !now.empty() && now == last && now != before;
      last = now;
      return settled;
    }, kJourneyPatience)) << name;
    trip_.Shot(name);
  }
  enum class Before { kPressInThePage, kPressInTheReader };
  void MeterPanelJourney(Before before) {
    Start();
    OpenByName("Tide tables");
    ASSERT_TRUE(trip_.Titled("Tide tables of Alder Cove.pdf")) << testing::DisplayState();
    const auto g = trip_.Where();
    // The meter lies at the status bar's right, left of the tasks; its panel
    // opens above it. A strip of the panel's left edge, left of where the
    // window's notices stand, tells whether it is open.
    const auto strip = [&] { return Area(g.width - 340, g.height - 340, 40, 200); };
    std::string closed, last;
    ASSERT_TRUE(Eventually([&] {
      const std::string now = strip();
      const bool settled = !now.empty() && now == last;
      last = now;
      return settled;
    }, kJourneyPatience));
    closed = last;
    // A press on the bar before its meter is drawn would give the page the
    // focus.
    std::string meter;
    ASSERT_TRUE(Eventually([&] {
      // Its line grows leftwards from the tasks; "Index" begins it.
      meter = TextIn(g.width - 480, g.height - 22, 380, 22);
      return meter.find("Index") != std::string::npos;
    }, kJourneyPatience)) << meter;
    const auto reader = [&] { trip_.Click(g.width / 2 - 100, g.height / 2); };
    if (before == Before::kPressInThePage) trip_.Click(100, 46);
    else reader();
    // One press: a panel drawn in the bar's place is not opened by another.
    trip_.Click(g.width - 150, g.height - 11);
    ASSERT_TRUE(Eventually([&] { return strip() != closed; }, kJourneyPatience));
    const std::string from = before == Before::kPressInThePage ? "" : "-from-reader";
    trip_.Shot("journey-index-meter-open" + from + ".png");
    reader();
    EXPECT_TRUE(Eventually([&] { return strip() == closed; }, kJourneyPatience));
    trip_.Shot("journey-index-meter-closed" + from + ".png");
    const auto run = trip_.Close();
    EXPECT_EQ(run.code, 0) << run.err;
  }
  // The signature of the pixels at x, y of width w and height h of the
  // window as it shows now.
  std::string Area(int x, int y, int w, int h) {
    const auto g = trip_.Where();
    const auto shot = trip_.ScreenShot("area.png");
    return testing::Tool("convert", {shot.string(), "-crop",
                                     std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(g.x + x) + "+" +
                                         std::to_string(g.y + y),
                                     "+repage", "-format", "%#", "info:"});
  }
  // The words the window shows at x, y of width w and height h, read by
  // tesseract from a screenshot enlarged four times: one line of text, or
  // with psm "6" a block of lines.
  std::string TextIn(int x, int y, int w, int h, const std::string& psm = "7") {
    const auto g = trip_.Where();
    const auto shot = trip_.ScreenShot("text.png");
    const auto line = shot.parent_path() / "text-line.png";
    (void)testing::Tool("convert", {shot.string(), "-crop",
                                    std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(g.x + x) + "+" +
                                        std::to_string(g.y + y),
                                    "+repage", "-scale", "400%", "-colorspace", "gray", line.string()});
    return testing::Tool("tesseract", {line.string(), "-", "--psm", psm});
  }
  // The wheel turned down by notches over x, y of the window.
  void Wheel(int x, int y, int notches) {
    const auto g = trip_.Where();
    (void)testing::Tool("xdotool", {"mousemove", std::to_string(g.x + x), std::to_string(g.y + y), "click", "--repeat",
                                    std::to_string(notches), "--delay", "20", "5"});
  }
  // The log's lines holding every one of the texts.
  std::vector<std::string> LogLines(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    std::istringstream lines(trip_.Log());
    std::string line;
    while (std::getline(lines, line)) {
      if (std::all_of(texts.begin(), texts.end(), [&](const std::string& t) { return line.find(t) != std::string::npos; })) {
        out.push_back(line);
      }
    }
    return out;
  }
};

// The three coding-agent adapters of one program each run only when used;
// without their agent programs the plugins page still shows each failing,
// with what is missing and how to mend it: opening the page makes the host
// ask them what they find on this computer, and each tells its health. The
// ACP adapter, whose connections each name their program, has nothing
// missing: its card, the first, shows no failure.
TEST_F(PluginJourneysTest, ThePluginsPageShowsTheAgentAdaptersWithoutTheirProgramsAsNotInstalled) {
  Start();
  Palette("open plugins");
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Antigravity", "Antigravity is not installed: set Program path, or install it"},
      {"Claude Code", "Claude Code is not installed: set Program path, or install it"},
      {"OpenAI Codex", "OpenAI Codex is not installed: set Program path, or install it"},
  };
  for (const auto& [name, text] : rows) {
    EXPECT_TRUE(Eventually([&] { return !LogLines({"plugins page", name + " shows as failing: " + text}).empty(); },
                           kJourneyPatience))
        << name << "\n" << trip_.Log();
  }
  // The ACP adapter was asked in the same round, and tells its health
  // before it answers. Shot once drawn: the second card's red "Failing"
  // beside its name, and none on the first card.
  EXPECT_TRUE(Eventually([&] { return RedIn(250, 230, 560, 20); }, kJourneyPatience));
  EXPECT_FALSE(RedIn(250, 130, 530, 80));
  EXPECT_EQ(LogLines({"plugins page", "Agent Client Protocol agents shows as failing"}), std::vector<std::string>{});
  trip_.Shot("journey-plugins-agents-not-installed.png");
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

// Offline the embedding model's download fails: the embeddings plugin's row
// shows failing with the model named and the cause, not only that it runs.
TEST_F(PluginJourneysTest, ThePluginsPageShowsTheEmbeddingsPluginFailingOfflineWithItsModel) {
  Start();
  Palette("open plugins");
  const std::string text = "Vector Embeddings shows as failing: Its model multilingual-e5-small (model_quantized.onnx) "
                           "could not be downloaded";
  // With the cause: offline the model hub's name does not resolve.
  EXPECT_TRUE(Eventually([&] { return !LogLines({"plugins page", text, "Could not resolve host"}).empty(); },
                         kJourneyPatience))
      << trip_.Log();
  // Its card, below the agents' and the connections': the wheel brings it
  // to the top, framed in red.
  const std::string before = Look();
  Wheel(500, 400, 12);
  ShotOnceDrawn("journey-plugins-embeddings-failing.png", before);
  EXPECT_TRUE(RedIn(250, 80, 700, 200));
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

// A first run offline: the embedding model cannot be downloaded, and the
// tasks say so as one notice, that meaning search waits for it while the
// notes are found by their words; indexing is no failed task with a chain
// of errors, and the words index holds every note.
TEST_F(PluginJourneysTest, AFirstRunOfflineShowsMeaningSearchWaitingNotIndexingFailed) {
  Start();
  // The model's download failed (offline), and the indexing that needed
  // it is a notice.
  EXPECT_TRUE(Eventually([&] { return !LogLines({"tasks", "Could not download multilingual-e5-small", "shows as failed"}).empty(); },
                         kJourneyPatience))
      << trip_.Log();
  EXPECT_TRUE(Eventually([&] {
    return !LogLines({"tasks", "Search by meaning waits for its model shows as a notice: Notes are searchable by their words"}).empty();
  }, kJourneyPatience)) << trip_.Log();
  EXPECT_EQ(LogLines({"tasks", "Indexing shows as failed"}), std::vector<std::string>{});
  // Found by words: a body word of the lentil soup recipe and of a daily note.
  const auto lentil = Holding("lentil");
  EXPECT_NE(std::find(lentil.begin(), lentil.end(), "Recipe - lentil soup.md"), lentil.end())
      << ::testing::PrintToString(lentil);
  EXPECT_FALSE(Holding("sandbar").empty());
  // A search from the search box answers by words, which is told as a
  // notice too, not a failure.
  trip_.Keys("ctrl+shift+f");
  trip_.Type("lentil");
  trip_.Keys("Return");
  EXPECT_TRUE(Eventually([&] { return !LogLines({"tasks", "Search by words only shows as a notice"}).empty(); },
                         kJourneyPatience))
      << trip_.Log();
  EXPECT_EQ(LogLines({"tasks", "Search by words only shows as failed"}), std::vector<std::string>{});
  trip_.Keys("Escape");
  ShotOnceDrawn("journey-first-run-offline-meaning-waits.png", "");
  // The tasks list, opened from the status bar's entry at its right end.
  const std::string before = Look();
  trip_.Click(1238, 849);
  ShotOnceDrawn("journey-first-run-offline-tasks.png", before);
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

// Text recognition offline, with the models laid out as make run does: the
// sample scan opens as a picture, "Recognise text" in its toolbar reads it,
// its words go into the index, and the search box finds the scan by them.
TEST_F(PluginJourneysTest, TheSampleScanIsRecognisedOfflineAndFoundBySearch) {
  Start();
  std::string before = Look();
  OpenByName("Community garden notice");
  ASSERT_TRUE(trip_.Titled("Community garden notice.jpg")) << testing::DisplayState();
  // Scans are recognised only when asked.
  EXPECT_EQ(Holding("allotment"), std::vector<std::string>{});
  ShotOnceDrawn("journey-scan-picture.png", before);
  before = Look();

  // The toolbar's command, at the right of the picture's bar.
  trip_.Click(742, 70);
  EXPECT_TRUE(Eventually([&] { return Holding("allotment") == std::vector<std::string>{kScan}; }, kJourneyPatience))
      << ::testing::PrintToString(Holding("allotment")) << trip_.Log();
  ShotOnceDrawn("journey-scan-recognised.png", before);

  // Found by its words from another note.
  OpenByName("welcome");
  ASSERT_TRUE(trip_.Titled("Welcome.md")) << testing::DisplayState();
  before = Look();
  trip_.Keys("ctrl+shift+f");
  trip_.Keys("ctrl+a");
  trip_.Type("allotment");
  trip_.Keys("Return");
  EXPECT_TRUE(trip_.Titled("Community garden notice.jpg")) << testing::DisplayState();
  ShotOnceDrawn("journey-scan-found.png", before);
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

// The index meter's panel, opened from the status bar, covers the window
// above it and closes on a press in the PDF reader beside it: both are
// plugins' frames, and the focus going from one frame to another is not
// the page's to hear. The press before the meter's is in the page (the
// files pane's heading) or in the reader, which then holds the focus.
TEST_F(PluginJourneysTest, TheIndexMetersPanelClosesOnAPressInAReader) { MeterPanelJourney(Before::kPressInThePage); }
TEST_F(PluginJourneysTest, TheIndexMetersPanelOpensOverTheWindowFromAReader) {
  MeterPanelJourney(Before::kPressInTheReader);
}

// The media viewer plays the sample recording in the shipped window: its
// bar, in the middle of the tab, shows the recording's length (0:08) as
// soon as the file's metadata is read, before anything plays; its Play
// plays, and the position then moves on.
TEST_F(PluginJourneysTest, TheSampleRecordingPlaysInTheMediaViewer) {
  Start();
  OpenByName("Garden voice memo");
  ASSERT_TRUE(trip_.Titled("Garden voice memo.mp3")) << testing::DisplayState();
  // The bar from 240 to 790 at 462: Play at its left, the time at its right.
  const auto bar = [&] { return TextIn(240, 450, 550, 24); };
  std::string shown;
  EXPECT_TRUE(Eventually([&] {
    shown = bar();
    return shown.find("Play") != std::string::npos && Squeezed(shown).find("0:00/0:08") != std::string::npos;
  }, kJourneyPatience)) << shown;
  trip_.Shot("journey-media-opened.png");
  trip_.Click(272, 462);
  // Playing: the button says Pause and the position moves on past 0:01.
  const auto moved = [](const std::string& text) {
    for (int second = 1; second <= 8; ++second) {
      if (text.find("0:0" + std::to_string(second) + "/0:08") != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(Eventually([&] {
    shown = bar();
    return shown.find("Pause") != std::string::npos && moved(Squeezed(shown));
  }, kJourneyPatience)) << shown;
  trip_.Shot("journey-media-playing.png");
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

// "Open the MCP server's settings" from the palette, with the settings tab
// already open behind a note, brings that tab forward scrolled to the MCP
// server's group, as it does when it opens the tab afresh.
TEST_F(PluginJourneysTest, TheMcpSettingsCommandScrollsASettingsTabOpenBehindANote) {
  Start();
  trip_.Keys("ctrl+comma");
  // The page's top, below the tabs: Settings and its first group at first.
  const auto top = [&] { return TextIn(0, 60, trip_.Where().width, 240, "6"); };
  std::string shown;
  ASSERT_TRUE(Eventually([&] { return (shown = top()).find("APPEARANCE") != std::string::npos; }, kJourneyPatience))
      << shown;
  OpenByName("Welcome");
  ASSERT_TRUE(trip_.Titled("Welcome.md")) << testing::DisplayState();
  Palette("open the mcp server");
  EXPECT_TRUE(Eventually([&] { return (shown = top()).find("outside client") != std::string::npos; }, kJourneyPatience))
      << shown;
  trip_.Shot("journey-mcp-settings-behind-a-note.png");
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

}  // namespace
}  // namespace quorl::desktop
