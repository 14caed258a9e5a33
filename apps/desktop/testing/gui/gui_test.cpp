// quorl itself on a real X server (Xvfb, openbox managing): the window on an
// empty vault list, the fatal report of a start that fails, the sample
// vault searched, a note opened from the keyboard, typed into and saved on
// closing, and a note renamed with F2 and the links to it following, as a
// user would.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/testing/eventually.h"
#include "desktop/testing/program.h"
#include "desktop/testing/temp_home.h"
#include "desktop/testing/xdisplay.h"

namespace quorl::desktop {
namespace {

using base::testing::Eventually;
using testing::GeometryOf;
using testing::StartedProgram;
using testing::Tool;
using testing::WindowIDs;
// Only a bound for a window that never comes: a sanitized build on a busy
// machine can take over a minute to show one.
constexpr auto kPatience = std::chrono::seconds(120);
const std::string kDash = "\xE2\x80\x94";  // the title's "—"

class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testing::WhyNoDisplay().empty()) openbox_ = new testing::Openbox();
  }
  static void TearDownTestSuite() {
    delete openbox_;
    openbox_ = nullptr;
  }
  void SetUp() override {
    if (const std::string why = testing::WhyNoDisplay(); !why.empty()) GTEST_SKIP() << why;
  }

  // quorl on the display, in the temporary home.
  std::unique_ptr<StartedProgram> Quorl(const std::vector<std::string>& args) {
    std::vector<std::string> env = home_.Environment();
    for (auto& entry : testing::DisplayEnvironment()) env.push_back(entry);
    // No session bus here: GTK keeps its settings in memory.
    env.push_back("GSETTINGS_BACKEND=memory");
    auto app = std::make_unique<StartedProgram>(QUORL_PROGRAM, args, env);
    EXPECT_TRUE(app->Started()) << app->Started().error().Message();
    return app;
  }

  // The shown window titled "quorl", once xdotool finds it ("" when it
  // never shows): its id, in decimal, which xdotool and wmctrl -i both
  // take. GTK names a hidden window of its own alike.
  static std::string PlainWindow() {
    std::string found;
    (void)Eventually([&] {
      found = Tool("xdotool", {"search", "--onlyvisible", "--name", "^quorl$"});
      return !found.empty();
    }, kPatience);
    return found.substr(0, found.find('\n'));
  }
  // The one managed window titled title (wmctrl reads the UTF-8 title).
  static std::string WindowTitled(const std::string& title) {
    std::vector<std::string> ids;
    (void)Eventually([&] { return (ids = WindowIDs(title)).size() == 1; }, kPatience);
    return ids.size() == 1 ? ids.front() : "";
  }

  static bool SizedAt(const std::string& id, int width, int height) {
    return Eventually([&] {
      const auto g = GeometryOf(id);
      return g.width == width && g.height == height;
    }, kPatience);
  }

  // The sandbox `make run` makes: a copy of the sample vault on a vault
  // list of its own, with an index beside it. Its vault ("" when it could
  // not be listed).
  std::filesystem::path SampleSandbox() {
    const auto sandbox = home_.Root() / "run";
    const auto vault = sandbox / "Sample vault";
    std::filesystem::create_directories(sandbox);
    std::filesystem::copy(QUORL_SAMPLE_VAULT, vault, std::filesystem::copy_options::recursive);
    // As make run leaves it: Welcome.md the newest note (the copy gives every
    // file one instant, so the others go a minute back).
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(vault)) {
      if (entry.is_regular_file()) std::filesystem::last_write_time(entry.path(), now - std::chrono::minutes(1));
    }
    std::filesystem::last_write_time(vault / "Welcome.md", now);
    auto listed = testing::RunProgram(QUORL_DEVVAULT, {(sandbox / "vaults.json").string(), vault.string()},
                                      home_.Environment());
    EXPECT_TRUE(listed.has_value()) << listed.error().Message();
    if (!listed.has_value()) return {};
    EXPECT_EQ(listed->code, 0) << listed->err;
    return listed->code == 0 ? vault : std::filesystem::path();
  }
  std::vector<std::string> SandboxArgs() const {
    const auto sandbox = home_.Root() / "run";
    return {"-registry", (sandbox / "vaults.json").string(), "-index", (sandbox / "index.db").string()};
  }

  // Where a screenshot of that name is kept for whoever reads the run.
  static std::filesystem::path Shot(const std::string& name) {
    const auto shots = std::filesystem::path(QUORL_SHOTS_DIR);
    std::filesystem::create_directories(shots);
    return shots / name;
  }

  // The page has started once the search box shows at the right of the
  // title bar: its top edge is drawn unlike the bar above it.
  static bool PageStarted(const std::string& id, const std::filesystem::path& shot) {
    const auto g = GeometryOf(id);
    return Eventually([&] {
      (void)Tool("import", {"-window", "root", shot.string()});
      return testing::Pixel(shot, g.x + 1040, g.y + 4) != testing::Pixel(shot, g.x + 1040, g.y + 2);
    }, kPatience);
  }

  testing::TempHome home_;
  static testing::Openbox* openbox_;
};
testing::Openbox* GuiTest::openbox_ = nullptr;

