// The card use cases: reading decks and card models (every read classified
// before it is parsed), writing decks under the vault's lock against the
// stat the caller read, and renaming a field across every deck.
#pragma once

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/note.h"
#include "shared/note/edit/transaction.h"
#include "views-flashcards-studio/backend/domain/format/cardmodel.h"
#include "views-flashcards-studio/backend/domain/format/deck.h"
#include "views-flashcards-studio/backend/domain/format/deckfile.h"
#include "views-flashcards-studio/backend/ports/ports.h"

namespace quorl::plugins::views_flashcards_studio::usecase::cards {

namespace format = domain::format;
using shared::note::domain::FileStat;
using shared::note::domain::Vault;
using Outcome = shared::note::edit::ReadOutcome;

inline constexpr int64_t kDeckLimit = 8388608;
inline constexpr int64_t kCardModelLimit = 1048576;

// "ok", "missing", "not a note", "too large", "not text", "unreadable".
std::string_view OutcomeText(Outcome outcome);

// What the use cases are built from; the owner of the ports lends them for
// the use cases' life.
struct Config {
  ports::VaultReaders* Readers = nullptr;
  ports::VaultWriters* Writers = nullptr;
  ports::TypeQueries* Notes = nullptr;
  ports::CardModelQueries* CardModels = nullptr;
  ports::LinkQueries* Links = nullptr;
  ports::IndexUpdater Index;  // empty: no index updates
  // Shared because the note edit transaction keeps its clock shared.
  std::shared_ptr<base::Clock> Now;
  ports::Entropy* Entropy = nullptr;
};

struct DeckContents {
  std::string Path;
  cards::Outcome Outcome = cards::Outcome::kOK;
  std::string Type;  // empty unless "ok"
  format::Deck Body;
  std::string Raw;   // the prose below the frontmatter as read
  std::map<std::string, std::string, std::less<>> CardModels;  // link text -> path
  shared::note::domain::FileStat FileStat;
};

struct CardModelContents {
  std::string Path;
  std::string Title;
  cards::Outcome Outcome = cards::Outcome::kOK;
  std::string Type;
  format::CardModel Body;
  shared::note::domain::FileStat FileStat;
};

struct DeckWriteResult {
  shared::note::domain::FileStat FileStat;
  std::vector<format::GivenID> Given;  // in file order
};

class Read {
 public:
  explicit Read(const Config& config) : readers_(config.Readers), links_(config.Links) {}
  base::Result<DeckContents> Deck(const base::Context& ctx, const Vault& vault, std::string_view path) const;
  base::Result<CardModelContents> CardModel(const base::Context& ctx, const Vault& vault,
                                            std::string_view path) const;
  // The card models a deck's links name; a link to something that is no
  // readable card model maps to an empty one.
  base::Result<format::CardModels> GetCardCardModels(const base::Context& ctx, const Vault& vault,
                                                     std::string_view deck_path, const format::Deck& deck) const;

 private:
  ports::VaultReaders* readers_;
  ports::LinkQueries* links_;
};

// A card model as a listing gives it: fields only when it reads as "ok".
struct CardModelSummary {
  std::string Path;
  std::string Title;
  std::vector<std::string> Fields;
  friend bool operator==(const CardModelSummary&, const CardModelSummary&) = default;
};

struct CardModelList {
  std::vector<CardModelSummary> CardModels;
  int64_t Total = 0;  // every card model of the vault, whatever the limit
};

class List {
 public:
  explicit List(const Config& config) : read_(config), models_(config.CardModels) {}
  // The first limit card models (limit <= 0: all), each read once.
  base::Result<CardModelList> Execute(const base::Context& ctx, int64_t limit, const Vault& vault) const;

