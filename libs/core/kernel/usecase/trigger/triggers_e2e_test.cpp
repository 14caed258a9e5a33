// Triggers over a real vault folder, run through the real command runner and
// bridge into test plugin processes that write down every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/container/testing/trigger/wiring.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"

namespace quorl::core::kernel::usecase::trigger {
namespace {

using base::Context;
using base::testing::File;
namespace lifecycle = internal::adapter::plugin::lifecycle;
namespace manifest = port::command::manifest;

// Judges by the suffix alone, so a path that is no longer on disk still gets a type: gone.md is
// text/markdown and can meet "target.isNote".
class TypeTable final : public port::command::ContentTypeTable {
 public:
  std::string GetContentType(std::string_view name) const override {
    if (name.ends_with(".md")) return "text/markdown";
    if (name.ends_with(".pdf")) return "application/pdf";
    return "application/octet-stream";
  }
  std::vector<std::string> ListExtensions(const std::string&) const override { return {}; }
};

// A vault folder, test plugins declaring commands and triggers, and the
// trigger use case wired as the composition root wires it.
struct World : lifecycle::testing::PluginHost {
  // Must stay above vault, whose initialiser reads tree.Path(); members are built in the order
  // they are declared.
  base::testing::TempTree tree;
  Vault vault;
  std::string log;
  std::vector<std::string> ids;
  std::unique_ptr<container::testing::trigger::TriggerWiring> wiring;
  std::shared_ptr<Triggers> triggers;

  explicit World(const std::vector<base::testing::TreeEntry>& files)
      : tree(files), vault{shared::note::domain::VaultID("01HV0000000000000000000001"), "notes", tree.Path().string()} {
    log = root + "/commands.log";
    Set("QUORL_TEST_COMMAND_LOG", log);
  }

  // Call it before Wire, which passes on the ids gathered here. Install makes the plugin known,
  // then its record is fetched, given the commands and triggers, and added to the set again.
  void Declare(const std::string& id, std::vector<manifest::Command> commands, std::vector<manifest::Trigger> list) {
    Install(id);
    auto plugin = *set.GetKnownPlugin(id);
    plugin.Manifest.Contributes.Commands = std::move(commands);
    plugin.Manifest.Contributes.Triggers = std::move(list);
    set.Add(std::move(plugin));
    ids.push_back(id);
  }

  void Wire() {
    wiring = std::make_unique<container::testing::trigger::TriggerWiring>(&set, activation.get(), ids,
                                                                          std::make_shared<TypeTable>());
    triggers = wiring->triggers;
  }

