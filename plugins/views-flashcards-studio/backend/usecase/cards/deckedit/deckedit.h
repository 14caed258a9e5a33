// Agents change decks one card or one section at a time, naming a card by
// its id and a section by its index. Each edit reads the deck, edits its
// body in place and writes it back against a baseline.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "views-flashcards-studio/backend/usecase/cards/cards.h"

namespace quorl::plugins::views_flashcards_studio::usecase::cards::deckedit {

struct DeckTarget {
  shared::note::domain::Vault Vault;
  std::string Path;
  // What the caller read; empty: the stat of the edit's own read, so that a
  // change made between that read and the write is refused.
  shared::note::domain::FileStat Baseline;
};

struct EditResult {
  shared::note::domain::FileStat FileStat;
  int64_t Cards = 0;
  // The index-outdated error when the deck was written but the index was
  // not updated; the edit stands all the same.
  base::Error Index;
};

struct AddedCard {
  EditResult Result;
  std::string CardID;  // empty when the write gave none
};

struct CardPage {
  std::vector<format::Card> Cards;
  std::vector<std::string> Sections;
  int64_t Total = 0;
  std::vector<format::Problem> Problems;
  shared::note::domain::FileStat FileStat;
};

class DeckEdits {
 public:
  DeckEdits(const cards::Read& read, const cards::Write& write) : read_(read), write_(write) {}

  base::Result<CardPage> GetCardPage(const base::Context& ctx, const Vault& vault, std::string_view path,
                                     int64_t offset, int64_t limit, std::string_view card_id,
                                     const std::vector<std::string>& fields) const;
  base::Result<AddedCard> AddCard(const base::Context& ctx, const DeckTarget& target, std::string_view link,
                                  std::optional<int64_t> section, const std::vector<format::Value>& values) const;
  base::Result<EditResult> EditCard(const base::Context& ctx, const DeckTarget& target, std::string_view card_id,
                                    std::string_view link, const std::vector<format::Value>& values) const;
  base::Result<EditResult> RemoveCardValue(const base::Context& ctx, const DeckTarget& target,
                                           std::string_view card_id, std::string_view field) const;
  base::Result<EditResult> RemoveCard(const base::Context& ctx, const DeckTarget& target,
                                      std::string_view card_id) const;
  base::Result<EditResult> AddSection(const base::Context& ctx, const DeckTarget& target, std::string_view name) const;
  base::Result<EditResult> RenameSection(const base::Context& ctx, const DeckTarget& target, int64_t index,
                                         std::string_view name) const;
  base::Result<EditResult> RemoveSection(const base::Context& ctx, const DeckTarget& target, int64_t index) const;

 private:
  using Change = std::function<base::Result<void>(format::DeckFile& file, const DeckContents& read)>;
  struct Changed {
    EditResult result;
    std::vector<format::GivenID> given;
  };
  base::Result<Changed> ChangeDeck(const base::Context& ctx, const DeckTarget& target, const Change& change) const;
  base::Result<DeckContents> ReadExisting(const base::Context& ctx, const Vault& vault, std::string_view path) const;

  const cards::Read& read_;
  const cards::Write& write_;
};

}  // namespace quorl::plugins::views_flashcards_studio::usecase::cards::deckedit
