// Journeys through the shipped program: quorl as `make run` starts it (the
// bundled plugins, the sample vault, offline) on a real X server, driven
// with keys as a user would, and checked on disk, in the index, in its
// processes and its log.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

using base::testing::Eventually;
using testing::Journey;
using testing::kJourneyPatience;
using testing::Tool;

// The sample vault's PDF and EPUB, and a word that only each of them holds.
const std::string kPdf = "Reading/Tide tables of Alder Cove.pdf";
const std::string kEpub = "Reading/Beekeeping year.epub";

// Whether the part of the window (from its corner) shows the reader's
// find highlight: a pixel of strong orange, a colour the sample PDF's page
// and the window's own look do not hold.
bool HighlightIn(const std::filesystem::path& shot, const testing::Geometry& g, int x, int y, int width, int height) {
  const std::string text = Tool("convert", {shot.string(), "-crop",
                                            std::to_string(width) + "x" + std::to_string(height) + "+" +
                                                std::to_string(g.x + x) + "+" + std::to_string(g.y + y),
                                            "txt:"});
  // One line a pixel: "x,y: (r,g,b)  #RRGGBB  srgb(…)".
  size_t at = 0;
  while ((at = text.find(": (", at)) != std::string::npos) {
    at += 3;
    int r = 0, gr = 0, b = 0;
    if (std::sscanf(text.c_str() + at, "%d,%d,%d", &r, &gr, &b) == 3 && r >= 0xe0 && gr >= 0x80 && gr <= 0xc8 && b <= 0x70) {
      return true;
    }
  }
  return false;
}

class JourneysTest : public testing::JourneyTest {
 protected:
  // Found through the search box: its first result opened with Enter.
  void Search(const std::string& words) {
    trip_.Keys("ctrl+shift+f");
    trip_.Keys("ctrl+a");
    trip_.Type(words);
    trip_.Keys("Return");
  }
  // Whether the file comes to hold the text, typed into it from the window.
  bool Comes(const std::string& path, const std::string& text) {
    return Eventually([&] { return trip_.Read(path).find(text) != std::string::npos; }, kJourneyPatience);
  }
  // The sample PDF opened by its name, and "jetty" typed into its find until
  // the find marks it on the page (drawn right of the files pane): a key
  // pressed before the reader started has nowhere to go. With unmarked, the
  // page is first seen without a mark.
  void FindJettyInThePdf(bool unmarked = false) {
    OpenByName("Tide tables");
    ASSERT_TRUE(trip_.Titled("Tide tables of Alder Cove.pdf")) << testing::DisplayState();
    const auto g = trip_.Where();
    const auto marked = [&] { return HighlightIn(trip_.ScreenShot("pdf-find.png"), g, 280, 120, 560, 300); };
    if (unmarked) {
      ASSERT_TRUE(Eventually([&] { return !marked(); }, kJourneyPatience));
    }
    ASSERT_TRUE(Eventually([&] {
      trip_.Keys("ctrl+f");
      trip_.Keys("ctrl+a");
      trip_.Type("jetty");
      trip_.Keys("Return");
      return Eventually(marked, std::chrono::seconds(3));
    }, kJourneyPatience)) << trip_.Log();
  }
};

// Ctrl+N, a name, Enter, and the text typed at once lands in the new note:
// the caret goes into it, and the keys typed while it is made wait for it.
TEST_F(JourneysTest, ANewNoteTakesTheTextTypedRightAfterItsDialog) {
  Start();
  trip_.Keys("ctrl+n");
  // The dialog's field takes the name once it shows: typed again until
  // the note is made with it.
  const std::string text = "typed right after the dialog";
  ASSERT_TRUE(Eventually([&] {
    trip_.Type("Journey note");
    trip_.Keys("Return");
    trip_.Type(text);
    return Eventually([&] { return std::filesystem::exists(trip_.Vault() / "Journey note.md"); },
                      std::chrono::seconds(5));
  }, kJourneyPatience)) << trip_.App().Err();
  EXPECT_TRUE(trip_.Titled("Journey note.md"));
  EXPECT_TRUE(Eventually([&] { return trip_.Read("Journey note.md").find(text) != std::string::npos; },
                         kJourneyPatience))
      << trip_.Read("Journey note.md");
  trip_.Shot("journey-new-note.png");
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(trip_.Read("Journey note.md").find(text), std::string::npos) << trip_.Read("Journey note.md");
}

