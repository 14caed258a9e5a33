// The ports through which the flashcards use cases reach the host and the
// system. Interfaces only; the host adapters implement them over the SDK.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "shared/note/domain/note.h"

namespace quorl::views_flashcards_studio::ports {

// The conditions the use cases test by identity beside base's ErrNotExist
// (no such file) and ErrPermission (access refused).
// "the file is held by another program"
const base::Error& ErrHeld();

// The current time: the plugin runtime's clock.
using Clock = base::Clock;

// The operating system's cryptographically secure random source.
class Entropy {
 public:
  virtual ~Entropy() = default;
  // Fills the whole buffer; the source does not fail.
  virtual void Fill(std::span<uint8_t> out) = 0;
};

// One answer log of a vault's store.
struct Entry {
  std::string Run;  // the file's name without ".jsonl"
  int64_t Size = 0;  // bytes
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The answer logs of one vault: one file per review run, named by the run
// and ".jsonl", only ever appended to.
class LogStore {
 public:
  virtual ~LogStore() = default;
  // Appends the bytes to the run's file, making it when missing.
  virtual base::Result<void> AppendLog(const base::Context& ctx, std::string_view run, std::string_view bytes) = 0;
  // Every file whose name ends in ".jsonl", in the store's order.
  virtual base::Result<std::vector<Entry>> ListLogs(const base::Context& ctx) = 0;
  // A run's bytes; a missing file is ErrNotExist, a held one ErrHeld, a
  // refused one ErrPermission.
  virtual base::Result<std::string> ReadLog(const base::Context& ctx, std::string_view run) = 0;
};

class LogStores {
 public:
  virtual ~LogStores() = default;
  // The vault's store (the plugin's host store folder for the vault).
  virtual base::Result<std::unique_ptr<LogStore>> Open(const shared::note::domain::Vault& vault) = 0;
};

}  // namespace quorl::views_flashcards_studio::ports
