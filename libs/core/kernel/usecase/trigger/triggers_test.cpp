/*
 * Drives Triggers against in-memory fakes and checks which commands run, in what order and over
 * which paths, and which paths and errors come back. A test fills a Fixture with files, notes,
 * triggers and prepared answers, builds Triggers from the fixture's ports and makes a pass with
 * Execute, ExecuteAll or ExecuteFrontmatter. The fakes count reads, opens and calls in mutable
 * members, because the port methods are const, and the test compares those counts afterwards. The
 * ports point into the Fixture without owning it, so the Fixture is declared before the Triggers
 * and outlives it.
 */
#include "core/kernel/usecase/trigger/triggers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/usecase/command/run.h"

namespace quorl::core::kernel::usecase::trigger {
namespace {

using base::Context;
using port::command::CommandCall;
using port::command::CommandEntry;
using port::command::CommandResult;
using port::command::NoteValues;
using port::command::TargetVersion;
using port::command::TriggerEntry;
using port::vaultport::FileStat;
namespace manifest = port::command::manifest;
namespace when = ::quorl::plugin::catalog::when;

manifest::Command Cmd(std::string id, std::string when = "", std::vector<manifest::CommandArgument> args = {}) {
  manifest::Command c;
  c.ID = std::move(id);
  // Built from c.ID, as id has been moved from by now.
  c.Title = "Title of " + c.ID;
  c.When = std::move(when);
  c.Arguments = std::move(args);
  return c;
}

// Serves the command port and the trigger port from one object. The lists go out as copies in the
// order of adding, and the expected call lines depend on that order.
class FakePlugins final : public port::command::PluginCommands, public port::command::PluginTriggers {
 public:
  port::command::Parts GetParts(const std::string&) const override {
    port::command::Parts parts;
    parts.HasBackend = true;
    return parts;
  }
  std::vector<CommandEntry> ListCommands() const override { return commands; }
  std::vector<CommandEntry> ListHandlers() const override { return handlers; }
  std::vector<port::command::KeybindingEntry> ListKeybindings() const override { return {}; }
  std::vector<port::command::SlotEntry> ListSlots() const override { return {}; }
  std::vector<TriggerEntry> ListTriggers() const override { return triggers; }

  // A command of the plugin with a trigger on it.
  void Add(const std::string& plugin, const std::string& event, const std::string& triggerWhen,
           manifest::Command command) {
    // The trigger copies command.ID before the next line moves the command away; swapped, the
    // trigger would name a moved-from id.
    triggers.push_back({plugin, {event, command.ID, triggerWhen}});
    commands.push_back({plugin, "Plugin " + plugin, std::move(command)});
  }

  // Filled directly, without Add, when a trigger must point at a handler or at no command at all.
  std::vector<CommandEntry> commands, handlers;
  std::vector<TriggerEntry> triggers;
};

// Records every call; answers by plugin.
class RecordingRun final : public port::command::CommandRun {
 public:
  base::Result<CommandResult> Execute(const Context& ctx, const Vault&, const CommandCall& call) const override {
    {
      // The call is recorded before the answer is chosen, so failing and hanging calls show up in
      // Lines too. The lock ends with this block; held across the wait below, it would block Calls
      // for as long as a plugin hangs.
      std::lock_guard lock(mu);
      calls.push_back(call);
    }
    // A hanging plugin has no answer of its own: the call waits on its context and fails with the
    // context's error. This is looked up before answers, so a plugin in both hangs.
    if (hangs.contains(call.PluginID)) {
      ctx.Wait();
      return base::Fail(ctx.Err());
    }
    if (auto it = answers.find(call.PluginID); it != answers.end()) return base::Fail(it->second);
    return CommandResult{"ran " + call.Command, call.Path};
  }
  std::vector<CommandCall> Calls() const {
    std::lock_guard lock(mu);
    return calls;
  }
  // "plugin command path|paths" per call.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    // Calls locks and returns a copy, so the formatting runs unlocked. Taking mu here as well
    // would lock it twice on one thread, which std::mutex does not allow.
    for (const auto& c : Calls()) {
      // A file call gives "a.p file.ocr a.md". A batch call has an empty Path, so its bracket
      // follows the space: "a.p task.sync [500 from n0000.md]".
      std::string line = c.PluginID + " " + c.Command + " " + c.Path;
      if (!c.Paths.empty()) line += base::Sprintf("[%d from %s]", c.Paths.size(), c.Paths.front());
      out.push_back(line);
    }
    return out;
  }

