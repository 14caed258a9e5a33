/*
 * Reads a vault's run files into one review log and appends answers and undo lines to the run that
 * is open. Reading lists the store, sorts by run name, parses file after file and adds up what was
 * skipped; ordering the answers into a history waits until it is first asked for. Writing starts
 * at the registry, which finds the vault's open run by name, passes through a record that checks
 * and stamps the answer, and ends in the run's writer, which appends the line under its own mutex.
 * A run has to be in the registry before answers can be recorded there by name.
 */
#include "views-flashcards-studio/backend/usecase/flashcards/log.h"

#include <algorithm>

#include "base/format.h"
#include "shared/note/ulid/ulid.h"

namespace quorl::plugins::views_flashcards_studio::usecase::flashcards {
namespace {

// The port's entropy as the ULID maker's stream; the port does not fail.
class FillStream final : public shared::note::ulid::Entropy {
 public:
  explicit FillStream(ports::Entropy& source) : source_(source) {}
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    source_.Fill(out);
    return out.size();
  }

 private:
  ports::Entropy& source_;
};

}  // namespace

QUORL_DEFINE_ERROR(ErrNotARating, kInvalidArgument, "not one of the four ratings")
QUORL_DEFINE_ERROR(ErrNoClock, kFailedPrecondition, "an answer is stamped by a clock, and none was given")
QUORL_DEFINE_ERROR(ErrNoAnswerNamed, kInvalidArgument, "an answer taken back names the one it takes back")
QUORL_DEFINE_ERROR(ErrNoRun, kNotFound, "no run of that name is open")

base::Result<std::string> NewID(ports::Entropy* entropy, base::Time now) {
  // The stream below holds a reference, so a null source has to be turned away before it is built.
  if (entropy == nullptr) return base::Fail(shared::note::ulid::ErrNoEntropy());
  FillStream stream(*entropy);
  // The generator takes shared ownership of its stream; this one lives on
  // the stack for one call, so the pointer owns nothing.
  const shared::note::ulid::Generator generator{
      std::shared_ptr<shared::note::ulid::Entropy>(std::shared_ptr<void>(), &stream)};
  return generator.NewID(now);
}

ReviewLog::ReviewLog(std::vector<review::Answer> answers, std::vector<ports::Entry> files, int64_t skipped)
    : answers_(std::move(answers)), files_(std::move(files)), skipped_(skipped) {}

// The first caller orders the answers while others wait in call_once; later calls return the same
// stored history by reference, which lasts as long as the log that owns it. The flag and history
// sit behind a pointer because a once_flag cannot be moved, and Read hands the log out by value.
const review::History& ReviewLog::GetHistory() const {
  std::call_once(lazy_->once, [this] { lazy_->history = review::OrderAnswers(answers_); });
  return lazy_->history;
}

base::Result<std::vector<ports::Entry>> Log::GetLogFiles(const base::Context& ctx,
                                                         const shared::note::domain::Vault& vault) const {
  QUORL_ASSIGN_OR_RETURN(auto store, Stores.Open(vault));
  QUORL_ASSIGN_OR_RETURN(auto entries, store->ListLogs(ctx));
  // Run names are ULIDs: by name is the order the runs were opened in.
  std::sort(entries.begin(), entries.end(), [](const ports::Entry& a, const ports::Entry& b) { return a.Run < b.Run; });
  return entries;
}

// Sorts the failures of one file: a file that is gone counts nothing, a held or refused one counts
// as one skipped, and another error is passed on and ends the whole Read.
base::Result<LogFile> Log::ReadFile(const base::Context& ctx, ports::LogStore& store, const ports::Entry& entry) const {
  auto bytes = store.ReadLog(ctx, entry.Run);
  if (!bytes) {
    const base::Error& err = bytes.error();
    if (base::Is(err, base::ErrNotExist())) return LogFile{.is_missing = true};
    if (base::Is(err, base::ErrPermission()) || base::Is(err, ports::ErrHeld())) {
      return LogFile{.skipped = 1, .is_held = true};
    }
    return base::Fail(err);
  }
  review::LogRead read = review::Read(*bytes);
  // The size is taken from the bytes in hand, as an open run may have grown since it was listed.
  return LogFile{.answers = std::move(read.Answers), .size = static_cast<int64_t>(bytes->size()), .skipped = read.Bad};
}

base::Result<ReviewLog> Log::Read(const base::Context& ctx, const shared::note::domain::Vault& vault) const {
  QUORL_ASSIGN_OR_RETURN(auto store, Stores.Open(vault));
  QUORL_ASSIGN_OR_RETURN(auto entries, store->ListLogs(ctx));
  // The order of the entries becomes the order of the answers, so it must not depend on how the
  // store lists them.
  std::sort(entries.begin(), entries.end(), [](const ports::Entry& a, const ports::Entry& b) { return a.Run < b.Run; });
  std::vector<review::Answer> answers;
  std::vector<ports::Entry> files;
  int64_t skipped = 0;
  for (const ports::Entry& entry : entries) {
    // A cancelled read stops between files with an error instead of returning a partial log.
    if (auto err = ctx.Err()) return base::Fail(err);
    QUORL_ASSIGN_OR_RETURN(LogFile file, ReadFile(ctx, *store, entry));
    // Added before the continue below, or the one counted for a held file would be lost.
    skipped += file.skipped;
    if (file.is_missing || file.is_held) continue;
    answers.insert(answers.end(), std::make_move_iterator(file.answers.begin()),
                   std::make_move_iterator(file.answers.end()));
    files.push_back({entry.Run, file.size});
  }
  return ReviewLog(std::move(answers), std::move(files), skipped);
}

