/*
 * Checks how plugin commands are listed, offered with items and run, with in-memory fakes in place
 * of the plugins, the notes and the text versions. A Fixture wires the fakes by pointer into the
 * runner, the list and the window's entry point, so a test can change a fake after construction
 * and the next call sees it. A call travels through the argument and condition checks to
 * RecordingRuns, whose record shows whether the plugin was reached and with what. Refusals are
 * compared by their full message and by the error they wrap.
 */
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "core/kernel/port/note/testing/frontmatter.h"
#include "core/kernel/usecase/command/list.h"
#include "core/kernel/usecase/command/notes.h"
#include "core/kernel/usecase/command/run.h"
#include "core/kernel/usecase/textversion/versions.h"

namespace quorl::core::kernel::usecase::command {
namespace {

using base::Context;

// Plain tables that tests fill through Add or write to directly, which lets them build states Add
// would not, such as a command whose plugin has no parts.
class FakeCommands final : public PluginCommands {
 public:
  // An unknown id answers default Parts instead of failing, and the listing test relies on this
  // for a command of a plugin that is gone.
  Parts GetParts(const std::string& id) const override {
    auto it = parts.find(id);
    return it == parts.end() ? Parts{} : it->second;
  }
  std::vector<CommandEntry> ListCommands() const override { return commands; }
  std::vector<CommandEntry> ListHandlers() const override { return handlers; }
  std::vector<KeybindingEntry> ListKeybindings() const override { return keybindings; }
  std::vector<SlotEntry> ListSlots() const override { return slots; }

  // A second Add for the same plugin replaces its parts but appends its commands to those already
  // there, in the order given.
  void Add(const std::string& plugin, Parts p, std::vector<manifest::Command> cmds) {
    parts[plugin] = p;
    for (auto& c : cmds) commands.push_back({plugin, p.Name, std::move(c)});
  }

  std::map<std::string, Parts> parts;
  std::vector<CommandEntry> commands, handlers;
  std::vector<KeybindingEntry> keybindings;
  std::vector<SlotEntry> slots;
};

// Stands for the plugin's process: a call recorded here has passed the runner's checks. The answer
// repeats the call's path as the path to open, which lets a test choose the opened path through
// the call alone.
class RecordingRuns final : public PluginCommandRuns {
 public:
  base::Result<CommandResult> RunCommand(const Context&, const CommandCall& call) const override {
    std::lock_guard lock(mu);
    calls.push_back(call);
    return CommandResult{"ran " + call.Command, call.Path};
  }
  // Mutable, with the calls, because RunCommand is const. The lock covers the recording; tests
  // read the calls without it, after the run has returned.
  mutable std::mutex mu;
  mutable std::vector<CommandCall> calls;
};

class Types final : public ContentTypeTable {
 public:
  std::string GetContentType(std::string_view name) const override {
    if (name.ends_with(".md")) return "text/markdown";
    if (name.ends_with(".png")) return "image/png";
    if (name.ends_with(".pdf")) return "application/pdf";
    return "application/octet-stream";
  }
  // The same three extensions whatever type is asked for. With GetContentType they lead to the
  // extension table the listing test expects.
  std::vector<std::string> ListExtensions(const std::string&) const override { return {"md", "pdf", "png"}; }
};

// Notes by path; a path not here is gone.
class Notes final : public NoteReader {
 public:
  // Wraps ErrNotExist with %w, so that a caller can still recognise the missing note after the
  // runner has put its own words in front.
  base::Result<NoteValues> Execute(const Context&, const Vault&, const std::string& path) const override {
    auto it = notes.find(path);
    if (it == notes.end()) return base::Fail(base::Errorf("open %s: %w", path, base::ErrNotExist()));
    return it->second;
  }
  std::map<std::string, NoteValues> notes;
};

// The one name fills the first two fields, so messages read the same whichever of them the runner
// quotes.
manifest::CommandArgument Arg(std::string name, std::string type, bool required = false) {
  return {name, name, type, required};
}

// An empty condition places no demand on the target: such a command runs even without a path.
manifest::Command Cmd(std::string id, std::string when = "", std::vector<manifest::CommandArgument> args = {}) {
  manifest::Command c;
  c.ID = std::move(id);
  c.Title = "Title of " + c.ID;
  c.When = std::move(when);
  c.Arguments = std::move(args);
  return c;
}

// The first flag lets the runner run the plugin's commands; view.show's plugin lacks it and is
// refused. The third marks a suspended plugin, whose commands drop out of the lists.
const Parts kBackend{true, false, false, "Tidy", {}};

// The order of the members matters: run, list and window keep pointers to members declared above
// them, which must be built first and destroyed last. A copy would still point into the fixture it
// was copied from.
struct Fixture {
  FakeCommands commands;
  RecordingRuns runs;
  Types types;
  Notes notes;
  when::Conditions conditions;
  Run run{RunPorts{&commands, &runs, &types, &notes, nullptr, &conditions}};
  List list{&commands, &conditions};
  NoVersions noVersions;
  RunCommand window{&list, &run, &noVersions};

