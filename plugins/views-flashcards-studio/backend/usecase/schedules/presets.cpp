/*
 * Finds the preset that schedules a deck and reads presets from their notes, together with the
 * reasons they give to stop. A deck's question goes from its links to the first one of type
 * "preset", and from there to the note it reaches. What is wrong with a note is told in Outcome or
 * Problems beside default settings, while a failing vault or index is returned as an error. A
 * reader remembers its successful answers for as long as it lives, so seeing later edits takes a
 * new reader.
 */
#include "views-flashcards-studio/backend/usecase/schedules/presets.h"

#include <optional>

#include "base/format.h"
#include "base/unicode.h"
#include "shared/note/edit/document.h"
#include "shared/note/edit/errors.h"
#include "shared/note/markdown/parse.h"

namespace quorl::plugins::views_flashcards_studio::usecase::schedules {

namespace {

namespace edit = shared::note::edit;
namespace note = shared::note::domain;

void SetStops(PresetNote& n, const PresetConfig& config) {
  // Read once, so that both stop reasons are judged at the same moment.
  const base::Time now = config.Now != nullptr ? config.Now->Now() : base::Time::Now();
  n.Stops = n.Settings.GetOverallStopReason(config.Day, now);
  n.StopsToday = n.Settings.GetStopReason(config.Day, now);
}

// The empty Path tells that no preset note stands behind these settings.
PresetNote DefaultNote() { return PresetNote{}; }

// The maps are keyed by path alone and have no lock, so a reader serves one vault and one caller
// at a time.
class Reads final : public PresetReads {
 public:
  explicit Reads(const PresetConfig& config) : config_(config) {}

  bool HasLinks() const override { return config_.Links != nullptr; }

  base::Result<std::vector<note::ResolvedLink>> GetBacklinks(const base::Context& ctx, const note::VaultID& vault,
                                                             std::string_view path) override {
    // No link index gives an empty list and no error; HasLinks tells that case from a note without
    // backlinks.
    if (config_.Links == nullptr) return std::vector<note::ResolvedLink>{};
    return config_.Links->GetBacklinks(ctx, vault, path);
  }

  base::Result<PresetNote> GetForDeck(const base::Context& ctx, const Vault& vault, std::string_view deck) override {
    const std::string key(deck);
    if (auto it = scheduling_.find(key); it != scheduling_.end()) return it->second;
    auto found = GetSchedulingPreset(ctx, vault, deck);
    if (!found) return found;
    // Needed here because the defaults arrive without stop reasons. They are kept with the answer
    // and not worked out again on later calls.
    SetStops(*found, config_);
    scheduling_.emplace(key, *found);
    return found;
  }

  base::Result<PresetNote> GetPreset(const base::Context& ctx, const Vault& vault, std::string_view path) override {
    const std::string key(path);
    if (auto it = presets_.find(key); it != presets_.end()) return it->second;
    auto read = ReadPresetNote(ctx, config_, vault, path);
    // A failed read is not kept, so the next call tries again.
    if (read) presets_.emplace(key, *read);
    return read;
  }

 private:
  base::Result<PresetNote> GetSchedulingPreset(const base::Context& ctx, const Vault& vault, std::string_view deck) {
    if (config_.Links == nullptr) return DefaultNote();
    auto links = config_.Links->GetLinks(ctx, vault.ID, deck);
    if (!links) return base::Fail(base::Errorf("the links of %s: %w", deck, links.error()));
    std::vector<const note::ResolvedLink*> presets;
    for (const auto& l : *links) {
      if (l.Type == "preset") presets.push_back(&l);
    }
    if (presets.empty()) {
      PresetNote n = DefaultNote();
      // Asked only when no preset link was found, to explain why the deck falls back to the
      // defaults.
      QUORL_ASSIGN_OR_RETURN(n.Problems, GetRolelessProblems(ctx, vault, deck));
      return n;
    }
    const note::ResolvedLink& first = *presets.front();
    const std::string written = first.Target.GetWritten();
    PresetNote n;
    if (first.To.empty()) {
      n.Problems.push_back(written + " reaches no note, and the defaults stand");
    } else {
      auto read = GetPreset(ctx, vault, first.To);
      if (!read) return read;
      n = *read;
      // Another kind of note schedules the deck by the defaults.
      if (n.Type != "preset") n.Path.clear();
    }
    if (presets.size() > 1) {
      n.Problems.push_back("this deck names more than one preset, and is scheduled by " + written);
    }
    return n;
  }

