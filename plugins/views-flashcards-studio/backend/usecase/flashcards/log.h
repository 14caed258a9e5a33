// The answer logs of a vault: one JSON-lines file per review run in the
// plugin's store, read into one review log, and the open run of each vault
// that records answers and takes them back.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "views-flashcards-studio/backend/domain/review/answer.h"
#include "views-flashcards-studio/backend/domain/review/fsrs.h"
#include "views-flashcards-studio/backend/ports/ports.h"
#include "shared/note/domain/note.h"

namespace quorl::plugins::views_flashcards_studio::usecase::flashcards {

namespace review = domain::review;

// "not one of the four ratings"
const base::Error& ErrNotARating();
// "an answer is stamped by a clock, and none was given"
const base::Error& ErrNoClock();
// "an answer taken back names the one it takes back"
const base::Error& ErrNoAnswerNamed();
// "no run of that name is open"
const base::Error& ErrNoRun();

// The whole log of a vault as read.
class ReviewLog {
 public:
  ReviewLog() = default;
  ReviewLog(std::vector<review::Answer> answers, std::vector<ports::Entry> files, int64_t skipped);

  // Every readable line of every file read: files oldest run first, lines in file order.
  const std::vector<review::Answer>& answers() const { return answers_; }
  // The files read, each with the bytes actually read.
  const std::vector<ports::Entry>& files() const { return files_; }
  // Lines that could not be read, and one for each file that could not be opened.
  int64_t skipped() const { return skipped_; }
  // The active answers in order, computed once however many ask at once.
  const review::History& GetHistory() const;

 private:
  struct Lazy {
    std::once_flag once;
    review::History history;
  };
  std::vector<review::Answer> answers_;
  std::vector<ports::Entry> files_;
  int64_t skipped_ = 0;
  std::unique_ptr<Lazy> lazy_ = std::make_unique<Lazy>();
};

// One file as read.
struct LogFile {
  std::vector<review::Answer> answers;
  int64_t size = 0;  // bytes read
  int64_t skipped = 0;
  bool is_missing = false;  // listed, then gone
  bool is_held = false;  // held by another program, or access refused
};

// The open run of one vault. Appends of several requests to one run are
// serialised, so every line stays whole and every later append sees a stop.
class LogWriter {
 public:
  LogWriter(std::unique_ptr<ports::LogStore> store, std::string run) : store_(std::move(store)), run_(std::move(run)) {}

  const std::string& GetName() const { return run_; }
  // Writes the answer's line. After the store's first failure the run is
  // stopped for good and every append fails with that error.
  base::Result<void> Append(const base::Context& ctx, const review::Answer& answer);

 private:
  std::unique_ptr<ports::LogStore> store_;
  const std::string run_;
  std::mutex mu_;
  base::Error stopped_;
};

// Reading the logs and opening runs. Borrows its ports; entropy may be null
// for readers that never open a run.
struct Log {
  ports::LogStores& Stores;
  ports::Entropy* Entropy = nullptr;

  // The vault's log files, by run name.
  base::Result<std::vector<ports::Entry>> GetLogFiles(const base::Context& ctx,
                                                      const shared::note::domain::Vault& vault) const;
  base::Result<ReviewLog> Read(const base::Context& ctx, const shared::note::domain::Vault& vault) const;
  base::Result<LogFile> ReadFile(const base::Context& ctx, ports::LogStore& store, const ports::Entry& entry) const;
  // A run named by a new ULID for the time; its file comes with the first answer.
  base::Result<std::unique_ptr<LogWriter>> Open(const base::Context& ctx, base::Time now,
                                                const shared::note::domain::Vault& vault) const;
};

// A new ULID for the time, its random part from entropy (null: ErrNoEntropy).
base::Result<std::string> NewID(ports::Entropy* entropy, base::Time now);

// Stamps answers with the clock and a new id. Borrows both; either may be null.
struct Record {
  const ports::Clock* Now = nullptr;
  ports::Entropy* Entropy = nullptr;

  base::Result<review::Answer> Answer(const base::Context& ctx, LogWriter& run, const review::CardID& card,
                                      review::Rating rating, std::chrono::nanoseconds took) const;
  // An undo line for the answer id; an unknown id is written all the same.
  base::Result<review::Answer> TakeBack(const base::Context& ctx, LogWriter& run, std::string_view answer_id) const;
};

// The one open run of each vault, for the life of the plugin process.
class RunRegistry {
 public:
  // Opens a run and makes it the vault's open run.
  base::Result<std::shared_ptr<LogWriter>> Open(const base::Context& ctx, ports::LogStores& stores,
                                                ports::Entropy* entropy, const shared::note::domain::Vault& vault,
                                                base::Time now);
  // Registers a run, replacing the vault's earlier one; that run's file
  // stays in the log, only answers to it are refused from now on.
  void Store(const std::string& vault_id, std::shared_ptr<LogWriter> run);
  // The vault's open run when it has that name, else ErrNoRun. Shared: a
  // request keeps appending to the run it found even when a new session
  // replaces it meanwhile.
  base::Result<std::shared_ptr<LogWriter>> GetRun(const std::string& vault_id, std::string_view run) const;

  base::Result<review::Answer> RecordAnswer(const base::Context& ctx, const ports::Clock* now,
                                            ports::Entropy* entropy, const std::string& vault_id,
                                            std::string_view run, const std::string& card,
                                            const std::string& template_name, review::Rating rating,
                                            std::chrono::nanoseconds took) const;
  base::Result<void> UndoAnswer(const base::Context& ctx, const ports::Clock* now, ports::Entropy* entropy,
                                const std::string& vault_id, std::string_view run,
                                std::string_view answer_id) const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<LogWriter>> runs_;
};

}  // namespace quorl::plugins::views_flashcards_studio::usecase::flashcards