 private:
  cards::Read read_;
  ports::CardModelQueries* models_;
};

// A typed frontmatter link to point at a target.
struct LinkEntry {
  std::string Type;
  shared::note::domain::Address To;
  shared::note::domain::LinkRole Role;
};

class Write {
 public:
  explicit Write(const Config& config) : config_(config), read_(config) {}
  // Writes the deck's body whole-made (ids given, headings projected). With
  // an index that was not updated the result stands beside the error.
  base::Partial<DeckWriteResult> Deck(const base::Context& ctx, const Vault& vault, std::string_view path,
                                      std::string_view body, const FileStat& baseline) const;
  // Sets a card model's body, and its "fields" list unless it already holds
  // exactly these names in this order. The stat stands beside any error
  // after the write landed.
  base::Partial<FileStat> CardModel(const base::Context& ctx, const Vault& vault, std::string_view path,
                                    std::string_view body, const std::vector<std::string>& fields,
                                    const FileStat& baseline) const;
  // Points the note's frontmatter link of the entry's type at its target.
  base::Partial<FileStat> PointAt(const base::Context& ctx, const Vault& vault, std::string_view path,
                                  const LinkEntry& link, const FileStat& baseline) const;

 private:
  Config config_;
  Read read_;
};

struct UnwrittenDeck {
  std::string Path;
  format::Problem Problem;
};

struct FieldRenameResult {
  shared::note::domain::FileStat FileStat;  // the card model's; the baseline when nothing was written
  std::vector<std::string> Decks;
  int64_t Cards = 0;
  std::vector<UnwrittenDeck> NotWritten;
};

// "this rename reads and writes every deck ..." is made with the count.
class RenameField {
 public:
  // max_decks <= 0 or INT64_MAX: no limit.
  RenameField(const Config& config, int64_t max_decks) : config_(config), read_(config), max_decks_(max_decks) {}
  base::Partial<FieldRenameResult> Execute(const base::Context& ctx, const Vault& vault, std::string_view model_path,
                                           std::string_view old_name, std::string_view new_name,
                                           const FileStat& baseline) const;

 private:
  base::Partial<FieldRenameResult> Rename(const base::Context& ctx, const Vault& vault, std::string_view model_path,
                                          std::string_view old_name, std::string_view new_name,
                                          const FileStat& baseline) const;
  Config config_;
  Read read_;
  int64_t max_decks_;
};

// A note to create.
struct New {
  std::string Title;
  std::string Body;  // the prose below the frontmatter
  std::string Path;  // the folder, vault-relative; empty for the root
  std::vector<std::string> Fields;  // card models only
  std::vector<format::CardTemplate> Templates;  // card models only
};

struct CreateNoteResult {
  std::string Path;
  std::string ID;
  std::string Title;  // trimmed
};

// "a card model declares at least one field"
const base::Error& ErrNoFieldsGiven();
// "the path leaves the vault"
const base::Error& ErrOutsideVault();

class Create {
 public:
  explicit Create(const Config& config) : config_(config) {}
  // With an index that was not updated the result stands beside the error.
  base::Partial<CreateNoteResult> Deck(const base::Context& ctx, const Vault& vault, const New& request) const;
  base::Partial<CreateNoteResult> CardModel(const base::Context& ctx, const Vault& vault, const New& request) const;
  base::Partial<CreateNoteResult> Preset(const base::Context& ctx, const Vault& vault, const New& request) const;

 private:
  base::Partial<CreateNoteResult> Note(const base::Context& ctx, const Vault& vault, std::string_view type,
                                       const New& request, std::string_view body) const;
  Config config_;
};

// The folder a command creates a note in, given the row it was run on: the
// row itself when it is a folder, else the row's parent.
base::Result<std::string> GetRowFolder(const base::Context& ctx, ports::VaultReader& reader, std::string_view row);

struct UseCases {
  cards::Read Read;
  cards::List List;
  cards::Write Write;
  cards::RenameField RenameField;
  cards::Create Create;
};
UseCases NewUseCases(const Config& config);

// A deck writer over the configuration's ports with index in place of the
// configured updater (the review use cases drop their cached cards first).
cards::Write NewDeckWriter(const Config& config, ports::IndexUpdater index);

// A card id source over the entropy port.
format::NewID CardIDs(ports::Entropy* entropy);

}  // namespace quorl::plugins::views_flashcards_studio::usecase::cards
