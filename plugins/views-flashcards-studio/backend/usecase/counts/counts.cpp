/*
 * Counts a vault's cards due now and its answers by review day. For the due cards, Execute either
 * joins a count already running for the same vault or runs Count, which replays the log and spends
 * today's budgets. For the answers, it goes through the log's run files, takes the tallies of
 * unchanged ones from a cache encoded as JSON, and counts an answer found in several files once.
 * Both work from the logs, so losing the cache costs time and not results.
 */
#include "views-flashcards-studio/backend/usecase/counts/counts.h"

#include <algorithm>
#include <unordered_set>

#include "base/json.h"
#include "base/wait.h"

namespace quorl::plugins::views_flashcards_studio::usecase::counts {

namespace {

using shared::note::domain::NoteType;

base::Time NowOf(const base::Clock* clock) { return clock != nullptr ? clock->Now() : base::Time::Now(); }

// A field added to Tally has to be added here and in EncodeCounts and DecodeCounts as well, or its
// count is lost on the way.
void AddTally(review::Tally& into, const review::Tally& t) {
  into.Answered += t.Answered;
  into.Again += t.Again;
  into.Hard += t.Hard;
  into.Good += t.Good;
  into.Easy += t.Easy;
}

}  // namespace

using schedules::ForEachJsonElement;
using schedules::ReadJsonInt;
using schedules::ReadJsonText;

// Days is an ordered map, so equal runs give equal bytes. No runs at all gives {"v":2,"runs":[]},
// which DecodeCounts reads back as an empty list and not as a failure.
std::string EncodeCounts(const std::vector<RunCache>& runs) {
  std::string out = "{\"v\":2,\"runs\":[";
  for (size_t i = 0; i < runs.size(); ++i) {
    const RunCache& r = runs[i];
    if (i > 0) out += ",";
    out += "{\"name\":" + base::JsonString(r.Name) + ",\"size\":" + std::to_string(r.Size) + ",\"days\":{";
    bool first = true;
    for (const auto& [day, t] : r.Days) {
      if (!first) out += ",";
      first = false;
      out += base::JsonString(day) + ":{\"answered\":" + std::to_string(t.Answered) +
             ",\"again\":" + std::to_string(t.Again) + ",\"hard\":" + std::to_string(t.Hard) +
             ",\"good\":" + std::to_string(t.Good) + ",\"easy\":" + std::to_string(t.Easy) + "}";
    }
    out += "},\"ids\":" + base::JsonArray(std::span<const std::string>(r.IDs)) + "}";
  }
  return out + "]}";
}

// All or nothing: a single unreadable run rejects the whole record, and the caller then counts
// every file afresh.
std::optional<std::vector<RunCache>> DecodeCounts(std::string_view bytes) {
  std::optional<int64_t> version;
  std::string_view runs_text;
  auto read = base::ForEachJsonMember(bytes, 0, [&](std::string key, std::string_view v) -> base::Result<void> {
    if (key == "v") version = ReadJsonInt(v);
    if (key == "runs") runs_text = v;
    return {};
  });
  // A missing version is an empty optional, which is unequal to 2, so it is rejected like any
  // other version.
  if (!read || version != 2 || runs_text.empty()) return std::nullopt;
  std::vector<RunCache> runs;
  const base::Error bad = base::NewError("a run that cannot be read");
  auto each = ForEachJsonElement(runs_text, [&](std::string_view e) -> base::Result<void> {
    RunCache r;
    // Counts the known members seen. A run needs name, size, days and ids, so one that lacks its
    // ids gives 3 and is rejected.
    int fields = 0;
    auto m = base::ForEachJsonMember(e, 0, [&](std::string key, std::string_view v) -> base::Result<void> {
      if (key == "name") {
        auto s = ReadJsonText(v);
        if (!s) return base::Fail(bad);
        r.Name = *s;
      } else if (key == "size") {
        auto n = ReadJsonInt(v);
        if (!n) return base::Fail(bad);
        r.Size = *n;
      } else if (key == "days") {
        auto days = base::ForEachJsonMember(v, 0, [&](std::string day, std::string_view t) -> base::Result<void> {
          review::Tally tally;
          auto tm = base::ForEachJsonMember(t, 0, [&](std::string k, std::string_view n) -> base::Result<void> {
            // Each member of a day must be an integer, even one whose name is not known here.
            auto x = ReadJsonInt(n);
            if (!x) return base::Fail(bad);
            if (k == "answered") tally.Answered = *x;
            if (k == "again") tally.Again = *x;
            if (k == "hard") tally.Hard = *x;
            if (k == "good") tally.Good = *x;
            if (k == "easy") tally.Easy = *x;
            return {};
          });
          if (!tm) return base::Fail(bad);
          r.Days[day] = tally;
          return {};
        });
        if (!days) return base::Fail(bad);
      } else if (key == "ids") {
        auto ids = ForEachJsonElement(v, [&](std::string_view id) -> base::Result<void> {
          auto s = ReadJsonText(id);
          if (!s) return base::Fail(bad);
          r.IDs.push_back(*s);
          return {};
        });
        if (!ids) return base::Fail(bad);
      } else {
        // Unknown members leave before the increment, so they neither fail the run nor help it
        // reach four.
        return {};
      }
      ++fields;
      return {};
    });
    if (!m || fields != 4) return base::Fail(bad);
    runs.push_back(std::move(r));
    return {};
  });
  if (!each) return std::nullopt;
  return runs;
}

// Counts under way are not stopped, and callers already waiting still get their result. Later
// calls see another generation and start their own.
void CountsUnderWay::Changed() {
  std::lock_guard lock(sync_->mu);
  ++generation_;
}

base::Result<CardsDue> CountsUnderWay::Share(const base::Context& ctx, uint64_t epoch, const std::string& vault,
                                             const std::string& logs,
                                             const std::function<base::Result<CardsDue>()>& count) {
  std::unique_lock lock(sync_->mu);
  // All three must match: the epoch covers the review card cache, the generation the changes told
  // to Changed, and the logs the answers written elsewhere.
  if (const auto it = counts_.find(vault); it != counts_.end() && it->second->epoch == epoch &&
                                           it->second->generation == generation_ && it->second->logs == logs) {
    // The copied pointer keeps the Count alive after the thread that runs it has taken it out of
    // the map.
    const std::shared_ptr<Count> under_way = it->second;
    ++waiting_;
    const bool ended = base::WaitUntil(ctx, lock, sync_->ended, sync_, [&] { return under_way->result.has_value(); });
    --waiting_;
    if (!ended) return base::Fail(ctx.Err());
    if (*under_way->result) return *under_way->result;
    // Its failure may be its caller's own (a call that ended): this one counts.
    lock.unlock();
    // This count is not entered in the map, so when a shared count fails, each of its waiters
    // counts for itself.
    return count();
  }
  auto mine = std::make_shared<Count>();
  mine->epoch = epoch;
  mine->generation = generation_;
  mine->logs = logs;
  // This may replace an older count of the same vault that no longer matches. The older one still
  // finishes for its waiters, who hold their own pointer to it.
  counts_[vault] = mine;
  lock.unlock();
  // The lock is not held while counting, so others can join this count, count other vaults or call
  // Changed meanwhile.
  base::Result<CardsDue> out = count();
  lock.lock();
  mine->result = out;
  // Erases only its own entry. If count A was replaced by B after a change, A ends, finds B under
  // the vault and leaves it for B's callers.
  if (const auto it = counts_.find(vault); it != counts_.end() && it->second == mine) counts_.erase(it);
  lock.unlock();
  // One condition variable serves every vault, so all waiters are woken and each looks at its own
  // result.
  sync_->ended.notify_all();
  return out;
}

int CountsUnderWay::Waiting() const {
  std::lock_guard lock(sync_->mu);
  return waiting_;
}

base::Result<CardsDue> CountCardsDue::Execute(const base::Context& ctx, const Vault& vault) const {
  // The epoch comes from the review card cache, so without that cache there is nothing to match on
  // and the count runs alone.
  if (UnderWay == nullptr || ReviewCards.Cache == nullptr) return Count(ctx, vault);
  // Answers given in another program reach the vault's logs without this
  // plugin hearing of them: only a count that began with the logs as they
  // are now is shared.
  auto files = flashcards::Log{*Logs}.GetLogFiles(ctx, vault);
  if (!files) return Count(ctx, vault);
  std::string logs;
  // The NUL keeps name and size apart: run a1 of size 2 and run a of size 12 would otherwise both
  // read a12. An appended answer changes the size and with it the whole key.
  for (const auto& f : *files) logs += f.Run + '\0' + std::to_string(f.Size) + '\n';
  return UnderWay->Share(ctx, ReviewCards.Cache->Begin(), vault.ID.str(), logs, [&] { return Count(ctx, vault); });
}

// Cards, log, preset assignment, replayed schedules and budgets each build on the step before. The
// context is checked between the costly steps so that a cancelled call ends early.
base::Result<CardsDue> CountCardsDue::Count(const base::Context& ctx, const Vault& vault) const {
  if (base::Error err = ctx.Err()) return base::Fail(err);
  auto cards = ReviewCards.Execute(ctx, vault);
  if (!cards) return base::Fail(cards.error());
  if (base::Error err = ctx.Err()) return base::Fail(err);
  const flashcards::Log log_reader{*Logs};
  auto log = log_reader.Read(ctx, vault);
  if (!log) return base::Fail(log.error());
  // One set of preset reads serves the assignment, the budgets and the deck lookups below. It is
  // null when no Presets are configured.
  std::unique_ptr<schedules::PresetReads> reads = Presets != nullptr ? Presets->Execute() : nullptr;
  auto assignment = Schedules->GetAssignmentFrom(ctx, vault, reads.get(), *cards);
  if (!assignment) return base::Fail(assignment.error());
  const schedules::Replayed replayed = Schedules->GetReplayedCached(ctx, vault, *log, *assignment);
  const review::Schedules& schedules = replayed.Schedules;
  if (base::Error err = ctx.Err()) return base::Fail(err);
  // Taken once, so the budgets and the learned check judge every card at the same instant.
  const base::Time now = NowOf(Now);
  // The inputs mostly point at locals of this function, so cards, log, reads and replayed must
  // stay in place while budgets is in use.
  budgets::Inputs in;
  in.Reads = reads.get();
  in.Day = Day;
  in.Cards = &*cards;
  in.Schedules = &schedules;
  in.Answers = &log->answers();
  in.History = &log->GetHistory();
  in.Walk = &replayed.Walk;
  in.Default = Schedules->Scheduler;
  in.At = Schedules->At;
  in.Now = now;
  auto budgets = budgets::Budgets::Get(ctx, vault, in);
  if (!budgets) return base::Fail(budgets.error());
  const budgets::Admitted admitted = budgets->Spend({});

  CardsDue out;
  out.ReviewCards = static_cast<int64_t>(cards->size());
  std::map<std::string, DeckCardsDue> rows;
  // Makes a deck's row on first use, so the loops below can reach decks in any order. The ordered
  // map later yields them by path.
  const auto row = [&](const std::string& deck) -> DeckCardsDue& {
    auto& r = rows[deck];
    r.Deck = deck;
    return r;
  };
  for (const reviewcards::ReviewCard& c : *cards) {
    DeckCardsDue& r = row(c.Deck);
    ++r.ReviewCards;
    const auto s = schedules.find(c.ID);
    // A card with no entry in the replayed schedules is judged by a default one.
    const review::Schedule schedule = s == schedules.end() ? review::Schedule{} : s->second;
    if (schedule.IsNew()) ++r.Unbegun;
    if ((*assignment)(c.ID).Preset->IsLearned(schedule, now)) ++r.Learned;
  }
  // A deck answered today gets a row here even if none of the current cards belong to it.
  for (const auto& [deck, spent] : budgets->spent_by_deck()) row(deck).Answered = spent.Answered;
  std::map<std::string, std::pair<int64_t, int64_t>> by_preset;  // due, new
  // Due and New hold positions in the card list, not card ids, so the list must not be reordered
  // before this.
  for (size_t i : admitted.Due) {
    ++out.Due;
    ++row((*cards)[i].Deck).Due;
    ++by_preset[*budgets->PresetOf((*cards)[i].ID)].first;
  }
  for (size_t i : admitted.New) {
    ++out.New;
    ++row((*cards)[i].Deck).New;
    ++by_preset[*budgets->PresetOf((*cards)[i].ID)].second;
  }

  std::map<std::string, PresetCardsDue> presets;
  for (const auto& [path, a] : budgets->allowances()) {
    PresetCardsDue p;
    p.Preset = path;
    const auto n = budgets->cards().find(path);
    p.Cards = n == budgets->cards().end() ? 0 : n->second;
    p.Due = by_preset[path].first;
    p.New = by_preset[path].second;
    p.Answered = a.SpentStats.Answered;
    p.ReviewedNew = a.SpentStats.New;
    p.ReviewedReviews = a.SpentStats.Reviews;
    p.Took = a.SpentStats.Took;
    p.Budget = a.Admits.Keeps;
    p.Limits = a.Admits.Limits;
    p.Stops = a.Admits.Stops;
    presets.emplace(path, p);
  }
  if (Types != nullptr) {
    auto decks = Types->GetPathsOfType(ctx, vault.ID, NoteType("deck"));
    if (!decks) return base::Fail(decks.error());
    std::map<std::string, int64_t> decks_of;
    for (const std::string& deck : *decks) {
      // A deck with no cards yet (one just made) is listed too, with zeros.
      row(deck);
      if (reads == nullptr) {
        ++decks_of[""];
        continue;
      }
      auto note = reads->GetForDeck(ctx, vault, deck);
      if (!note) return base::Fail(note.error());
      ++decks_of[note->Path];
    }
    // Needs the loop above to have finished, since decks_of is complete only then. A preset that
    // no deck uses gets 0.
    for (auto& [path, p] : presets) p.Decks = decks_of[path];
    auto notes = Types->GetPathsOfType(ctx, vault.ID, NoteType("preset"));
    if (!notes) return base::Fail(notes.error());
    for (const std::string& path : *notes) {
      // Presets with an allowance already have their row. The others are added with their deck
      // count and stop reason, and their card and answer counts stay zero.
      if (presets.contains(path) || reads == nullptr) continue;
      auto note = reads->GetPreset(ctx, vault, path);
      if (!note) return base::Fail(note.error());
      PresetCardsDue p;
      p.Preset = path;
      p.Decks = decks_of[path];
      p.Stops = note->StopsToday;
      presets.emplace(path, p);
    }
  }
  for (auto& [deck, r] : rows) out.Decks.push_back(std::move(r));
  for (auto& [path, p] : presets) out.Presets.push_back(std::move(p));
  return out;
}

base::Result<ReviewCounts> CountReviews::Execute(const base::Context& ctx, const Vault& vault) const {
  const flashcards::Log log{*Logs};
  auto files = log.GetLogFiles(ctx, vault);
  if (!files) return base::Fail(files.error());
  auto store = Logs->Open(vault);
  if (!store) return base::Fail(store.error());

  std::unordered_map<std::string, RunCache> remembered;
  if (Cache != nullptr) {
    // A failed read or a rejected record just leaves remembered empty, which makes every file
    // below stale.
    if (auto bytes = Cache->Read(ctx, vault.ID)) {
      if (auto runs = DecodeCounts(*bytes)) {
        for (auto& r : *runs) remembered[r.Name] = std::move(r);
      }
    }
  }
  // The cache keeps tallies and ids but not the answers, and the due and retained counts need the
  // answers. With a scheduler every file is therefore read, even an unchanged one.
  const bool collect = Schedules != nullptr && Schedules->Scheduler != nullptr;
  ReviewCounts out;
  std::vector<RunCache> keep;
  std::unordered_set<std::string> counted;
  std::vector<review::Answer> collected;
  std::vector<ports::Entry> entries;
  int64_t skipped = 0;

  for (const ports::Entry& entry : *files) {
    const auto known = remembered.find(entry.Run);
    // The size decides: a run remembered at 100 bytes and now listed at 140 is read and tallied
    // again.
    const bool stale = known == remembered.end() || known->second.Size != entry.Size;
    std::optional<flashcards::LogFile> file;
    // Reads the file at most once per entry; a second call returns at once. An unchanged file is
    // thus opened only when something below needs its answers.
    const auto read = [&]() -> base::Result<void> {
      if (file) return {};
      auto got = log.ReadFile(ctx, **store, entry);
      if (!got) return base::Fail(got.error());
      file = std::move(*got);
      return {};
    };
    if (stale || collect) {
      if (auto done = read(); !done) return base::Fail(done.error());
    }
    RunCache run;
    if (stale) {
      run.Name = entry.Run;
      // A missing or held file is kept with size 0 and no tallies, so it adds nothing now and is
      // read again once it is listed with another size.
      if (!file->is_missing && !file->is_held) {
        run.Size = file->size;
        for (auto& [day, t] : review::GetDayTallies(Day, file->answers)) run.Days[day] = t;
        for (const review::Answer& a : file->answers) run.IDs.push_back(a.ID);
      }
    } else {
      run = known->second;
    }
    // Only runs listed now are kept, so those of removed files drop out of the cache. The run goes
    // in with its full tallies, before repeats are taken off, because which answers repeat depends
    // on the other files.
    keep.push_back(run);
    if (file && !file->is_missing && !file->is_held) {
      collected.insert(collected.end(), file->answers.begin(), file->answers.end());
      entries.push_back({entry.Run, file->size});
      skipped += file->skipped;
    }
    // Tallies alone cannot tell which answers were already counted. If one file holds answers 1
    // and 2 and the next 2 and 3, the second is tallied again from answer 3 alone, for a total of
    // 3 and not 4.
    const bool repeated =
        std::any_of(run.IDs.begin(), run.IDs.end(), [&](const std::string& id) { return counted.contains(id); });
    std::map<std::string, review::Tally> tallies;
    if (repeated) {
      if (auto done = read(); !done) return base::Fail(done.error());
      std::vector<review::Answer> fresh;
      for (const review::Answer& a : file->answers) {
        if (!counted.contains(a.ID)) fresh.push_back(a);
      }
      for (auto& [day, t] : review::GetDayTallies(Day, fresh)) tallies[day] = t;
    } else {
      tallies = run.Days;
    }
    // Must come after the filter above, which would otherwise find all of this run's answers
    // already counted.
    counted.insert(run.IDs.begin(), run.IDs.end());
    for (const auto& [day, t] : tallies) {
      AddTally(out.Days[day], t);
      out.Reviewed += t.Answered;
    }
  }

  if (Cache != nullptr) {
    // A cache that cannot be written is only reported; the counts are still returned.
    if (auto written = Cache->Write(ctx, vault.ID, EncodeCounts(keep)); !written && Report) {
      Report("keep the count of reviews of " + vault.ID.str(), written.error());
    }
  }
  const base::Time now = NowOf(Now);
  out.Streak = review::Streak(Day, out.Days, now);
  if (!collect) return out;
  const flashcards::ReviewLog whole(std::move(collected), std::move(entries), skipped);
  auto replayed = Schedules->GetFromLog(ctx, vault, whole);
  if (!replayed) return base::Fail(replayed.error());
  const base::Time end = Day.GetEnd(now);
  for (const auto& [id, s] : replayed->Schedules) {
    // Leaves out cards never answered and those due before the current review day ends. A card due
    // exactly at the end falls on a later day and is counted there.
    if (!s.Last.IsZero() && !(s.Due < end)) ++out.Due[Day.GetName(s.Due)];
  }
  out.Retained = review::GetRetainedOfWalk(whole.GetHistory(), replayed->Walk, Day);
  return out;
}

base::Result<ReviewCounts> GetReviewDays::Execute(const base::Context& ctx, const Vault& vault,
                                                  std::string_view from, std::string_view to) const {
  // The whole log is counted first and cut afterwards, so a narrow range takes no less work than
  // an open one.
  auto counts = Counted.Execute(ctx, vault);
  if (!counts) return counts;
  counts->Days = schedules::KeepDays(counts->Days, from, to);
  counts->Due = schedules::KeepDays(counts->Due, from, to);
  counts->Retained = schedules::KeepDays(counts->Retained, from, to);
  return counts;
}

}  // namespace quorl::plugins::views_flashcards_studio::usecase::counts
