// Journeys through the plugins' surfaces in the shipped program: quorl as
// `make run` starts it (the bundled plugins, the recognition models laid
// out beside them, the sample vault, offline), driven with keys and the
// pointer, and checked in the index, its processes and its log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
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
  // Whether the window shows its player's bar: the bar's grey at x, y.
  bool PlayerBarAt(int x, int y) {
    const auto g = trip_.Where();
    const std::string colour = testing::Pixel(trip_.ScreenShot("bar.png"), g.x + x, g.y + y);
    if (colour.size() != 7 || colour[0] != '#') return false;
    const auto part = [&](int i) { return std::stoi(colour.substr(i, 2), nullptr, 16); };
    return part(1) == part(3) && part(3) == part(5) && part(1) >= 0x70 && part(1) <= 0x90;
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

// The four coding-agent adapters run only when used; without their agent
// programs the plugins page still shows each failing, with what is missing
// and how to mend it: opening the page makes the host ask them what they
// find on this computer, and each tells its health.
TEST_F(PluginJourneysTest, ThePluginsPageShowsTheAgentAdaptersWithoutTheirProgramsAsNotInstalled) {
  Start();
  Palette("open plugins");
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Agent Client Protocol agents", "No agent program for the Agent Client Protocol is installed"},
      {"Antigravity", "Antigravity is not installed: set Program path, or install it"},
      {"Claude Code", "Claude Code is not installed: set Program path, or install it"},
      {"OpenAI Codex", "OpenAI Codex is not installed: set Program path, or install it"},
  };
  for (const auto& [name, text] : rows) {
    EXPECT_TRUE(Eventually([&] { return !LogLines({"plugins page", name + " shows as failing: " + text}).empty(); },
                           kJourneyPatience))
        << name << "\n" << trip_.Log();
  }
  // Shot once drawn: the first card's red "Failing" beside its name.
  EXPECT_TRUE(Eventually([&] { return RedIn(250, 134, 560, 20); }, kJourneyPatience));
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

// The index meter's panel, opened from the status bar, closes on a press
// in the PDF reader beside it: both are plugins' frames, and the focus
// going from one frame to another is not the page's to hear.
TEST_F(PluginJourneysTest, TheIndexMetersPanelClosesOnAPressInAReader) {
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
  // The reader took the focus as it opened; a press in the page first (the
  // files pane's heading) lets the meter's frame reach over the window.
  trip_.Click(100, 46);
  ASSERT_TRUE(Eventually([&] {
    trip_.Click(g.width - 150, g.height - 11);
    return Eventually([&] { return strip() != closed; }, std::chrono::seconds(3));
  }, kJourneyPatience));
  trip_.Shot("journey-index-meter-open.png");
  trip_.Click(g.width / 2 - 100, g.height / 2);
  EXPECT_TRUE(Eventually([&] { return strip() == closed; }, kJourneyPatience));
  trip_.Shot("journey-index-meter-closed.png");
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

// The media viewer plays the sample recording in the shipped window: its
// player's bar, in the middle of the tab, starts at its play button, and
// then shows the length (0:08, where "--:--" stood) and a position that
// moves on.
TEST_F(PluginJourneysTest, TheSampleRecordingPlaysInTheMediaViewer) {
  Start();
  OpenByName("Garden voice memo");
  ASSERT_TRUE(trip_.Titled("Garden voice memo.mp3")) << testing::DisplayState();
  // The bar: play at 318, 462; the position from 370, the length from 650.
  const auto position = [&] { return Area(370, 452, 40, 20); };
  const auto length = [&] { return Area(650, 452, 45, 20); };
  std::string unplayed;
  ASSERT_TRUE(Eventually([&] { return PlayerBarAt(290, 450) && !(unplayed = length()).empty(); }, kJourneyPatience));
  trip_.Shot("journey-media-opened.png");
  trip_.Click(318, 462);
  // The length once known; then the position, where the loading mark
  // turned, moves on: three times seen.
  EXPECT_TRUE(Eventually([&] { return length() != unplayed; }, kJourneyPatience));
  std::set<std::string> positions;
  EXPECT_TRUE(Eventually([&] {
    positions.insert(position());
    return positions.size() >= 3;
  }, kJourneyPatience)) << positions.size();
  trip_.Shot("journey-media-playing.png");
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

}  // namespace
}  // namespace quorl::desktop
