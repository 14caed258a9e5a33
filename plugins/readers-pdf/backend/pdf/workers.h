// The pool of PDF workers: started on first use, released after a while
// without an open document, resized when the host's thread count changes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <string_view>

#include "base/result.h"
#include "readers-pdf/backend/pdf/mupdf.h"
#include "shared/pdf/pool.h"

namespace quorl::plugins::readers_pdf::backend::pdf {

using shared::pdf::ErrEncrypted;
using shared::pdf::ErrNotPDF;
using shared::pdf::Pool;
using shared::pdf::PoolConfig;
using shared::pdf::StartEnginePool;
using shared::pdf::EnginePools;
using shared::pdf::PoolStarter;

// A pending one-shot callback.
class Timer {
 public:
  virtual ~Timer() = default;
  // True when it stopped the timer before it fired.
  virtual bool Stop() = 0;
};

// Makes one-shot timers: runs the callback once the duration has passed.
using AfterFunc = std::function<std::unique_ptr<Timer>(std::chrono::nanoseconds, std::function<void()>)>;

// Tells a failure that no caller sees.
using ReportFunc = std::function<void(std::string_view what, const base::Error& err)>;

struct WorkersOptions {
  int Size = 1;  // most workers at once; 0 or less: one per usable processor
  int Idle = 1;  // workers that may wait idle; 0: discard on return, never release for idleness
  AfterFunc After;  // none: no idle release
  std::chrono::nanoseconds IdleRelease = std::chrono::seconds(300);
  ReportFunc Report;
  PoolStarter* StartPool = &EnginePools();  // lent, never null
  EngineOptions Engine;
};

class Workers;

// One PDF open on one borrowed worker. Closing gives the worker back; the
// destructor closes a document not closed yet (its failure then goes unseen).
class Document {
 public:
  Document(Document&&) noexcept;
  Document& operator=(Document&&) = delete;
  Document(const Document&) = delete;
  ~Document();

  int Pages() const { return pages_; }
  EngineDocument& Ref() { return *ref_; }

  base::Result<void> Close();

  // The page's size as displayed, points.
  base::Result<std::pair<double, double>> GetPageSize(int index);
  // The widest width not above want whose image fits most pixels; at least 1.
  base::Result<int> GetFittingWidth(int index, int want, int64_t most);
  base::Result<RGBAImage> RenderPageAtWidth(int index, int width, int64_t most);

 private:
  friend class Workers;
  Document(Workers* workers, std::shared_ptr<Pool> pool, Engine* worker, std::unique_ptr<EngineDocument> ref,
           int pages);

  Workers* workers_;
  // The pool it came from: a stale pool may be replaced while it is open.
  std::shared_ptr<Pool> pool_;
  Engine* worker_;
  std::unique_ptr<EngineDocument> ref_;
  int pages_;
};

// A worker lent by Workers, with the pool it goes back to.
struct Lease {
  std::shared_ptr<Pool> From;
  Engine* Worker = nullptr;
};

class Workers {
 public:
  explicit Workers(WorkersOptions options);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Opens the bytes on a borrowed worker; the bytes must outlive the document.
  base::Result<Document> OpenBytes(std::span<const uint8_t> bytes);
  void SetWorkers(int size, int idle);
  // Once: borrows a worker and gives it back, so the first request finds a pool.
  void Warmup();
  // Runs Warmup on a thread of its own, which the destructor waits for.
  void StartWarmup();
  base::Result<void> Close();

  base::Result<Lease> GetWorker();
  base::Result<void> PutWorker(Lease lease);

 private:
  void MarkDocumentClosed();
  base::Result<std::shared_ptr<Pool>> AcquirePool(std::unique_lock<std::mutex>& lock);
  void ClosePoolLocked();
  void ArmReleaseLocked();
  void ReleasePool(uint64_t generation);
  void StopReleaseLocked();

  std::mutex mu_;
  std::condition_variable started_;
  std::shared_ptr<Pool> pool_;
  int size_;
  int idle_;
  int open_ = 0;
  bool is_warmed_ = false;
  bool is_stale_ = false;
  bool starting_ = false;
  std::unique_ptr<Timer> release_;
  uint64_t release_generation_ = 0;
  WorkersOptions options_;
  std::jthread warmup_;  // last: joined before the rest goes
};

}  // namespace quorl::plugins::readers_pdf::backend::pdf
