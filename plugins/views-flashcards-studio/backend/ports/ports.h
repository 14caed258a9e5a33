// The ports through which the flashcards use cases reach the host and the
// system. Interfaces only; the host adapters implement them over the SDK.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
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

namespace quorl::plugins::views_flashcards_studio::ports {

// The conditions the use cases test by identity beside base's ErrNotExist
// (no such file) and ErrPermission (access refused).
// "the file is held by another program"
const base::Error& ErrHeld();

// "a file is already there": a create where a file exists.
const base::Error& ErrAlreadyThere();
// Besides these, the vault ports fail with the note edit's ErrChanged ("the
// note changed since it was read") for a stale baseline and ErrNotANote ("not
// a note this vault holds") for a path that is no note, such as a folder.

// Reads the files of one vault.
class VaultReader {
 public:
  virtual ~VaultReader() = default;
  // A missing file is ErrNotExist.
  virtual base::Result<std::string> Read(const base::Context& ctx, std::string_view path) = 0;
  virtual base::Result<shared::note::domain::FileStat> StatFile(const base::Context& ctx, std::string_view path) = 0;
};

class VaultReaders {
 public:
  virtual ~VaultReaders() = default;
  virtual base::Result<std::unique_ptr<VaultReader>> Open(const shared::note::domain::Vault& vault) = 0;
};

// Writes the files of one vault.
class VaultWriter {
 public:
  virtual ~VaultWriter() = default;
  // Makes a new file; ErrAlreadyThere when one is there.
  virtual base::Result<void> Create(const base::Context& ctx, std::string_view path, std::string_view bytes) = 0;
  // Replaces the file when its content hash is still expected's (ErrChanged
  // otherwise); a zero expected stat writes without the check.
  virtual base::Result<shared::note::domain::FileStat> Write(const base::Context& ctx, std::string_view path,
                                                             std::string_view bytes,
                                                             const shared::note::domain::FileStat& expected) = 0;
};

// Gives back a vault lock; it reaches the host even for a cancelled call.
using Release = std::function<base::Result<void>()>;

class VaultWriters {
 public:
  virtual ~VaultWriters() = default;
  // The vault's write lock, held until the release is called.
  virtual base::Result<Release> Lock(const base::Context& ctx, const shared::note::domain::Vault& vault) = 0;
  virtual base::Result<std::unique_ptr<VaultWriter>> Open(const shared::note::domain::Vault& vault) = 0;
};

// The index's notes of one type.
class TypeQueries {
 public:
  virtual ~TypeQueries() = default;
  virtual base::Result<std::vector<std::string>> GetPathsOfType(const base::Context& ctx,
                                                                const shared::note::domain::VaultID& vault,
                                                                const shared::note::domain::NoteType& type) = 0;
};

// The index's entries of notes: a path the index does not hold has none.
class NoteRefs {
 public:
  virtual ~NoteRefs() = default;
  virtual base::Result<std::map<std::string, shared::note::domain::NoteRef>> GetNotes(
      const base::Context& ctx, const shared::note::domain::VaultID& vault, std::vector<std::string> paths) = 0;
};

// A card model note as the index lists it.
struct CardModel {
  std::string Path;
  std::string Title;
  friend bool operator==(const CardModel&, const CardModel&) = default;
};

class CardModelQueries {
 public:
  virtual ~CardModelQueries() = default;
  virtual base::Result<std::vector<CardModel>> GetCardModels(const base::Context& ctx,
                                                             const shared::note::domain::VaultID& vault) = 0;
};

using ResolvedLinks = std::map<std::string, shared::note::domain::ResolvedLink, std::less<>>;

class LinkQueries {
 public:
  virtual ~LinkQueries() = default;
  // The link texts written in the note at path that resolve to a note.
  virtual base::Result<ResolvedLinks> ResolveLinks(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                                   std::string_view path, const std::vector<std::string>& targets) = 0;
  virtual base::Result<std::vector<shared::note::domain::ResolvedLink>> GetLinks(
      const base::Context& ctx, const shared::note::domain::VaultID& vault, std::string_view path) = 0;
  virtual base::Result<std::vector<shared::note::domain::ResolvedLink>> GetBacklinks(
      const base::Context& ctx, const shared::note::domain::VaultID& vault, std::string_view path) = 0;
};

// Asks the host to scan the written paths into its index.
using IndexUpdater = std::function<base::Result<void>(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                                      const std::vector<std::string>& paths)>;

// Takes conditions that do not fail a call but should not pass unseen: a
// cache that could not be kept, an index left behind by a write.
using ReportHook = std::function<void(std::string_view context, const base::Error& err)>;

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

// "the ticker is stopped"
const base::Error& ErrTickerStopped();

// Ticks once per period. A tick nobody waits for is kept until the next one
// replaces it, so a late waiter gets the latest tick at once and no backlog.
class Ticker {
 public:
  virtual ~Ticker() = default;
  // The time of the next tick; ctx's error when it ends first,
  // ErrTickerStopped once stopped.
  virtual base::Result<base::Time> Next(const base::Context& ctx) = 0;
  // Counts again from now with the new period (> 0).
  virtual void Reset(std::chrono::nanoseconds period) = 0;
  virtual void Stop() = 0;
};

class Tickers {
 public:
  virtual ~Tickers() = default;
  virtual std::unique_ptr<Ticker> CreateTicker(std::chrono::nanoseconds period) = 0;
};

// The index's parse problems of a vault.
class ProblemQueries {
 public:
  virtual ~ProblemQueries() = default;
  virtual base::Result<std::vector<shared::note::domain::VaultProblem>> GetParseProblems(
      const base::Context& ctx, const shared::note::domain::VaultID& vault) = 0;
};

// One named entry of the host's cache per vault (the review counts and the
// schedules keep theirs here); an entry never written is ErrNotExist.
class ScheduleStore {
 public:
  virtual ~ScheduleStore() = default;
  virtual base::Result<std::string> Read(const base::Context& ctx, const shared::note::domain::VaultID& vault) = 0;
  virtual base::Result<void> Write(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                   std::string_view bytes) = 0;
};

// Whether the host's index holds a vault yet.
class Notes {
 public:
  virtual ~Notes() = default;
  virtual base::Result<bool> Has(const base::Context& ctx, const shared::note::domain::VaultID& vault) = 0;
};

}  // namespace quorl::plugins::views_flashcards_studio::ports