base::Result<std::unique_ptr<LogWriter>> Log::Open(const base::Context&, base::Time now,
                                                   const shared::note::domain::Vault& vault) const {
  QUORL_ASSIGN_OR_RETURN(auto store, Stores.Open(vault));
  // The id doubles as the file's name, so sorting runs by name gives their age only if now is the
  // time of opening.
  QUORL_ASSIGN_OR_RETURN(std::string run, NewID(Entropy, now));
  return std::make_unique<LogWriter>(std::move(store), std::move(run));
}

base::Result<void> LogWriter::Append(const base::Context& ctx, const review::Answer& answer) {
  // Built before the lock, so the mutex covers just the stop check and the store's write.
  const std::string line = review::Write(answer);
  std::lock_guard lock(mu_);
  if (stopped_) return base::Fail(stopped_);
  auto appended = store_->AppendLog(ctx, run_, line);
  if (!appended) {
    // The store's error is wrapped, so base::Is still finds it, and later calls return this same
    // error without trying the store.
    stopped_ = base::Errorf("run %s took no more answers: %w", run_, appended.error());
    return base::Fail(stopped_);
  }
  return base::Ok();
}

base::Result<review::Answer> Record::Answer(const base::Context& ctx, LogWriter& run, const review::CardID& card,
                                            review::Rating rating, std::chrono::nanoseconds took) const {
  // The checks come before the clock and the entropy are used, so a refused answer takes no id and
  // writes nothing.
  if (!review::Valid(rating)) {
    return base::Fail(base::Errorf("%w: %d", ErrNotARating(), static_cast<uint64_t>(static_cast<uint8_t>(rating))));
  }
  if (card.Card.empty() || card.Template.empty()) {
    return base::Fail(base::NewError(base::ErrorCode::kInvalidArgument, "an answer requires a card and a review card"));
  }
  if (Now == nullptr) return base::Fail(ErrNoClock());
  // One reading serves both the id and the stamp, so the two carry the same time.
  const base::Time at = Now->Now();
  QUORL_ASSIGN_OR_RETURN(std::string id, NewID(Entropy, at));
  review::Answer answer{std::move(id), card, at, rating, took, {}};
  QUORL_RETURN_IF_ERROR(run.Append(ctx, answer));
  return answer;
}

base::Result<review::Answer> Record::TakeBack(const base::Context& ctx, LogWriter& run,
                                              std::string_view answer_id) const {
  if (answer_id.empty()) return base::Fail(ErrNoAnswerNamed());
  if (Now == nullptr) return base::Fail(ErrNoClock());
  const base::Time at = Now->Now();
  QUORL_ASSIGN_OR_RETURN(std::string id, NewID(Entropy, at));
  // An undo has no card or rating, only its own id, its time and the id it cancels. The earlier
  // line stays in the file; the history leaves it out.
  review::Answer undo;
  undo.ID = std::move(id);
  undo.At = at;
  undo.Undoes = std::string(answer_id);
  QUORL_RETURN_IF_ERROR(run.Append(ctx, undo));
  return undo;
}

base::Result<std::shared_ptr<LogWriter>> RunRegistry::Open(const base::Context& ctx, ports::LogStores& stores,
                                                           ports::Entropy* entropy,
                                                           const shared::note::domain::Vault& vault, base::Time now) {
  const Log log{stores, entropy};
  QUORL_ASSIGN_OR_RETURN(std::unique_ptr<LogWriter> writer, log.Open(ctx, now, vault));
  std::shared_ptr<LogWriter> run = std::move(writer);
  // Reached only after a successful open, so a failed one leaves the vault's earlier run in place.
  Store(vault.ID.str(), run);
  return run;
}

void RunRegistry::Store(const std::string& vault_id, std::shared_ptr<LogWriter> run) {
  std::lock_guard lock(mu_);
  runs_[vault_id] = std::move(run);
}

base::Result<std::shared_ptr<LogWriter>> RunRegistry::GetRun(const std::string& vault_id, std::string_view run) const {
  // The name is compared with the open run before it reaches anything that
  // names a file.
  std::lock_guard lock(mu_);
  const auto it = runs_.find(vault_id);
  // A vault without a run and a run since replaced give the same error.
  if (it == runs_.end() || it->second->GetName() != run) return base::Fail(base::Errorf("%w: %s", ErrNoRun(), run));
  return it->second;
}

base::Result<review::Answer> RunRegistry::RecordAnswer(const base::Context& ctx, const ports::Clock* now,
                                                       ports::Entropy* entropy, const std::string& vault_id,
                                                       std::string_view run, const std::string& card,
                                                       const std::string& template_name, review::Rating rating,
                                                       std::chrono::nanoseconds took) const {
  // The registry's lock is released once GetRun returns, so a slow append holds up its own run and
  // not the lookups of other vaults.
  QUORL_ASSIGN_OR_RETURN(auto writer, GetRun(vault_id, run));
  return Record{now, entropy}.Answer(ctx, *writer, review::CardID{card, template_name}, rating, took);
}

base::Result<void> RunRegistry::UndoAnswer(const base::Context& ctx, const ports::Clock* now, ports::Entropy* entropy,
                                           const std::string& vault_id, std::string_view run,
                                           std::string_view answer_id) const {
  QUORL_ASSIGN_OR_RETURN(auto writer, GetRun(vault_id, run));
  const Record record{now, entropy};
  QUORL_RETURN_IF_ERROR(record.TakeBack(ctx, *writer, answer_id));
  return base::Ok();
}

}  // namespace quorl::plugins::views_flashcards_studio::usecase::flashcards
