// The lazy model loader: at most one open embedder, opened when first
// needed on a task of its own that every caller arriving meanwhile waits
// for; a replaced embedder is closed in the background, so that a
// reconfiguration never waits for a model to close.
//
// Embedders are shared: a caller may still be embedding with one that a
// reset has just replaced, and the background close must not free it under
// that caller; the last holder frees it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/format.h"
#include "base/result.h"
#include "base/signal.h"
#include "base/threads.h"
#include "engines-embeddings/backend/usecase/ports/ports.h"

namespace quorl::plugins::engines_embeddings::backend::usecase::serving {

// "the model was changed while it opened"
const base::Error& ErrModelChanged();

template <typename R>
class ModelLoader {
 public:
  using Embedder = std::shared_ptr<ports::Embedder>;
  struct Ports {
    std::function<base::Result<std::unique_ptr<ports::Embedder>>(const base::Context& ctx, const R& request)> open;
    ports::ReportFault report;
    // Called under the lock when a new embedder is ready.
    std::function<void(ports::Embedder& embedder)> opened;
  };

  // mu is the owner's lock, which the loader's state shares.
  ModelLoader(std::mutex& mu, Ports ports) : mu_(mu), ports_(std::move(ports)) {}
  ModelLoader(const ModelLoader&) = delete;
  ModelLoader& operator=(const ModelLoader&) = delete;
  // Cancels an open in progress and waits for the loader's tasks.
  ~ModelLoader() {
    {
      std::lock_guard lock(mu_);
      RetireOpeningLocked();
    }
    tasks_.Close();
  }

  // The open embedder, opening it when there is none; start gives the open
  // request and is called under the lock, only when an open begins.
  base::Result<Embedder> Get(const base::Context& ctx, const std::function<R()>& start) {
    for (;;) {
      auto got = Wait(ctx, start);
      if (got || got.error() != ErrModelChanged()) return got;
    }
  }

  // With the lock held: abandons an open in progress and closes the open
  // embedder in the background.
  void ResetLocked() {
    RetireOpeningLocked();
    if (embedder_) CloseInBackground(std::exchange(embedder_, nullptr));
  }

  // Abandons an open in progress and closes the open embedder here.
  base::Result<void> Close() {
    std::lock_guard lock(mu_);
    RetireOpeningLocked();
    if (!embedder_) return {};
    Embedder e = std::exchange(embedder_, nullptr);
    return e->Close();
  }

 private:
  struct Opening {
    base::Signal ready;
    base::CancelFunc cancel;
    Embedder emb;
    base::Error err;
  };

  base::Result<Embedder> Wait(const base::Context& ctx, const std::function<R()>& start) {
    std::shared_ptr<Opening> op;
    {
      std::lock_guard lock(mu_);
      if (embedder_) return embedder_;
      if (!opening_) BeginLocked(start());
      op = opening_;
    }
    if (auto w = op->ready.Wait(ctx); !w) return base::Fail(w.error());
    // Written under the lock before ready fired.
    if (op->err) return base::Fail(op->err);
    return op->emb;
  }

  void BeginLocked(R request) {
    // Detached from the caller: other callers wait for this open too; only
    // a reset or a close cancels it.
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    auto op = std::make_shared<Opening>();
    op->cancel = cancel;
    opening_ = op;
    const bool started =
        tasks_.Go([this, op, ctx = ctx, cancel = cancel, request = std::move(request)](const base::Context&) mutable {
          auto opened = ports_.open(ctx, request);
          Finish(op, std::move(opened));
          cancel();
        });
    if (!started) {
      opening_ = nullptr;
      op->err = ErrModelChanged();
      op->ready.Fire();
    }
  }

  void Finish(const std::shared_ptr<Opening>& op, base::Result<std::unique_ptr<ports::Embedder>> opened) {
    std::lock_guard lock(mu_);
    if (opening_ != op) {
      op->err = ErrModelChanged();
      if (opened && *opened) CloseInBackground(Embedder(std::move(*opened)));
      op->ready.Fire();
      return;
    }
    opening_ = nullptr;
    if (!opened) {
      op->err = base::Errorf("opening onnx embedding engine: %w", opened.error());
    } else {
      embedder_ = Embedder(std::move(*opened));
      if (ports_.opened) ports_.opened(*embedder_);
      op->emb = embedder_;
    }
    op->ready.Fire();
  }

  void RetireOpeningLocked() {
    if (!opening_) return;
    opening_->cancel();
    opening_ = nullptr;
  }

  void CloseInBackground(Embedder e) {
    auto close = [report = ports_.report, e] {
      if (auto c = e->Close(); !c && report) report("close the embedder", c.error());
    };
    if (!tasks_.Go([close](const base::Context&) { close(); })) close();
  }

  std::mutex& mu_;
  Ports ports_;
  Embedder embedder_;
  std::shared_ptr<Opening> opening_;
  base::Threads tasks_;  // last: closed before the state its tasks touch
};

}  // namespace quorl::plugins::engines_embeddings::backend::usecase::serving