  // Errors by plugin id, not by command: an entry fails all commands of that plugin, and a plugin
  // without one succeeds.
  std::map<std::string, base::Error> answers;
  std::set<std::string> hangs;
  mutable std::mutex mu;
  mutable std::vector<CommandCall> calls;
};

// A vault of files by path; "broken/" paths fail to stat.
class FakeVault final : public port::vaultport::VaultReaders {
 public:
  class Reader final : public port::vaultport::VaultReader {
   public:
    // Borrows the vault rather than copying its files, so a file put after the opening is still
    // found.
    explicit Reader(const FakeVault* v) : v_(v) {}
    // List, Open and Read fail whatever the path, so a pass has just StatFile and WalkFiles to
    // work with.
    base::Result<std::vector<port::vaultport::Entry>> List(const Context&, std::string_view) const override {
      return base::Fail(base::NewError("not here"));
    }
    base::Result<std::unique_ptr<base::ReadSeekCloser>> Open(const Context&, std::string_view) const override {
      return base::Fail(base::NewError("not here"));
    }
    base::Result<std::string> Read(const Context&, std::string_view) const override {
      return base::Fail(base::NewError("not here"));
    }
    base::Result<FileStat> StatFile(const Context& ctx, std::string_view path) const override {
      // Checked before the path, so after a cancel even an absent file gives the context's error
      // and is not taken for a deleted one.
      if (ctx.Err()) return base::Fail(ctx.Err());
      // Two kinds of failure are kept apart: a "broken/" path wraps a plain error, while an absent
      // path wraps ErrNotExist. The tests rely on the first being reported and the second being
      // treated as a deleted file.
      if (path.starts_with("broken/")) return base::Fail(base::Errorf("%s: %w", path, base::NewError("no file")));
      auto it = v_->files.find(std::string(path));
      if (it == v_->files.end()) return base::Fail(base::Errorf("stat %s: %w", path, base::ErrNotExist()));
      return it->second;
    }
    base::Result<void> WalkFiles(const Context& ctx, const port::vaultport::WalkFunc& visit) const override {
      // The map is ordered by path, so a walk goes a.md, pic.png, scan.pdf, sub/b.md whatever the
      // order of Put.
      for (const auto& [path, stat] : v_->files) {
        if (ctx.Err()) return base::Fail(ctx.Err());
        // An error from the visitor stops the walk and is returned unchanged.
        if (auto visited = visit(stat); !visited) return visited;
      }
      return base::Ok();
    }

   private:
    const FakeVault* v_;
  };

  base::Result<std::shared_ptr<port::vaultport::VaultReader>> Open(const Vault&) const override {
    // Counted so that a test can show a pass had no need of the vault.
    ++opens;
    return std::shared_ptr<port::vaultport::VaultReader>(std::make_shared<Reader>(this));
  }
  void Put(const std::string& path, const std::string& kind = "") {
    FileStat stat;
    stat.Path = path;
    // A given kind wins; otherwise the name decides, so "a.md" becomes a note and "scan.pdf" a
    // file.
    stat.Kind = shared::note::domain::SourceKind(!kind.empty() ? kind : path.ends_with(".md") ? "note" : "file");
    files[path] = stat;
  }