  Fixture() {
    // One command for each rule: optional arguments of three types, a required one, a condition
    // mixing window and target, one on the version's kind, one an empty note meets, and one that
    // ends in an operator and so does not compile.
    commands.Add("t.p", kBackend,
                 {Cmd("note.tidy", "", {Arg("n", "number"), Arg("flag", "boolean"), Arg("label", "string")}),
                  Cmd("note.count", "", {Arg("n", "number", true)}),
                  Cmd("note.inTab", "window.isTabOpen && target.isNote"),
                  Cmd("note.ocr", "version.kind == \"ocr\""),
                  Cmd("note.typed", "target.noteType == \"\" || target.noteType == \"task\""),
                  Cmd("note.broken", "target.isNote &&")});
    commands.Add("f.p", Parts{false, true, false, "Front", {}}, {Cmd("view.show")});
    notes.notes["a.md"] = NoteValues{"task", nlohmann::json::object()};
  }
  // Goes straight to the runner. Tests of items and opened paths use window instead, which puts
  // its own checks around this one.
  base::Result<CommandResult> Execute(CommandCall call) { return run.Execute(Context::Background(), Vault{}, call); }
};

// The defaults name the fixture's backend plugin and its one existing note, so a case spells out
// just what it varies.
CommandCall Call(std::string command, std::map<std::string, std::string> args = {}, std::string path = "a.md") {
  CommandCall call;
  call.PluginID = "t.p";
  call.Command = std::move(command);
  call.Path = std::move(path);
  call.Arguments = std::move(args);
  return call;
}

// Booleans are rewritten to true or false, so "T" is sent as "true" and "0" as "false", while
// "tRUE" is refused. Numbers must parse as a whole, so "5x" and " 5" fail, but are sent as
// written: "1e3" stays "1e3". A string argument holding "T" is left alone. Of two unknown
// arguments the message names beta, which the map orders before zeta.
TEST(RunTest, ArgumentsAreCheckedAndNormalised) {
  const std::string bad = "the arguments do not meet the command: ";
  struct Case {
    std::map<std::string, std::string> args;
    std::string error;                         // empty: runs
    std::map<std::string, std::string> sent;  // what the plugin receives
  } cases[] = {
      {{{"flag", "T"}}, "", {{"flag", "true"}}},
      {{{"flag", "0"}}, "", {{"flag", "false"}}},
      {{{"flag", "True"}, {"label", "T"}}, "", {{"flag", "true"}, {"label", "T"}}},
      {{{"flag", "yes"}}, bad + "flag is a boolean, and \"yes\" is none", {}},
      {{{"flag", "tRUE"}}, bad + "flag is a boolean, and \"tRUE\" is none", {}},
      {{{"n", "1e3"}}, "", {{"n", "1e3"}}},
      {{{"n", "-0.5"}}, "", {{"n", "-0.5"}}},
      {{{"n", "0x1p-2"}}, "", {{"n", "0x1p-2"}}},
      {{{"n", "5x"}}, bad + "n is a number, and \"5x\" is none", {}},
      {{{"n", " 5"}}, bad + "n is a number, and \" 5\" is none", {}},
      {{{"n", ""}}, bad + "n is a number, and \"\" is none", {}},
      {{{"zeta", "1"}, {"beta", "2"}}, bad + "note.tidy takes no argument \"beta\"", {}},
      {{{"version-id", "v1"}}, bad + "note.tidy takes no argument \"version-id\"", {}},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case, since the checks count the recorded calls from zero.
    Fixture f;
    auto got = f.Execute(Call("note.tidy", c.args));
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      ASSERT_EQ(f.runs.calls.size(), 1u);
      EXPECT_EQ(f.runs.calls[0].Arguments, c.sent);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.error);
      EXPECT_TRUE(base::Is(got.error(), ErrBadArguments()));
      EXPECT_TRUE(f.runs.calls.empty());
    }
  }
}

