// The recognition of one scanned vault file (a PDF or a picture): a task in
// the host's list, a turn of the host's work queue, the pages rendered and
// read one after another into the progress record, and at the end the text
// version "recognition". A stopped run resumes where its record ends.
//
// The Launcher is the entry of the tool, the command and the automatic
// feed: one run per vault and path, "done" for a file already recognised,
// and every run cancelled and awaited when the plugin stops.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/semaphore.h"
#include "base/signal.h"
#include "base/threads.h"
#include "engines-ocr/backend/domain/progress/progress.h"
#include "engines-ocr/backend/domain/scan/scan.h"
#include "plugin/sdk/autorun/autorun.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"

namespace quorl::plugins::engines_ocr::backend::usecase::recognition {

namespace host = ::quorl::plugin::sdk::host;

inline constexpr std::string_view kPluginID = "qx.quorl.engines.ocr";
inline constexpr std::string_view kVersionKey = "recognition";

// "the file is not found"
const base::Error& ErrFileNotFound();
// "the file is already being recognized"
const base::Error& ErrAlreadyRunning();
// "the plugin is stopping"
const base::Error& ErrStopping();

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  virtual domain::scan::Model GetRecognitionModel() const = 0;
  virtual base::Result<std::vector<domain::scan::Block>> Recognize(const base::Context& ctx,
                                                                   const domain::scan::Image& page) = 0;
};

class Document {
 public:
  virtual ~Document() = default;
  virtual int GetPageCount() const = 0;
  // Given up part-way once ctx ends, with ctx's error.
  virtual base::Result<domain::scan::Image> RenderPage(const base::Context& ctx, int index, int dpi) = 0;
  virtual base::Result<void> Close() = 0;
};

class Documents {
 public:
  virtual ~Documents() = default;
  virtual base::Result<std::unique_ptr<Document>> Open(std::string_view path, std::span<const uint8_t> bytes) = 0;
  // Gets ready in the background; a failure reaches report.
  virtual void Prepare(std::function<void(const base::Error&)> report) = 0;
};

// What was being done and the failure; none who asked sees it.
using ReportFunc = std::function<void(std::string_view what, const base::Error& err)>;
// The current recogniser; a recogniser dropped meanwhile lives while it is held.
using OpenRecognizer = std::function<base::Result<std::shared_ptr<Recognizer>>(const base::Context& ctx)>;

struct Host {
  // Clients of a vault; an empty id is the vault the window shows.
  std::function<host::Client(const std::string& vault)> Vaults;
  std::function<host::StoreClient(const std::string& vault)> Store;
  std::function<host::TextClient(const std::string& vault)> Texts;
  std::unique_ptr<host::Queue> Queue;
  std::unique_ptr<recognition::Documents> Documents;
  ReportFunc Report;  // may be empty
};

// The parts of one page from the image's bounds and the page's blocks.
domain::progress::Page NewPage(const domain::scan::Rect& bounds, const std::vector<domain::scan::Block>& blocks);

// The record a run continues: the loaded one when it is for this input and
// recipe, else a new one without pages.
domain::progress::Record KeepOrRestart(std::optional<domain::progress::Record> loaded, std::string_view path,
                                       std::string_view input_hash, int64_t page_count,
                                       const domain::scan::Model& model);

// "Recognizing " and the last element of the path.
std::string TaskTitle(std::string_view path);
std::string TaskID(std::string_view vault, std::string_view path);

struct Started {
  bool IsStarted = false;
  std::string Key;  // the run key: the vault id, a NUL byte and the path
  base::Signal Ended;
};

class Recognition {
 public:
  Recognition(Host host, OpenRecognizer open);
  ~Recognition();
  Recognition(const Recognition&) = delete;
  Recognition& operator=(const Recognition&) = delete;

  // Claims the file and starts its run on a task of its own; not started
  // when the file runs already. ctx is the run's context.
  base::Result<Started> Start(const base::Context& ctx, const std::string& vault, const std::string& path,
                              bool is_user_started);
  base::Result<bool> IsRunning(const base::Context& ctx, const std::string& vault, const std::string& path);
  // The live version, when it is this plugin's recognition or made from it.
  base::Result<std::optional<host::TextVersion>> FindLiveDerivedVersion(const base::Context& ctx,
                                                                         const std::string& vault,
                                                                         const std::string& path,
                                                                         std::string_view plugin_id);
  base::Result<std::string> GetVaultID(const base::Context& ctx, const std::string& vault);
  base::Result<host::domain::FileStat> StatFile(const base::Context& ctx, const std::string& vault,
                                                const std::string& path);

 private:
  struct Outcome {
    int64_t Pages = 0;
    bool IsEmpty = false;
  };
  base::Result<void> Run(const base::Context& ctx, const std::string& vault, const std::string& path,
                         bool is_user_started, const std::function<void()>& release);
  base::Result<Outcome> Recognize(const base::Context& ctx, const std::string& vault, const std::string& path,
                                  host::Task& task);
  // Recognises the pages the record lacks and puts the version. The turn is
  // given back after a page whenever other work waits, and asked for again.
  base::Result<Outcome> ReadPages(const base::Context& ctx, Document& document, Recognizer& recognizer,
                                  const host::StoreClient& store, const host::TextClient& texts,
                                  domain::progress::Record& record, int dpi, host::Task& task,
                                  std::unique_ptr<host::Turn>& turn);
  void ReportFailure(std::string_view what, const base::Error& err) const;

  Host host_;
  OpenRecognizer open_;
  // One run at a time waits for or holds the host's turn: a run that gave
  // way is then followed by the work it gave way to, not by a page of
  // another scan queued behind it.
  base::Semaphore turns_{1};
  std::mutex mu_;
  std::set<std::string> running_;
  base::Threads runs_;  // last: ended before what the runs use goes
};

// The four texts a creation answers.
struct Creation {
  std::string TaskID;
  std::string Path;
  std::string State;  // "started", "running" or "done"
  std::string Version;
};

class Launcher final : public ::quorl::plugin::sdk::autorun::ShownVault {
 public:
  Launcher(Recognition& recognitions, std::string plugin_id);
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // The tool's entry: user-started.
  base::Result<Creation> Create(const base::Context& ctx, const std::string& vault, const std::string& path);
  // The feed's entry: background turns.
  base::Result<Creation> CreateInBackground(const base::Context& ctx, const std::string& vault,
                                            const std::string& path);
  // The command's entry: the shown vault, also when the file is recognised.
  base::Result<void> StartFile(const base::Context& ctx, const std::string& path);
  base::Result<bool> IsRunning(const base::Context& ctx, const std::string& vault, const std::string& path);
  base::Result<std::string> GetShownVaultID(const base::Context& ctx) override;
  // Cancels every run and waits for them; later starts fail with ErrStopping.
  void Close();

 private:
  base::Result<Creation> CreateRun(const base::Context& ctx, const std::string& vault, const std::string& path,
                                   bool is_user_started);
  // "started" or "running".
  base::Result<std::string> Start(const base::Context& ctx, const std::string& vault, const std::string& path,
                                  bool is_user_started);

  Recognition& recognitions_;
  std::string plugin_id_;
  std::mutex mu_;
  bool is_closed_ = false;
  struct Hook {
    uint64_t ID = 0;
    base::CancelFunc Cancel;
  };
  // A key may be claimed again before the waiter of its last run removes
  // it; the id keeps that waiter from removing the new run's hook.
  std::map<std::string, Hook> running_;
  uint64_t next_id_ = 0;
  base::Threads waiters_;  // last
};

}  // namespace quorl::plugins::engines_ocr::backend::usecase::recognition