  std::map<std::string, FileStat> files;
  mutable std::atomic<int> opens{0};
};

// Answers from the name's ending alone, so a condition on the content type costs no read of the
// file or note.
class Types final : public port::command::ContentTypeTable {
 public:
  std::string GetContentType(std::string_view name) const override {
    if (name.ends_with(".md")) return "text/markdown";
    if (name.ends_with(".png")) return "image/png";
    if (name.ends_with(".pdf")) return "application/pdf";
    return "application/octet-stream";
  }
  std::vector<std::string> ListExtensions(const std::string&) const override { return {}; }
};

// Notes by path, every read counted; a note not here is gone.
class CountingNotes final : public port::command::NoteReader {
 public:
  base::Result<NoteValues> Execute(const Context&, const Vault&, const std::string& path) const override {
    // Held to the end of the call, so onRead runs under the lock: a hook that called Reads or
    // AllReads would lock mu a second time.
    std::lock_guard lock(mu);
    // Counted before the outcome is known, so failed reads and reads of absent notes count as
    // well.
    ++reads[path];
    if (onRead) onRead(path);
    if (failing.contains(path)) return base::Fail(base::NewError("the disk is on fire"));
    auto it = notes.find(path);
    if (it == notes.end()) return base::Fail(base::Errorf("open %s: %w", path, base::ErrNotExist()));
    return it->second;
  }
  int Reads(const std::string& path) const {
    std::lock_guard lock(mu);
    auto it = reads.find(path);
    return it == reads.end() ? 0 : it->second;
  }
  int AllReads() const {
    std::lock_guard lock(mu);
    int n = 0;
    // Sums over all paths, so two reads of one note and one read of two notes both give 2; Reads
    // tells them apart.
    for (const auto& [path, count] : reads) n += count;
    return n;
  }

  std::map<std::string, NoteValues> notes;
  std::set<std::string> failing;
  std::function<void(const std::string&)> onRead;
  mutable std::mutex mu;
  mutable std::map<std::string, int> reads;
};

class CountingVersions final : public port::command::TargetVersions {
 public:
  base::Result<std::vector<TargetVersion>> ListTargetVersions(const Context&, const Vault&,
                                                              const std::string& path) const override {
    // Counts calls over all paths together. A path without an entry gives an empty list, not an
    // error, so size(target.versions) is 0 for it.
    ++reads;
    auto it = versions.find(path);
    return it == versions.end() ? std::vector<TargetVersion>{} : it->second;
  }
  std::map<std::string, std::vector<TargetVersion>> versions;
  mutable std::atomic<int> reads{0};
};

class Config final : public port::command::WhenConfig {
 public:
  nlohmann::json GetWhenConfig() const override {
    ++reads;
    // Makes config.ocr.enabled true for conditions that ask for it.
    return {{"ocr", {{"enabled", true}}}};
  }
  mutable std::atomic<int> reads{0};
};

struct Fixture {
  std::shared_ptr<FakePlugins> plugins = std::make_shared<FakePlugins>();
  std::shared_ptr<RecordingRun> run = std::make_shared<RecordingRun>();
  std::shared_ptr<FakeVault> vault = std::make_shared<FakeVault>();
  std::shared_ptr<CountingNotes> notes = std::make_shared<CountingNotes>();
  std::shared_ptr<CountingVersions> versions = std::make_shared<CountingVersions>();
  std::shared_ptr<Config> config = std::make_shared<Config>();
  std::shared_ptr<Types> types = std::make_shared<Types>();
  Vault v{shared::note::domain::VaultID("01HV0000000000000000000001"), "notes", "/vault"};

  // Gives the ports a runner in place of the recording one. The ports take just the pointer, so
  // the caller keeps its own share for as long as the Triggers runs.
  TriggersPorts Ports(std::shared_ptr<const port::command::CommandRun> runner = nullptr) const {
    TriggersPorts p;
    p.commands = plugins.get();
    p.triggers = plugins.get();
    p.run = runner != nullptr ? runner.get() : run.get();
    p.readers = vault.get();
    p.notes = notes.get();
    p.types = types.get();
    p.versions = versions.get();
    p.config = config.get();
    return p;
  }
  // Notes n0000.md ... of the type, in the vault and the note reader.
  std::vector<std::string> AddNotes(int count, const std::string& type) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      // Padded to four digits so that string order matches number order: n0999.md sorts before
      // n1000.md. This holds for counts up to 10000.
      paths.push_back(base::Sprintf("n%04d.md", i));
      vault->Put(paths.back());
      notes->notes[paths.back()] = NoteValues{type, {{"status", "open"}}};
    }
    return paths;
  }
};