TEST(RunTest, TargetsAndDeclarations) {
  const std::string bad = "the arguments do not meet the command: ";
  struct Case {
    std::string name;
    CommandCall call;
    std::string error;  // empty: runs
  } cases[] = {
      {"missing required", Call("note.count"), bad + "note.count needs n"},
      {"required given", Call("note.count", {{"n", "2"}}), ""},
      {"unknown window part", Call("note.inTab"), ""},
      {"false target part", Call("note.inTab", {}, "pic.png"),
       bad + "note.inTab is not available over \"pic.png\", as its condition \"window.isTabOpen && target.isNote\" "
             "does not hold there"},
      {"items with version id", Call("note.ocr", {{"version-id", "v1"}}), ""},
      {"items without file", Call("note.ocr", {}, ""), bad + "note.ocr needs a file"},
      {"empty condition, no path", Call("note.tidy", {}, ""), ""},
      {"front-end only", [] {
         // Call fills in t.p, so the plugin is changed here; f.p declares view.show but has no
         // backend to run it.
         auto c = Call("view.show");
         c.PluginID = "f.p";
         return c;
       }(),
       "no enabled plugin declares that command: view.show of f.p"},
      {"undeclared command", Call("note.nothing"), "no enabled plugin declares that command: note.nothing of t.p"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto got = f.Execute(c.call);
    if (c.error.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
      EXPECT_EQ(f.runs.calls.size(), 1u) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Message(), c.error) << c.name;
      EXPECT_TRUE(f.runs.calls.empty()) << c.name;
    }
  }
}

// A condition that does not compile counts as one with items in the listing, yet a run of it fails
// as bad arguments before the plugin is reached.
TEST(RunTest, ACompileErrorRefusesTheRunButListsTheCommandWithItems) {
  Fixture f;
  auto got = f.Execute(Call("note.broken"));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrBadArguments()));
  EXPECT_TRUE(got.error().Message().starts_with("the arguments do not meet the command: note.broken: \""))
      << got.error().Message();
  EXPECT_TRUE(f.runs.calls.empty());

  ListCommands listCommands(&f.list, &f.types);
  const Listing listing = listCommands.Execute();
  // Keyed by command id, which is enough here because no two plugins of the fixture share one.
  std::map<std::string, bool> hasItems;
  for (const auto& c : listing.Commands) hasItems[c.Entry.Command.ID] = c.HasItems;
  EXPECT_TRUE(hasItems.at("note.broken"));
  EXPECT_TRUE(hasItems.at("note.ocr"));
  EXPECT_FALSE(hasItems.at("note.tidy"));
  EXPECT_FALSE(hasItems.at("note.inTab"));
  // The front-end's command is listed for the page to run.
  EXPECT_TRUE(hasItems.contains("view.show"));
  EXPECT_EQ(listing.ContentTypeByExtension,
            (std::map<std::string, std::string>{{"md", "text/markdown"}, {"pdf", "application/pdf"}, {"png", "image/png"}}));
  // Compiled once per text, however often it is asked.
  const auto compiled = f.conditions.CompileCountForTesting();
  (void)listCommands.Execute();
  (void)f.Execute(Call("note.broken"));
  EXPECT_EQ(f.conditions.CompileCountForTesting(), compiled);
}