std::string Describe(const testing::Geometry& g) { return std::to_string(g.width) + "x" + std::to_string(g.height); }

TEST_F(GuiTest, OnAnEmptyVaultListTheWindowOpensAndSigintEndsItCleanly) {
  auto app = Quorl({});
  const std::string id = PlainWindow();
  ASSERT_NE(id, "") << testing::DisplayState() << app->Err();
  EXPECT_TRUE(SizedAt(id, 1280, 860)) << Describe(GeometryOf(id));
  // The web processes are its children, and go with it.
  const std::vector<pid_t> children = testing::Children(app->Pid());
  EXPECT_FALSE(children.empty());

  ASSERT_EQ(::kill(app->Pid(), SIGINT), 0);
  ASSERT_TRUE(Eventually([&] { return app->Exited(); }, kPatience)) << app->Err();
  // (Its main thread shows as ended before the others have gone.)
  EXPECT_TRUE(Eventually([&] { return testing::Children(app->Pid()).empty(); }, kPatience));
  EXPECT_TRUE(Eventually([&] {
    for (pid_t child : children) {
      if (!testing::Ended(child)) return false;
    }
    return true;
  }, kPatience));
  const auto run = app->Wait();
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
}

// The window has no frame of the system's: its page's title bar moves it,
// and the page's own controls maximise and close it, through the shell.
TEST_F(GuiTest, ThePagesTitleBarMovesTheWindowAndItsControlsMaximiseAndCloseIt) {
  auto app = Quorl({});
  const std::string id = PlainWindow();
  ASSERT_NE(id, "") << testing::DisplayState() << app->Err();
  ASSERT_TRUE(SizedAt(id, 1280, 860)) << Describe(GeometryOf(id));
  const auto start = GeometryOf(id);
  // Pressed on the bar's empty middle and dragged; again until it moves, as
  // the page may not have taken up the shell's runtime at the first press.
  const auto press = [&](const testing::Geometry& g, int x, int y) {
    (void)Tool("xdotool", {"mousemove", std::to_string(g.x + x), std::to_string(g.y + y), "click", "1"});
  };
  EXPECT_TRUE(Eventually([&] {
    const auto g = GeometryOf(id);
    (void)Tool("xdotool", {"mousemove", std::to_string(g.x + 600), std::to_string(g.y + 18), "mousedown", "1"});
    (void)Tool("xdotool", {"mousemove", std::to_string(g.x + 700), std::to_string(g.y + 98)});
    (void)Tool("xdotool", {"mousemove", std::to_string(g.x + 750), std::to_string(g.y + 138), "mouseup", "1"});
    return Eventually([&] { return GeometryOf(id).y > start.y + 40; }, std::chrono::seconds(2));
  }, kPatience)) << Describe(GeometryOf(id));
  // The middle of the three controls at the bar's right end maximises.
  // Pressed again only after a long wait: a second press that came before
  // the first was heeded would restore the window.
  EXPECT_TRUE(Eventually([&] {
    press(GeometryOf(id), 1280 - 60, 16);
    return Eventually([&] { return GeometryOf(id).width > 1280; }, std::chrono::seconds(15));
  }, kPatience)) << Describe(GeometryOf(id));
  // The last one closes: the pages flush and the program ends.
  press(GeometryOf(id), GeometryOf(id).width - 20, 16);
  ASSERT_TRUE(Eventually([&] { return app->Exited(); }, kPatience)) << app->Err();
  const auto run = app->Wait();
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
}