// Takes a copy, so the caller's list keeps its order.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::ranges::sort(v);
  return v;
}

TEST(TriggersTest, AFrontmatterTriggerSendsItsNotesInBatchesOfFiveHundred) {
  Fixture f;
  const auto paths = f.AddNotes(1200, "task");
  f.plugins->Add("a.p", "note.frontmatterChanged", "target.noteType == 'task'", Cmd("task.sync"));
  // The condition sits on the command instead of the trigger, and target.isNote is known without
  // reading the note, so b.p adds nothing to the read count below.
  f.plugins->Add("b.p", "note.frontmatterChanged", "", Cmd("note.index", "target.isNote"));
  // A failed command does not give up the plugin: b.p still gets its second and third batch.
  f.run->answers["b.p"] = base::MakeError<domain::plugin::CommandFailedError>("the index is full");
  Triggers triggers(f.Ports());

  auto got = triggers.ExecuteFrontmatter(Context::Background(), f.v, paths);
  // 1200 notes split into 500, 500 and 200. All batches of a.p's trigger go out before the first
  // one of b.p's.
  EXPECT_EQ(f.run->Lines(), (std::vector<std::string>{
                                "a.p task.sync [500 from n0000.md]", "a.p task.sync [500 from n0500.md]",
                                "a.p task.sync [200 from n1000.md]", "b.p note.index [500 from n0000.md]",
                                "b.p note.index [500 from n0500.md]", "b.p note.index [200 from n1000.md]"}));
  const auto calls = f.run->Calls();
  // The third batch covers n1000.md to n1199.md, so the remainder is not dropped.
  EXPECT_EQ(calls[2].Paths.back(), "n1199.md");
  for (const auto& call : calls) {
    EXPECT_TRUE(call.Path.empty());
    EXPECT_TRUE(call.Arguments.empty());
    EXPECT_TRUE(call.ItemID.empty());
  }
  // Failed commands are reported under their labels; their notes are not kept.
  EXPECT_TRUE(got.Value.empty());
  // One line per failed batch, in the order the batches ran.
  EXPECT_EQ(got.Err.Message(),
            "note.index of b.p over 500 notes from n0000.md: the index is full\n"
            "note.index of b.p over 500 notes from n0500.md: the index is full\n"
            "note.index of b.p over 200 notes from n1000.md: the index is full");
  EXPECT_EQ(f.notes->AllReads(), 1200);  // one read per note for a.p's type, none for b.p
  // The config is read once for the pass, not once per note or trigger.
  EXPECT_EQ(f.config->reads.load(), 1);
}

TEST(TriggersTest, AnUnavailablePluginGetsNoMoreBatchesAndItsPathsComeBack) {
  Fixture f;
  auto paths = f.AddNotes(1200, "task");
  std::ranges::reverse(paths);  // visited in the given order, kept sorted
  f.plugins->Add("a.p", "note.frontmatterChanged", "", Cmd("task.sync"));
  f.plugins->Add("b.p", "note.frontmatterChanged", "", Cmd("task.count"));
  // Unlike a failed command, an unavailable plugin is given up for the rest of the pass.
  f.run->answers["a.p"] = base::MakeError<domain::plugin::UnavailableError>(
      "", "a.p", domain::plugin::UnavailableReason::kStartFailed, base::NewError("model still loading"));
  Triggers triggers(f.Ports());

  auto got = triggers.ExecuteFrontmatter(Context::Background(), f.v, paths);
  // The batches follow the reversed order: n1199.md down to n0700.md, then from n0699.md, then
  // from n0199.md. a.p gets the first one alone, while b.p is not held back by it.
  EXPECT_EQ(f.run->Lines(), (std::vector<std::string>{"a.p task.sync [500 from n1199.md]",
                                                       "b.p task.count [500 from n1199.md]",
                                                       "b.p task.count [500 from n0699.md]",
                                                       "b.p task.count [200 from n0199.md]"}));
  // All 1200 paths are kept for a.p, including the 700 never sent to it, even though b.p handled
  // them.
  EXPECT_EQ(got.Value, Sorted(paths));
  EXPECT_TRUE(base::Is(got.Err, domain::plugin::ErrUnavailable()));
  // A single line, since a.p's skipped batches add no errors of their own.
  EXPECT_EQ(got.Err.Message(),
            "task.sync of a.p over 500 notes from n1199.md: plugin a.p failed to start: model still loading");
}