TEST(RunTest, ANoteGoneAmongSeveralPathsIsCheckedAsAnEmptyNote) {
  Fixture f;
  auto call = Call("note.typed");
  // Paths is set beside the single Path, which Call left at a.md. The gone note is read as one
  // with an empty type, which meets the first half of note.typed's condition.
  call.Paths = {"a.md", "gone.md"};
  auto got = f.Execute(call);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(f.runs.calls.size(), 1u);
  // The gone path is not filtered out: the plugin receives both paths in their order.
  EXPECT_EQ(f.runs.calls[0].Paths, call.Paths);

  // Alone, a gone note is a failed read, not a refusal.
  auto alone = f.Execute(Call("note.typed", {}, "gone.md"));
  ASSERT_FALSE(alone.has_value());
  EXPECT_EQ(alone.error().Message(), "read the note gone.md: open gone.md: " + base::ErrNotExist().Message());
  EXPECT_FALSE(base::Is(alone.error(), ErrBadArguments()));
  EXPECT_TRUE(base::Is(alone.error(), base::ErrNotExist()));

  // A note of another type does not meet the condition.
  f.notes.notes["b.md"] = NoteValues{"book", nlohmann::json::object()};
  // The middle path fails: its type "book" is neither empty nor "task". The refusal names that
  // path, so one unfit note stops the whole run.
  call.Paths = {"a.md", "b.md", "gone.md"};
  auto other = f.Execute(call);
  ASSERT_FALSE(other.has_value());
  EXPECT_TRUE(other.error().Message().find("over \"b.md\"") != std::string::npos) << other.error().Message();
}

// The window's entry point asks for an item before it looks at the path: note.ocr without either
// is told about the item, where the runner alone would say it needs a file.
TEST(RunCommandTest, CommandsWithItemsAndVersionDeletion) {
  Fixture f;
  const std::string bad = "the arguments do not meet the command: ";
  auto noItem = f.window.Execute(Context::Background(), Vault{}, Call("note.ocr"));
  ASSERT_FALSE(noItem.has_value());
  EXPECT_EQ(noItem.error().Message(), bad + "note.ocr runs over an item it offers");
  auto noItemNoPath = f.window.Execute(Context::Background(), Vault{}, Call("note.ocr", {}, ""));
  EXPECT_EQ(noItemNoPath.error().Message(), bad + "note.ocr runs over an item it offers");

  // With an item the call goes to the version port instead of the runner. The fixture's NoVersions
  // answers with ErrNoTextVersions, which comes back as the result.
  auto withItem = Call("note.ocr");
  withItem.ItemID = "v1";
  auto ran = f.window.Execute(Context::Background(), Vault{}, withItem);
  ASSERT_FALSE(ran.has_value());
  EXPECT_TRUE(ran.error() == ErrNoTextVersions());

  // The plugin id stays empty, as this command belongs to the program itself. Without an item
  // there is no version to delete, and the call is refused as bad arguments.
  CommandCall del;
  del.Command = "app:version.delete";
  del.Path = "a.md";
  auto refused = f.window.Execute(Context::Background(), Vault{}, del);
  EXPECT_EQ(refused.error().Message(), bad + "app:version.delete deletes the version its item names");

  // Commands without items run through the runner.
  auto plain = f.window.Execute(Context::Background(), Vault{}, Call("note.tidy", {{"flag", "f"}}));
  ASSERT_TRUE(plain.has_value()) << plain.error().Message();
  EXPECT_EQ(f.runs.calls.at(0).Arguments.at("flag"), "false");
  EXPECT_TRUE(f.runs.calls.size() == 1u);
}

