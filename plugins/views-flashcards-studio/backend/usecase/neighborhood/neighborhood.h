// The notes around a deck, so cards can be written from them: the notes the
// deck links to, then the notes that link to it, one entry per note, with
// titles from the index and the prose of the first ones read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/note.h"
#include "shared/note/edit/transaction.h"
#include "views-flashcards-studio/backend/usecase/note/note.h"

namespace quorl::plugins::views_flashcards_studio::usecase::neighborhood {

using shared::note::domain::Vault;
using shared::note::domain::VaultID;

// Bodies are read for at most this many neighbours.
inline constexpr size_t kBodies = 30;

struct Neighbor {
  std::string Written;  // the link's target as written; empty for a backlink
  std::string Path;  // empty for a link that reaches no note
  std::string Title;
  std::string Body;
  std::string Label;
  bool IsBacklink = false;
  bool IsAmbiguous = false;
  std::optional<shared::note::edit::ReadOutcome> Outcome;  // absent when not read
};

struct Neighborhood {
  std::vector<Neighbor> Notes;
  int64_t Unread = 0;  // neighbours whose bodies the limit left unread
};

class LinkReader {
 public:
  virtual ~LinkReader() = default;
  virtual base::Result<note::NoteLinks> Execute(const base::Context& ctx, const Vault& vault,
                                                std::string_view path) const = 0;
};

class NeighborNotes {
 public:
  virtual ~NeighborNotes() = default;
  virtual base::Result<std::map<std::string, shared::note::domain::NoteRef>> GetNotes(
      const base::Context& ctx, const VaultID& vault, std::vector<std::string> paths) = 0;
  virtual base::Result<std::map<std::string, shared::note::domain::NoteType>> GetTypes(
      const base::Context& ctx, const VaultID& vault, std::vector<std::string> paths) = 0;
};

class NoteReader {
 public:
  virtual ~NoteReader() = default;
  virtual base::Result<note::Contents> Execute(const base::Context& ctx, const Vault& vault,
                                               std::string_view path) const = 0;
};

// The note use cases under this package's interfaces.
class Links final : public LinkReader {
 public:
  explicit Links(note::ShowLinks show) : show_(show) {}
  base::Result<note::NoteLinks> Execute(const base::Context& ctx, const Vault& vault,
                                        std::string_view path) const override {
    return show_.Execute(ctx, vault, path);
  }

 private:
  note::ShowLinks show_;
};

class Reads final : public NoteReader {
 public:
  explicit Reads(note::Read read) : read_(read) {}
  base::Result<note::Contents> Execute(const base::Context& ctx, const Vault& vault,
                                       std::string_view path) const override {
    return read_.Execute(ctx, vault, path);
  }

 private:
  note::Read read_;
};

// Collaborators are lent by the composition.
struct Show {
  const LinkReader* Linked = nullptr;
  NeighborNotes* Notes = nullptr;
  const NoteReader* Reads = nullptr;

  base::Result<Neighborhood> Execute(const base::Context& ctx, const Vault& vault, std::string_view deck) const;
};

}  // namespace quorl::plugins::views_flashcards_studio::usecase::neighborhood