// The readers index the texts of the PDF and the EPUB, and their words find
// them through the search box, which opens them in their readers.
TEST_F(JourneysTest, WordsOfThePdfAndTheEpubAreFoundThroughTheSearchBox) {
  Start();
  // No note holds these words: only the readers' texts do.
  EXPECT_TRUE(Eventually([&] { return Holding("jetty") == std::vector<std::string>{kPdf}; }, kJourneyPatience))
      << ::testing::PrintToString(Holding("jetty"));
  EXPECT_TRUE(Eventually([&] { return Holding("brood") == std::vector<std::string>{kEpub}; }, kJourneyPatience))
      << ::testing::PrintToString(Holding("brood"));
  Search("jetty");
  EXPECT_TRUE(trip_.Titled("Tide tables of Alder Cove.pdf")) << testing::DisplayState();
  trip_.Shot("journey-pdf-found.png");
  Search("brood");
  EXPECT_TRUE(trip_.Titled("Beekeeping year.epub")) << testing::DisplayState();
  trip_.Shot("journey-epub-found.png");
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

// A plugin's process that dies is started again when it is next needed:
// the PDF reader, killed once it indexed the vault's PDF, runs again when
// the PDF is opened.
TEST_F(JourneysTest, AKilledPluginIsStartedAgainOnItsNextUse) {
  Start();
  std::vector<pid_t> first;
  ASSERT_TRUE(Eventually([&] { return !(first = trip_.ProcessesRunning("readers-pdf")).empty(); }, kJourneyPatience))
      << trip_.Log();
  // Once its text is in the index it has done its first work.
  ASSERT_TRUE(Eventually([&] { return !Holding("jetty").empty(); }, kJourneyPatience));
  for (const pid_t pid : first) ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(Eventually([&] {
    const auto now = trip_.ProcessesRunning("readers-pdf");
    return std::none_of(now.begin(), now.end(), [&](pid_t pid) { return pid == first.front(); });
  }, kJourneyPatience));

  OpenByName("Tide tables");
  EXPECT_TRUE(trip_.Titled("Tide tables of Alder Cove.pdf")) << testing::DisplayState();
  std::vector<pid_t> again;
  EXPECT_TRUE(Eventually([&] {
    again = trip_.ProcessesRunning("readers-pdf");
    return !again.empty() && std::find(again.begin(), again.end(), first.front()) == again.end();
  }, kJourneyPatience)) << trip_.Log();
  trip_.Shot("journey-plugin-again.png");
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

// A PDF opened by its name takes the keys at once: Ctrl+F and a word typed
// go to the reader's find, which marks the word on the page, with no click
// in the reader first (its tab is drawn in a frame of the plugin's own).
TEST_F(JourneysTest, APdfOpenedByItsNameFindsTheWordTypedAfterCtrlF) {
  Start();
  ASSERT_TRUE(Eventually([&] { return !Holding("jetty").empty(); }, kJourneyPatience));
  FindJettyInThePdf(true);
  if (HasFatalFailure()) return;
  trip_.Shot("journey-pdf-find-after-open-by-name.png");
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

// With the focus in the PDF's reader (its find has just marked a word),
// Ctrl+Shift+F goes to the window's search box, not to the reader's own
// find, and a word typed there opens the EPUB it is in.
TEST_F(JourneysTest, CtrlShiftFInThePdfReadersFindReachesTheWindowsSearchBox) {
  Start();
  ASSERT_TRUE(Eventually([&] { return Holding("brood") == std::vector<std::string>{kEpub}; }, kJourneyPatience));
  FindJettyInThePdf();
  if (HasFatalFailure()) return;
  // Ctrl+Shift+F from the reader's find is the window's search box; asked
  // again should the first letters reach the reader before the box took the
  // focus.
  EXPECT_TRUE(Eventually([&] {
    Search("brood");
    return Eventually([&] { return testing::WindowIDs("quorl \xE2\x80\x94 Beekeeping year.epub").size() == 1; },
                      std::chrono::seconds(5));
  }, kJourneyPatience)) << testing::DisplayState();
  trip_.Shot("journey-epub-found-from-the-reader.png");
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

// The same Ctrl+Shift+F from the reader's find with the word typed at once,
// as fast as xdotool types: the letters that reach the reader's frame before
// the box has really taken the focus are the box's too, before the ones
// typed straight into it, so that the box gets all of the word in order
// and its Enter opens the EPUB the word is in.
TEST_F(JourneysTest, AWordTypedAtOnceAfterCtrlShiftFInTheReaderReachesTheSearchBoxWhole) {
  Start();
  ASSERT_TRUE(Eventually([&] { return Holding("brood") == std::vector<std::string>{kEpub}; }, kJourneyPatience));
  FindJettyInThePdf();
  if (HasFatalFailure()) return;
  trip_.KeysAtOnce({"ctrl+shift+f", "b", "r", "o", "o", "d", "Return"});
  EXPECT_TRUE(trip_.Titled("Beekeeping year.epub")) << testing::DisplayState();
  trip_.Shot("journey-epub-found-at-once-from-the-reader.png");
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

bool Reddish(const std::string& colour) {
  if (colour.size() != 7 || colour[0] != '#') return false;
  const auto part = [&](int at) { return std::stoi(colour.substr(at, 2), nullptr, 16); };
  return part(1) >= 0xc0 && part(3) <= 0x80 && part(5) <= 0x80;
}

// A plugin whose program is missing shows as failing on the plugins page,
// opened from the palette: its card, the first of the list by its name,
// is framed in red with the failure, and the program says why on its
// standard error.
TEST_F(JourneysTest, ThePluginsPageShowsAPluginWhoseProgramIsMissingAsFailing) {
  const auto broken = trip_.UserPluginsFolder() / "qx.journey.broken";
  std::filesystem::create_directories(broken);
  std::ofstream(broken / "manifest.json") << R"({
  "id": "qx.journey.broken",
  "name": "A broken plugin",
  "version": "1.0.0",
  "protocol": 1,
  "description": "Its program is missing.",
  "permissions": ["vault:read"],
  "activationEvents": ["onFilesChanged"],
  "backend": {"entrypoint": "bin/broken-plugin", "idleStopSeconds": 300}
})";
  Start();
  EXPECT_TRUE(Eventually([&] { return trip_.App().Err().find("launch plugin qx.journey.broken") != std::string::npos; },
                         kJourneyPatience))
      << trip_.App().Err();
  EXPECT_NE(trip_.App().Err().find("No such file or directory"), std::string::npos) << trip_.App().Err();

  // The column through the first card's frame, at the middle of the pane.
  const auto g = trip_.Where();
  const auto red = [&] {
    const auto shot = trip_.ScreenShot("plugins-page.png");
    const auto column = testing::Column(shot, g.x + 500, g.y + 150, 320);
    return std::any_of(column.begin(), column.end(), Reddish);
  };
  ASSERT_FALSE(red());
  trip_.Keys("ctrl+shift+p");
  trip_.Type("open plugins");
  trip_.Keys("Return");
  EXPECT_TRUE(Eventually(red, kJourneyPatience));
  trip_.Shot("journey-plugins-page-failing.png");
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

// The keys of an editor: Ctrl+P opens a note by its name, Ctrl+Tab and
// Ctrl+Shift+Tab step through the tabs, Ctrl+F finds in the note (Enter goes
// to the match, Escape back to the text with it selected), Ctrl+Shift+P
// opens the palette, and Ctrl+Q quits, writing what was typed.
TEST_F(JourneysTest, TheEditorsKeysOpenStepFindAndQuit) {
  const std::string before = trip_.Read("Garden journal.md");
  ASSERT_NE(before.find("first radishes thinned"), std::string::npos);
  Start();
  OpenByName("welcome");
  ASSERT_TRUE(trip_.Titled("Welcome.md")) << testing::DisplayState();
  OpenByName("garden journal");
  ASSERT_TRUE(trip_.Titled("Garden journal.md")) << testing::DisplayState();
  trip_.Keys("ctrl+Tab");
  EXPECT_TRUE(trip_.Titled("Welcome.md")) << testing::DisplayState();
  trip_.Keys("ctrl+shift+Tab");
  EXPECT_TRUE(trip_.Titled("Garden journal.md")) << testing::DisplayState();

  // Found, then typed over: the match was selected.
  std::string want = before;
  want.replace(want.find("radishes"), std::string("radishes").size(), "turnips");
  const auto g = trip_.Where();
  trip_.Click(g.width / 2, 500);
  trip_.Keys("ctrl+f");
  trip_.Type("radishes");
  trip_.Keys("Return");
  trip_.Shot("journey-find-bar.png");
  trip_.Keys("Escape");
  trip_.Type("turnips");
  EXPECT_TRUE(Eventually([&] { return trip_.Read("Garden journal.md") == want; }, kJourneyPatience))
      << trip_.Read("Garden journal.md");

  // The palette from Ctrl+Shift+P closes the tab it is asked to.
  trip_.Keys("ctrl+shift+p");
  trip_.Type("close tab");
  trip_.Keys("Return");
  EXPECT_TRUE(trip_.Titled("Welcome.md")) << testing::DisplayState();

  // Typed and quit at once: the page writes it before the window goes.
  trip_.Click(g.width / 2, 500);
  trip_.Keys("ctrl+End");
  trip_.Type("quit-marker");
  trip_.Keys("ctrl+q");
  ASSERT_TRUE(Eventually([&] { return trip_.App().Exited(); }, kJourneyPatience)) << trip_.App().Err();
  const auto run = trip_.App().Wait();
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(trip_.Read("Welcome.md").find("quit-marker"), std::string::npos);
}

// The vault's open tabs as the window keeps them: each tab's kind and path,
// and the active one's ("" when they cannot be read yet).
struct KeptTabs {
  std::vector<std::string> tabs;  // "kind path"
  std::string active;             // "kind path"
};
KeptTabs ReadKeptTabs(const Journey& trip) {
  KeptTabs out;
  auto rows = trip.IndexRows("SELECT value FROM app_state WHERE key = 'editor.workspace'");
  if (!rows || rows->size() != 1) return out;
  auto kept = base::ParseJson(rows->front());
  if (!kept || !kept->is_object()) return out;
  const std::string active = kept->value("activeId", "");
  for (const auto& tab : kept->value("tabs", nlohmann::json::array())) {
    const std::string line = tab.value("kind", "") + " " + tab.value("path", "");
    out.tabs.push_back(line);
    if (tab.value("id", "") == active) out.active = line;
  }
  return out;
}

// The middle of the files pane's row at index (of the rows shown, from the
// top), in the window: the rows are one line each, of one height.
constexpr int kFirstRowY = 73;
constexpr double kRowHeight = 20.5;
int RowY(int index) { return kFirstRowY + static_cast<int>(index * kRowHeight); }

// A note clicked in the files pane and Ctrl+G pressed at once: the graph
// of that note opens, whatever the note, even while the note's tab is
// still being opened when the key comes.
TEST_F(JourneysTest, CtrlGAfterAClickInTheFilesPaneOpensTheGraphOfTheClickedNote) {
  Start();
  // The sample vault's rows as the pane shows them at the start: its five
  // folders, then the notes by name.
  const std::vector<std::pair<std::string, int>> notes = {
      {"Searching.md", 25}, {"Ideas.md", 11}, {"Plugins.md", 17},
      {"Frontmatter.md", 8}, {"Garden journal.md", 9}, {"Links between notes.md", 14},
  };
  // Once the notes are in the index (and the pane lists them), while the
  // window is still busy with its first start: the note's kind comes slowly.
  ASSERT_TRUE(Eventually([&] { return !Holding("radishes").empty(); }, kJourneyPatience));
  for (const auto& [path, row] : notes) {
    trip_.Click(120, RowY(row));
    trip_.Keys("ctrl+g");
    EXPECT_TRUE(Eventually([&] { return ReadKeptTabs(trip_).active == "app.graph " + path; }, kJourneyPatience))
        << path << ": " << ::testing::PrintToString(ReadKeptTabs(trip_).tabs) << " active "
        << ReadKeptTabs(trip_).active;
  }
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

// A note clicked in the files pane and then Enter, or double-clicked:
// the note takes the caret, and what is typed at once lands in it.
TEST_F(JourneysTest, EnterOrADoubleClickInTheFilesPaneOpensTheNoteWithTheCaretInIt) {
  Start();
  ASSERT_TRUE(Eventually([&] { return !Holding("radishes").empty(); }, kJourneyPatience));
  struct Way {
    std::string how;
    std::string path;
    int row;
  };
  const std::vector<Way> ways = {{"Enter", "Garden journal.md", 9}, {"double click", "Ideas.md", 11}};
  for (const auto& way : ways) {
    const std::string text = "typed after the " + way.how + " ";
    // Again until the note opened: on a busy machine the pane's rows may
    // not be drawn yet when the index already holds the vault.
    const auto opened = [&] { return ReadKeptTabs(trip_).active == "markdown " + way.path; };
    EXPECT_TRUE(Eventually([&] {
      if (way.how == "Enter") {
        trip_.Click(120, RowY(way.row));
        trip_.Keys("Return");
      } else {
        trip_.DoubleClick(120, RowY(way.row));
      }
      return Eventually(opened, std::chrono::seconds(3));
    }, kJourneyPatience)) << way.how << ": " << ReadKeptTabs(trip_).active;
    trip_.Type(text);
    EXPECT_TRUE(Comes(way.path, text)) << way.how << ": " << trip_.Read(way.path);
  }
  trip_.Shot("journey-files-pane-enter-caret.png");
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

// A note found from the search box opens with the caret in it, as from the
// files pane; Escape in the box hands the keys back to that note.
TEST_F(JourneysTest, ANoteFoundFromTheSearchBoxOpensWithTheCaretInIt) {
  Start();
  ASSERT_TRUE(Eventually([&] { return !Holding("radishes").empty(); }, kJourneyPatience));
  // Words typed into the box, then the key that leaves it: what is typed at
  // once after it lands in the note.
  const auto lands = [&](const std::string& words, const std::string& key, const std::string& text) {
    trip_.Keys("ctrl+shift+f");
    trip_.Type(words);
    trip_.Keys(key);
    trip_.Type(text);
    EXPECT_TRUE(Comes("Garden journal.md", text)) << key << ": " << trip_.Read("Garden journal.md");
  };
  // Enter while the search still runs opens its first result once it is in.
  lands("radishes", "Return", "typed after Enter on a result ");
  lands("peas", "Escape", "typed after Escape ");
  trip_.Shot("journey-search-box-caret.png");
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

// A folder of 241 notes made on disk while the window runs shows in the
// files pane, first of its rows (folders come first, by name), and its
// notes open from there.
TEST_F(JourneysTest, AFolderMadeOnDiskWhileTheWindowRunsShowsInTheFilesPane) {
  Start();
  ASSERT_TRUE(Eventually([&] { return !Holding("radishes").empty(); }, kJourneyPatience));
  const auto bulk = trip_.Vault() / "Bulk";
  std::filesystem::create_directory(bulk);
  for (int i = 1; i <= 241; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Bulk note %03d.md", i);
    std::ofstream(bulk / name) << "# Bulk " << i << "\n\nOne of many bulkword notes.\n";
  }
  // The window heard of them: the index holds them.
  ASSERT_TRUE(Eventually([&] { return !Holding("bulkword").empty(); }, kJourneyPatience));
  // The first row, opened with the keys, and a note in it: a note of the
  // new folder once it shows (until then the first row is Daily's).
  const auto opened = [&] { return ReadKeptTabs(trip_).active.starts_with("markdown Bulk/Bulk note "); };
  EXPECT_TRUE(Eventually([&] {
    trip_.Click(120, RowY(0));
    trip_.Keys("Right");
    trip_.Keys("Down");
    trip_.Keys("Return");
    return Eventually(opened, std::chrono::seconds(3));
  }, kJourneyPatience)) << ::testing::PrintToString(ReadKeptTabs(trip_).tabs) << " active " << ReadKeptTabs(trip_).active;
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

// An empty folder made on disk while the window shows the vault shows in
// the files pane, first of its rows, so that every note below it moves down
// a row; a note clicked there moves into it by the keys, and the pane shows
// it inside. A hidden folder made beside it stays out of the pane.
TEST_F(JourneysTest, AnEmptyFolderMadeOnDiskShowsInTheFilesPaneAndANoteMovesIntoIt) {
  Start();
  ASSERT_TRUE(Eventually([&] { return !Holding("radishes").empty(); }, kJourneyPatience));
  std::filesystem::create_directory(trip_.Vault() / ".stash");
  std::filesystem::create_directory(trip_.Vault() / "Archive");
  // Ideas.md is row 11 below the sample vault's five folders, and row 12
  // once the new folder shows above them (until then row 12 is Indexing's).
  const auto active = [&] { return ReadKeptTabs(trip_).active; };
  EXPECT_TRUE(Eventually([&] {
    trip_.Click(120, RowY(12));
    return Eventually([&] { return active() == "markdown Ideas.md"; }, std::chrono::seconds(3));
  }, kJourneyPatience)) << active();
  Palette("move note to");
  trip_.Type("Archive");
  trip_.Keys("Return");
  EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(trip_.Vault() / "Archive/Ideas.md"); }, kJourneyPatience));
  EXPECT_FALSE(std::filesystem::exists(trip_.Vault() / "Ideas.md"));
  EXPECT_TRUE(Eventually([&] { return active() == "markdown Archive/Ideas.md"; }, kJourneyPatience)) << active();
  EXPECT_TRUE(Eventually([&] {
    auto rows = trip_.IndexRows("SELECT path FROM sources WHERE path LIKE '%Ideas.md'");
    return rows && *rows == std::vector<std::string>{"Archive/Ideas.md"};
  }, kJourneyPatience));
  // The folder above the open note opens for it: the note is the row below
  // the folder's, which a click opens again after another note was opened.
  OpenByName("Welcome");
  ASSERT_TRUE(Eventually([&] { return active() == "markdown Welcome.md"; }, kJourneyPatience)) << active();
  trip_.Click(120, RowY(1));
  EXPECT_TRUE(Eventually([&] { return active() == "markdown Archive/Ideas.md"; }, kJourneyPatience)) << active();
  trip_.Shot("journey-empty-folder.png");
  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

// Every file below folder whose name ends with suffix.
std::vector<std::filesystem::path> FilesEnding(const std::filesystem::path& folder, const std::string& suffix) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    if (it->is_regular_file() && it->path().filename().string().ends_with(suffix)) out.push_back(it->path());
  }
  return out;
}

// The prompts of each conversation the chat kept in the page's storage
// below folder, whose values are UTF-16; "" when the storage cannot be read.
std::vector<std::vector<std::string>> KeptPrompts(const std::filesystem::path& folder) {
  const auto files = FilesEnding(folder, ".localstorage");
  if (files.size() != 1) return {};
  auto rows = Journey::Rows(files.front(), "SELECT value FROM ItemTable WHERE key LIKE 'quorl.chat.%'");
  if (!rows || rows->size() != 1) return {};
  // The prompts are ASCII: every second byte is zero.
  std::string text;
  for (size_t i = 0; i + 1 < rows->front().size(); i += 2) text += rows->front()[i];
  auto list = base::ParseJson(text);
  if (!list || !list->is_array()) return {};
  std::vector<std::vector<std::string>> out;
  for (const auto& conversation : *list) {
    auto& prompts = out.emplace_back();
    for (const auto& turn : conversation.value("turns", nlohmann::json::array())) prompts.push_back(turn.value("prompt", ""));
  }
  return out;
}

// The chat keeps its conversations in the page's storage, which is kept in
// the user's data folder, private to them: the one asked in a run is the
// chat's current one in the next, where a second question joins it.
TEST_F(JourneysTest, TheChatsConversationsOutliveARestart) {
  const auto openChat = [&] {
    trip_.Keys("ctrl+shift+p");
    trip_.Type("ask the assistant");
    trip_.Keys("Return");
  };
  const auto ask = [&](const std::string& prompt) {
    trip_.Type(prompt);
    trip_.Keys("Return");
  };
  using Kept = std::vector<std::vector<std::string>>;
  const auto web = trip_.Home().DataHome() / "quorl/web";
  Start();
  openChat();
  ask("first-question");
  // Kept as soon as it is asked, before its answer fails offline.
  EXPECT_TRUE(Eventually([&] { return KeptPrompts(web) == Kept{{"first-question"}}; }, kJourneyPatience))
      << ::testing::PrintToString(KeptPrompts(web));
  auto run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(std::filesystem::status(web).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);

  Start();
  openChat();
  ask("second-question");
  EXPECT_TRUE(Eventually([&] { return KeptPrompts(web) == Kept{{"first-question", "second-question"}}; },
                         kJourneyPatience))
      << ::testing::PrintToString(KeptPrompts(web));
  trip_.Shot("journey-chat-after-restart.png");
  run = trip_.Close();
  EXPECT_EQ(run.code, 0) << run.err;
}

}  // namespace
}  // namespace quorl::desktop