TEST_F(GuiTest, AStartThatFailsShowsTheFatalReportUntilItIsClosed) {
  auto app = Quorl({"-interface-scale", "3"});
  const std::string id = PlainWindow();
  ASSERT_NE(id, "") << testing::DisplayState() << app->Err();
  EXPECT_TRUE(SizedAt(id, 720, 520)) << Describe(GeometryOf(id));
  // It stays until the user closes it.
  EXPECT_FALSE(app->Exited());
  // Asked again until heeded: a window mapped a moment ago may not take the
  // window manager's close yet, and a lost request would leave it open.
  ASSERT_TRUE(Eventually([&] {
    (void)Tool("wmctrl", {"-i", "-c", id});
    return app->Exited();
  }, kPatience)) << app->Err();
  const auto run = app->Wait();
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(run.err.ends_with("quorl: \"-interface-scale\": 3 is out of range 0.8..2\n")) << run.err;
}

TEST_F(GuiTest, TheSampleVaultIsSearchedAndANoteOpenedFromTheKeyboard) {
  const auto vault = SampleSandbox();
  ASSERT_FALSE(vault.empty());
  auto app = Quorl(SandboxArgs());
  const std::string id = WindowTitled("quorl " + kDash + " Sample vault");
  ASSERT_NE(id, "") << testing::DisplayState() << app->Err();
  EXPECT_TRUE(SizedAt(id, 1280, 860)) << Describe(GeometryOf(id));

  // Ctrl+Shift+F puts the keys in the search box; Enter there opens the
  // first result of what was typed, and what is typed into the note opened
  // lands in Welcome.md: the list held it first.
  // What the user saw, kept for whoever reads the run.
  const auto shot = Shot("sample-vault-welcome.png");
  const auto g = GeometryOf(id);
  ASSERT_TRUE(PageStarted(id, shot));
  // The note's tab will show at the left of its pane's tab strip, under the
  // title bar and right of the files pane, the strip bare until then. A few
  // points along it, from one shot, so that the tab's text or edge falling
  // on one of them still tells.
  const auto tab = [&] {
    (void)Tool("import", {"-window", "root", shot.string()});
    std::string seen;
    for (const int x : {240, 260, 280}) seen += testing::Pixel(shot, g.x + x, g.y + 46);
    return seen;
  };
  const std::string bare = tab();
  (void)Tool("xdotool", {"windowactivate", "--sync", id});
  (void)Tool("xdotool", {"key", "--clearmodifiers", "ctrl+shift+f"});
  (void)Tool("xdotool", {"type", "--delay", "40", "welcome"});
  (void)Tool("xdotool", {"key", "Return"});
  EXPECT_TRUE(Eventually([&] { return tab() != bare; }, kPatience)) << bare;
  // The window's title follows the tab the page reported.
  EXPECT_EQ(WindowTitled("quorl " + kDash + " Welcome.md"), id) << testing::DisplayState();
  // The note's text fills the window below the title bar: a click there
  // puts the caret in the note.
  const std::string marker = "typed-under-xvfb";
  const auto saved = [&] {
    std::ifstream in(vault / "Welcome.md");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.find(marker) != std::string::npos;
  };
  // Typed again until the note holds it: on a busy machine the editor may
  // not take the click yet when the tab first shows.
  EXPECT_TRUE(Eventually([&] {
    (void)Tool("xdotool", {"mousemove", std::to_string(g.x + 640), std::to_string(g.y + 700), "click", "1"});
    (void)Tool("xdotool", {"type", "--delay", "20", marker});
    return Eventually(saved, std::chrono::seconds(5));
  }, kPatience));
  (void)Tool("import", {"-window", id, shot.string()});
  EXPECT_TRUE(std::filesystem::exists(shot));

  // ✕ through the window manager: the page saves, the program ends.
  (void)Tool("wmctrl", {"-i", "-c", id});
  const auto run = app->Wait();
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  std::ifstream in(vault / "Welcome.md");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find(marker), std::string::npos) << text;
  EXPECT_NE(text.find("\n# Welcome\n"), std::string::npos) << text;
}