// ExecuteAll lists seven commands, the six of t.p and view.show; Execute leaves out view.show,
// which has no backend, and lists six. Both drop the suspended plugin and the one without parts.
TEST(ListTest, SuspendedAndPartlessPluginsContributeNothing) {
  Fixture f;
  f.commands.Add("s.p", Parts{true, true, true, "Suspended", {}}, {Cmd("x.y")});
  // Pushed past Add so that gone.p has a command but no entry in parts.
  f.commands.commands.push_back({"gone.p", "", Cmd("x.z")});
  std::vector<std::string> all, runnable;
  for (const auto& e : f.list.ExecuteAll()) all.push_back(e.PluginID + " " + e.Command.ID);
  for (const auto& e : f.list.Execute()) runnable.push_back(e.PluginID + " " + e.Command.ID);
  EXPECT_EQ(all.size(), 7u);
  EXPECT_EQ(runnable.size(), 6u);
  // The lists keep the order of declaration. With the two later commands dropped, view.show comes
  // last.
  EXPECT_EQ(all.back(), "f.p view.show");
  EXPECT_TRUE(std::ranges::find(all, "s.p x.y") == all.end());

  // The runner does not refuse a suspended plugin's command.
  auto call = Call("x.y");
  call.PluginID = "s.p";
  EXPECT_TRUE(f.Execute(call).has_value());
}

TEST(ListItemsTest, EachIdCarriesItsOwnErrorAndTitlesFollowThePlugin) {
  class Versions final : public VersionItems {
   public:
    base::Result<std::vector<VersionItem>> ListVersionItems(const Context&, const Vault&, const std::string&,
                                                            const CommandEntry&) const override {
      // The first version is the current one, of kind "ocr", dated 1,700,000,000,000 ms, which
      // falls on 2023-11-14 in UTC. The second has no kind and no time, and its plugin is unknown
      // to the fixture, so each fallback of the titles shows.
      return std::vector<VersionItem>{{"v1", "ocr", true, "t.p", base::Time::FromUnixMillis(1'700'000'000'000)},
                                      {"v2", "", false, "x.p", {}}};
    }
    base::Result<std::vector<VersionItem>> ListEveryVersion(const Context&, const Vault&,
                                                            const std::string&) const override {
      // Reached through app:version.delete, which offers the versions of every plugin; its failure
      // must end up in that command's own list.
      return base::Fail(ErrNoTextVersions());
    }
    base::Result<CommandResult> RunVersionItem(const Context&, const Vault&, const std::string& path,
                                               const CommandEntry& entry, const std::string& id) const override {
      if (id != "v1") {
        // Wraps ErrInvalidVersion so that the test can see it survive beneath the ErrBadArguments
        // that RunCommand adds.
        return base::Fail(base::Errorf("%w: %s of %s offers no version %q over %s",
                                       textversion::ErrInvalidVersion(), entry.Command.ID, entry.PluginID, id, path));
      }
      return CommandResult{"ran " + id, ""};
    }
    base::Result<void> DeleteVersion(const Context&, const Vault&, const std::string&,
                                     const std::string&) const override {
      return base::Ok();
    }
  } versions;
  Fixture f;
  // Gives the kind "ocr" its title. The first item becomes "Scanned text (current)" under the
  // plugin's name and date; the second falls back to "text" and the bare id x.p.
  f.commands.parts["t.p"].TextKinds = {{"ocr", "Scanned text"}};
  ListItems items(&f.list, &versions);
  // One result for each id, in the order asked. The unknown plugin and the failing version list do
  // not disturb their neighbours, and note.tidy, which has no items, gives an empty list rather
  // than an error.
  auto lists = items.Execute(Context::Background(), Vault{}, "a.pdf",
                             {{"t.p", "note.ocr"}, {"no.p", "x.y"}, {"", "app:version.delete"}, {"t.p", "note.tidy"}});
  ASSERT_EQ(lists.size(), 4u);
  ASSERT_TRUE(lists[0].Items);
  EXPECT_EQ(*lists[0].Items,
            (std::vector<Item>{{"v1", "Scanned text (current)", "Tidy · 2023-11-14"}, {"v2", "text", "x.p"}}));
  ASSERT_FALSE(lists[1].Items);
  EXPECT_EQ(lists[1].Items.error().Message(), "no enabled plugin declares that command: x.y of no.p");
  ASSERT_FALSE(lists[2].Items);
  EXPECT_TRUE(lists[2].Items.error() == ErrNoTextVersions());
  ASSERT_TRUE(lists[3].Items);
  EXPECT_TRUE(lists[3].Items->empty());

  // A window of its own, as the fixture's is tied to NoVersions and would refuse each item.
  RunCommand window(&f.list, &f.run, &versions);
  auto call = Call("note.ocr", {}, "a.pdf");
  call.ItemID = "v1";
  auto ran = window.Execute(Context::Background(), Vault{}, call);
  ASSERT_TRUE(ran.has_value()) << ran.error().Message();
  EXPECT_EQ(ran->Message, "ran v1");
  call.ItemID = "v9";
  auto refused = window.Execute(Context::Background(), Vault{}, call);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(),
            "the arguments do not meet the command: the version is not valid: note.ocr of t.p offers no version "
            "\"v9\" over a.pdf");
  // The one error answers to both: bad arguments for the caller, invalid version for the cause.
  EXPECT_TRUE(base::Is(refused.error(), ErrBadArguments()));
  EXPECT_TRUE(base::Is(refused.error(), textversion::ErrInvalidVersion()));
}

