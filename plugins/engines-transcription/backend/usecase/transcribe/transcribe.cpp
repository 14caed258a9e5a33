/*
 * Turns one stored recording into a registered transcript on a background thread. Create checks
 * the file and its versions, StartRun claims the vault and path, and Run hashes the bytes, then
 * either reuses a stored transcript or takes a turn and calls Hear. Hear appends each batch to a
 * partial file and then writes a mark of the position and size reached, from which
 * ReadReachedPosition resumes a stopped run. The mutex guards the running and background sets, the
 * cancel functions and the closed flag, and must not be held while calling StageTask, which locks
 * it too.
 */
#include "engines-transcription/backend/usecase/transcribe/transcribe.h"

#include <algorithm>
#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "engines-transcription/backend/domain/recording/recording.h"
#include "engines-transcription/backend/domain/transcript/transcript.h"
#include "plugin/sdk/host/domain/errors.h"
#include "shared/note/domain/note.h"

namespace quorl::plugins::engines_transcription::backend::usecase::transcribe {

namespace transcript = domain::transcript;
namespace recording = domain::recording;
namespace note = shared::note::domain;

QUORL_DEFINE_ERROR(ErrNoVault, kInvalidArgument, "the call names no vault");
QUORL_DEFINE_ERROR(ErrFileNotFound, kNotFound, "the file is not found");
QUORL_DEFINE_ERROR(ErrNotRecording, kInvalidArgument, "the file is not an audio or video recording");
QUORL_DEFINE_ERROR(ErrClosed, kUnavailable, "the transcriber is closed");

namespace {

constexpr std::string_view kTranscribing = "Transcribing a recording";

// The zero byte between the parts keeps different pairs apart: vault "ab" with path "c" and vault
// "a" with path "bc" would otherwise give the same key.
std::string RunKey(std::string_view vault, std::string_view path) {
  std::string key(vault);
  key += '\0';
  key += path;
  return key;
}

bool IsNotFound(const base::Error& err) { return base::Is(err, host::domain::ErrNotFound()); }

// Keeps both failures when a step and its clean-up fail, and gives an empty error, which tests as
// false, when neither did.
base::Error JoinTo(base::Result<void> result, const base::Error& more) {
  if (!more) return result ? base::Error() : result.error();
  return result ? more : base::Join({result.error(), more});
}

}  // namespace

// What one run carries between its steps. Key stays empty until Run has hashed the content, and
// Turn stays null until TakeTurn succeeds, so PutVersion and the partial file names are usable
// only after the hash.
struct Transcriber::Job {
  std::string Vault;
  std::string Path;
  std::string Key;
  std::string TaskID;
  host::StoreClient Store;
  host::TextClient Texts;
  std::unique_ptr<host::Turn> Turn;
};

// The same vault and path give the same id on every run, so Create can name the task without
// starting one: "V1" and "talk.wav" give "transcription:V1:talk.wav".
std::string TaskID(std::string_view vault, std::string_view path) {
  return "transcription:" + std::string(vault) + ":" + std::string(path);
}

Transcriber::Transcriber(Host host) : host_(std::move(host)) {}

Transcriber::~Transcriber() { Close(); }

void Transcriber::Report(std::string_view what, const base::Error& err) const {
  if (host_.Report) host_.Report(what, err);
}

base::Result<std::string> Transcriber::GetShownVaultID(const base::Context& ctx) {
  auto shown = host_.Vaults("").GetVault(ctx);
  if (!shown) return base::Fail(base::Errorf("get the shown vault: %w", shown.error()));
  return shown->ID.str();
}

bool Transcriber::IsRunning(const std::string& vault, const std::string& path) {
  std::lock_guard lock(mu_);
  return running_.contains(RunKey(vault, path));
}

// Unlike Start, this refuses an empty vault instead of falling back to the shown one. It answers
// "running" or "done" without starting anything when a run is live or a whole transcript already
// lies behind the live text.
base::Result<Outcome> Transcriber::Create(const base::Context& ctx, const std::string& vault,
                                          const std::string& path, bool is_background) {
  if (vault.empty()) return base::Fail(ErrNoVault());
  if (path.empty()) return base::Fail(base::NewError("path required"));
  auto stat = host_.Vaults(vault).StatFile(ctx, path);
  if (!stat) {
    if (IsNotFound(stat.error())) return base::Fail(base::Errorf("%s: %w", path, ErrFileNotFound()));
    return base::Fail(base::Errorf("stat %s: %w", path, stat.error()));
  }
  if (!recording::IsRecording(path)) return base::Fail(base::Errorf("%s: %w", path, ErrNotRecording()));
  Outcome out{.TaskID = TaskID(vault, path), .Path = path, .State = "running", .Version = ""};
  if (IsRunning(vault, path)) return out;
  QUORL_ASSIGN_OR_RETURN(host::TextListing listing, host_.Texts(vault).ListVersions(ctx, path));
  // The map points into the listing, which must therefore outlive it and stay unchanged during the
  // walk.
  std::map<std::string, const host::TextVersion*> byID;
  for (const auto& v : listing.Versions) byID.emplace(v.GetID().str(), &v);
  // Walks from the live version back through its sources, so a text derived from the transcript,
  // say an edited one, still counts as done. An id that is not in the listing ends the walk.
  for (std::string id = listing.Live.str();;) {
    auto it = byID.find(id);
    if (it == byID.end()) break;
    const host::TextVersion& v = *it->second;
    // A partial transcript has another file name and does not match, so an unfinished recording is
    // started again.
    if (v.PluginID == kPluginID && v.File == transcript::WholeName(v.Key)) {
      out.State = "done";
      out.Version = listing.Live.str();
      return out;
    }
    // Each version is visited once, which ends the walk even if sources form a loop. The reference
    // v stays valid because it refers to the listing, not to the map entry.
    byID.erase(it);
    id = v.Source.str();
  }
  // Another call may have claimed the recording since the check above; started is then false and
  // the state stays "running".
  QUORL_ASSIGN_OR_RETURN(bool started, StartRun(ctx, vault, path, is_background));
  if (started) out.State = "started";
  return out;
}

base::Result<bool> Transcriber::Start(const base::Context& ctx, const std::string& vault, const std::string& path) {
  return StartRun(ctx, vault, path, false);
}

base::Result<bool> Transcriber::StartInBackground(const base::Context& ctx, const std::string& vault,
                                                  const std::string& path) {
  return StartRun(ctx, vault, path, true);
}

// Takes the mutex itself, so a caller that already holds it would deadlock.
host::Task Transcriber::StageTask(const Job& job, std::string title) const {
  host::Task task{.ID = job.TaskID, .Title = std::move(title), .Detail = job.Path};
  std::lock_guard lock(const_cast<std::mutex&>(mu_));
  task.IsUserStarted = !background_.contains(job.TaskID);
  return task;
}

// Progress is only shown: a failure to show it is reported and the run goes on.
void Transcriber::ShowTask(const base::Context& ctx, const host::Task& task) {
  if (auto shown = host_.Queue->ReportTask(ctx, task); !shown) Report("show the task " + task.ID, shown.error());
}

base::Result<bool> Transcriber::StartRun(const base::Context& ctx, std::string vault, const std::string& path,
                                         bool is_background) {
  if (vault.empty()) {
    QUORL_ASSIGN_OR_RETURN(vault, GetShownVaultID(ctx));
  }
  const std::string key = RunKey(vault, path);
  const std::string task_id = TaskID(vault, path);
  // The run outlives the call that asked for it, so it drops the caller's cancellation and gets a
  // cancel function of its own for Close to use.
  auto [run_ctx, cancel] = base::WithCancel(base::WithoutCancel(ctx));
  {
    // The closed check, the claim and the storing of the cancel function share one lock. Close
    // therefore either finds this run's cancel function or makes this start fail.
    std::lock_guard lock(mu_);
    if (is_closed_) return base::Fail(ErrClosed());
    if (!running_.insert(key).second) return false;
    if (is_background) background_.insert(task_id);
    cancels_[key] = cancel;
  }
  // The flag is shared because a once_flag cannot be copied while the release function is, and all
  // copies must count as one release.
  auto drop = std::make_shared<std::once_flag>();
  auto release = [this, key, drop] {
    std::call_once(*drop, [&] {
      std::lock_guard lock(mu_);
      running_.erase(key);
      cancels_.erase(key);
    });
  };
  auto job = std::make_shared<Job>(Job{.Vault = vault,
                                       .Path = path,
                                       .Key = "",
                                       .TaskID = task_id,
                                       .Store = host_.Store(vault),
                                       .Texts = host_.Texts(vault),
                                       .Turn = nullptr});
  // The first report is made on the caller's context before the thread starts, so a host that
  // refuses the task makes the start itself fail and the claim is given up.
  auto reported = host_.Queue->ReportTask(ctx, StageTask(*job, std::string(kTranscribing)));
  if (!reported) {
    {
      std::lock_guard lock(mu_);
      background_.erase(task_id);
    }
    release();
    return base::Fail(reported.error());
  }
  const bool going = runs_.Go([this, run_ctx, cancel, job, release, path, task_id](const base::Context&) {
    auto ran = Run(run_ctx, *job);
    release();
    // A cancelled run must still update its task, which its own cancelled context could prevent.
    const base::Context final = base::WithoutCancel(run_ctx);
    // Cancellation is not a failure: the task is finished as after a success, and the stored
    // batches wait for the next start.
    const bool cancelled = !ran && (run_ctx.Done() || base::Is(ran.error(), base::ErrCanceled()));
    if (!ran && !cancelled) {
      host::Task failed = StageTask(*job, std::string(kTranscribing));
      failed.FailureReason = ran.error().Message();
      ShowTask(final, failed);
      Report("transcribe " + path, ran.error());
    } else if (auto finished = host_.Queue->FinishTask(final, task_id); !finished) {
      Report("finish the task of " + path, finished.error());
    }
    cancel();
    std::lock_guard lock(mu_);
    background_.erase(task_id);
  });
  if (!going) {
    release();
    return base::Fail(ErrClosed());
  }
  return true;
}

// The partial and the whole transcript are registered under the same key, the content hash; only
// the file differs.
base::Result<void> Transcriber::PutVersion(const base::Context& ctx, const Job& job, const std::string& file) {
  auto put = job.Texts.PutVersion(ctx, host::TextPut{.Path = job.Path,
                                     .Key = job.Key,
                                     .Source = {},
                                     .SourceProperty = {},
                                     .Kind = host::TextKind(transcript::kKind),
                                     .InputHash = job.Key,
                                     .File = file});
  if (!put) return base::Fail(put.error());
  return base::Ok();
}

// Blocks until the queue grants a turn, showing the task as waiting meanwhile. The job owns the
// turn afterwards, and Run or Hear must release it.
base::Result<void> Transcriber::TakeTurn(const base::Context& ctx, Job& job) {
  const host::Task waiting = StageTask(job, "Waiting for the models");
  auto turn = host::InferenceQueue::Of(*host_.Queue)
                  .Acquire(ctx, host::Work{.IsUserStarted = waiting.IsUserStarted,
                                           .OnWaiting = [this, &ctx, waiting] { ShowTask(ctx, waiting); }});
  if (!turn) return base::Fail(turn.error());
  job.Turn = std::move(*turn);
  return base::Ok();
}

base::Result<void> Transcriber::Run(const base::Context& ctx, Job& job) {
  ShowTask(ctx, StageTask(job, std::string(kTranscribing)));
  auto read = host_.Vaults(job.Vault).Read(ctx, job.Path);
  if (!read) return base::Fail(base::Errorf("read %s: %w", job.Path, read.error()));
  std::string bytes = std::move(read->Content);
  // Names follow the content, not the path: a copied or renamed recording finds the transcript
  // already stored, while changed bytes begin a new one.
  job.Key = note::HashContent(bytes);
  const std::string whole = transcript::WholeName(job.Key);

  auto stored = job.Store.Read(ctx, whole);
  if (stored) {
    QUORL_ASSIGN_OR_RETURN(host::TextListing listing, job.Texts.ListVersions(ctx, job.Path));
    // The whole transcript exists, so no model is needed. It is registered only if this path does
    // not list it yet.
    for (const auto& v : listing.Versions) {
      if (v.PluginID == kPluginID && v.Key == job.Key && v.File == whole) return base::Ok();
    }
    return PutVersion(ctx, job, whole);
  }
  if (!IsNotFound(stored.error())) return base::Fail(stored.error());
  // The engine decodes WAV, MP3 and FLAC only: anything else fails here,
  // before a turn is taken or a model opened.
  if (recording::Sniff(bytes) == recording::Container::kNone) {
    return base::Fail(base::Errorf("%s cannot be opened: %w", job.Path, recording::ErrNoContainer()));
  }

  QUORL_RETURN_IF_ERROR(TakeTurn(ctx, job));
  // Everything done under the turn sits in one function, so that each early return still passes
  // the release below.
  auto withTurn = [&]() -> base::Result<void> {
    ShowTask(ctx, StageTask(job, "Loading the models"));
    auto recognizer = host_.Engines(ctx);
    if (!recognizer) return base::Fail(base::Errorf("open the model: %w", recognizer.error()));
    // The bytes are moved into the engine and must not be used after this.
    auto opened = (*recognizer)->Open(ctx, std::move(bytes));
    if (!opened) return base::Fail(base::Errorf("%s cannot be opened: %w", job.Path, opened.error()));
    std::unique_ptr<Recording> rec = std::move(*opened);
    auto heard = Hear(ctx, job, **recognizer, *rec);
    // Closed before the result is checked, so a failed hearing closes the recording too.
    rec->Close();
    QUORL_RETURN_IF_ERROR(heard);
    auto renamed = job.Store.Rename(ctx, transcript::PartialName(job.Key), whole);
    if (!renamed) {
      // No partial file means that no batch gave any text. The run then succeeds and registers
      // nothing.
      if (IsNotFound(renamed.error())) return base::Ok();
      return base::Fail(renamed.error());
    }
    // The mark goes only after the rename. Were it deleted first, a run stopped in between would
    // find a partial without a mark and start over from zero.
    QUORL_RETURN_IF_ERROR(job.Store.Delete(ctx, transcript::ReachedName(job.Key)));
    return PutVersion(ctx, job, whole);
  };
  auto result = withTurn();
  base::Error released;
  // Hear may have left no turn, if giving it back or taking the next one failed.
  if (job.Turn) {
    auto r = job.Turn->Release();
    if (!r) released = r.error();
  }
  if (base::Error err = JoinTo(std::move(result), released)) return base::Fail(err);
  return base::Ok();
}

// Gives the millisecond to resume at. The partial and its mark count only as a pair: if either is
// absent, or the mark cannot be parsed, what remains is deleted and hearing starts at 0.
base::Result<int64_t> Transcriber::ReadReachedPosition(const base::Context& ctx, const Job& job) {
  const std::string partial = transcript::PartialName(job.Key);
  const std::string mark = transcript::ReachedName(job.Key);
  auto bytes = job.Store.Read(ctx, mark);
  if (!bytes) {
    if (!IsNotFound(bytes.error())) return base::Fail(bytes.error());
    QUORL_RETURN_IF_ERROR(job.Store.Delete(ctx, partial));
    return int64_t{0};
  }
  auto reached = transcript::ParseReached(*bytes);
  if (!reached) {
    auto a = job.Store.Delete(ctx, partial);
    auto b = job.Store.Delete(ctx, mark);
    if (base::Error err = JoinTo(std::move(a), b ? base::Error() : b.error())) return base::Fail(err);
    return int64_t{0};
  }
  auto text = job.Store.Read(ctx, partial);
  if (!text) {
    if (!IsNotFound(text.error())) return base::Fail(text.error());
    QUORL_RETURN_IF_ERROR(job.Store.Delete(ctx, mark));
    return int64_t{0};
  }
  if (static_cast<int64_t>(text->size()) > reached->Size) {
    // A batch whose mark was never written is heard again.
    QUORL_RETURN_IF_ERROR(job.Store.Write(ctx, partial, text->substr(0, static_cast<size_t>(reached->Size))));
  }
  return reached->MS;
}

// Loops over batches until no speech lies beyond the position, leaving the partial file and mark
// for Run to complete.
base::Result<void> Transcriber::Hear(const base::Context& ctx, Job& job, Recognizer& recognizer, Recording& rec) {
  QUORL_ASSIGN_OR_RETURN(int64_t position, ReadReachedPosition(ctx, job));
  const int64_t duration = rec.GetDuration();
  const std::string partial = transcript::PartialName(job.Key);
  for (;;) {
    if (ctx.Done()) return base::Fail(ctx.Err());
    host::Task batch = StageTask(job, std::string(kTranscribing));
    // Milliseconds become whole seconds, rounded down: position 1600 of 4000 shows as 1 of 4.
    batch.CompletedCount = std::max<int64_t>(position, 0) / 1000;
    batch.TotalCount = std::max<int64_t>(duration, 0) / 1000;
    batch.Unit = host::Unit::kSeconds;
    ShowTask(ctx, batch);

    auto stretches = rec.GetSegments(ctx, position, kBatch);
    if (!stretches) {
      return base::Fail(base::Errorf("transcribe %s at %s: %w", job.Path, transcript::FormatTimestamp(position),
                                     stretches.error()));
    }
    std::vector<transcript::Cue> cues;
    int64_t next = position;
    for (const Stretch& s : *stretches) {
      auto text = recognizer.Transcribe(ctx, s);
      if (!text) {
        return base::Fail(
            base::Errorf("transcribe %s at %s: %w", job.Path, transcript::FormatTimestamp(s.From), text.error()));
      }
      cues.push_back(transcript::Cue{std::move(*text), s.From, s.To});
      next = std::max(next, s.To);
    }
    // Nothing was heard past the position, so the recording is finished; this also keeps the loop
    // from repeating a batch without progress.
    if (next <= position) return base::Ok();

    QUORL_ASSIGN_OR_RETURN(auto segments, transcript::GetSegments(cues));
    if (!segments.empty()) QUORL_RETURN_IF_ERROR(host::AppendText(ctx, job.Store, partial, segments));
    // The size is read back after the append, since the mark must describe the file as stored. A
    // missing file counts as 0, for batches without text.
    int64_t size = 0;
    if (auto text = job.Store.Read(ctx, partial); text) {
      size = static_cast<int64_t>(text->size());
    } else if (!IsNotFound(text.error())) {
      return base::Fail(text.error());
    }
    // Written after the text: a stop between the two leaves a partial longer than its mark, which
    // the next run cuts back, so no stretch is lost or doubled.
    QUORL_RETURN_IF_ERROR(job.Store.Write(ctx, transcript::ReachedName(job.Key), transcript::Reached{next, size}.Encode()));
    if (size > 0) QUORL_RETURN_IF_ERROR(PutVersion(ctx, job, partial));
    position = next;

    // Others wait: give the turn back and queue behind them.
    if (job.Turn && job.Turn->WatchWaiting().Fired()) {
      auto released = job.Turn->Release();
      // The job drops the turn before the result is checked, so Run does not release it a second
      // time.
      job.Turn.reset();
      QUORL_RETURN_IF_ERROR(released);
      QUORL_RETURN_IF_ERROR(TakeTurn(ctx, job));
    }
  }
}

void Transcriber::Close() {
  {
    std::lock_guard lock(mu_);
    is_closed_ = true;
    for (auto& [key, cancel] : cancels_) cancel();
  }
  // Waits outside the lock, because the ending runs need the mutex to release their claims.
  runs_.Close();
}

}  // namespace quorl::plugins::engines_transcription::backend::usecase::transcribe
