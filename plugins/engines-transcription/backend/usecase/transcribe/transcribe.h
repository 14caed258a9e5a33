// The transcription of one audio or video recording: a task in the host's
// list, a turn of the work queue, the recording heard in batches of at most
// 16 stretches of speech, each batch appended to a partial transcript that
// is registered at once, the turn given back between batches when other
// work waits, and the whole transcript registered at the end. A stopped run
// resumes after its last stored batch.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/threads.h"
#include "plugin/sdk/autorun/autorun.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"

namespace quorl::plugins::engines_transcription::backend::usecase::transcribe {

namespace host = ::quorl::plugin::sdk::host;

inline constexpr std::string_view kPluginID = "qx.quorl.engines.transcription";
inline constexpr int kBatch = 16;

// "the call names no vault"
const base::Error& ErrNoVault();
// "the file is not found"
const base::Error& ErrFileNotFound();
// "the file is not an audio or video recording"
const base::Error& ErrNotRecording();
// "the transcriber is closed"
const base::Error& ErrClosed();

// One stretch of speech: 16 kHz mono samples that live as long as the
// recording that gave them keeps its stretches.
struct Stretch {
  std::span<const float> Samples;
  int64_t From = 0;  // milliseconds
  int64_t To = 0;
};

// The speech engine as the runs use it.
class Recording {
 public:
  virtual ~Recording() = default;
  virtual int64_t GetDuration() const = 0;
  // Stretches whose From is at least from_ms, in order, at most limit when above 0.
  virtual base::Result<std::vector<Stretch>> GetSegments(const base::Context& ctx, int64_t from_ms, int limit) = 0;
  virtual void Close() = 0;
};

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  virtual base::Result<std::unique_ptr<Recording>> Open(const base::Context& ctx, std::string bytes) = 0;
  virtual base::Result<std::string> Transcribe(const base::Context& ctx, const Stretch& stretch) = 0;
};

using ReportFunc = std::function<void(std::string_view what, const base::Error& err)>;

struct Host {
  // Clients of a vault; an empty id is the vault the window shows.
  std::function<host::Client(const std::string& vault)> Vaults;
  std::function<host::StoreClient(const std::string& vault)> Store;
  std::function<host::TextClient(const std::string& vault)> Texts;
  std::unique_ptr<host::Queue> Queue;
  // The model holder's current recogniser.
  std::function<base::Result<std::shared_ptr<Recognizer>>(const base::Context& ctx)> Engines;
  ReportFunc Report;  // may be empty
};

struct Outcome {
  std::string TaskID;
  std::string Path;
  std::string State;  // "started", "running" or "done"
  std::string Version;
};

std::string TaskID(std::string_view vault, std::string_view path);

class Transcriber final : public ::quorl::plugin::sdk::autorun::ShownVault {
 public:
  explicit Transcriber(Host host);
  ~Transcriber();
  Transcriber(const Transcriber&) = delete;
  Transcriber& operator=(const Transcriber&) = delete;

  // The tool's request (user-started) and the feed's (background).
  base::Result<Outcome> Create(const base::Context& ctx, const std::string& vault, const std::string& path,
                               bool is_background);
  // Whether a run started; false when the recording runs already.
  base::Result<bool> Start(const base::Context& ctx, const std::string& vault, const std::string& path);
  base::Result<bool> StartInBackground(const base::Context& ctx, const std::string& vault, const std::string& path);
  bool IsRunning(const std::string& vault, const std::string& path);
  base::Result<std::string> GetShownVaultID(const base::Context& ctx) override;
  // Refuses new runs, cancels the live ones and waits for them.
  void Close();

 private:
  struct Job;
  base::Result<bool> StartRun(const base::Context& ctx, std::string vault, const std::string& path,
                              bool is_background);
  base::Result<void> Run(const base::Context& ctx, Job& job);
  base::Result<void> Hear(const base::Context& ctx, Job& job, Recognizer& recognizer, Recording& recording);
  base::Result<void> TakeTurn(const base::Context& ctx, Job& job);
  base::Result<int64_t> ReadReachedPosition(const base::Context& ctx, const Job& job);
  base::Result<void> PutVersion(const base::Context& ctx, const Job& job, const std::string& file);
  void ShowTask(const base::Context& ctx, const host::Task& task);
  host::Task StageTask(const Job& job, std::string title) const;
  void Report(std::string_view what, const base::Error& err) const;

  Host host_;
  std::mutex mu_;
  bool is_closed_ = false;
  std::set<std::string> running_;
  std::set<std::string> background_;
  std::map<std::string, base::CancelFunc> cancels_;
  base::Threads runs_;  // last
};

}  // namespace quorl::plugins::engines_transcription::backend::usecase::transcribe
