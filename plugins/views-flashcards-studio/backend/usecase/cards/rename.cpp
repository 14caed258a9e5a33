/*
 * Renames one field of a card model and carries the new name into the decks that use it. The limit
 * on decks is checked before anything is locked. The card model is then written under the vault's
 * write lock, followed by the decks one at a time, so a failure on the card model leaves the decks
 * untouched. A deck that cannot be written is recorded and the rest go on. The index is brought up
 * to date last, after the lock is given back.
 */
#include <climits>

#include "base/format.h"
#include "shared/note/edit/errors.h"
#include "shared/note/edit/transaction.h"
#include "views-flashcards-studio/backend/usecase/cards/cards.h"

namespace quorl::plugins::views_flashcards_studio::usecase::cards {
namespace {

namespace edit = shared::note::edit;

// Gives the last part of the path without its extension: m/Basic.v2.md gives Basic.v2. A leading
// dot is not taken for an extension, so .md stays .md.
std::string BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

// The generator lives only for this call, so Reader may hold a plain reference to the entropy that
// config points to. Without configured entropy the generator keeps its own source, and without a
// clock the system time is used.
base::Result<std::string> NewNoteID(const Config& config) {
  shared::note::ulid::Generator ids;
  if (config.Entropy != nullptr) {
    struct Reader final : shared::note::ulid::Entropy {
      explicit Reader(ports::Entropy& e) : e(e) {}
      ports::Entropy& e;
      base::Result<size_t> Read(std::span<uint8_t> out) override {
        e.Fill(out);
        return out.size();
      }
    };
    ids.Entropy = std::make_shared<Reader>(*config.Entropy);
  }
  return ids.NewID(config.Now ? config.Now->Now() : base::Time::Now());
}

}  // namespace

base::Partial<FieldRenameResult> RenameField::Execute(const base::Context& ctx, const Vault& vault,
                                                      std::string_view model_path, std::string_view old_name,
                                                      std::string_view new_name, const FileStat& baseline) const {
  // A limit of zero or less, or of INT64_MAX, means no limit, and then the decks are not listed
  // here at all. With a limit of 50, 50 decks pass and 51 are refused.
  if (max_decks_ > 0 && max_decks_ != INT64_MAX) {
    auto decks = config_.Notes->GetPathsOfType(ctx, vault.ID, shared::note::domain::NoteType("deck"));
    if (!decks) return {{}, decks.error()};
    if (static_cast<int64_t>(decks->size()) > max_decks_) {
      return {{}, base::Errorf("this rename reads and writes every deck in the vault, and there are %d of them, "
                               "which is more than the %d this does at once: rename the field in the window",
                               static_cast<int64_t>(decks->size()), max_decks_)};
    }
  }
  if (old_name == new_name) return {{baseline, {}, 0, {}}, {}};
  auto renamed = Rename(ctx, vault, model_path, old_name, new_name, baseline);
  if (renamed.Err || !config_.Index) return renamed;
  std::vector<std::string> paths{std::string(model_path)};
  paths.insert(paths.end(), renamed.Value.Decks.begin(), renamed.Value.Decks.end());
  // The card model comes first in paths, then only the decks that were rewritten. When indexing
  // fails the files are already changed, so the value is returned beside the error.
  if (auto indexed = config_.Index(ctx, vault, paths); !indexed) {
    renamed.Err = edit::WrapIndexOutdated(indexed.error(), paths);
  }
  return renamed;
}

base::Partial<FieldRenameResult> RenameField::Rename(const base::Context& ctx, const Vault& vault,
                                                     std::string_view model_path, std::string_view old_name,
                                                     std::string_view new_name, const FileStat& baseline) const {
  auto release = config_.Writers->Lock(ctx, vault);
  if (!release) return {{}, release.error()};
  // The lock is given back however the rename ends; a failed release joins
  // the rename's error.
  auto finish = [&](base::Partial<FieldRenameResult> result) {
    // Every return below this point goes through finish; a plain return would leave out this
    // release.
    if (auto done = (*release)(); !done) result.Err = result.Err ? base::Join({result.Err, done.error()}) : done.error();
    return result;
  };
  auto reader = config_.Readers->Open(vault);
  if (!reader) return finish({{}, reader.error()});
  auto writer = config_.Writers->Open(vault);
  if (!writer) return finish({{}, writer.error()});

  FieldRenameResult result;
  {
    FileStat expected = baseline;
    if (expected.IsZero()) {
      // Without a baseline the stat is taken before the bytes are read, so what Write is told to
      // expect is never newer than the content being edited.
      auto stat = (*reader)->StatFile(ctx, model_path);
      if (!stat) return finish({{}, base::Errorf("look at %s: %w", model_path, stat.error())});
      expected = *stat;
    }
    auto bytes = (*reader)->Read(ctx, model_path);
    if (!bytes) return finish({{}, base::Errorf("read %s: %w", model_path, bytes.error())});
    auto file = format::CardModelFile::Open(*bytes);
    if (!file) return finish({{}, base::Errorf("%s: %w", model_path, file.error())});
    if (auto done = file->RenameField(old_name, new_name); !done) {
      return finish({{}, base::Errorf("%s: %w", model_path, done.error())});
    }
    auto id = NewNoteID(config_);
    if (!id) return finish({{}, base::Errorf("%s: %w", model_path, id.error())});
    // An untried identifier is no failure; only an attempt that went wrong stops the rename.
    if (auto [tried, done] = file->WriteIdentifier(*id); tried && !done) {
      return finish({{}, base::Errorf("%s: %w", model_path, done.error())});
    }
    auto written = (*writer)->Write(ctx, model_path, file->Bytes(), expected);
    if (!written) return finish({{}, written.error()});
    result.FileStat = *written;
  }

  auto decks = config_.Notes->GetPathsOfType(ctx, vault.ID, shared::note::domain::NoteType("deck"));
  // From here on the card model is already written, so errors travel with result, which holds its
  // new stat.
  if (!decks) return finish({std::move(result), decks.error()});
  const std::string model_name = BaseName(model_path);
  const format::NewID card_ids = CardIDs(config_.Entropy);

  // One deck: the count of headings rewritten, or why it was not written.
  auto visit = [&](const std::string& path) -> base::Result<int> {
    QUORL_ASSIGN_OR_RETURN(FileStat stat, (*reader)->StatFile(ctx, path));
    // The size comes from the stat, so a deck over the limit is refused before its content is
    // loaded.
    if (stat.Size > kDeckLimit) {
      return base::Fail(base::Errorf("it is %d bytes, and %d is the most a deck is read at", stat.Size, kDeckLimit));
    }
    auto bytes = (*reader)->Read(ctx, path);
    if (!bytes) return base::Fail(bytes.error());
    QUORL_ASSIGN_OR_RETURN(format::DeckFile file, format::DeckFile::Open(*bytes));
    // The hash is filled in from the bytes just read, so the stat later given to Write describes
    // the content this edit started from.
    if (stat.Hash.empty()) stat.Hash = shared::note::domain::HashContent(*bytes);
    const format::Deck deck = file.Deck(stat);
    format::CardModelPaths links;
    if (config_.Links != nullptr) {
      std::vector<std::string> texts;
      for (const auto& card : deck.Cards) {
        if (!card.CardModelLink.empty()) texts.push_back(card.CardModelLink);
      }
      if (!texts.empty()) {
        QUORL_ASSIGN_OR_RETURN(auto resolved, config_.Links->ResolveLinks(ctx, vault.ID, path, texts));
        for (const auto& [text, link] : resolved) {
          // Links that resolve to no note are left out of the map instead of being entered with an
          // empty path.
          if (!link.To.empty()) links[text] = link.To;
        }
      }
    }
    QUORL_ASSIGN_OR_RETURN(int count, file.RenameField(links, model_path, old_name, new_name));
    // Only a deck with a renamed heading goes further, so one that does not use the field is
    // neither given an identifier nor written.
    if (count == 0) return 0;
    QUORL_ASSIGN_OR_RETURN(format::CardModels models, read_.GetCardCardModels(ctx, vault, path, deck));
    QUORL_ASSIGN_OR_RETURN(auto given, file.Whole(models, card_ids));
    (void)given;
    QUORL_ASSIGN_OR_RETURN(std::string id, NewNoteID(config_));
    if (auto [tried, done] = file.WriteIdentifier(id); tried && !done) return base::Fail(done.error());
    QUORL_ASSIGN_OR_RETURN(FileStat written, (*writer)->Write(ctx, path, file.Bytes(), stat));
    (void)written;
    return count;
  };

  for (const auto& path : *decks) {
    // Cancelling is noticed between decks. The decks already written stay written and are named in
    // the result that goes back with the error.
    if (ctx.Done()) return finish({std::move(result), ctx.Err()});
    auto count = visit(path);
    if (!count) {
      result.NotWritten.push_back(
          {path, format::OnFile("not-written", "a field renamed in " + model_name +
                                                   " did not reach this deck: " + count.error().Message())});
      continue;
    }
    if (*count == 0) continue;
    result.Decks.push_back(path);
    // Cards adds up headings, not decks: three decks that give 2, 0 and an error end as one path
    // in Decks, Cards at 2 and one entry in NotWritten.
    result.Cards += *count;
  }
  return finish({std::move(result), {}});
}

}  // namespace quorl::plugins::views_flashcards_studio::usecase::cards
