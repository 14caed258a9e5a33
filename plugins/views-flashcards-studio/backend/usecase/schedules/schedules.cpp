/*
 * Turns a vault's answer log into schedules and keeps the result as one JSON text per vault.
 * GetFromLog runs the whole path: GetAssignment chooses a scheduler and preset for the cards, then
 * GetReplayedCached uses the kept entry or, when it does not match, replays the log and writes a
 * new one. EncodeSchedules and DecodeSchedules are the two ends of one format, so a change to
 * either needs the other changed too, and the version number with them. The mark and the file list
 * tie an entry to its input, so whatever alters a replay has to show in one of them.
 */
#include "views-flashcards-studio/backend/usecase/schedules/schedules.h"

#include <algorithm>
#include <cstdlib>

#include "base/json.h"

namespace quorl::plugins::views_flashcards_studio::usecase::schedules {

namespace {

// EncodeSchedules writes null for an empty list; the reader tells that from the raw text before it
// looks for elements.
bool IsNull(std::string_view v) { return v == "null"; }

// A walk is kept as one text: each answer its card number and spaced flag
// (the lowest bit) in a fixed number of base64url digits, most significant
// first; JSON strings need no escapes for them.
constexpr std::string_view kWalkDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Digits needed per answer, at least one. The count must be 1 or more, as the highest card number
// is cards - 1. With 32 cards the highest is 31, five bits and the flag make six, so one digit;
// with 33 it is 32, seven bits, so two digits.
int WalkWidth(uint64_t cards) {
  int bits = 1;  // the flag
  for (uint64_t most = cards - 1; most > 0; most >>= 1) ++bits;
  return (bits + 5) / 6;
}

// The inverse of kWalkDigits: the offsets 0, 26, 52, 62 and 63 follow the order of that string and
// must move with it. Gives -1 for any other character, which ReadWalk takes as an unreadable walk.
int WalkDigit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

using reviewcards::GetDayStartMark;
using reviewcards::GetMark;

}  // namespace

// Calls element with the text of each element of the array at pos.
base::Result<void> ForEachJsonElement(std::string_view text,
                                      const std::function<base::Result<void>(std::string_view)>& element) {
  size_t pos = base::SkipJsonSpace(text, 0);
  if (pos >= text.size() || text[pos] != '[') return base::Fail(base::NewError("not a list"));
  pos = base::SkipJsonSpace(text, pos + 1);
  // An empty list is settled here, because the loop below expects a value at pos.
  if (pos < text.size() && text[pos] == ']') return {};
  for (;;) {
    auto end = base::ScanJsonValue(text, pos);
    if (!end) return base::Fail(end.error());
    // The callback's first error ends the walk and is handed back as it is; elements before it
    // have already been delivered.
    if (auto done = element(text.substr(pos, *end - pos)); !done) return done;
    pos = base::SkipJsonSpace(text, *end);
    if (pos >= text.size()) return base::Fail(base::NewError("an unclosed list"));
    if (text[pos] == ']') return {};
    if (text[pos] != ',') return base::Fail(base::NewError("a list without commas"));
    pos = base::SkipJsonSpace(text, pos + 1);
  }
}

// Runs the whole JSON reader so that escapes are resolved, with a handler that accepts a string
// and fails on every other kind. Lists and objects fail at their opening.
std::optional<std::string> ReadJsonText(std::string_view v) {
  struct Handler final : base::JsonHandler {
    std::optional<std::string> got;
    base::Result<void> Null() override { return base::Fail(base::NewError("null")); }
    base::Result<void> Bool(bool) override { return base::Fail(base::NewError("bool")); }
    base::Result<void> Number(std::string_view) override { return base::Fail(base::NewError("number")); }
    base::Result<void> String(std::string value) override {
      got = std::move(value);
      return {};
    }
    base::Result<void> BeginObject() override { return base::Fail(base::NewError("object")); }
    base::Result<void> Key(std::string) override { return {}; }
    base::Result<void> EndObject() override { return {}; }
    base::Result<void> BeginArray() override { return base::Fail(base::NewError("array")); }
    base::Result<void> EndArray() override { return {}; }
  } h;
  if (!base::ReadJson(v, h)) return std::nullopt;
  return h.got;
}

std::optional<double> ReadJsonNumber(std::string_view v) {
  if (v.empty() || v.front() == '"' || v == "null" || v == "true" || v == "false") return std::nullopt;
  // strtod needs a terminated string, which a view into the larger text does not give.
  const std::string s(v);
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  // The number must use up the whole text. For "12x" strtod stops at the x, and for a list or an
  // object it reads nothing, so both give nullopt.
  if (end != s.c_str() + s.size()) return std::nullopt;
  return d;
}

std::optional<int64_t> ReadJsonInt(std::string_view v) {
  const auto d = ReadJsonNumber(v);
  // A fraction is lost in the cast and the comparison then fails: 2.5 becomes 2 and is refused,
  // while 2.0 is read as 2.
  if (!d || *d != static_cast<double>(static_cast<int64_t>(*d))) return std::nullopt;
  return static_cast<int64_t>(*d);
}

// The policy holds bare pointers into this assignment, or to the default scheduler, so it must not
// be used after either is gone.
review::SchedulingPolicy Assignment::operator()(const review::CardID& id) const {
  const auto it = cards_.find(id);
  return it == cards_.end() ? default_ : it->second;
}

std::unique_ptr<review::Scheduler> Schedules::GetScheduler(double retention) const {
  if (At) return At(retention);
  return std::make_unique<review::FSRS>(review::NewFSRSAt(retention));
}

// Needs Scheduler to be set. The mark has just three lines here, since no card differs from the
// default: the scheduler's name, the start of the day and the placing of the default preset.
Assignment Schedules::CreatePlainAssignment() const {
  Assignment a;
  // The default preset lives on the heap, so this pointer stays right when the assignment is moved
  // out to the caller.
  a.default_ = {Scheduler, a.defaults_.get()};
  a.mark_ = GetMark({Scheduler->GetName(), GetDayStartMark(Day), a.defaults_->GetPlacing()});
  return a;
}

// Resolves each card through two memos, deck to policy and preset path to policy, so decks that
// share a preset share one scheduler. Decks without a usable preset meet under the empty path:
// three decks, one naming a preset and two naming none, make two schedulers. A failed preset read
// fails the whole assignment.
base::Result<Assignment> Schedules::GetAssignmentFrom(const base::Context& ctx, const Vault& vault,
                                                      PresetReads* reads,
                                                      const std::vector<ReviewCard>& cards) const {
  if (reads == nullptr || !reads->HasLinks()) return CreatePlainAssignment();
  Assignment a;
  a.default_ = {Scheduler, a.defaults_.get()};
  std::unordered_map<std::string, review::SchedulingPolicy> deck_policy;
  std::unordered_map<std::string, review::SchedulingPolicy> preset_policy;
  // The end of a card's mark line ("\t" scheduler "\t" placing) is its
  // preset's: made once per preset rather than once per card.
  std::unordered_map<const review::Preset*, std::string> tails;
  a.cards_.reserve(cards.size());
  for (const ReviewCard& card : cards) {
    auto deck = deck_policy.find(card.Deck);
    if (deck == deck_policy.end()) {
      auto note = reads->GetForDeck(ctx, vault, card.Deck);
      if (!note) return base::Fail(note.error());
      auto policy = preset_policy.find(note->Path);
      if (policy == preset_policy.end()) {
        // schedulers_ and presets_ own the objects and the policy only points at them. Both hold
        // unique_ptrs, so the addresses survive when the vectors grow.
        a.schedulers_.push_back(GetScheduler(note->Settings.Retention));
        a.presets_.push_back(std::make_unique<review::Preset>(note->Settings));
        const review::SchedulingPolicy by{a.schedulers_.back().get(), a.presets_.back().get()};
        tails.emplace(by.Preset, "\t" + by.By->GetName() + "\t" + by.Preset->GetPlacing());
        policy = preset_policy.emplace(note->Path, by).first;
      }
      deck = deck_policy.emplace(card.Deck, policy->second).first;
    }
    // When a card id is listed twice, the deck of the later entry decides.
    a.cards_[card.ID] = deck->second;
  }
  std::vector<std::string> lines = {Scheduler->GetName(), GetDayStartMark(Day)};
  lines.reserve(a.cards_.size() + 2);
  for (const auto& [id, policy] : a.cards_) {
    // Every policy in cards_ was made in the loop above together with its tail, so this lookup
    // finds one.
    const std::string& tail = tails.at(policy.Preset);
    std::string& line = lines.emplace_back();
    line.reserve(id.Card.size() + 1 + id.Template.size() + tail.size());
    line.append(id.Card).append("\t").append(id.Template).append(tail);
  }
  a.mark_ = GetMark(std::move(lines));
  return a;
}

base::Result<Assignment> Schedules::GetAssignment(const base::Context& ctx, const Vault& vault) const {
  std::unique_ptr<PresetReads> reads = Presets != nullptr ? Presets->Execute() : nullptr;
  // Asked before the cards are listed, so a vault that cannot have presets is spared the listing.
  if (reads == nullptr || !reads->HasLinks() || !ReviewCards.HasNotes()) return CreatePlainAssignment();
  auto cards = ReviewCards.Execute(ctx, vault);
  if (!cards) {
    // A vault that is not indexed yet is a normal state and gets the plain assignment; other
    // errors go to the caller.
    if (base::Is(cards.error(), reviewcards::ErrNotIndexed())) return CreatePlainAssignment();
    return base::Fail(cards.error());
  }
  return GetAssignmentFrom(ctx, vault, reads.get(), *cards);
}

// The function handed to Replay refers to the assignment, which therefore has to stay in place
// during the call.
review::Schedules ReplaySchedules(const review::Day& day, const Assignment& assignment, const ReviewLog& log) {
  return review::Replay(log.GetHistory(), day, assignment.AsFunction());
}

// Builds the text by hand in a fixed order of members, with null for an empty list. The files keep
// the order they came in, since DecodeSchedules compares them in order.
std::string EncodeSchedules(const std::string& mark, const std::vector<ports::Entry>& files,
                            const review::Schedules& schedules, const review::SpacedWalk& walk) {
  std::string out = "{\"v\":2,\"by\":" + base::JsonString(mark) + ",\"files\":";
  if (files.empty()) {
    out += "null";
  } else {
    out += "[";
    for (size_t i = 0; i < files.size(); ++i) {
      if (i > 0) out += ",";
      out += "{\"name\":" + base::JsonString(files[i].Run) + ",\"size\":" + std::to_string(files[i].Size) + "}";
    }
    out += "]";
  }
  out += ",\"templates\":";
  std::vector<const std::pair<const review::CardID, review::Schedule>*> sorted;
  sorted.reserve(schedules.size());
  for (const auto& entry : schedules) sorted.push_back(&entry);
  // Sorted by card id, so equal schedules give equal text whatever order the map is walked in.
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  if (sorted.empty()) {
    out += "null";
  } else {
    out += "[";
    for (size_t i = 0; i < sorted.size(); ++i) {
      const auto& [id, s] = *sorted[i];
      if (i > 0) out += ",";
      out += "{\"card\":" + base::JsonString(id.Card) + ",\"template\":" + base::JsonString(id.Template) +
             ",\"due\":" + base::JsonString(review::FormatLogTime(s.Due)) +
             ",\"last\":" + base::JsonString(review::FormatLogTime(s.Last)) + ",\"reps\":" + std::to_string(s.Reps) +
             ",\"lapses\":" + std::to_string(s.Lapses) + ",\"stability\":" + base::FormatJsonNumber(s.Stability) +
             ",\"difficulty\":" + base::FormatJsonNumber(s.Difficulty) +
             ",\"phase\":" + std::to_string(static_cast<int>(s.Phase)) + "}";
    }
    out += "]";
  }
  // An empty walk, or one whose two lists differ in length, is left out whole; the reader then
  // finds no count and returns an empty walk.
  if (!walk.Cards.empty() && walk.Cards.size() == walk.Spaced.size()) {
    // Card numbers start at 0, so the highest plus one is the number of cards that ReadWalk checks
    // against.
    const uint32_t cards = *std::max_element(walk.Cards.begin(), walk.Cards.end()) + 1;
    out += ",\"answers\":" + std::to_string(walk.Cards.size()) + ",\"cards\":" + std::to_string(cards) +
           ",\"walk\":\"";
    const int width = WalkWidth(cards);
    for (size_t i = 0; i < walk.Cards.size(); ++i) {
      // Card 40 with the flag set gives 40 * 2 + 1 = 81. Among 41 cards the width is two digits,
      // and 81 = 1 * 64 + 17 is written "BR".
      const uint64_t v = (uint64_t{walk.Cards[i]} << 1) | (walk.Spaced[i] ? 1 : 0);
      for (int k = width - 1; k >= 0; --k) out += kWalkDigits[(v >> (6 * k)) & 63];
    }
    out += "\"";
  }
  out += "}";
  return out;
}

namespace {

// The walk of EncodeSchedules; empty when the text does not hold that many
// answers of that many cards.
review::SpacedWalk ReadWalk(std::string_view text, int64_t answers, int64_t cards) {
  // The upper limit keeps each card number within the uint32_t it is stored in; the widest answer
  // is then 33 bits, or six digits.
  if (answers <= 0 || cards <= 0 || cards > int64_t{1} << 32) return {};
  const int width = WalkWidth(static_cast<uint64_t>(cards));
  // The length must match exactly: five answers of two cards take one digit each, so only a text
  // of five characters will do.
  if (text.size() != static_cast<uint64_t>(answers) * static_cast<uint64_t>(width)) return {};
  review::SpacedWalk out;
  out.Spaced.resize(static_cast<size_t>(answers));
  out.Cards.resize(static_cast<size_t>(answers));
  for (size_t i = 0; i < out.Cards.size(); ++i) {
    uint64_t v = 0;
    for (int k = 0; k < width; ++k) {
      const int digit = WalkDigit(text[i * static_cast<size_t>(width) + static_cast<size_t>(k)]);
      if (digit < 0) return {};
      v = v << 6 | static_cast<uint64_t>(digit);
    }
    // Two cards are numbered 0 and 1. The digit E is 4, which means card 2, so the whole walk is
    // dropped.
    if ((v >> 1) >= static_cast<uint64_t>(cards)) return {};
    out.Cards[i] = static_cast<uint32_t>(v >> 1);
    out.Spaced[i] = (v & 1) != 0;
  }
  return out;
}

}  // namespace

// Members may come in any order and unknown ones are passed over. Version, mark and files are
// checked before the schedules are parsed, so a stale entry is refused early.
std::optional<Replayed> DecodeSchedules(std::string_view bytes, const std::string& mark,
                                        const std::vector<ports::Entry>& files) {
  std::optional<int64_t> version, answers, cards;
  std::optional<std::string> by, walk;
  std::string_view files_text = "null", templates_text = "null";
  auto read = base::ForEachJsonMember(bytes, 0, [&](std::string key, std::string_view value) -> base::Result<void> {
    if (key == "v") version = ReadJsonInt(value);
    if (key == "by") by = ReadJsonText(value);
    if (key == "files") files_text = value;
    if (key == "templates") templates_text = value;
    if (key == "answers") answers = ReadJsonInt(value);
    if (key == "cards") cards = ReadJsonInt(value);
    if (key == "walk") walk = ReadJsonText(value);
    return {};
  });
  // A missing or unreadable version or mark leaves an empty optional, which differs from any value
  // and so is refused here as well.
  if (!read || version != 2 || by != mark) return std::nullopt;

  std::vector<ports::Entry> listed;
  bool ok = true;
  if (!IsNull(files_text)) {
    auto each = ForEachJsonElement(files_text, [&](std::string_view e) -> base::Result<void> {
      ports::Entry entry;
      bool named = false, sized = false;
      auto m = base::ForEachJsonMember(e, 0, [&](std::string key, std::string_view v) -> base::Result<void> {
        if (key == "name") {
          if (auto s = ReadJsonText(v)) {
            entry.Run = *s;
            named = true;
          }
        }
        if (key == "size") {
          if (auto n = ReadJsonInt(v)) {
            entry.Size = *n;
            sized = true;
          }
        }
        return {};
      });
      // A bad file entry does not stop the loop; it clears ok, and the entry is refused below.
      ok = ok && m && named && sized;
      listed.push_back(std::move(entry));
      return {};
    });
    ok = ok && each;
  }
  // Names, sizes and order all have to agree, so a log that has grown, or a file added or gone,
  // leads to a replay.
  if (!ok || listed != files) return std::nullopt;

  Replayed replayed;
  review::Schedules& out = replayed.Schedules;
  if (!IsNull(templates_text)) {
    auto each = ForEachJsonElement(templates_text, [&](std::string_view e) -> base::Result<void> {
      review::CardID id;
      review::Schedule s;
      int fields = 0;
      auto m = base::ForEachJsonMember(e, 0, [&](std::string key, std::string_view v) -> base::Result<void> {
        if (key == "card" || key == "template") {
          auto t = ReadJsonText(v);
          if (!t) return base::Fail(base::NewError("not text"));
          (key == "card" ? id.Card : id.Template) = *t;
        } else if (key == "due" || key == "last") {
          auto t = ReadJsonText(v);
          auto at = t ? base::ParseRFC3339(*t) : std::nullopt;
          if (!at) return base::Fail(base::NewError("not a time"));
          (key == "due" ? s.Due : s.Last) = *at;
        } else if (key == "reps" || key == "lapses" || key == "phase") {
          auto n = ReadJsonInt(v);
          // The phase is checked against 0 to 3 before it is cast to the enum; the two counts have
          // no such range.
          if (!n || (key == "phase" && (*n < 0 || *n > 3))) return base::Fail(base::NewError("not a count"));
          if (key == "reps") s.Reps = *n;
          if (key == "lapses") s.Lapses = *n;
          if (key == "phase") s.Phase = static_cast<review::Phase>(*n);
        } else if (key == "stability" || key == "difficulty") {
          auto d = ReadJsonNumber(v);
          if (!d) return base::Fail(base::NewError("not a number"));
          (key == "stability" ? s.Stability : s.Difficulty) = *d;
        } else {
          return {};
        }
        ++fields;
        return {};
      });
      // Nine members are needed: card, template, due, last, reps, lapses, phase, stability and
      // difficulty. One bad schedule refuses the whole entry, so a caller gets either all the
      // schedules or a replay.
      if (!m || fields != 9) return base::Fail(base::NewError("a schedule that cannot be read"));
      out[id] = s;
      return {};
    });
    if (!each) return std::nullopt;
  }
  if (answers && cards && walk) replayed.Walk = ReadWalk(*walk, *answers, *cards);
  return replayed;
}

review::Schedules Schedules::GetSchedulesCached(const base::Context& ctx, const Vault& vault, const ReviewLog& log,
                                                const Assignment& assignment) const {
  return GetReplayedCached(ctx, vault, log, assignment).Schedules;
}

// A cache that cannot be read and an entry that does not match both end in a replay, and neither
// is reported.
Replayed Schedules::GetReplayedCached(const base::Context& ctx, const Vault& vault, const ReviewLog& log,
                                      const Assignment& assignment) const {
  const review::History& history = log.GetHistory();
  // Walked by the default scheduler, which the mark names.
  const auto walk = [&] {
    return Scheduler != nullptr ? review::WalkSpaced(*Scheduler, history) : review::SpacedWalk{};
  };
  if (Cache != nullptr) {
    if (auto bytes = Cache->Read(ctx, vault.ID)) {
      if (auto kept = DecodeSchedules(*bytes, assignment.Mark(), log.files())) {
        // An entry without a walk, or with one of another history, still
        // gives its schedules.
        if (!review::FitsHistory(kept->Walk, history.size())) kept->Walk = walk();
        return std::move(*kept);
      }
    }
  }
  Replayed replayed{ReplaySchedules(Day, assignment, log), walk()};
  if (Cache != nullptr) {
    // The replay is returned whether or not the write succeeds; a failure reaches Report when one
    // is set.
    if (auto written = Cache->Write(ctx, vault.ID,
                                    EncodeSchedules(assignment.Mark(), log.files(), replayed.Schedules, replayed.Walk));
        !written && Report) {
      Report("keep the schedules of " + vault.ID.str(), written.error());
    }
  }
  return replayed;
}

// Only the choice of the assignment can fail here; past that point cache trouble costs time, not
// the result.
base::Result<Replayed> Schedules::GetFromLog(const base::Context& ctx, const Vault& vault,
                                             const ReviewLog& log) const {
  auto assignment = GetAssignment(ctx, vault);
  if (!assignment) return base::Fail(assignment.error());
  return GetReplayedCached(ctx, vault, log, *assignment);
}

}  // namespace quorl::plugins::views_flashcards_studio::usecase::schedules