TEST(TriggersTest, FileTriggersRunOnEveryFileAddedOrChanged) {
  Fixture f;
  f.vault->Put("a.md");
  f.vault->Put("scan.pdf");
  f.vault->Put("pic.png");
  f.vault->Put("sub/b.md");
  f.plugins->Add("a.p", "file.added", "target.contentType == 'application/pdf' || target.isNote", Cmd("file.ocr"));
  // target.isFile is false for a note, so this command runs on the PDF and the picture but on
  // neither .md file.
  f.plugins->Add("b.p", "file.changed", "", Cmd("file.touch", "target.isFile"));
  f.plugins->Add("c.p", "note.frontmatterChanged", "", Cmd("note.sync"));
  Triggers triggers(f.Ports());

  EXPECT_FALSE(triggers.ExecuteAll(Context::Background(), f.v));
  // The calls go file by file, and within a file in the order of the triggers. scan.pdf matches
  // both triggers, pic.png only b.p's, and c.p is absent because its event belongs to the
  // frontmatter pass.
  EXPECT_EQ(f.run->Lines(), (std::vector<std::string>{"a.p file.ocr a.md", "b.p file.touch pic.png",
                                                       "a.p file.ocr scan.pdf", "b.p file.touch scan.pdf",
                                                       "a.p file.ocr sub/b.md"}));
  // Emptied so that the next comparison sees the second pass alone.
  f.run->calls.clear();
  // A change runs the "file.added" trigger too; a path gone is skipped silently.
  EXPECT_FALSE(triggers.Execute(Context::Background(), f.v, {"scan.pdf", "gone.pdf", "a.md"}));
  // Files are visited in the order given, so scan.pdf comes before a.md here, unlike in the walk
  // above.
  EXPECT_EQ(f.run->Lines(), (std::vector<std::string>{"a.p file.ocr scan.pdf", "b.p file.touch scan.pdf",
                                                       "a.p file.ocr a.md"}));
  // A file pass sends one path per call in Path and leaves Paths empty; batches do the reverse.
  for (const auto& call : f.run->Calls()) EXPECT_TRUE(call.Paths.empty());
}

TEST(TriggersTest, AFrontmatterPassVisitsADeletedNoteAsMissing) {
  Fixture f;
  f.AddNotes(2, "task");
  // A missing note has an empty type, no versions and no properties, so all three checks hold for
  // gone.md. n0000.md has the type task and fails the first one.
  f.plugins->Add("a.p", "note.frontmatterChanged", "target.noteType == '' && size(target.versions) == 0",
                 Cmd("note.forget", "size(target.properties) == 0"));
  Triggers triggers(f.Ports());

  auto got = triggers.ExecuteFrontmatter(Context::Background(), f.v, {"n0000.md", "gone.md"});
  EXPECT_EQ(f.run->Lines(), (std::vector<std::string>{"a.p note.forget [1 from gone.md]"}));
  EXPECT_TRUE(got.Value.empty());
  EXPECT_FALSE(got.Err) << got.Err.Message();
  // The missing note is never read; the present one once.
  EXPECT_EQ(f.notes->Reads("gone.md"), 0);
  EXPECT_EQ(f.notes->Reads("n0000.md"), 1);
}

