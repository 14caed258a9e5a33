// Preset notes as the review use cases read them: the preset of a deck is
// the note its first "preset" link reaches, the defaults when there is none.
// One reader per operation, so a preset is read at most once per call and a
// change is seen at the next call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/note.h"
#include "shared/note/edit/transaction.h"
#include "views-flashcards-studio/backend/domain/review/day.h"
#include "views-flashcards-studio/backend/domain/review/preset.h"
#include "views-flashcards-studio/backend/ports/ports.h"

namespace quorl::plugins::views_flashcards_studio::usecase::schedules {

namespace review = domain::review;
using shared::note::domain::FileStat;
using shared::note::domain::Vault;
using Outcome = shared::note::edit::ReadOutcome;

inline constexpr int64_t kPresetLimit = 1048576;

struct PresetNote {
  std::string Path;  // empty for the defaults
  schedules::Outcome Outcome = schedules::Outcome::kOK;
  std::string Type;
  review::Preset Settings = review::Defaults();
  review::StopReason Stops = review::StopReason::kNone;
  review::StopReason StopsToday = review::StopReason::kNone;
  std::vector<std::string> Problems;
  shared::note::domain::FileStat FileStat;
};

// The reads of one operation.
class PresetReads {
 public:
  virtual ~PresetReads() = default;
  virtual bool HasLinks() const = 0;
  virtual base::Result<std::vector<shared::note::domain::ResolvedLink>> GetBacklinks(
      const base::Context& ctx, const shared::note::domain::VaultID& vault, std::string_view path) = 0;
  virtual base::Result<PresetNote> GetForDeck(const base::Context& ctx, const Vault& vault, std::string_view deck) = 0;
  virtual base::Result<PresetNote> GetPreset(const base::Context& ctx, const Vault& vault, std::string_view path) = 0;
};

// Opens a fresh reader with empty memos.
class OpenPresetReads {
 public:
  virtual ~OpenPresetReads() = default;
  virtual std::unique_ptr<PresetReads> Execute() const = 0;
};

// Preset notes read over the vault ports. Ports are lent.
struct PresetConfig {
  ports::VaultReaders* Readers = nullptr;
  ports::LinkQueries* Links = nullptr;  // null: decks name no presets
  review::Day Day;
  const base::Clock* Now = nullptr;
  // The index's parse problems: a deck's link without a role names no
  // preset, and says so. Null: such links go unsaid.
  ports::ProblemQueries* Problems = nullptr;
};

// One preset note: outcomes that make it unusable are values with the
// defaults, failures of the ports are errors.
base::Result<PresetNote> ReadPresetNote(const base::Context& ctx, const PresetConfig& config, const Vault& vault,
                                        std::string_view path);

class NotePresets final : public OpenPresetReads {
 public:
  explicit NotePresets(PresetConfig config) : config_(config) {}
  std::unique_ptr<PresetReads> Execute() const override;

 private:
  PresetConfig config_;
};

}  // namespace quorl::plugins::views_flashcards_studio::usecase::schedules
