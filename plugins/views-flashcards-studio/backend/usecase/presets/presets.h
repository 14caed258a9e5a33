// Saving a preset's settings into its note and pointing a deck at a preset.
// Saving rewrites only the frontmatter keys whose value changed, in place,
// so the user's other keys, comments, key order and body survive; both
// write against the stat the caller read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "shared/note/domain/note.h"
#include "shared/note/edit/document.h"
#include "shared/note/edit/ports.h"
#include "views-flashcards-studio/backend/domain/review/preset.h"
#include "views-flashcards-studio/backend/ports/ports.h"
#include "views-flashcards-studio/backend/usecase/cards/cards.h"
#include "views-flashcards-studio/backend/usecase/schedules/presets.h"

namespace quorl::plugins::views_flashcards_studio::usecase::presets {

namespace review = domain::review;
using shared::note::domain::FileStat;
using shared::note::domain::Vault;

// "this setting is outside what a preset may hold"
const base::Error& ErrOutOfBounds();
// "this note is not a preset"
const base::Error& ErrNotAPreset();
// "this build cannot work the presets of a vault"
const base::Error& ErrNoPresets();

// The largest preset note saving reads.
inline constexpr int64_t kSaveLimit = 1048576;

// Nothing, or the first refusal wrapping ErrOutOfBounds.
base::Error CheckBounds(const review::Preset& settings);
base::Error CheckLoad(const std::array<std::optional<int64_t>, 7>& load);

// The entry under "load" that the reader took each weekday of old from.
std::array<std::optional<std::string>, 7> GetDayEntries(const std::vector<std::string>& names,
                                                        const review::Preset& old);
// The "load" mapping to write: the user's entries in their order, then the
// new weekdays, Monday first.
std::vector<shared::note::edit::Entry> ReadShares(const std::vector<std::string>& names, const review::Preset& now,
                                                  const review::Preset& old);
// The changed settings into the document.
base::Result<void> WriteSettings(shared::note::edit::Document& doc, const review::Preset& now,
                                 const review::Preset& old);

// Ports are lent by the composition.
struct Save {
  ports::VaultReaders* Readers = nullptr;
  ports::VaultWriters* Writers = nullptr;
  ports::IndexUpdater Index;  // empty: no index update

  // The new stat; after a good write whose index update failed it stands
  // beside the index-outdated error.
  base::Partial<FileStat> Execute(const base::Context& ctx, const Vault& vault, std::string_view path,
                                  const review::Preset& settings, const FileStat& baseline) const;

 private:
  base::Result<FileStat> Write(const base::Context& ctx, const Vault& vault, std::string_view path,
                               const review::Preset& settings, const FileStat& baseline) const;
};

struct Point {
  shared::note::edit::NameQueries* Notes = nullptr;  // null: presets cannot be pointed at
  schedules::PresetConfig Read;
  const cards::Write* Links = nullptr;

  // An empty preset path removes the deck's preset links.
  base::Partial<FileStat> Execute(const base::Context& ctx, const Vault& vault, std::string_view deck,
                                  std::string_view preset, const FileStat& baseline) const;
};

// One preset of a vault's list.
struct Summary {
  std::string Path;
  std::string Title;  // empty when the index holds no entry for the path
  friend bool operator==(const Summary&, const Summary&) = default;
};

// The vault's preset notes in the index's order. Ports are lent.
struct List {
  ports::TypeQueries* Types = nullptr;  // null: presets cannot be listed
  ports::NoteRefs* Notes = nullptr;

  base::Result<std::vector<Summary>> Execute(const base::Context& ctx, const Vault& vault) const;
};

}  // namespace quorl::plugins::views_flashcards_studio::usecase::presets