TEST(TriggersTest, ConditionsOnTheWindowOrThePlatformNeverFire) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"window.isTabOpen", ""},
      {"app.platform == 'linux'", ""},
      {"target.isNote", "!window.isFieldFocused"},
      {"target.noteType == 'task' && app.platform != 'web'", ""},
      {"size(target.versions) == 0 && window.isVaultReady", "target.properties.status == 'open'"},
  };
  for (const auto& [trigger, command] : cases) {
    SCOPED_TRACE(trigger + " / " + command);
    // Both conditions must parse. A syntax error would also leave the trigger out, and the row
    // would then pass without testing anything.
    ASSERT_TRUE(when::Parse(trigger).has_value());
    ASSERT_TRUE(when::Parse(command).has_value());
    Fixture f;
    f.AddNotes(1, "task");
    f.plugins->Add("a.p", "file.changed", trigger, Cmd("note.tidy", command));
    f.plugins->Add("b.p", "note.frontmatterChanged", trigger, Cmd("note.tidy", command));
    Triggers triggers(f.Ports());
    EXPECT_FALSE(triggers.Execute(Context::Background(), f.v, {"n0000.md"}));
    auto got = triggers.ExecuteFrontmatter(Context::Background(), f.v, {"n0000.md"});
    // Not firing is no failure: no error is reported and no path is kept.
    EXPECT_FALSE(got.Err);
    EXPECT_TRUE(got.Value.empty());
    EXPECT_TRUE(f.run->Calls().empty());
  }
}

TEST(TriggersTest, ACommandThatNeedsAnArgumentIsRefusedByTheRunner) {
  Fixture f;
  f.AddNotes(2, "task");
  // The last value marks the argument as required. A trigger passes no arguments, so the real
  // runner must refuse the command.
  f.plugins->Add("a.p", "file.changed", "", Cmd("note.tidy", "", {{"n", "n", "number", true}}));
  f.plugins->Add("a.p", "note.frontmatterChanged", "", Cmd("note.sort", "", {{"by", "by", "string", true}}));
  // The runner of the commands, with the plugin side recording.
  class Runs final : public port::command::PluginCommandRuns {
   public:
    base::Result<CommandResult> RunCommand(const Context&, const CommandCall&) const override {
      ++calls;
      return CommandResult{};
    }
    mutable std::atomic<int> calls{0};
  } runs;
  Types types;
  when::Conditions conditions;
  // A real Run takes the place of the recording one. It borrows runs, types and conditions, which
  // are declared earlier and so are destroyed after it.
  auto runner = std::make_shared<command::Run>(command::RunPorts{
      .commands = f.plugins.get(), .runs = &runs, .types = &types, .notes = f.notes.get(), .conditions = &conditions});
  Triggers triggers(f.Ports(runner));

  auto err = triggers.Execute(Context::Background(), f.v, {"n0000.md"});
  EXPECT_TRUE(base::Is(err, command::ErrBadArguments()));
  EXPECT_EQ(err.Message(), "note.tidy of a.p over n0000.md: the arguments do not meet the command: note.tidy needs n");
  auto got = triggers.ExecuteFrontmatter(Context::Background(), f.v, {"n0000.md", "n0001.md"});
  EXPECT_EQ(got.Err.Message(),
            "note.sort of a.p over 2 notes from n0000.md: the arguments do not meet the command: note.sort needs by");
  // A refusal counts as a failed command, not as an unavailable plugin, so the notes are not kept
  // for another try.
  EXPECT_TRUE(got.Value.empty());
  // The refusal comes before the plugin is reached.
  EXPECT_EQ(runs.calls.load(), 0);
}

TEST(TriggersTest, ACancelDuringTheWalkRunsNoBatch) {
  Fixture f;
  const auto paths = f.AddNotes(10, "task");
  // The condition on the type forces a read of each visited note, which is what makes the hook
  // below run.
  f.plugins->Add("a.p", "note.frontmatterChanged", "target.noteType == 'task'", Cmd("task.sync"));
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  // The hook cancels during the read of the fourth note, in the middle of the walk. It holds its
  // own copy of cancel and does not touch the counters, whose lock is held while it runs.
  f.notes->onRead = [&, cancel = cancel](const std::string& path) {
    if (path == "n0003.md") cancel();
  };
  Triggers triggers(f.Ports());

  auto got = triggers.ExecuteFrontmatter(ctx, f.v, paths);
  // Batches go out once the walk is complete, so even the notes that had already matched are not
  // sent.
  EXPECT_TRUE(f.run->Calls().empty());
  EXPECT_TRUE(base::Is(got.Err, base::ErrCanceled())) << got.Err.Message();
  EXPECT_LE(f.notes->AllReads(), 4);  // the walk stopped at the next file
}

