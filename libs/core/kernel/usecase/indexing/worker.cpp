#include "core/kernel/usecase/indexing/worker.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "base/wait.h"
#include "shared/note/domain/errors.h"

namespace quorl::core::kernel::usecase::indexing {

namespace {

bool IsCancellation(const base::Error& err) {
  return base::Is(err, base::ErrCanceled()) || base::Is(err, base::ErrDeadlineExceeded());
}

// The cancel hook of a step's task. It may run on any thread, also after the
// step ended, so it lives as long as the task that holds it.
struct TaskCancel {
  explicit TaskCancel(base::CancelFunc stop) : stop(std::move(stop)) {}
  void Request() {
    is_requested.store(true);
    stop();
  }
  base::CancelFunc stop;
  std::atomic<bool> is_requested{false};
};

// The sources a step works on now; the stages report from their own threads.
class CurrentSources {
 public:
  void Set(std::vector<std::string> paths) {
    if (paths.empty()) return;
    std::lock_guard lock(mu_);
    paths_ = std::move(paths);
  }
  std::vector<std::string> Get() const {
    std::lock_guard lock(mu_);
    return paths_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> paths_;
};

Task MakeTask(const char* id, const char* title) {
  Task t;
  t.ID = id;
  t.Title = title;
  return t;
}

Task TextsTask() { return MakeTask(kTextsTaskID, "Indexing file texts"); }
Task VectorsTask() { return MakeTask(kVectorsTaskID, "Indexing"); }

// The vectors' step when the source answers that its model cannot be had
// yet (offline, or its files still to come): the words index is whole and
// only meaning search waits, which is no failed task.
Task ModelWaitTask() {
  Task t = MakeTask(kVectorsTaskID, kModelWaitTitle);
  t.About = kModelWaitAbout;
  t.Kind = domain::task::TaskKind::kNotice;
  return t;
}

}  // namespace

namespace internal {

void ChannelWakes::Post(Slot& slot) const {
  {
    std::lock_guard lock(bell->mu);
    slot.posted = true;
  }
  bell->cv.notify_all();
}

bool ChannelWakes::HasWakes() const {
  std::lock_guard lock(bell->mu);
  return sources->posted || notes->posted || read->posted;
}

}  // namespace internal

int64_t VectorPlan::GetTotal(const EmbedResult& counts) const {
  if (Pending == 0) return 0;
  return std::max(counts.Embedded, Pending - std::max<int64_t>(0, counts.Skipped - Skipped));
}

// The state of one session's work; owned by the session's thread alone.
class Pass {
 public:
  Pass(Worker& worker, Session& session, bool rebuild, const base::Context& ctx)
      : worker_(worker),
        session_(session),
        events_(*worker.options_.Events),
        skips_(worker.skips_),
        signals_(session.signals_),
        vault_(session.vault_),
        ctx_(ctx),
        is_rebuild_(rebuild) {}
  ~Pass() { DropQuietTimer(); }

  void Run(NoteReading& read_notes);

 private:
  enum class Wake { kEnd, kSources, kRead, kNotes, kQuiet };

  // A running quiet timer, and the helper that rings the bell when it fires.
  // A retry's only tries the vectors again: it holds back no index change.
  struct Quiet {
    base::Timer timer;
    base::CancelFunc cancel;
    std::thread ringer;
    bool is_retry = false;
  };

  // The context of a vector step that any wake ends, and the watcher that
  // ends it. The watcher only looks at the queues, so the wake stays there
  // for the main loop.
  class WakeStop {
   public:
    WakeStop(const base::Context& parent, const internal::ChannelWakes& signals) : WakeStop(base::WithCancel(parent), signals) {}
    WakeStop(std::pair<base::Context, base::CancelFunc> derived, const internal::ChannelWakes& signals)
        : ctx_(derived.first), cancel_(derived.second) {
      watcher_ = std::thread([ctx = ctx_, cancel = cancel_, signals] {
        std::unique_lock lock(signals.bell->mu);
        const bool woken = base::WaitUntil(ctx, lock, signals.bell->cv, signals.bell, [&] {
          return signals.sources->posted || signals.notes->posted || signals.read->posted;
        });
        lock.unlock();
        if (woken) cancel();
      });
    }
    ~WakeStop() { Stop(); }
    const base::Context& ctx() const { return ctx_; }
    void Stop() {
      if (!watcher_.joinable()) return;
      cancel_();
      watcher_.join();
    }

