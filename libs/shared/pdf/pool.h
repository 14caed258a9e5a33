// A pool of PDF engines: at most MaxTotal lent at once, a borrower waiting
// at most BorrowTimeout; a returned engine waits for the next borrower or
// ends. Shared by the PDF reader and text recognition, each with its own pool.
#pragma once

#include <chrono>
#include <memory>

#include "base/result.h"
#include "shared/pdf/mupdf.h"

namespace quorl::shared::pdf {

// "these bytes do not open as a PDF"
const base::Error& ErrNotPDF();
// "pdf: the file is encrypted"
const base::Error& ErrEncrypted();

// A failed opening as an error: encrypted (a password or security failure)
// or not a PDF, each with the engine's code text.
base::Error OpenFailureError(const OpenFailure& failure);

// What a pool is started with.
struct PoolConfig {
  int MinIdle = 0;  // no worker is made ahead of need
  int MaxIdle = 0;
  int MaxTotal = 1;
  bool Reuse = false;  // a worker given back waits for the next borrower; else it ends
  std::chrono::nanoseconds BorrowTimeout = std::chrono::seconds(120);
  EngineOptions Engine;

  friend bool operator==(const PoolConfig&, const PoolConfig&) = default;
};

// A started pool of engines.
class Pool {
 public:
  virtual ~Pool() = default;
  // Waits at most the configured time while every worker is lent.
  virtual base::Result<Engine*> Borrow() = 0;
  virtual base::Result<void> Return(Engine* worker) = 0;
  // Ends the idle workers; one still lent ends when it comes back.
  virtual base::Result<void> Close() = 0;
};

// Starts pools. Shared: a document keeps the pool it came from while a
// newer one replaces it.
class PoolStarter {
 public:
  virtual ~PoolStarter() = default;
  virtual base::Result<std::shared_ptr<Pool>> Start(const PoolConfig& config) = 0;
};

// The pool of real engines; fails now when no engine can be made.
base::Result<std::shared_ptr<Pool>> StartEnginePool(const PoolConfig& config);

// The starter of real engines' pools (StartEnginePool); it lives as long as
// the process.
PoolStarter& EnginePools();

}  // namespace quorl::shared::pdf