TEST(TriggersTest, WithNoTriggerOfThePassesKindTheVaultIsNotOpened) {
  Fixture f;
  f.AddNotes(3, "task");
  Triggers triggers(f.Ports());
  // No triggers at all, then only the other kind's.
  for (int round = 0; round < 2; ++round) {
    auto got = triggers.ExecuteFrontmatter(Context::Background(), f.v, {"n0000.md"});
    EXPECT_TRUE(got.Value.empty());
    EXPECT_FALSE(got.Err);
    // Added after the checks, so the first round runs without triggers and the second with a
    // "file.added" one. What the second round adds is not used by any pass.
    f.plugins->Add("a.p", "file.added", "", Cmd("file.ocr"));
  }
  EXPECT_EQ(f.vault->opens.load(), 0);
  // The reverse case: a plugin with just a frontmatter trigger, and both file passes over it.
  Fixture g;
  g.AddNotes(3, "task");
  g.plugins->Add("a.p", "note.frontmatterChanged", "", Cmd("note.sync"));
  Triggers other(g.Ports());
  EXPECT_FALSE(other.ExecuteAll(Context::Background(), g.v));
  EXPECT_FALSE(other.Execute(Context::Background(), g.v, {"n0000.md"}));
  EXPECT_EQ(g.vault->opens.load(), 0);
  EXPECT_EQ(g.config->reads.load(), 0);
}

// Each row: the trigger's and the command's condition, and what one file pass
// over a note and a PDF reads of each.
TEST(TriggersTest, ANoteIsReadOnlyWhenAConditionNeedsItAndOncePerFile) {
  struct Case {
    std::string trigger, command;
    // The reads are totals for the pass over both files; calls is the number per trigger, and two
    // equal triggers are added.
    int noteReads, versionReads, calls;
  };
  // In the third row the note is read once for both conditions, and the PDF has no note type, so
  // it fails without a read. In the fifth row versions are listed for both files, but scan.pdf
  // alone has one, giving one call. In the sixth row the note passes the type check and fails on
  // its empty versions, while the PDF stops at the type, hence one read of each and no call.
  const std::vector<Case> cases = {
      {"target.isNote", "", 0, 0, 1},                                        // decided by the name
      {"target.contentType == 'image/png'", "target.noteType == 'x'", 0, 0, 0},  // false settles it
      {"target.noteType == 'task'", "target.properties.status == 'open'", 1, 0, 1},
      {"target.noteType == 'task'", "target.noteType != 'deck'", 1, 0, 1},
      {"size(target.versions) > 0", "", 0, 2, 1},                            // the note is not read for versions
      {"target.noteType == 'task' && size(target.versions) > 0", "", 1, 1, 0},  // the PDF: false at once
      {"config.ocr.enabled && target.isFile", "", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger + " / " + c.command);
    Fixture f;
    f.AddNotes(1, "task");
    f.vault->Put("scan.pdf");
    f.versions->versions["scan.pdf"] = {{"ocr", "a.p", true, true}};
    // Two triggers with the same conditions: the file's values are shared between them.
    f.plugins->Add("a.p", "file.changed", c.trigger, Cmd("one", c.command));
    f.plugins->Add("a.p", "file.changed", c.trigger, Cmd("two", c.command));
    Triggers triggers(f.Ports());
    EXPECT_FALSE(triggers.Execute(Context::Background(), f.v, {"n0000.md", "scan.pdf"}));
    EXPECT_EQ(f.notes->AllReads(), c.noteReads);
    EXPECT_EQ(f.versions->reads.load(), c.versionReads);
    // Doubled for the two triggers, while the read counts above are not: a second trigger costs no
    // further reads.
    EXPECT_EQ(f.run->Calls().size(), static_cast<size_t>(2 * c.calls));
  }
}