   private:
    base::Context ctx_;
    base::CancelFunc cancel_;
    std::thread watcher_;
  };

  Wake NextWake();
  void StartQuietTimer(bool retry = false);
  void DropQuietTimer();
  void ReportIndexChange(bool interrupted);
  base::Result<ReadWholeVault> Open(const Vault& vault, bool rebuild);

  bool ReadNotesStep(NoteReading& read_notes);
  bool IndexTexts(bool rebuild);
  void CutSource(const Vault& vault, const std::string& path);
  bool EmbedRecognized();
  bool Embed();
  std::pair<bool, EmbedResult> MakeVectors(const base::Context& interruptible, const VectorPlan& plan);

  Worker& worker_;
  Session& session_;
  Events& events_;
  domain::vaultreading::Skips& skips_;
  internal::ChannelWakes signals_;
  Vault vault_;
  base::Context ctx_;
  bool is_rebuild_;
  bool is_index_changed_ = false;
  bool vectors_interrupted_ = false;  // the last vector step was stopped by a wake
  std::optional<Quiet> quiet_;
  int turn_ = 0;  // where the next look among ready wakes starts
};

void Pass::Run(NoteReading& read_notes) {
  bool interrupted = false;
  if (ReadNotesStep(read_notes)) interrupted = IndexTexts(std::exchange(is_rebuild_, false));
  ReportIndexChange(interrupted);
  for (;;) {
    switch (NextWake()) {
      case Wake::kEnd:
        DropQuietTimer();
        return;
      case Wake::kSources:
        ReportIndexChange(IndexTexts(std::exchange(is_rebuild_, false)));
        break;
      case Wake::kRead:
        ReportIndexChange(EmbedRecognized());
        break;
      case Wake::kNotes:
        // The notes are indexed already; only their vectors wait for quiet.
        is_index_changed_ = true;
        StartQuietTimer();
        break;
      case Wake::kQuiet:
        DropQuietTimer();
        ReportIndexChange(Embed());
        break;
    }
  }
}

Pass::Wake Pass::NextWake() {
  if (ctx_.Done()) return Wake::kEnd;
  auto& bell = *signals_.bell;
  std::unique_lock lock(bell.mu);
  auto quiet_fired = [&] { return quiet_.has_value() && quiet_->timer.Fired(); };
  auto ready = [&] {
    return signals_.sources->posted || signals_.read->posted || signals_.notes->posted || quiet_fired();
  };
  if (!base::WaitUntil(ctx_, lock, bell.cv, signals_.bell, ready)) return Wake::kEnd;
  // None has priority: the look starts one place further each time.
  for (int i = 0; i < 4; ++i) {
    const int k = (turn_ + i) % 4;
    Wake wake = Wake::kEnd;
    switch (k) {
      case 0:
        if (std::exchange(signals_.sources->posted, false)) wake = Wake::kSources;
        break;
      case 1:
        if (std::exchange(signals_.read->posted, false)) wake = Wake::kRead;
        break;
      case 2:
        if (std::exchange(signals_.notes->posted, false)) wake = Wake::kNotes;
        break;
      default:
        if (quiet_fired()) wake = Wake::kQuiet;
        break;
    }
    if (wake != Wake::kEnd) {
      turn_ = k + 1;
      return wake;
    }
  }
  return Wake::kEnd;  // not reached: ready() held
}

void Pass::StartQuietTimer(bool retry) {
  DropQuietTimer();
  base::Timer timer = worker_.options_.Clock->After(worker_.options_.Debounce);
  auto [tctx, cancel] = base::WithCancel(ctx_);
  std::thread ringer([timer, tctx, bell = signals_.bell] {
    if (timer.Wait(tctx)) {
      std::lock_guard lock(bell->mu);
      bell->cv.notify_all();
    }
  });
  quiet_.emplace(Quiet{std::move(timer), cancel, std::move(ringer), retry});
}

void Pass::DropQuietTimer() {
  if (!quiet_) return;
  quiet_->cancel();
  quiet_->ringer.join();
  quiet_.reset();
}

void Pass::ReportIndexChange(bool interrupted) {
  if (!is_index_changed_ || ctx_.Done() || interrupted || (quiet_.has_value() && !quiet_->is_retry) ||
      signals_.HasWakes()) {
    return;
  }
  is_index_changed_ = false;
  if (worker_.options_.OnIndexChanged && !ctx_.Done()) worker_.options_.OnIndexChanged->EmitIndexChanged(ctx_, vault_);
}

base::Result<ReadWholeVault> Pass::Open(const Vault& vault, bool rebuild) {
  return worker_.options_.Reading->Open(ctx_, worker_.options_.Source, vault, rebuild);
}

bool Pass::ReadNotesStep(NoteReading& read_notes) {
  events_.ReportTask(MakeTask(kWalkTaskID, "Indexing the vault"));
  ScanOutcome out = read_notes.ReadNotes(ctx_);
  if (out.Value.Indexed > 0 || out.Value.Removed > 0) is_index_changed_ = true;
  bool ok = false;
  if (out.Err) {
    if (!IsCancellation(out.Err)) events_.ReportError(out.Err);
  } else {
    events_.ReportNotes(vault_, out.Value.Notes);
    ok = true;
  }
  events_.FinishTask(kWalkTaskID);
  return ok;
}

bool Pass::IndexTexts(bool rebuild) {
  auto reading = Open(vault_, rebuild);
  if (!reading) {
    Task t = TextsTask();
    t.Error = reading.error().Message();
    events_.ReportTask(std::move(t));
    return false;
  }
  auto [step_ctx, cancel] = base::WithCancel(ctx_);
  auto hook = std::make_shared<TaskCancel>(cancel);
  auto current = std::make_shared<CurrentSources>();
  Task shown = TextsTask();
  shown.Cancel = [hook] { hook->Request(); };
  events_.ReportTask(shown);

  auto progress = [&](const IndexResult& r) {
    if (!r.CurrentSource.empty()) current->Set({r.CurrentSource});
    Task t = shown;
    t.About = r.CurrentSource;
    t.Count = r.Unchanged + r.Extracted + r.Unreadable + r.Vanished;
    t.Total = r.Seen;
    events_.ReportTask(std::move(t));
  };
  auto skip = [this](std::string_view path) { return skips_.IsTextSkipped(path); };
  IndexOutcome out = reading->IndexTexts(step_ctx, vault_, progress, skip);
  if (out.Value.Extracted > 0 || out.Value.Removed > 0) is_index_changed_ = true;
  if (out.Err && IsCancellation(out.Err)) {
    if (hook->is_requested.load()) {
      for (const auto& path : current->Get()) skips_.AddTexts(path);
    }
    events_.FinishTask(kTextsTaskID);
  } else if (out.Err) {
    Task t = TextsTask();
    t.Error = out.Err.Message();
    events_.ReportTask(std::move(t));
  } else {
    if (out.Value.Extracted > 0) events_.ReportTexts(vault_, out.Value);
    events_.FinishTask(kTextsTaskID);
  }
  const bool interrupted = Embed();
  cancel();
  return interrupted;
}

void Pass::CutSource(const Vault& vault, const std::string& path) {
  if (skips_.IsTextSkipped(path)) return;
  auto fail = [&](const base::Error& err) {
    Task t = TextsTask();
    t.About = path;
    t.Error = err.Message();
    events_.ReportTask(std::move(t));
  };
  auto reading = Open(vault, false);
  if (!reading) {
    fail(reading.error());
    return;
  }
  IndexOutcome out = reading->CutOne(ctx_, vault, path);
  if (out.Value.Extracted > 0 || out.Value.Removed > 0) is_index_changed_ = true;
  if (!out.Err) {
    events_.FinishTask(kTextsTaskID);
  } else if (!IsCancellation(out.Err)) {
    fail(out.Err);
  }
}

bool Pass::EmbedRecognized() {
  auto pending = session_.Drain();
  // A read wake can outlive its paths: the pass may drain them between the
  // request adding them and its wake, and that wake then stops the vector
  // step that follows. Nothing else would start that step again.
  if (pending.empty()) return std::exchange(vectors_interrupted_, false) ? Embed() : false;
  for (const auto& [path, vault] : pending) CutSource(vault, path);
  return Embed();
}

bool Pass::Embed() {
  if (!worker_.HasSource() || ctx_.Done()) return false;
  VectorPlan plan = worker_.PlanVectors(ctx_, vault_);
  if (!plan.HasPending) {
    // Whoever held the index embedded it all: nothing is kept from here.
    events_.FinishTask(kVectorsTaskID);
    events_.FinishTask(kBusyTaskID);
    return false;
  }
  WakeStop stop(ctx_, signals_);
  auto [interrupted, counts] = MakeVectors(stop.ctx(), plan);
  if (counts.Embedded > 0) is_index_changed_ = true;
  stop.Stop();
  vectors_interrupted_ = interrupted;
  return interrupted;
}

std::pair<bool, EmbedResult> Pass::MakeVectors(const base::Context& interruptible, const VectorPlan& plan) {
  auto reading = Open(vault_, false);
  if (!reading) {
    Task t = VectorsTask();
    t.Error = reading.error().Message();
    events_.ReportTask(std::move(t));
    return {false, EmbedResult{}};
  }
  auto [step_ctx, cancel] = base::WithCancel(interruptible);
  auto hook = std::make_shared<TaskCancel>(cancel);
  auto current = std::make_shared<CurrentSources>();
  // A run that reports progress holds the index here: the notice that
  // another program does goes at once, not when the run ends.
  std::once_flag had;
  auto progress = [&](const EmbedResult& r) {
    std::call_once(had, [this] { events_.FinishTask(kBusyTaskID); });
    if (!r.Active.empty()) {
      current->Set(r.Active);
    } else if (!r.CurrentSource.empty()) {
      current->Set({r.CurrentSource});
    }
    Task t = VectorsTask();
    t.About = r.CurrentSource;
    t.Cancel = [hook] { hook->Request(); };
    if (r.Embedded > 0) {
      t.Count = r.Embedded;
      t.Total = plan.GetTotal(r);
    }
    events_.ReportTask(std::move(t));
  };
  auto skip = [this](std::string_view path, std::string_view hash) { return skips_.IsVectorSkipped(path, hash); };
  EmbedOutcome out = reading->MakeVectors(step_ctx, vault_, progress, skip);
  bool interrupted = false;
  if (out.Err && IsCancellation(out.Err)) {
    const bool requested = hook->is_requested.load();
    if (requested) {
      for (const auto& path : current->Get()) skips_.AddVectors(path);
    }
    events_.FinishTask(kVectorsTaskID);
    interrupted = !requested && interruptible.Done() && !ctx_.Done();
  } else if (out.Err && out.Err.Code() == base::ErrorCode::kUnavailable) {
    events_.ReportTask(ModelWaitTask());
  } else if (out.Err) {
    Task t = VectorsTask();
    t.Error = out.Err.Message();
    events_.ReportTask(std::move(t));
  } else if (out.Value.IsBusy) {
    // Nothing was embedded; say why rather than pass it off as done.
    events_.FinishTask(kVectorsTaskID);
    Task t = MakeTask(kBusyTaskID, "Indexing");
    t.About = kBusyAbout;
    t.Kind = domain::task::TaskKind::kNotice;
    events_.ReportTask(std::move(t));
    // No wake comes when the other program lets go: tried again after the
    // quiet, until the claim is had here and the notice goes.
    if (!quiet_) StartQuietTimer(true);
  } else {
    skips_.SetSkippedChunks(out.Value.Skipped, plan.Generation);
    events_.FinishTask(kVectorsTaskID);
  }
  // Not held elsewhere this time, whatever came of the run: the notice
  // would be stale.
  if (!out.Value.IsBusy) events_.FinishTask(kBusyTaskID);
  cancel();
  return {interrupted, out.Value};
}

void Session::Run(const base::Context& ctx, bool rebuild, NoteReading& read_notes) {
  Pass pass(host_, *this, rebuild, ctx);
  pass.Run(read_notes);
}

void Session::RequestCut(const Vault& vault, const std::string& path) {
  {
    std::lock_guard lock(mu_);
    pending_[path] = vault;
  }
  host_.WakeRead();
}

std::map<std::string, Vault> Session::Drain() {
  std::lock_guard lock(mu_);
  return std::exchange(pending_, {});
}

Worker::Worker(WorkerOptions options) : options_(std::move(options)) {
  wakes_.bell = std::make_shared<internal::Bell>();
  wakes_.sources = std::make_shared<internal::Slot>();
  wakes_.notes = std::make_shared<internal::Slot>();
  wakes_.read = std::make_shared<internal::Slot>();
}

internal::ChannelWakes Worker::Current() const {
  std::lock_guard lock(wakes_mu_);
  return wakes_;
}

std::unique_ptr<Session> Worker::NewSession(const Vault& vault) {
  internal::ChannelWakes copy;
  {
    std::lock_guard lock(wakes_mu_);
    copy = wakes_;
    // Note wakes meant for the previous vault are not this session's.
    if (!copy.vault.empty() && copy.vault != vault.ID) copy.notes = std::make_shared<internal::Slot>();
    copy.vault = vault.ID;
    wakes_ = copy;
  }
  return std::unique_ptr<Session>(new Session(*this, copy, vault));
}

void Worker::WakeSources() {
  auto c = Current();
  c.Post(*c.sources);
}

void Worker::WakeNotes() {
  auto c = Current();
  c.Post(*c.notes);
}

void Worker::WakeRead() {
  auto c = Current();
  c.Post(*c.read);
}

void Worker::WakeWrittenVault(const VaultID& vault) {
  auto c = Current();
  if (c.vault == vault) c.Post(*c.notes);
}

bool Worker::HasSource() const { return options_.Source && options_.Source->Describe().IsDescribed(); }

VectorPlan Worker::PlanVectors(const base::Context& ctx, const Vault& vault) {
  const uint64_t generation = skips_.GetGeneration();
  const int64_t skipped = skips_.GetSkippedChunks();
  if (options_.VectorCounts) {
    auto counts = options_.VectorCounts->Execute(ctx, vault);
    if (counts) {
      const int64_t missing = counts->Held - counts->Done;
      const int64_t counted = std::min(std::max<int64_t>(missing, 0), skipped);
      const int64_t rest = missing - counted;
      return VectorPlan{std::max<int64_t>(rest, 0), rest > 0, counted, generation};
    }
  }
  // Without counts the vault is embedded anyway.
  return VectorPlan{0, true, skipped, generation};
}

void ReportWrites(port::indexing::WrittenVaults* wake, const VaultID& vault, std::span<const base::Error> errors) {
  if (wake == nullptr) return;
  for (const auto& err : errors) {
    if (!err || base::Is(err, shared::note::domain::ErrIndexOutdated())) {
      wake->WakeWrittenVault(vault);
      return;
    }
  }
}

}  // namespace quorl::core::kernel::usecase::indexing