// A word that stands only in the body of a daily note, under its date
// heading, is found from the search box, and Enter opens the note.
TEST_F(GuiTest, TheSearchBoxFindsTheWordsOfANoteUnderADateHeading) {
  const auto vault = SampleSandbox();
  ASSERT_FALSE(vault.empty());
  auto app = Quorl(SandboxArgs());
  const std::string id = WindowTitled("quorl " + kDash + " Sample vault");
  ASSERT_NE(id, "") << testing::DisplayState() << app->Err();
  const auto shot = Shot("search-daily-note.png");
  ASSERT_TRUE(PageStarted(id, shot));
  const std::string opened = "quorl " + kDash + " 2026-03-04.md";
  // Asked again until the index holds the vault's words, which it takes in
  // after the window shows.
  EXPECT_TRUE(Eventually([&] {
    (void)Tool("xdotool", {"windowactivate", "--sync", id});
    (void)Tool("xdotool", {"key", "--clearmodifiers", "ctrl+shift+f"});
    (void)Tool("xdotool", {"key", "--clearmodifiers", "ctrl+a"});
    (void)Tool("xdotool", {"type", "--delay", "40", "cooked"});
    (void)Tool("xdotool", {"key", "Return"});
    return Eventually([&] { return WindowIDs(opened).size() == 1; }, std::chrono::seconds(10));
  }, kPatience)) << testing::DisplayState();
  (void)Tool("import", {"-window", id, shot.string()});

  (void)Tool("wmctrl", {"-i", "-c", id});
  const auto run = app->Wait();
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// F2 on an open note with backlinks renames it from its dialog, which says
// how many links will follow, and every note that linked to it does so on
// disk under the new name.
TEST_F(GuiTest, F2RenamesANoteAndTheNotesLinkingToItFollowOnDisk) {
  const auto vault = SampleSandbox();
  ASSERT_FALSE(vault.empty());
  // The notes of the sample vault that link to Garden journal, one with a label.
  const std::vector<std::string> linking = {"Ideas.md", "Weekly plan.md", "Daily/2026-03-03.md",
                                            "Flashcards/Garden words.md"};
  std::vector<std::string> want;
  for (const auto& path : linking) {
    const std::string before = ReadText(vault / path);
    ASSERT_NE(before.find("[[Garden journal"), std::string::npos) << path;
    want.push_back(Replaced(before, "[[Garden journal", "[[Garden log"));
  }
  auto app = Quorl(SandboxArgs());
  const std::string id = WindowTitled("quorl " + kDash + " Sample vault");
  ASSERT_NE(id, "") << testing::DisplayState() << app->Err();
  ASSERT_TRUE(SizedAt(id, 1280, 860)) << Describe(GeometryOf(id));
  const auto shot = Shot("rename-dialog.png");
  const auto g = GeometryOf(id);
  ASSERT_TRUE(PageStarted(id, shot));

  // Opened from the search box, as a user finds it.
  (void)Tool("xdotool", {"windowactivate", "--sync", id});
  (void)Tool("xdotool", {"key", "--clearmodifiers", "ctrl+shift+f"});
  (void)Tool("xdotool", {"type", "--delay", "40", "garden journal"});
  (void)Tool("xdotool", {"key", "Return"});
  ASSERT_EQ(WindowTitled("quorl " + kDash + " Garden journal.md"), id) << testing::DisplayState();

  // The dialog stands at the top middle of the window; a column through
  // its Rename button, right of where the typed name reaches, changes when
  // it opens and again when the line saying how many links will change
  // pushes the buttons down.
  const auto column = [&] {
    (void)Tool("import", {"-window", "root", shot.string()});
    return testing::Column(shot, g.x + 800, g.y + 90, 320);
  };
  // The note takes the keys once its text has the caret; pressed again
  // until the dialog shows, as the editor may not take the click yet.
  const auto bare = column();
  std::vector<std::string> opened;
  ASSERT_TRUE(Eventually([&] {
    (void)Tool("xdotool", {"mousemove", std::to_string(g.x + 640), std::to_string(g.y + 700), "click", "1"});
    (void)Tool("xdotool", {"key", "F2"});
    return Eventually([&] {
      // Drawn once two shots agree.
      const auto now = column();
      if (now == bare || now != opened) {
        opened = now;
        return false;
      }
      return true;
    }, std::chrono::seconds(10));
  }, kPatience));
  // The name is selected in its field: typing replaces it.
  (void)Tool("xdotool", {"type", "--delay", "40", "Garden log"});
  EXPECT_TRUE(Eventually([&] { return column() != opened; }, kPatience));
  // The dialog with its count, kept for whoever reads the run.
  (void)Tool("import", {"-window", id, shot.string()});
  EXPECT_TRUE(std::filesystem::exists(shot));
  (void)Tool("xdotool", {"key", "Return"});

  EXPECT_EQ(WindowTitled("quorl " + kDash + " Garden log.md"), id) << testing::DisplayState();
  EXPECT_TRUE(Eventually([&] {
    for (size_t i = 0; i < linking.size(); ++i) {
      if (ReadText(vault / linking[i]) != want[i]) return false;
    }
    return true;
  }, kPatience));
  for (size_t i = 0; i < linking.size(); ++i) EXPECT_EQ(ReadText(vault / linking[i]), want[i]) << linking[i];
  EXPECT_TRUE(std::filesystem::exists(vault / "Garden log.md"));
  EXPECT_FALSE(std::filesystem::exists(vault / "Garden journal.md"));

  (void)Tool("wmctrl", {"-i", "-c", id});
  const auto run = app->Wait();
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
}

// WebKitGTK keeps the change event to itself when Enter is pressed while a
// field's list of suggestions is open; the font field has one ("serif"
// once "Ser" is typed), and Enter there still writes the setting.
TEST_F(GuiTest, EnterInAFieldWithItsSuggestionsOpenWritesTheSetting) {
  const auto vault = SampleSandbox();
  ASSERT_FALSE(vault.empty());
  auto app = Quorl(SandboxArgs());
  const std::string id = WindowTitled("quorl " + kDash + " Sample vault");
  ASSERT_NE(id, "") << testing::DisplayState() << app->Err();
  const auto shot = Shot("settings-font-suggestions.png");
  ASSERT_TRUE(PageStarted(id, shot));
  const auto g = GeometryOf(id);
  (void)Tool("xdotool", {"windowactivate", "--sync", id});
  (void)Tool("xdotool", {"key", "--clearmodifiers", "ctrl+comma"});
  const auto settings = home_.Root() / "run" / "quorl.json";
  const auto written = [&] { return ReadText(settings).find("\"fontFamily\": \"Ser\"") != std::string::npos; };
  // Typed again until the file holds it: on a busy machine the settings
  // tab may not be drawn yet when the keys first go.
  EXPECT_TRUE(Eventually([&] {
    (void)Tool("xdotool", {"mousemove", std::to_string(g.x + 815), std::to_string(g.y + 557), "click", "1"});
    (void)Tool("xdotool", {"key", "--clearmodifiers", "ctrl+a"});
    (void)Tool("xdotool", {"type", "--delay", "40", "Ser"});
    (void)Tool("xdotool", {"key", "Return"});
    return Eventually(written, std::chrono::seconds(5));
  }, kPatience)) << ReadText(settings);
  (void)Tool("import", {"-window", id, shot.string()});

  (void)Tool("wmctrl", {"-i", "-c", id});
  const auto run = app->Wait();
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace quorl::desktop
