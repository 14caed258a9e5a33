// A journey: quorl started as `make run` starts it (the build's bundled
// plugins, the ONNX Runtime beside them, a copy of the sample vault on a
// vault list and an index of its own), in a temporary home, on the X
// display, offline, driven with keys and the pointer as a user would, and
// looked at from outside: the files on disk, the index (read with SQLite),
// the program's processes and its log, and screenshots.
//
//   Journey trip(kBuild);
//   ASSERT_TRUE(trip.Prepare()) << ...;
//   ASSERT_TRUE(trip.Start());
//   trip.Keys("ctrl+n"); trip.Type("A note"); trip.Keys("Return");
//   EXPECT_TRUE(Eventually([&] { return trip.Read("A note.md").contains("..."); }, kPatience));
//   trip.Shot("new-note.png");
//   EXPECT_EQ(trip.Close().code, 0);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/testing/program.h"
#include "desktop/testing/temp_home.h"
#include "desktop/testing/xdisplay.h"

namespace quorl::desktop::testing {

// What a journey takes of the build, from the test's compile definitions.
struct BuildPaths {
  std::string program;          // quorl
  std::string devvault;         // the tool that lists a vault
  std::string sample_vault;     // examples/vault
  std::string bundled_plugins;  // the build's bundled-plugins folder
  std::string shots;            // where screenshots are kept
  // The text recognition models scripts/setup fetched, which make run lays
  // out beside the bundled plugins ("" for none).
  std::string ocr_models;
  std::string flashcards;       // quorl-flashcards, for the tests that start it
};

// Only a bound for what never comes: a sanitized build on a busy machine
// can take over a minute to show its window.
inline constexpr auto kJourneyPatience = std::chrono::seconds(120);

// A process of the program's tree: its id and the program it runs.
struct ProcessSeen {
  pid_t pid = 0;
  std::string exe;
};

class Journey {
 public:
  explicit Journey(BuildPaths build);
  ~Journey();
  Journey(const Journey&) = delete;
  Journey& operator=(const Journey&) = delete;

  // The sandbox as `make run` leaves it: the sample vault copied to "Sample
  // vault" (Welcome.md its newest note) and listed on a vault list of its
  // own.
  base::Result<void> Prepare();

  // The plugins folder the program is given first: the build's bundled
  // plugins unless set before Start.
  const std::filesystem::path& PluginsFolder() const { return plugins_; }
  void UsePluginsFolder(std::filesystem::path folder) { plugins_ = std::move(folder); }
  // The user's own plugins folder (in the home's configuration folder),
  // which the program searches after the bundled one: a test's plugins go
  // there (the catalog takes no linked plugin folders).
  std::filesystem::path UserPluginsFolder() const;

  // quorl on the sandbox, on the display; the window once it shows with
  // the vault's title and its page drew its title bar.
  base::Result<void> Start(const std::vector<std::string>& extra_env = {});
  // quorl-flashcards on the same sandbox, as `make run-flashcards` starts
  // it; the window once it shows and its page drew.
  base::Result<void> StartFlashcards(const std::vector<std::string>& extra_env = {});
  StartedProgram& App() { return *app_; }
  const std::string& Window() const { return window_; }
  Geometry Where() const { return GeometryOf(window_); }

  // The window titled exactly title ("" when none shows in time).
  static std::string WindowTitled(const std::string& title,
                                  std::chrono::milliseconds patience = kJourneyPatience);
  // The window's title is "quorl — " and name.
  bool Titled(const std::string& name) const;

  // Keys pressed in the window ("ctrl+n", "Return": xdotool's names),
  // text typed, a click (or a double click) at x, y of the window.
  void Keys(const std::string& keys) const;
  void Type(const std::string& text) const;
  // Keys pressed one right after another, as fast as xdotool sends them:
  // faster than a quick typist's after a key that moves the focus.
  void KeysAtOnce(const std::vector<std::string>& keys) const;
  void Click(int x, int y) const;
  void DoubleClick(int x, int y) const;

  // The text on the display's clipboard, as a program pasting it gets it
  // ("" when nobody holds one or it is not text).
  static std::string Clipboard();

  // A screenshot of the window, kept under that name in the shots folder;
  // its path.
  std::filesystem::path Shot(const std::string& name) const;
  // One of the whole screen, for looking at pixels.
  std::filesystem::path ScreenShot(const std::string& name) const;

  // The sandbox.
  std::filesystem::path Vault() const;
  std::filesystem::path Sandbox() const;
  std::filesystem::path IndexFile() const;
  TempHome& Home() { return home_; }
  // A file of the vault ("" when it cannot be read).
  std::string Read(const std::string& path) const;
  // The program's log so far: every day file's lines.
  std::string Log() const;
  // Its lines of errors the page reported (uncaught errors and rejections).
  std::vector<std::string> PageErrors() const;

  // The index's rows for a query of text columns, each row's columns
  // joined by "|"; the failure to read it as its message.
  base::Result<std::vector<std::string>> IndexRows(const std::string& query,
                                                   const std::vector<std::string>& args = {}) const;
  // The same of another SQLite file the program keeps (the page's storage).
  static base::Result<std::vector<std::string>> Rows(const std::filesystem::path& file, const std::string& query,
                                                     const std::vector<std::string>& args = {});

  // The text the chat keeps its conversations in, in the page's storage in
  // the user's data folder (a JSON list of conversations, each with its
  // turns: prompt and the parts of the answer shown); "" when there is none
  // yet or it cannot be read.
  std::string KeptChats() const;

  // The processes below the program (its children and theirs).
  std::vector<ProcessSeen> Processes() const;
  // Those whose program's file name is name.
  std::vector<pid_t> ProcessesRunning(const std::string& name) const;

  // Closes the window as the window manager's ✕ does and waits for the end.
  ProgramRun Close();
  // Quits with Ctrl+Q, as a person does from the keyboard, and waits for
  // the end.
  ProgramRun Quit();

 private:
  // The environment both programs get: the home's, a temporary folder of
  // the sandbox's own, the display, the plugins.
  std::vector<std::string> Environment(const std::vector<std::string>& extra_env) const;

  BuildPaths build_;
  TempHome home_;
  std::filesystem::path plugins_;
  std::unique_ptr<StartedProgram> app_;
  std::string window_;
};

}  // namespace quorl::desktop::testing
