/*
 * Edits preset notes in a vault, links decks to them and lists them. A save goes from the bounds
 * check to the vault lock, reads and parses the note, compares the wanted settings with those the
 * note holds, edits the document and hands its bytes to the writer; the index is told after the
 * lock is released. Since the comparison uses what was read under the lock, a setting that already
 * matches keeps its text. Pointing a deck checks the target first and leaves the deck's edit to
 * the cards package.
 */
#include "views-flashcards-studio/backend/usecase/presets/presets.h"

#include <cmath>
#include <ctime>

#include "base/format.h"
#include "shared/note/edit/errors.h"
#include "shared/note/edit/transaction.h"
#include "shared/note/markdown/parse.h"
#include "views-flashcards-studio/backend/domain/review/day.h"

namespace quorl::plugins::views_flashcards_studio::usecase::presets {

namespace edit = shared::note::edit;
namespace note = shared::note::domain;
namespace yaml = shared::note::yaml;

// Each message is wrapped with %w where details are added, so callers can still match the
// condition with base::Is.
QUORL_DEFINE_ERROR(ErrOutOfBounds, kInvalidArgument, "this setting is outside what a preset may hold")
QUORL_DEFINE_ERROR(ErrNotAPreset, kFailedPrecondition, "this note is not a preset")
QUORL_DEFINE_ERROR(ErrNoPresets, kFailedPrecondition, "this build cannot work the presets of a vault")

namespace {

// Monday to Saturday, then Sunday: the order the editor shows the week in.
constexpr std::array<int, 7> kWeekOrder = {1, 2, 3, 4, 5, 6, 0};

// Both ends are allowed values.
struct Bound {
  std::string_view key;
  double low, high;
};

std::string DayText(std::string_view name) { return std::string(name); }

// A time whose local calendar date is by's date: the document writes days
// in the local zone, and by is midnight UTC of its date, which lies on the
// day before anywhere west of Greenwich.
base::Time LocalNoonOf(base::Time by) {
  // Division truncates toward zero, so a time before 1970 that is not exactly midnight needs one
  // day less: one nanosecond before the epoch gives 0 with a negative remainder, hence day -1.
  // 2025-06-01 00:00 UTC gives day 20240.
  const int64_t days = by.UnixNanos() / 86'400'000'000'000LL - (by.UnixNanos() % 86'400'000'000'000LL < 0 ? 1 : 0);
  const time_t utc = static_cast<time_t>(days * 86400);
  struct tm date{};
  gmtime_r(&utc, &date);
  // Noon keeps the time well away from midnight, where a clock change could move it to another
  // date.
  date.tm_hour = 12;
  date.tm_min = 0;
  date.tm_sec = 0;
  // A negative value makes mktime work out itself whether summer time applies on that date.
  date.tm_isdst = -1;
  return base::Time::FromUnixSeconds(mktime(&date));
}

}  // namespace

base::Error CheckLoad(const std::array<std::optional<int64_t>, 7>& load) {
  for (int wd : kWeekOrder) {
    // A day without a share has nothing to check.
    if (!load[wd].has_value()) continue;
    if (*load[wd] < 0 || *load[wd] > 100) {
      return base::Errorf("%w: the load of %s, %d, is outside %g to %g", ErrOutOfBounds(), review::DayName(wd),
                          *load[wd], 0.0, 100.0);
    }
  }
  // The table is indexed by weekday, so no key can name another day.
  return {};
}

base::Error CheckBounds(const review::Preset& s) {
  // Tested before the numbers, so a missing day is what gets reported even when a number is out of
  // range too.
  if (s.Goal == review::Goal::kByDate && s.By.IsZero()) {
    return base::Errorf("%w: a preset targeting a day requires the day", ErrOutOfBounds());
  }
  // The order of the rows decides which setting is named when several are outside, as the first
  // one found ends the check.
  const std::array<std::pair<Bound, double>, 6> numbers = {{
      {{"minutes_a_day", 0, 1440}, static_cast<double>(s.MinutesADay)},
      {{"new_a_day", 0, 9999}, static_cast<double>(s.NewADay)},
      {{"reviews_a_day", 0, 9999}, static_cast<double>(s.ReviewsADay)},
      {{"retention", 0.7, 0.99}, s.Retention},
      {{"interval", 1, 365}, static_cast<double>(s.Interval)},
      {{"backlog", 0, 100}, static_cast<double>(s.Backlog)},
  }};
  for (const auto& [b, v] : numbers) {
    // A NaN fails both comparisons: not a number is outside.
    if (!(v >= b.low && v <= b.high)) {
      return base::Errorf("%w: %s %g is outside %g to %g", ErrOutOfBounds(), b.key, v, b.low, b.high);
    }
  }
  return CheckLoad(s.Load);
}

std::array<std::optional<std::string>, 7> GetDayEntries(const std::vector<std::string>& names,
                                                        const review::Preset& old) {
  std::array<std::optional<std::string>, 7> out;
  for (const std::string& name : names) {
    const auto wd = review::Weekday(name);
    if (!wd || !old.Load[*wd].has_value()) continue;
    // Several spellings may name one weekday, and the greatest by byte order wins: of "Mon" and
    // "mon" it is "mon", since capitals sort first. Days that old has no share for stay empty.
    if (!out[*wd] || name > *out[*wd]) out[*wd] = name;
  }
  return out;
}

// Walks the user's entries once, then adds what is left. With "Mon: 50" and "tue: x" in the note
// and a new load of 50 for Monday and 30 for Tuesday, Mon is kept with 50, tue is a refused entry
// whose day is now set and so takes 30, and nothing remains to append.
std::vector<edit::Entry> ReadShares(const std::vector<std::string>& names, const review::Preset& now,
                                    const review::Preset& old) {
  const auto chosen = GetDayEntries(names, old);
  std::array<bool, 7> carried{};
  std::vector<edit::Entry> out;
  for (const std::string& name : names) {
    const auto wd = review::Weekday(name);
    if (wd && old.Load[*wd].has_value()) {
      if (now.Load[*wd].has_value() && chosen[*wd] == name) {
        out.push_back({name, yaml::Value::Int(*now.Load[*wd]), false});
        carried[*wd] = true;
      }
      // Reached without a push for a day the new load drops and for the spelling that lost, so
      // both leave the mapping.
      continue;
    }
    // An entry the reader refused is the user's to mend, unless the new load
    // sets its weekday: a second key for that day would make the mapping
    // unreadable to strict readers, so the new value takes its place.
    if (wd && now.Load[*wd].has_value() && !carried[*wd]) {
      out.push_back({name, yaml::Value::Int(*now.Load[*wd]), false});
      carried[*wd] = true;
      continue;
    }
    // The flag marks an entry whose present value stays, which is why the value given here is
    // empty.
    out.push_back({name, yaml::Value(), true});
  }
  // The days not yet carried by an entry of the user's.
  for (int wd : kWeekOrder) {
    if (carried[wd] || !now.Load[wd].has_value()) continue;
    out.push_back({DayText(review::DayName(wd)), yaml::Value::Int(*now.Load[wd]), false});
  }
  return out;
}

base::Result<void> WriteSettings(edit::Document& doc, const review::Preset& now, const review::Preset& old) {
  if (now.By != old.By) {
    if (now.By.IsZero()) {
      // An empty scalar takes the key out of the frontmatter.
      QUORL_RETURN_IF_ERROR(doc.SetScalar("by_date", ""));
    } else {
      QUORL_RETURN_IF_ERROR(doc.SetDay("by_date", LocalNoonOf(now.By)));
    }
  }
  const auto text = [](std::string_view s) { return yaml::Value::String(std::string(s)); };
  // Keys the note lacks are added in this order, after by_date and before load, so the order of
  // the rows shows in the user's file.
  const std::array<std::tuple<std::string_view, bool, yaml::Value>, 10> keys = {{
      {"goal", now.Goal != old.Goal, text(review::GoalName(now.Goal))},
      {"counts", now.Counts != old.Counts, text(review::BudgetUnitName(now.Counts))},
      {"learned", now.Rule != old.Rule, text(review::LearnedRuleName(now.Rule))},
      {"minutes_a_day", now.MinutesADay != old.MinutesADay, yaml::Value::Int(now.MinutesADay)},
      {"new_a_day", now.NewADay != old.NewADay, yaml::Value::Int(now.NewADay)},
      {"reviews_a_day", now.ReviewsADay != old.ReviewsADay, yaml::Value::Int(now.ReviewsADay)},
      {"backlog", now.Backlog != old.Backlog, yaml::Value::Int(now.Backlog)},
      {"retention", now.Retention != old.Retention, yaml::Value::Float(now.Retention)},
      {"interval", now.Interval != old.Interval, yaml::Value::Int(now.Interval)},
      {"even_load", now.IsEvenLoad != old.IsEvenLoad, yaml::Value::Bool(now.IsEvenLoad)},
  }};
  for (const auto& [key, changed, value] : keys) {
    if (changed) QUORL_RETURN_IF_ERROR(doc.SetValue(key, value));
  }
  // An equal load returns before the mapping is touched, which leaves refused entries and doubled
  // spellings as they are.
  if (now.Load == old.Load) return base::Ok();
  // "load" holding something else than a mapping, or a frontmatter that
  // cannot be edited: the load stays as the user wrote it.
  const auto names = doc.EntryNames("load");
  if (!names) return base::Ok();
  // When no entries remain, the load key goes as well.
  return doc.SetMapping("load", ReadShares(*names, now, old));
}

base::Partial<FileStat> Save::Execute(const base::Context& ctx, const Vault& vault, std::string_view path,
                                      const review::Preset& settings, const FileStat& baseline) const {
  // Refuses before the lock is taken or the note is read.
  if (base::Error err = CheckBounds(settings)) return {{}, err};
  auto written = Write(ctx, vault, path, settings, baseline);
  if (!written) return {{}, written.error()};
  if (Index) {
    if (auto updated = Index(ctx, vault, {std::string(path)}); !updated) {
      // The note is already written here, so the stat goes back with the error and the caller can
      // use it as the next baseline.
      return {*written, edit::WrapIndexOutdated(updated.error(), {std::string(path)})};
    }
  }
  return {*written, {}};
}

base::Result<FileStat> Save::Write(const base::Context& ctx, const Vault& vault, std::string_view path,
                                   const review::Preset& settings, const FileStat& baseline) const {
  if (Readers == nullptr || Writers == nullptr) return base::Fail(ErrNoPresets());
  QUORL_ASSIGN_OR_RETURN(ports::Release release, Writers->Lock(ctx, vault));
  // The steps under the lock sit in a lambda so that each early return, including those inside the
  // macros, still leads to the release below.
  const auto locked = [&]() -> base::Result<FileStat> {
    QUORL_ASSIGN_OR_RETURN(auto reader, Readers->Open(vault));
    auto stat = reader->StatFile(ctx, path);
    if (!stat) {
      if (base::Is(stat.error(), base::ErrNotExist())) return base::Fail(base::Errorf("look at %s: %w", path, edit::ErrNoNote()));
      return base::Fail(base::Errorf("look at %s: %w", path, stat.error()));
    }
    // The size comes from the stat, so a note that is too large is refused without being read.
    if (stat->Size > kSaveLimit) {
      return base::Fail(base::Errorf("%w: %s is %d bytes, and %d is the most", edit::ErrTooLarge(), path, stat->Size,
                                     kSaveLimit));
    }
    // A zero baseline means the caller has no earlier stat; the one just taken then serves, and
    // only changes from here on can refuse the write.
    const FileStat against = baseline.IsZero() ? *stat : baseline;
    auto bytes = reader->Read(ctx, path);
    if (!bytes) {
      if (base::Is(bytes.error(), base::ErrNotExist())) return base::Fail(base::Errorf("read %s: %w", path, edit::ErrNoNote()));
      return base::Fail(base::Errorf("read %s: %w", path, bytes.error()));
    }
    const note::Note parsed = shared::note::markdown::Parse(*bytes, against);
    if (parsed.Type.str() != "preset") {
      return base::Fail(base::Errorf("%w: %s is a %s", ErrNotAPreset(), path, parsed.Type.str()));
    }
    // Read from the note itself and not taken from the caller, so the differences are those
    // between the file and the wanted settings.
    const review::Preset old = review::ReadPreset(parsed.Frontmatter).Settings;
    auto doc = edit::Document::Open(*bytes);
    if (!doc) return base::Fail(base::Errorf("%s: %w", path, doc.error()));
    if (auto done = WriteSettings(*doc, settings, old); !done) {
      return base::Fail(base::Errorf("%s: %w", path, done.error()));
    }
    QUORL_ASSIGN_OR_RETURN(auto writer, Writers->Open(vault));
    return writer->Write(ctx, path, doc->Bytes(), against);
  }();
  auto released = release();
  if (!released) {
    // Joined so that a failed release does not hide why the save failed.
    if (!locked) return base::Fail(base::Join({locked.error(), released.error()}));
    return base::Fail(released.error());
  }
  return locked;
}

base::Partial<FileStat> Point::Execute(const base::Context& ctx, const Vault& vault, std::string_view deck,
                                       std::string_view preset, const FileStat& baseline) const {
  // Left empty when no preset is given, and an entry with an empty address makes PointAt remove
  // the links. That path skips the checks on Notes and on the preset.
  note::Address address;
  if (!preset.empty()) {
    if (Notes == nullptr) return {{}, ErrNoPresets()};
    auto read = schedules::ReadPresetNote(ctx, Read, vault, preset);
    if (!read) return {{}, read.error()};
    if (read->Outcome == schedules::Outcome::kMissing) {
      return {{}, base::Errorf("%w: %s", edit::ErrNoNote(), preset)};
    }
    // An unreadable note and a note of another type get the same answer; a missing one was told
    // apart above.
    if (read->Outcome != schedules::Outcome::kOK || read->Type != "preset") {
      return {{}, base::Errorf("%w: %s", ErrNotAPreset(), preset)};
    }
    auto got = edit::GetAddress(ctx, *Notes, vault.ID, preset);
    if (!got) return {{}, got.error()};
    address = *got;
  }
  if (Links == nullptr) return {{}, ErrNoPresets()};
  return Links->PointAt(ctx, vault, deck, cards::LinkEntry{"preset", address, note::LinkRole("ref")}, baseline);
}

base::Result<std::vector<Summary>> List::Execute(const base::Context& ctx, const Vault& vault) const {
  if (Types == nullptr || Notes == nullptr) return base::Fail(ErrNoPresets());
  auto paths = Types->GetPathsOfType(ctx, vault.ID, shared::note::domain::NoteType("preset"));
  if (!paths) return base::Fail(base::Errorf("the presets of %s: %w", vault.ID.str(), paths.error()));
  std::vector<Summary> out;
  // Spares the second query when there is nothing to name.
  if (paths->empty()) return out;
  auto refs = Notes->GetNotes(ctx, vault.ID, *paths);
  if (!refs) return base::Fail(base::Errorf("what the presets of %s are called: %w", vault.ID.str(), refs.error()));
  out.reserve(paths->size());
  for (const auto& path : *paths) {
    // A preset without a reference is still listed, with an empty title.
    const auto it = refs->find(path);
    out.push_back(Summary{path, it == refs->end() ? std::string() : it->second.Title});
  }
  return out;
}

}  // namespace quorl::plugins::views_flashcards_studio::usecase::presets