  // What the plugins were sent, one line per call.
  std::vector<std::string> Sent() const { return lifecycle::testing::LogLines(log); }
};

manifest::Command MakeCommand(std::string id, std::string when = "", std::vector<manifest::CommandArgument> args = {}) {
  manifest::Command c;
  c.ID = std::move(id);
  c.Title = c.ID;
  c.When = std::move(when);
  c.Arguments = std::move(args);
  return c;
}

// n0000.md ... with the type task, plus a note of another type.
std::vector<base::testing::TreeEntry> Tasks(int count, std::vector<std::string>* paths) {
  std::vector<base::testing::TreeEntry> files;
  for (int i = 0; i < count; ++i) {
    // Padding to four digits makes byte order equal number order, which the tests rely on when
    // they compare against the sorted retry paths.
    paths->push_back(base::Sprintf("n%04d.md", i));
    files.push_back(File(paths->back(), "---\ntype: task\n---\nDo it.\n"));
  }
  files.push_back(File("deck.md", "---\ntype: deck\n---\n"));
  return files;
}

// Builds the paths part of a log line from the range [from, to), with a semicolon after each path,
// the last one included.
std::string PathsOf(const std::vector<std::string>& paths, size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i < to; ++i) text += paths[i] + ";";
  return text;
}

// Both conditions start out undecided on the note's type, so each note is read. The 1200 tasks
// match and arrive as 500, 500 and 200 paths in the order given.
TEST(TriggersE2eTest, FrontmatterNotesReachThePluginInBatches) {
  std::vector<std::string> paths;
  World w(Tasks(1200, &paths));
  w.Declare("t.p", {MakeCommand("task.sync", "target.isNote")},
            {{"note.frontmatterChanged", "task.sync", "target.noteType == 'task'"}});
  w.Wire();
  auto given = paths;
  // Also a note, but of type deck, so it must be missing from all three calls.
  given.push_back("deck.md");

  auto got = w.triggers->ExecuteFrontmatter(Context::Background(), w.vault, given);
  EXPECT_FALSE(got.Err) << got.Err.Message();
  EXPECT_TRUE(got.Value.empty());
  EXPECT_EQ(w.Sent(), (std::vector<std::string>{
                          "command=task.sync path= arguments= item= paths=" + PathsOf(paths, 0, 500),
                          "command=task.sync path= arguments= item= paths=" + PathsOf(paths, 500, 1000),
                          "command=task.sync path= arguments= item= paths=" + PathsOf(paths, 1000, 1200)}));
}

// The first batch fails as unavailable, which puts the plugin in skipped; the other two batches go
// to retry without a call.
TEST(TriggersE2eTest, APluginAnsweringUnavailableKeepsEveryPathOfThePass) {
  std::vector<std::string> paths;
  World w(Tasks(1200, &paths));
  w.Declare("t.p", {MakeCommand("task.sync")}, {{"note.frontmatterChanged", "task.sync", "target.noteType == 'task'"}});
  w.Set("QUORL_TEST_COMMAND", "4:still loading");
  w.Wire();
  auto given = paths;
  // Given in reverse, the first batch runs from n1199.md down to n0700.md. The expected paths are
  // ascending all the same, because they come back through a set.
  std::ranges::reverse(given);

  auto got = w.triggers->ExecuteFrontmatter(Context::Background(), w.vault, given);
  // One line in the log for three batches shows that the plugin was not called again.
  EXPECT_EQ(w.Sent().size(), 1u);
  EXPECT_EQ(got.Value, paths);
  EXPECT_TRUE(base::Is(got.Err, domain::plugin::ErrUnavailable())) << got.Err.Message();
  // The message holds a single failure: skipped batches add paths to retry but no errors of their
  // own.
  EXPECT_EQ(got.Err.Message(), "task.sync of t.p over 500 notes from n1199.md: plugin t.p failed to start: still loading");
}

// file.ocr matches scan.pdf and sub/c.txt but not the note a.md. file.count has no condition, so
// it is tried on all three files and refused each time for its missing argument.
TEST(TriggersE2eTest, AFileTriggerRunsOverTheVaultAndOverChanges) {
  World w({File("a.md", "# A\n"), File("scan.pdf", "%PDF-1.4\n"), File("sub/c.txt", "c")});
  w.Declare("t.p", {MakeCommand("file.ocr"), MakeCommand("file.count", "", {{"n", "n", "number", true}})},
            {{"file.added", "file.ocr", "target.isFile"}, {"file.changed", "file.count", ""}});
  w.Wire();

  // Every file once; the command that needs an argument is refused before the plugin.
  auto err = w.triggers->ExecuteAll(Context::Background(), w.vault);
  // Refused arguments do not make the plugin unavailable, so file.ocr still runs for files visited
  // after a refusal.
  EXPECT_TRUE(base::Is(err, command::ErrBadArguments()));
  EXPECT_NE(err.Message().find("file.count of t.p over a.md: the arguments do not meet the command: file.count needs n"),
            std::string::npos)
      << err.Message();
  auto sent = w.Sent();
  // Sorted so that the check does not depend on the order in which the walk finds the files.
  std::ranges::sort(sent);
  EXPECT_EQ(sent, (std::vector<std::string>{"command=file.ocr path=scan.pdf arguments= item= paths=",
                                            "command=file.ocr path=sub/c.txt arguments= item= paths="}));

  // A change runs the "file.added" trigger too; a deleted file is skipped.
  std::filesystem::remove(w.tree.Path("sub/c.txt"));
  (void)w.triggers->Execute(Context::Background(), w.vault, {"sub/c.txt", "scan.pdf"});
  sent = w.Sent();
  // Two lines from the first pass and one new one for scan.pdf. The removed file adds none, since
  // a file pass ignores paths that do not exist.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], "command=file.ocr path=scan.pdf arguments= item= paths=");

  // A deleted note still counts in a frontmatter pass (none declared here).
  auto kept = w.triggers->ExecuteFrontmatter(Context::Background(), w.vault, {"gone.md"});
  // Without a frontmatter trigger the pass ends at its empty list, so gone.md is neither looked up
  // nor handed back.
  EXPECT_TRUE(kept.Value.empty());
  EXPECT_FALSE(kept.Err);
}

// a.md is read and has the type task, so the trigger's condition fails. gone.md has no file behind
// it and is given an empty type, which meets "target.noteType == ''", while its name alone makes
// it a note for the command's condition.
TEST(TriggersE2eTest, ADeletedNoteReachesAFrontmatterTrigger) {
  World w({File("a.md", "---\ntype: task\n---\n")});
  w.Declare("t.p", {MakeCommand("note.forget", "target.isNote")},
            {{"note.frontmatterChanged", "note.forget", "target.noteType == ''"}});
  w.Wire();
  auto got = w.triggers->ExecuteFrontmatter(Context::Background(), w.vault, {"a.md", "gone.md"});
  EXPECT_FALSE(got.Err) << got.Err.Message();
  // The deleted path travels in paths like that of an existing note; nothing in the call marks it
  // as gone.
  EXPECT_EQ(w.Sent(), (std::vector<std::string>{"command=note.forget path= arguments= item= paths=gone.md;"}));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::trigger