  // The deck's links the index noted as having no role: a link meant for a
  // preset without "role: ref" is read as none.
  base::Result<std::vector<std::string>> GetRolelessProblems(const base::Context& ctx, const Vault& vault,
                                                             std::string_view deck) {
    if (config_.Problems == nullptr) return std::vector<std::string>{};
    // The whole vault's problems are fetched once and grouped by path. noted_ is filled only after
    // a successful fetch, so a failure is asked again.
    if (!noted_) {
      auto problems = config_.Problems->GetParseProblems(ctx, vault.ID);
      if (!problems) return base::Fail(base::Errorf("what was noted in %s: %w", vault.ID.str(), problems.error()));
      noted_.emplace();
      for (const note::VaultProblem& p : *problems) (*noted_)[p.Path].push_back(p.Detail);
    }
    std::vector<std::string> out;
    const auto it = noted_->find(std::string(deck));
    if (it == noted_->end()) return out;
    for (const std::string& detail : it->second) {
      // Relies on the wording of the index's problem details: if that ending changed, these links
      // would no longer be reported.
      if (detail.ends_with(" has no role")) out.push_back(detail + ", so it names no preset");
    }
    return out;
  }

  PresetConfig config_;
  std::unordered_map<std::string, PresetNote> presets_;
  std::unordered_map<std::string, PresetNote> scheduling_;
  // Each note's problem details, asked for once per reader.
  std::optional<std::unordered_map<std::string, std::vector<std::string>>> noted_;
};

}  // namespace

base::Result<PresetNote> ReadPresetNote(const base::Context& ctx, const PresetConfig& config, const Vault& vault,
                                        std::string_view path) {
  PresetNote n;
  n.Path = std::string(path);
  if (config.Readers == nullptr) return base::Fail(base::Errorf("look at %s: %w", path, base::ErrNotExist()));
  auto reader = config.Readers->Open(vault);
  if (!reader) return base::Fail(reader.error());
  bool found = false;
  // Holds n by reference, so each early return carries whatever has been filled in by then, with
  // stop reasons added.
  const auto done = [&]() -> base::Result<PresetNote> {
    SetStops(n, config);
    return n;
  };
  if (auto stat = (*reader)->StatFile(ctx, path)) {
    found = true;
    n.FileStat = *stat;
    if (stat->Kind.str() != "note") {
      n.Outcome = Outcome::kNotNote;
      return done();
    }
    // Checked before reading, so an oversized note is never loaded. A note of exactly kPresetLimit
    // is still read.
    if (stat->Size > kPresetLimit) {
      n.Outcome = Outcome::kTooLarge;
      return done();
    }
  } else if (base::Is(stat.error(), edit::ErrNotANote())) {
    n.Outcome = Outcome::kNotNote;
    // A file that the stat does not find is not settled yet: the read below decides between
    // missing and present but not a note.
    return done();
  } else if (!base::Is(stat.error(), base::ErrNotExist())) {
    return base::Fail(base::Errorf("look at %s: %w", path, stat.error()));
  }
  auto bytes = (*reader)->Read(ctx, path);
  if (!bytes) {
    if (base::Is(bytes.error(), base::ErrNotExist())) {
      n.Outcome = Outcome::kMissing;
      return done();
    }
    return base::Fail(base::Errorf("read %s: %w", path, bytes.error()));
  }
  if (!found) {
    n.Outcome = Outcome::kNotNote;
    return done();
  }
  if (!base::IsValidUTF8(*bytes)) {
    n.Outcome = Outcome::kNotText;
    return done();
  }
  // Opened only to find out whether the frontmatter can be read; the settings come from the parse
  // below.
  if (auto doc = edit::Document::Open(*bytes); !doc) {
    if (base::Is(doc.error(), edit::ErrUnreadableFrontmatter())) {
      n.Outcome = Outcome::kUnreadable;
      return done();
    }
    return base::Fail(base::Errorf("read %s: %w", path, doc.error()));
  }
  const note::Note parsed = shared::note::markdown::Parse(*bytes, n.FileStat);
  n.Type = parsed.Type.str();
  if (n.Type == "preset") {
    review::PresetReading reading = review::ReadPreset(parsed.Frontmatter);
    n.Settings = reading.Settings;
    n.Problems = std::move(reading.Problems);
  } else {
    // Settings stay at their defaults, and callers tell this case by Type.
    n.Problems.push_back(std::string(path) + " is not a preset, and the defaults stand");
  }
  return done();
}

std::unique_ptr<PresetReads> NotePresets::Execute() const { return std::make_unique<Reads>(config_); }

}  // namespace quorl::plugins::views_flashcards_studio::usecase::schedules