TEST(TriggersTest, AFailedReadEndsTheFileAndKeepsIt) {
  Fixture f;
  const auto paths = f.AddNotes(3, "task");
  f.notes->failing.insert("n0001.md");
  f.vault->Put("broken/x.md");
  f.plugins->Add("a.p", "note.frontmatterChanged", "target.noteType == 'task'", Cmd("task.sync"));
  f.plugins->Add("b.p", "note.frontmatterChanged", "", Cmd("note.count"));
  Triggers triggers(f.Ports());

  // Given out of order on purpose of the checks below: batches keep this order, while the kept
  // paths are sorted.
  auto got = triggers.ExecuteFrontmatter(Context::Background(), f.v, {"n0002.md", "broken/x.md", "n0001.md", "n0000.md"});
  // The unreadable path first, in order, then the kept ones sorted.
  EXPECT_EQ(got.Value, (std::vector<std::string>{"broken/x.md", "n0001.md"}));
  // The errors do not follow the order of Value or of the input: the failed note read comes before
  // the failed stat.
  EXPECT_EQ(got.Err.Message(), "read n0001.md: the disk is on fire\nread broken/x.md: broken/x.md: no file");
  // b.p was not decided for the note whose read failed.
  EXPECT_EQ(f.run->Lines(), (std::vector<std::string>{"a.p task.sync [2 from n0002.md]",
                                                       "b.p note.count [2 from n0002.md]"}));
}

TEST(TriggersTest, TriggersOfUndeclaredOrBrokenCommandsAreLeftOut) {
  Fixture f;
  f.AddNotes(1, "task");
  // Names a command that no list declares.
  f.plugins->triggers.push_back({"a.p", {"file.changed", "not.declared", ""}});
  f.plugins->Add("a.p", "file.changed", "target.isNote &&", Cmd("bad.trigger"));
  f.plugins->Add("a.p", "file.changed", "", Cmd("bad.command", "(("));
  // A handler runs like a command; a command of the same pair wins over it.
  f.plugins->handlers.push_back({"a.p", "Plugin a.p", Cmd("app:file.createText", "target.isNote")});
  f.plugins->triggers.push_back({"a.p", {"file.added", "app:file.createText", ""}});
  // The handler would accept the note and the command of the same id accepts files alone. Its
  // absence from the calls shows that the command's condition was the one used.
  f.plugins->handlers.push_back({"b.p", "Plugin b.p", Cmd("note.tidy", "target.isNote")});
  f.plugins->Add("b.p", "file.added", "", Cmd("note.tidy", "target.isFile"));
  Triggers triggers(f.Ports());

  // Triggers that are left out raise no error and do not stop the valid one.
  EXPECT_FALSE(triggers.Execute(Context::Background(), f.v, {"n0000.md"}));
  EXPECT_EQ(f.run->Lines(), (std::vector<std::string>{"a.p app:file.createText n0000.md"}));
}

TEST(TriggersTest, APluginThatPassesTheCallLimitIsUnavailableForThePass) {
  Fixture f;
  const auto paths = f.AddNotes(3, "task");
  f.plugins->Add("a.p", "note.frontmatterChanged", "", Cmd("task.sync"));
  f.plugins->Add("a.p", "note.frontmatterChanged", "", Cmd("task.count"));
  f.plugins->Add("b.p", "note.frontmatterChanged", "", Cmd("note.count"));
  // Makes a.p's calls wait until the limit set below ends their context.
  f.run->hangs.insert("a.p");
  Triggers triggers(f.Ports(), {.CallLimit = std::chrono::milliseconds(20)});

  auto got = triggers.ExecuteFrontmatter(Context::Background(), f.v, paths);
  // After the first timeout a.p's second trigger, task.count, is not tried, while b.p still runs.
  EXPECT_EQ(f.run->Lines(), (std::vector<std::string>{"a.p task.sync [3 from n0000.md]",
                                                       "b.p note.count [3 from n0000.md]"}));
  // All three notes are kept because of a.p, although b.p handled them. They are sorted already,
  // so they equal the input.
  EXPECT_EQ(got.Value, paths);
  EXPECT_EQ(got.Err.Message(),
            "task.sync of a.p over 3 notes from n0000.md: no answer within 20ms: context deadline exceeded");
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::trigger