TEST(ReadingNotesTest, ConditionsReadTheFrontmatter) {
  auto held = std::make_shared<port::note::testing::HeldFrontmatter>();
  // A reference into the store the reader shares, so that the change of status further down
  // reaches the next run without building anything anew.
  shared::note::domain::Frontmatter& frontmatter = held->notes["a.md"].Frontmatter;
  held->notes["a.md"].Type = shared::note::domain::NoteType("task");
  frontmatter["status"] = shared::note::yaml::Value::String("done");
  frontmatter["count"] = *shared::note::yaml::Value::Number("3");
  ReadingNotes notes(held);
  Fixture f;
  // The qualifier is needed: inside a test body the plain name Run finds the member function of
  // testing::Test first.
  command::Run run{RunPorts{&f.commands, &f.runs, &f.types, &notes, nullptr, &f.conditions}};
  // Added after the runner was built, which works because the runner holds a pointer to the
  // commands. All three parts must hold: type task, status done, and the count 3 above 2.0.
  f.commands.Add("n.p", kBackend,
                 {Cmd("note.finish", "target.noteType == \"task\" && target.properties.status == \"done\" && "
                                     "target.properties.count > 2.0")});
  auto call = Call("note.finish");
  call.PluginID = "n.p";
  auto ran = run.Execute(Context::Background(), Vault{}, call);
  EXPECT_TRUE(ran.has_value()) << ran.error().Message();
  // One changed property is enough to refuse the same call, so the runner reads the note again for
  // each run.
  frontmatter["status"] = shared::note::yaml::Value::String("open");
  EXPECT_FALSE(run.Execute(Context::Background(), Vault{}, call).has_value());
}

// An empty path passes, as a command may open nothing. Refused are parent steps, absolute paths,
// empty segments, backslashes and a leading "./", even where the path would resolve inside the
// vault.
TEST(RunCommandTest, AnOpenedPathMustBeAVaultPath) {
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {{"", true},           {"notes/a.md", true}, {"../outside.md", false}, {"/etc/passwd", false},
               {"a/../../b", false}, {"a//b.md", false},   {"a\\b.md", false},       {"./a.md", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(CheckOpenedPath(c.path).has_value(), c.ok) << c.path;
  }
  // Through a run: the plugin answers the call's path as its opened path.
  Fixture f;
  EXPECT_TRUE(f.window.Execute(Context::Background(), Vault{}, Call("note.tidy", {}, "a.md")).has_value());
  // note.tidy has no condition, so the path does not stop the run. The refusal comes after the
  // plugin has answered, since the opened path is part of its answer.
  auto refused = f.window.Execute(Context::Background(), Vault{}, Call("note.tidy", {}, "../x.md"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(),
            "note.tidy opened a path the window does not open: \"../x.md\" is no vault path");
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::command
