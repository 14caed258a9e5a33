/*
 * Makes text versions of vault files, on request or by following each vault's change feed.
 * CreateText starts a task of its own, while WriteMissingText runs in the caller's thread and
 * first looks for a version with the content's hash; both end in PutText, which waits for a queue
 * turn, reads, stores the segments and registers the version, and then in FinishTask. The Follower
 * keeps at most one run per vault and feeds changed paths to WriteMissingText. Both classes guard
 * their maps with a mutex, which they let go before waiting for their tasks, since those need it
 * to finish.
 */
#include "plugin/sdk/filetext/filetext.h"

#include <set>
#include <utility>

#include "base/format.h"
#include "base/wait.h"
#include "plugin/sdk/host/domain/errors.h"
#include "shared/note/domain/note.h"

namespace quorl::plugin::sdk::filetext {

namespace {

// The NUL between the parts keeps pairs apart: vault "a" with path "bc" and vault "ab" with path
// "c" would otherwise both give "abc".
std::string WriteKey(const VaultID& vault, std::string_view path) {
  std::string key = vault.str();
  key.push_back('\0');
  key.append(path);
  return key;
}

// Trailing slashes are dropped first, so "notes/a/" gives "a". An empty path gives "." and a path
// of slashes alone gives "/", so a task title is never left without a name.
std::string LastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

const std::vector<std::string>& FollowedEvents() {
  static const std::vector<std::string> events = {"file.added", "file.changed", "file.moved", "file.removed"};
  return events;
}

}  // namespace

// Only the path's side is lowered, so extension must come in lower case. For "x.y/B.PDF" the last
// element is "B.PDF" and its ending ".PDF" matches ".pdf"; "x.pdf/readme" has no dot in its last
// element and does not match.
bool HasExtension(std::string_view path, std::string_view extension) {
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = last.substr(dot);
  if (ext.size() != extension.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

// The ID depends on the path alone, so a repeated write of a path reports under the same task.
host::Task NewTask(std::string_view path) {
  host::Task task;
  task.ID = "text:" + std::string(path);
  task.Title = "Reading the text of " + LastElement(path);
  task.Detail = std::string(path);
  return task;
}

Writer::Writer(Reading reading, WriterPorts ports) : reading_(std::move(reading)), ports_(std::move(ports)) {}

Writer::~Writer() { Close(); }

bool Writer::Follows(std::string_view path) const { return HasExtension(path, reading_.Extension); }

size_t Writer::Parses() const {
  std::lock_guard lock(mu_);
  return parses_;
}

// Idle means that running_ is empty, so only CreateText's tasks count, not a WriteMissingText in
// another thread. If ctx ends first, its error is returned.
base::Result<void> Writer::WaitIdle(const base::Context& ctx) {
  std::unique_lock lock(mu_);
  if (!base::WaitUntil(ctx, lock, sync_->idle, sync_, [this] { return running_.empty(); })) {
    return base::Fail(ctx.Err());
  }
  return base::Ok();
}

// Setting isClosed_ under the lock keeps CreateText from adding a task after the cancel loop.
void Writer::Close() {
  {
    std::lock_guard lock(mu_);
    isClosed_ = true;
    for (auto& [key, cancel] : running_) cancel();
  }
  // Outside the lock, because each task takes mu_ to remove itself from running_; waiting with it
  // held would never end.
  tasks_.Close();
}

base::Result<void> Writer::CreateText(const base::Context& ctx, const VaultID& vault_id, std::string_view path) {
  VaultID vault = vault_id;
  // Resolved before the key is built, so that a request for the shown vault and one naming it by
  // ID count as the same write.
  if (vault.empty()) {
    auto shown = ports_.host->OpenVault(VaultID())->GetVault(ctx);
    if (!shown) return base::Fail(base::Errorf("get the shown vault: %w", shown.error()));
    vault = shown->ID;
  }
  const std::string key = WriteKey(vault, path);
  std::lock_guard lock(mu_);
  if (isClosed_ || running_.contains(key)) return base::Ok();
  // The write outlives the request that asked for it: ctx's own cancellation is cut off, and only
  // the new cancel, kept in running_, stops it.
  auto [taskCtx, cancel] = base::WithCancel(base::WithoutCancel(ctx));
  // Entered before the task starts and under the same lock, so even a task that ends at once finds
  // its entry to erase.
  running_.emplace(key, cancel);
  const bool started = tasks_.Go([this, taskCtx, cancel, key, vault, path = std::string(path)](const base::Context&) {
    host::Task task = NewTask(path);
    // The plugin's closer cancels through running_, not through Threads.
    const base::Error err = base::ErrorOf(PutText(taskCtx, vault, path, task));
    // Comes before the erase, so once WaitIdle sees an empty map the task's outcome has already
    // been reported to the host.
    FinishTask(taskCtx, task, err);
    cancel();
    std::lock_guard lock(mu_);
    running_.erase(key);
    sync_->idle.notify_all();
  });
  if (!started) {
    running_.erase(key);
    cancel();
  }
  return base::Ok();
}

// Returns an error only for failures that should count against the caller's pass. A file that is
// gone, before or during the write, and a broken one give Ok; for these FinishTask has still put
// the failure on the task if the write had begun.
base::Result<void> Writer::WriteMissingText(const base::Context& ctx, const VaultID& vault, std::string_view path) {
  const auto files = ports_.host->OpenVault(vault);
  const auto versions = ports_.host->OpenTexts(vault);
  auto isMade = [&]() -> base::Result<bool> {
    QUORL_ASSIGN_OR_RETURN(host::FileContent file, files->Read(ctx, path));
    QUORL_ASSIGN_OR_RETURN(host::TextListing listing, versions->ListVersions(ctx, path));
    const std::string hash = shared::note::domain::HashContent(file.Content);
    for (const host::TextVersion& v : listing.Versions) {
      // Kind, origin and hash must all match: a version made from older content, or of another
      // kind, does not stop a new write.
      if (v.Kind == reading_.Kind && v.IsFromFile() && v.InputHash == hash) return true;
    }
    return false;
  }();
  if (!isMade) {
    if (base::Is(isMade.error(), host::domain::ErrNotFound())) return base::Ok();
    return base::Fail(base::Errorf("read the text versions of %s: %w", path, isMade.error()));
  }
  if (*isMade) return base::Ok();
  host::Task task = NewTask(path);
  const base::Error err = base::ErrorOf(PutText(ctx, vault, path, task));
  FinishTask(ctx, task, err);
  if (!err || base::Is(err, reading_.Broken) || base::Is(err, host::domain::ErrNotFound())) return base::Ok();
  return base::Fail(err);
}

// The file is read and hashed each time; the cache spares only Make. One entry is enough for
// repeated writes of the same content, also under another path.
base::Result<Writer::Cached> Writer::Read(const base::Context& ctx, const Files& files, std::string_view path) {
  QUORL_ASSIGN_OR_RETURN(host::FileContent file, files.Read(ctx, path));
  std::string hash = shared::note::domain::HashContent(file.Content);
  {
    std::lock_guard lock(mu_);
    // The made check matters before the first success, when last_ is still empty.
    if (last_.made && last_.hash == hash) return last_;
    ++parses_;
  }
  // Runs without the lock, so a long read does not block Close or Parses. The hash is already
  // taken, since the content is moved away here. A failed Make leaves last_ as it was.
  QUORL_ASSIGN_OR_RETURN(std::shared_ptr<const Made> made, reading_.Reader->Make(ctx, std::move(file.Content)));
  Cached cached{.hash = std::move(hash), .made = std::move(made)};
  std::lock_guard lock(mu_);
  last_ = cached;
  return cached;
}

base::Result<void> Writer::PutText(const base::Context& ctx, const VaultID& vault, std::string_view path,
                                   host::Task& task) {
  auto turn = ports_.host->Queue().EnqueueWork(ctx, host::Work{.IsUserStarted = false, .OnWaiting = nullptr});
  if (!turn) return base::Fail(base::Errorf("wait for a turn to read %s: %w", path, turn.error()));
  auto result = [&]() -> base::Result<void> {
    // Reported only after the turn is won, so a write still waiting in line shows no task.
    QUORL_RETURN_IF_ERROR(ports_.host->Queue().ReportTask(ctx, task));
    const auto files = ports_.host->OpenVault(vault);
    auto read = Read(ctx, *files, path);
    if (!read) {
      // Neither an unreadable nor a blank file leaves a version behind, so a later
      // WriteMissingText of the same content comes through here again.
      if (reading_.Reader->IsUnreadable(read.error())) return base::Ok();
      return base::Fail(base::Errorf("read %s: %w", path, read.error()));
    }
    if (read->made->IsBlank()) return base::Ok();
    auto segments = read->made->Segments(ctx);
    if (!segments) return base::Fail(base::Errorf("read %s: %w", path, segments.error()));
    const std::string file = read->hash + ".jsonl";
    // Stored before PutVersion, so that a registered version does not name a file yet to be
    // written. The name comes from the content hash, so equal content goes to the same file.
    QUORL_RETURN_IF_ERROR(host::WriteText(ctx, *ports_.host->OpenStore(vault), file, *segments));
    host::TextPut put;
    put.Path = std::string(path);
    put.Key = reading_.Key;
    put.Kind = host::TextKind(reading_.Kind);
    put.InputHash = read->hash;
    put.File = file;
    QUORL_ASSIGN_OR_RETURN(const host::TextVersion put_version, ports_.host->OpenTexts(vault)->PutVersion(ctx, put));
    (void)put_version;
    return base::Ok();
  }();
  // The steps above sit in a lambda so that each of their early returns still arrives here and
  // gives the turn back. A failed release fails the write even if the version was put.
  auto released = (*turn)->Release();
  if (!released) return base::Fail(base::Join({base::ErrorOf(result), released.error()}));
  return result;
}

// A real failure stays visible on the task. Success and cancellation both finish it, so closing
// the plugin leaves no failed tasks behind. The calls use a context without cancellation, as they
// must get through after ctx has been cancelled.
void Writer::FinishTask(const base::Context& ctx, host::Task& task, const base::Error& err) {
  const base::Context quiet = base::WithoutCancel(ctx);
  if (err && !ctx.Done()) {
    task.FailureReason = err.Message();
    if (auto shown = ports_.host->Queue().ReportTask(quiet, task); !shown) {
      if (ports_.report) ports_.report->ReportError("show the task " + task.ID, shown.error());
    }
    return;
  }
  if (auto finished = ports_.host->Queue().FinishTask(quiet, task.ID); !finished) {
    if (ports_.report) ports_.report->ReportError("finish the task " + task.ID, finished.error());
  }
}

Follower::Follower(Writer& writer, const Feeds& feeds, const Reports* report)
    : writer_(writer), feeds_(feeds), report_(report) {}

Follower::~Follower() { Close(); }

void Follower::Close() {
  {
    std::lock_guard lock(state_->mu);
    state_->isClosed = true;
    for (auto& [vault, run] : state_->runs) run.cancel();
  }
  tasks_.Close();
}

base::Result<void> Follower::WaitIdle(const base::Context& ctx) {
  std::unique_lock lock(state_->mu);
  if (!base::WaitUntil(ctx, lock, state_->idle, state_, [this] { return state_->runs.empty(); })) {
    return base::Fail(ctx.Err());
  }
  return base::Ok();
}

// Wakes during a run are merged: three of them set the same flag and lead to one more pass, not
// three.
void Follower::Wake(const base::Context& ctx, const VaultID& vault) {
  std::lock_guard lock(state_->mu);
  if (state_->isClosed) return;
  if (auto it = state_->runs.find(vault.str()); it != state_->runs.end()) {
    it->second.isAgain = true;
    return;
  }
  auto [runCtx, cancel] = base::WithCancel(base::WithoutCancel(ctx));
  state_->runs.emplace(vault.str(), Run{.cancel = cancel, .isAgain = false});
  const bool started = tasks_.Go([this, runCtx, cancel, vault](const base::Context&) {
    while (FollowOnce(runCtx, vault)) {
    }
    cancel();
  });
  if (!started) {
    state_->runs.erase(vault.str());
    cancel();
  }
}

bool Follower::FollowOnce(const base::Context& ctx, const VaultID& vault) {
  Feed feed = feeds_.OpenFeed(vault);
  auto followed = host::changes::Follow(
      ctx, *feed.Changes, *feed.Store, kCursorFile, FollowedEvents(),
      [&](const base::Context& c, const std::vector<host::FileChange>& changes) { return Apply(c, vault, changes); },
      [&](const base::Context& c) { return Review(c, vault, *feed.Changes); });
  if (!followed && !ctx.Done() && report_) {
    report_->ReportError("follow the file changes of " + vault.str(), followed.error());
  }
  // The check of isAgain and the erase share one lock. A Wake therefore either sets the flag in
  // time to be seen here, or finds no run and starts a new one; none gets lost between.
  std::lock_guard lock(state_->mu);
  auto it = state_->runs.find(vault.str());
  if (it == state_->runs.end()) return false;
  if (!it->second.isAgain || state_->isClosed) {
    state_->runs.erase(it);
    state_->idle.notify_all();
    return false;
  }
  it->second.isAgain = false;
  return true;
}

// Goes on after a failed file and returns the failures joined, so one bad file does not keep the
// others from being written.
base::Result<void> Follower::Apply(const base::Context& ctx, const VaultID& vault,
                                   const std::vector<host::FileChange>& changes) {
  std::set<int64_t> seen;
  std::vector<base::Error> errors;
  for (const host::FileChange& change : changes) {
    if (change.Event != "file.added" && change.Event != "file.changed") continue;
    // One write per source is enough, because the writer reads the file as it is now: an add and a
    // change of source 7 in the same batch lead to a single write.
    if (!seen.insert(change.SourceID).second) continue;
    if (!writer_.Follows(change.Path)) continue;
    if (auto written = writer_.WriteMissingText(ctx, vault, change.Path); !written) errors.push_back(written.error());
  }
  return base::ToResult(base::Join(std::move(errors)));
}

// Walks the feed's added files from sequence 0, page by page. Files that already have a matching
// version are skipped by the writer, so repeating it costs reads and listings but no new versions.
base::Result<void> Follower::Review(const base::Context& ctx, const VaultID& vault,
                                    const host::FileChangeLister& lister) {
  // The first answer only tells the feed's current identity.
  auto head = lister.ListFileChanges(ctx, host::FileChangeQuery{.Since = {}, .Events = {"file.added"}, .Limit = 0});
  if (!head) return base::Fail(base::Errorf("read the file changes: %w", head.error()));
  host::FileChangeCursor cursor{.FeedID = head->Next.FeedID, .Seq = 0};
  while (true) {
    auto page = lister.ListFileChanges(ctx, host::FileChangeQuery{.Since = cursor, .Events = {"file.added"}, .Limit = 0});
    if (!page) return base::Fail(base::Errorf("read the file changes: %w", page.error()));
    // After a reset the cursor belongs to a feed that no longer holds, so the walk fails instead
    // of passing for complete.
    if (page->IsReset) return base::Fail(base::NewError("the file change feed reset while its files were read"));
    QUORL_RETURN_IF_ERROR(Apply(ctx, vault, page->Changes));
    if (!page->HasMore) return base::Ok();
    cursor = page->Next;
  }
}

}  // namespace quorl::plugin::sdk::filetext
