/*
 * Runs plugin commands over vault files whose conditions hold, in one of two kinds of pass.
 * RunPass takes the lock, builds the trigger list, then sends files through Visit, where IsTrue
 * decides trigger by trigger. A file pass calls the command at once with a single path; a
 * frontmatter pass gathers paths per trigger first and RunBatches sends them afterwards in slices.
 * Both end in RunCall, which sorts failures into the shared Pass: what to report, which plugin to
 * leave alone and which paths to hand back.
 */
#include "core/kernel/usecase/trigger/triggers.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/format.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/domain/plugin/target_values.h"

namespace quorl::core::kernel::usecase::trigger {

namespace when = ::quorl::plugin::catalog::when;
using domain::plugin::TargetValues;
using port::command::CommandCall;
using port::command::TriggerEntry;

// A trigger with both conditions already parsed, so a pass parses them once and not for every
// file.
struct Triggers::Trigger {
  TriggerEntry entry;
  when::Condition condition;  // the trigger's own
  when::Condition handler;    // the command's
  // What deciding may need beyond the file's name.
  bool readsNote = false;
  bool readsVersions = false;
};

// Everything one pass accumulates. It lives on RunPass's stack, so a skipped plugin gets a fresh
// chance in the next pass.
struct Triggers::Pass {
  Vault vault;
  bool frontmatter = false;
  std::vector<Trigger> list;
  std::optional<shared::cel::Value> config;
  std::set<std::string> skipped;               // plugins not called again in this pass
  std::vector<std::vector<std::string>> batches;  // frontmatter pass: one per trigger of list
  std::vector<base::Error> failures;
  // Paths the caller should give again. It is a set because several triggers may fail over the
  // same path.
  std::set<std::string> retry;
};

// One file for the length of its visit.
struct Triggers::File {
  std::string path;
  TargetValues values;
  // Once set, IsTrue does not read the note again, so later triggers of the same visit share the
  // first read.
  bool noteAdded = false;
  bool versionsAdded = false;
};

namespace {

bool Names(const when::Condition& condition, std::string_view name) {
  const auto names = condition.ListNames();
  return std::ranges::find(names, name) != names.end();
}

// False when either is false; otherwise unknown when either is unknown.
when::Result Both(when::Result a, when::Result b) {
  if (a == when::Result::kFalse || b == when::Result::kFalse) return when::Result::kFalse;
  if (a == when::Result::kUnknown || b == when::Result::kUnknown) return when::Result::kUnknown;
  return when::Result::kTrue;
}

// Other kinds are passed over silently, even when their path was given explicitly.
bool IsVisited(const shared::note::domain::SourceKind& kind) { return kind == "note" || kind == "file"; }

}  // namespace

std::vector<Triggers::Trigger> Triggers::ReadTriggers(bool frontmatter) {
  // Handlers first, so a command of the same pair wins.
  std::map<std::pair<std::string, std::string>, std::string> conditions;
  // The key holds the plugin's ID as well, so a trigger reaches commands of its own plugin and not
  // a namesake in another.
  for (const auto& entry : p_.commands->ListHandlers()) {
    conditions[{entry.PluginID, entry.Command.ID}] = entry.Command.When;
  }
  for (const auto& entry : p_.commands->ListCommands()) {
    conditions[{entry.PluginID, entry.Command.ID}] = entry.Command.When;
  }
  std::vector<Trigger> list;
  for (auto& entry : p_.triggers->ListTriggers()) {
    // Keeps frontmatter triggers for a frontmatter pass and the rest for a file pass. The
    // particular event of a file trigger plays no part beyond this line.
    if ((entry.Trigger.Event == kFrontmatterEvent) != frontmatter) continue;
    auto found = conditions.find({entry.PluginID, entry.Trigger.Command});
    // The trigger names a command its plugin does not list, so there is nothing to call.
    if (found == conditions.end()) continue;
    // The manifest check reports conditions that do not compile.
    auto condition = conditions_.Parse(entry.Trigger.When);
    if (!condition) continue;
    auto handler = conditions_.Parse(found->second);
    if (!handler) continue;
    Trigger trigger{std::move(entry), std::move(*condition), std::move(*handler)};
    // Either condition may need the read: with "target.isNote" on the command and "target.noteType
    // == 'task'" on the trigger, the second one sets readsNote.
    for (const auto* c : {&trigger.condition, &trigger.handler}) {
      trigger.readsNote |= Names(*c, "target.noteType") || Names(*c, "target.properties");
      trigger.readsVersions |= Names(*c, "target.versions");
    }
    list.push_back(std::move(trigger));
  }
  return list;
}

base::Error Triggers::ExecuteAll(const base::Context& ctx, const Vault& vault) {
  return RunPass(ctx, vault, false, nullptr).Err;
}

// A path given twice is visited twice, and its commands run twice.
base::Error Triggers::Execute(const base::Context& ctx, const Vault& vault, const std::vector<std::string>& paths) {
  return RunPass(ctx, vault, false, &paths).Err;
}

FrontmatterOutcome Triggers::ExecuteFrontmatter(const base::Context& ctx, const Vault& vault,
                                                const std::vector<std::string>& paths) {
  return RunPass(ctx, vault, true, &paths);
}

FrontmatterOutcome Triggers::RunPass(const base::Context& ctx, const Vault& vault, bool frontmatter,
                                     const std::vector<std::string>* paths) {
  // Taken before ReadTriggers, which parses through the shared conditions_. It stays held during
  // plugin calls, and std::mutex is not recursive, so nothing a call reaches on this thread may
  // start another pass.
  std::lock_guard lock(mu_);
  Pass pass;
  pass.list = ReadTriggers(frontmatter);
  // Leaves before the vault is opened, so a pass without triggers cannot fail on an unreadable
  // vault.
  if (pass.list.empty()) return {};
  auto reader = p_.readers->Open(vault);
  if (!reader) return {{}, reader.error()};
  pass.vault = vault;
  pass.frontmatter = frontmatter;
  // Read once, so all files of the pass are judged against the same configuration.
  if (p_.config != nullptr) pass.config = when::ValueFromJson(p_.config->GetWhenConfig());
  // Batches are matched to triggers by index, so list must not change from here on.
  if (frontmatter) pass.batches.resize(pass.list.size());

  std::vector<std::string> unreadable;
  std::vector<base::Error> readFailures;
  base::Error visitErr;
  if (paths == nullptr) {
    auto walked = (*reader)->WalkFiles(ctx, [&](const port::vaultport::FileStat& stat) -> base::Result<void> {
      if (!IsVisited(stat.Kind)) return base::Ok();
      return Visit(ctx, pass, stat.Path, false);
    });
    if (!walked) visitErr = walked.error();
  } else {
    for (const auto& path : *paths) {
      // Checked before the stat, so an ended pass records no path as unreadable.
      if (ctx.Done()) {
        visitErr = ctx.Err();
        break;
      }
      auto stat = (*reader)->StatFile(ctx, path);
      base::Result<void> visited = base::Ok();
      if (!stat) {
        // A missing file is no failure. Any other stat error is reported and its path handed back,
        // while the loop goes on to the next path.
        if (base::Is(stat.error(), base::ErrNotExist())) {
          // Gone: a frontmatter trigger may still want to hear of it.
          if (frontmatter) visited = Visit(ctx, pass, path, true);
        } else {
          unreadable.push_back(path);
          readFailures.push_back(base::Errorf("read %s: %w", path, stat.error()));
        }
      } else if (IsVisited(stat->Kind)) {
        visited = Visit(ctx, pass, stat->Path, false);
      }
      if (!visited) {
        visitErr = visited.error();
        break;
      }
    }
  }
  // visitErr may be empty. Join has to yield an empty error when all its parts are, or a clean
  // pass would report a failure.
  readFailures.push_back(visitErr);
  const base::Error walkErr = base::Join(std::move(readFailures));

  if (frontmatter && !ctx.Done()) RunBatches(ctx, pass);

  FrontmatterOutcome out;
  out.Value = std::move(unreadable);
  // Unreadable paths come first, in the order given, followed by the retry paths.
  out.Value.insert(out.Value.end(), pass.retry.begin(), pass.retry.end());  // a set: byte order
  pass.failures.push_back(walkErr);
  // Cancelled between two batches: nothing recorded it yet.
  if (!walkErr && ctx.Done() &&
      std::ranges::none_of(pass.failures, [&](const base::Error& e) { return base::Is(e, ctx.Err()); })) {
    pass.failures.push_back(ctx.Err());
  }
  out.Err = base::Join(std::move(pass.failures));
  return out;
}

base::Result<void> Triggers::Visit(const base::Context& ctx, Pass& pass, const std::string& path,
                                   bool missing) const {
  // An ended context is the one failure Visit returns, and it stops the pass. Failed reads and
  // calls go into pass.failures instead, so the remaining files are still visited.
  if (ctx.Done()) return base::Fail(ctx.Err());
  File file{path, domain::plugin::NewTargetValues(path, false, p_.types->GetContentType(path))};
  if (pass.config) file.values = file.values.With({{"config", *pass.config}});
  // A missing file counts as known to have an empty note and no versions: "target.noteType == ''"
  // holds for it. Setting both flags keeps IsTrue from trying to read what is gone.
  if (missing) {
    file.values = file.values.WithNote("", {}).WithVersions(std::vector<port::command::TargetVersion>{});
    file.noteAdded = file.versionsAdded = true;
  }
  for (size_t i = 0; i < pass.list.size(); ++i) {
    const Trigger& trigger = pass.list[i];
    // Matters in a file pass, where calls happen between visits. In a frontmatter pass skipped is
    // still empty here, since the calls come after all visits.
    if (pass.skipped.contains(trigger.entry.PluginID)) continue;
    auto holds = IsTrue(ctx, pass, file, trigger);
    if (!holds) {
      // The later triggers are not decided for this file either.
      pass.failures.push_back(base::Errorf("read %s: %w", path, holds.error()));
      if (pass.frontmatter) pass.retry.insert(path);
      return base::Ok();
    }
    if (!*holds) continue;
    if (pass.frontmatter) {
      pass.batches[i].push_back(path);
      continue;
    }
    // Paths stays empty in a file pass, so RunCall has nothing to add to retry.
    CommandCall call;
    call.PluginID = trigger.entry.PluginID;
    call.Command = trigger.entry.Trigger.Command;
    call.Path = path;
    RunCall(ctx, pass, path, trigger, call);
  }
  return base::Ok();
}

base::Result<bool> Triggers::IsTrue(const base::Context& ctx, const Pass& pass, File& file,
                                    const Trigger& trigger) const {
  const auto evaluate = [&] {
    return Both(file.values.Evaluate(trigger.condition), file.values.Evaluate(trigger.handler));
  };
  // First try with the name and configuration alone. A false on either side settles the answer
  // without reading anything.
  when::Result answer = evaluate();
  // A read that the conditions do not name cannot settle them: it is left out.
  if (answer == when::Result::kUnknown && file.values.IsNote() && !file.noteAdded && trigger.readsNote &&
      p_.notes != nullptr) {
    auto note = p_.notes->Execute(ctx, pass.vault, file.path);
    if (!note) return base::Fail(note.error());
    file.values = file.values.WithNote(note->Type, domain::plugin::ObjectMembers(note->Properties));
    file.noteAdded = true;
    answer = evaluate();
  }
  // Comes after the note, so versions are not listed when the note has already settled the answer.
  if (answer == when::Result::kUnknown && !file.versionsAdded && trigger.readsVersions && p_.versions != nullptr) {
    auto versions = p_.versions->ListTargetVersions(ctx, pass.vault, file.path);
    if (!versions) return base::Fail(versions.error());
    file.values = file.values.WithVersions(*versions);
    file.versionsAdded = true;
    answer = evaluate();
  }
  // Still unknown counts as no: a command does not run on a condition that could not be decided.
  return answer == when::Result::kTrue;
}

void Triggers::RunBatches(const base::Context& ctx, Pass& pass) const {
  for (size_t i = 0; i < pass.list.size(); ++i) {
    const Trigger& trigger = pass.list[i];
    const auto& batch = pass.batches[i];
    // With kBatchSize 500, a batch of 1200 paths goes out as 0-499, 500-999 and 1000-1199;
    // std::min cuts the last slice short.
    for (size_t start = 0; start < batch.size(); start += kBatchSize) {
      const auto first = batch.begin() + static_cast<std::ptrdiff_t>(start);
      const auto last = batch.begin() + static_cast<std::ptrdiff_t>(std::min(batch.size(), start + kBatchSize));
      // A plugin found unavailable, or a pass that ended: the paths wait for the next pass.
      if (ctx.Done() || pass.skipped.contains(trigger.entry.PluginID)) {
        pass.retry.insert(first, last);
        // Goes on instead of leaving the loop, so the remaining slices reach retry too.
        continue;
      }
      CommandCall call;
      call.PluginID = trigger.entry.PluginID;
      call.Command = trigger.entry.Trigger.Command;
      call.Paths.assign(first, last);
      RunCall(ctx, pass, base::Sprintf("%d notes from %s", call.Paths.size(), call.Paths.front()), trigger, call);
    }
  }
}

void Triggers::RunCall(const base::Context& ctx, Pass& pass, const std::string& label, const Trigger& trigger,
                       const CommandCall& call) const {
  auto [callCtx, cancel] = base::WithTimeout(ctx, options_.CallLimit);
  auto ran = p_.run->Execute(callCtx, pass.vault, call);
  // Must be worked out before cancel(), which ends callCtx as well and would make every failure
  // look like a timeout. The test on ctx separates the call's own limit from the end of the whole
  // pass.
  const bool timedOut = !ran && !ctx.Done() && callCtx.Done();
  cancel();
  if (ran) return;  // the plugin's message is for the window, not for a trigger
  base::Error err = ran.error();
  bool unavailable = base::As<domain::plugin::UnavailableError>(err) != nullptr;
  // A timeout is treated like an unavailable plugin; otherwise each further file or batch could
  // wait out the full limit again.
  if (timedOut && !unavailable) {
    err = base::Errorf("no answer within %s: %w", base::FormatDuration(options_.CallLimit), err);
    unavailable = true;
  }
  // Other failures, such as refused arguments, leave the plugin in use, and their paths are not
  // kept for retry.
  if (unavailable) pass.skipped.insert(trigger.entry.PluginID);
  // The call did not happen as asked: its paths wait for a later pass.
  if (unavailable || ctx.Done()) pass.retry.insert(call.Paths.begin(), call.Paths.end());
  pass.failures.push_back(
      base::Errorf("%s of %s over %s: %w", trigger.entry.Trigger.Command, trigger.entry.PluginID, label, err));
}

}  // namespace quorl::core::kernel::usecase::trigger
