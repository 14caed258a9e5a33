/*
 * Turns vault files into classified deck and card model contents, and writes edited bodies back as
 * locked edits checked against a baseline stat. Reads go through ReadNote, which yields an outcome
 * before anything is parsed; a deck read then resolves its cards' links and reads the card models
 * behind them. Writes do their size and frontmatter checks first, then build an edit with
 * LockedEdit, whose file access takes the vault lock and opens fresh readers and writers. Errors
 * from giving that lock back land in a ReleaseFailures object shared between the edit and the
 * method that started it, which must ask for them after the edit has been applied.
 */
#include "views-flashcards-studio/backend/usecase/cards/cards.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_set>

#include "base/format.h"
#include "base/unicode.h"
#include "shared/note/edit/errors.h"
#include "shared/note/markdown/parse.h"
#include "shared/note/ulid/ulid.h"

namespace quorl::plugins::views_flashcards_studio::usecase::cards {
namespace {

namespace edit = shared::note::edit;
namespace note = shared::note::domain;

// The stat is filled as soon as StatFile succeeds, so a file refused as too large or not a note
// still carries it. A missing file leaves it zero.
struct NoteRead {
  Outcome outcome = Outcome::kOK;
  FileStat stat;
  note::Note parsed;  // only for "ok"
};

// Card models are read with kWhole, decks with kFrontmatter.
enum class Scan { kWhole, kFrontmatter };

// Classifies the note at path before parsing it; the outcomes are values,
// only failures of the reading itself are errors. A deck is read for its
// frontmatter and body only: its own format reads the cards, and the scan
// for headings and links would cost as much again on a large one.
base::Result<NoteRead> ReadNote(const base::Context& ctx, ports::VaultReader& reader, std::string_view path,
                                int64_t limit, Scan scan) {
  NoteRead out;
  // Records that StatFile knew the path. A stat that says "does not exist" is not the last word:
  // the code goes on to Read, which tells a missing file from one that is there but has no stat.
  bool found = false;
  if (auto stat = reader.StatFile(ctx, path)) {
    found = true;
    out.stat = *stat;
    if (stat->Kind.str() != "note") {
      out.outcome = Outcome::kNotNote;
      return out;
    }
    // The size comes from the stat, so an oversized file is refused before its bytes are loaded.
    // The limit itself is still accepted: with 8388608, a file of 8388608 bytes passes and one of
    // 8388609 does not.
    if (stat->Size > limit) {
      out.outcome = Outcome::kTooLarge;
      return out;
    }
  } else if (base::Is(stat.error(), edit::ErrNotANote())) {
    out.outcome = Outcome::kNotNote;
    return out;
  } else if (!base::Is(stat.error(), base::ErrNotExist())) {
    return base::Fail(base::Errorf("look at %s: %w", path, stat.error()));
  }
  auto bytes = reader.Read(ctx, path);
  if (!bytes) {
    if (base::Is(bytes.error(), base::ErrNotExist())) {
      out.outcome = Outcome::kMissing;
      return out;
    }
    return base::Fail(base::Errorf("read %s: %w", path, bytes.error()));
  }
  // The bytes could be read although the stat reported nothing there. Without a stat there is no
  // kind to confirm a note by, so the file is classed as not one.
  if (!found) {
    out.outcome = Outcome::kNotNote;
    return out;
  }
  // Comes before the frontmatter is opened, so that binary content is reported as not text and not
  // as broken frontmatter.
  if (!base::IsValidUTF8(*bytes)) {
    out.outcome = Outcome::kNotText;
    return out;
  }
  // The document is opened just to learn whether its frontmatter can be read, and is then dropped;
  // the parsers below work from the bytes again.
  if (auto doc = edit::Document::Open(*bytes); !doc) {
    if (base::Is(doc.error(), edit::ErrUnreadableFrontmatter())) {
      out.outcome = Outcome::kUnreadable;
      return out;
    }
    return base::Fail(base::Errorf("read %s: %w", path, doc.error()));
  }
  // A hash that came with the stat is kept; otherwise it is computed from the bytes just read. It
  // has to be set before parsing, because the stat is handed to the parser as well.
  if (out.stat.Hash.empty()) out.stat.Hash = note::HashContent(*bytes);
  out.parsed = scan == Scan::kWhole ? shared::note::markdown::Parse(*bytes, out.stat)
                                    : shared::note::markdown::ParseFrontmatter(*bytes, out.stat);
  return out;
}

// Fills whole buffers from the entropy port for the identifier generator.
class EntropyReader final : public shared::note::ulid::Entropy {
 public:
  // Keeps a reference, so the entropy port must outlive the generator that IDs builds around this
  // reader.
  explicit EntropyReader(ports::Entropy& source) : source_(source) {}
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    source_.Fill(out);
    return out.size();
  }

 private:
  ports::Entropy& source_;
};

// Without an entropy port the result is a default-constructed generator.
shared::note::ulid::Generator IDs(ports::Entropy* entropy) {
  if (entropy == nullptr) return {};
  return {std::make_shared<EntropyReader>(*entropy)};
}

// The failures to give a vault lock back during one write, kept to be
// reported with the write's own error.
class ReleaseFailures {
 public:
  // The first error is stored as it is and later ones are joined to it, so none is lost. An empty
  // err_ means that every release so far succeeded.
  void Add(base::Error err) {
    std::lock_guard lock(mu_);
    err_ = err_ ? base::Join({err_, std::move(err)}) : std::move(err);
  }
  base::Error Get() {
    std::lock_guard lock(mu_);
    return err_;
  }

 private:
  std::mutex mu_;
  base::Error err_;
};

// The note edit's file access over the vault ports.
class Files final : public edit::Files {
 public:
  Files(std::unique_ptr<ports::VaultReader> reader, std::unique_ptr<ports::VaultWriter> writer,
        ports::VaultWriters& writers, Vault vault, std::shared_ptr<ReleaseFailures> failures)
      : reader_(std::move(reader)),
        writer_(std::move(writer)),
        writers_(writers),
        vault_(std::move(vault)),
        failures_(std::move(failures)) {}

  base::Result<std::string> Read(const base::Context& ctx, std::string_view path) override {
    return reader_->Read(ctx, path);
  }
  base::Result<FileStat> StatFile(const base::Context& ctx, std::string_view path) override {
    return reader_->StatFile(ctx, path);
  }
  base::Result<base::Hold> Lock(const base::Context& ctx) override {
    QUORL_ASSIGN_OR_RETURN(ports::Release release, writers_.Lock(ctx, vault_));
    // Runs when the hold is given up, at which point there is no caller to return an error to, so
    // the error is put aside. The lambda owns a share of failures and does not touch this object,
    // so it stays valid if the Files object is gone by then.
    return base::Hold([release = std::move(release), failures = failures_] {
      if (auto done = release(); !done) failures->Add(done.error());
    });
  }
  base::Result<FileStat> Write(const base::Context& ctx, std::string_view path, std::string_view bytes,
                               const FileStat& expected) override {
    return writer_->Write(ctx, path, bytes, expected);
  }

 private:
  std::unique_ptr<ports::VaultReader> reader_;
  std::unique_ptr<ports::VaultWriter> writer_;
  // Borrowed from the configuration, unlike the reader and writer, which belong to this object.
  // The port has to outlive the edit.
  ports::VaultWriters& writers_;
  Vault vault_;
  std::shared_ptr<ReleaseFailures> failures_;
};

// Builds the edit that the three writing methods share. The baseline is the stat the caller read,
// against which a changed note is refused. The caller keeps its own share of failures and reads it
// once the edit has been applied.
edit::Edit LockedEdit(const Config& config, std::string_view path, const FileStat& baseline, int64_t bound,
                      std::shared_ptr<ReleaseFailures> failures) {
  edit::Edit e;
  // The configuration is captured by value, so the returned edit does not depend on the caller's
  // copy; the ports behind its pointers must still be alive when the files are opened.
  e.OpenFiles = [config, failures](const Vault& vault) -> base::Result<std::shared_ptr<edit::Files>> {
    QUORL_ASSIGN_OR_RETURN(auto reader, config.Readers->Open(vault));
    QUORL_ASSIGN_OR_RETURN(auto writer, config.Writers->Open(vault));
    return std::shared_ptr<edit::Files>(
        std::make_shared<Files>(std::move(reader), std::move(writer), *config.Writers, vault, failures));
  };
  // An empty updater leaves UpdateIndex unset, so that no empty function gets wrapped and later
  // called.
  if (config.Index) {
    e.UpdateIndex = [index = config.Index](const base::Context& ctx, const Vault& vault,
                                           const std::vector<std::string>& paths) { return index(ctx, vault, paths); };
  }
  e.Clock = config.Now;
  e.IDs = IDs(config.Entropy);
  e.FileStat = baseline;
  e.Bound = bound;
  e.Path = std::string(path);
  return e;
}

// Each link text once, in the order the cards first name it: a deck's cards
// mostly share a few card models, and the host resolves every text it is sent.
std::vector<std::string> LinkTexts(const format::Deck& deck) {
  std::vector<std::string> out;
  // The views point into the deck's own cards, which do not change here. Views into out would
  // dangle, as its strings move when the vector grows.
  std::unordered_set<std::string_view> seen;
  for (const auto& card : deck.Cards) {
    if (!card.CardModelLink.empty() && seen.insert(card.CardModelLink).second) out.push_back(card.CardModelLink);
  }
  return out;
}

// The deck's link texts resolved to paths, and each distinct path read once.
struct Resolved {
  std::map<std::string, std::string, std::less<>> paths;
  std::map<std::string, CardModelContents, std::less<>> models;  // by path
};

// Cards without links, or a configuration without link queries, give an empty result and no call
// to the host. On success each path in paths has an entry in models, which callers rely on when
// they look one up with at().
base::Result<Resolved> ResolveCardModels(const base::Context& ctx, const Read& read, ports::LinkQueries* links,
                                         const Vault& vault, std::string_view deck_path, const format::Deck& deck) {
  Resolved out;
  const auto texts = LinkTexts(deck);
  if (texts.empty() || links == nullptr) return out;
  QUORL_ASSIGN_OR_RETURN(auto resolved, links->ResolveLinks(ctx, vault.ID, deck_path, texts));
  for (const auto& [text, link] : resolved) {
    // A text that leads nowhere is left out, so callers see an unresolved link as an absent key.
    if (!link.To.empty()) out.paths[text] = link.To;
  }
  for (const auto& [text, path] : out.paths) {
    // Different texts can lead to the same note, for example a bare name and a full path; the
    // second one finds the model already read.
    if (out.models.contains(path)) continue;
    // A missing or unreadable card model is a value with its own outcome and is kept. Only a
    // failure of the reading itself ends the whole resolution.
    QUORL_ASSIGN_OR_RETURN(auto model, read.CardModel(ctx, vault, path));
    out.models.emplace(path, std::move(model));
  }
  return out;
}

// With no release failure err comes back unchanged, empty or not. A failed release alone is enough
// to turn a successful edit into an error.
base::Error WithReleaseFailures(base::Error err, ReleaseFailures& failures) {
  base::Error released = failures.Get();
  if (!released) return err;
  return err ? base::Join({std::move(err), std::move(released)}) : released;
}

bool IsCardModel(const CardModelContents& c) { return c.Outcome == Outcome::kOK && c.Type == "card-model"; }

}  // namespace

std::string_view OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::kOK: return "ok";
    case Outcome::kMissing: return "missing";
    case Outcome::kNotNote: return "not a note";
    case Outcome::kTooLarge: return "too large";
    case Outcome::kUnreadable: return "unreadable";
    case Outcome::kNotText: return "not text";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new outcome is not handled.
  return "unreadable";
}

// The returned function holds the bare pointer, so the port must live as long as the function is
// in use.
format::NewID CardIDs(ports::Entropy* entropy) {
  return [entropy] {
    return format::CreateID([entropy](std::span<uint8_t> out) {
      if (entropy != nullptr) entropy->Fill(out);
    });
  };
}

// Reads the deck, then the card models its cards link to, and adds a problem for a card whose link
// leads to an ordinary note. Outcomes other than ok return early with path, outcome and stat; a
// deck that is too large also gets a problem that names both sizes.
base::Result<DeckContents> Read::Deck(const base::Context& ctx, const Vault& vault, std::string_view path) const {
  QUORL_ASSIGN_OR_RETURN(auto reader, readers_->Open(vault));
  QUORL_ASSIGN_OR_RETURN(NoteRead note, ReadNote(ctx, *reader, path, kDeckLimit, Scan::kFrontmatter));
  DeckContents out;
  out.Path = std::string(path);
  out.Outcome = note.outcome;
  out.FileStat = note.stat;
  if (note.outcome == Outcome::kTooLarge) {
    out.Body.Ref = note.stat;
    out.Body.Problems.push_back(format::OnFile(
        "too-large", base::Sprintf("this deck is %d bytes, and %d is the most one is read at", note.stat.Size,
                                   kDeckLimit)));
    return out;
  }
  if (note.outcome != Outcome::kOK) return out;
  out.Type = note.parsed.Type.str();
  out.Body = format::ReadDeck(note.parsed.Body, note.parsed.FileStat);
  // Moved out only after ReadDeck has used the body.
  out.Raw = std::move(note.parsed.Body);
  QUORL_ASSIGN_OR_RETURN(Resolved resolved, ResolveCardModels(ctx, *this, links_, vault, path, out.Body));
  for (size_t i = 0; i < out.Body.Cards.size(); ++i) {
    const auto& link = out.Body.Cards[i].CardModelLink;
    auto p = resolved.paths.find(link);
    // Skips cards without a link and cards whose link did not resolve; neither gets a problem
    // here.
    if (p == resolved.paths.end()) continue;
    const auto& model = resolved.models.at(p->second);
    // A target that is missing or unreadable is not flagged, because its type is unknown. Only a
    // note that was read and has another type counts.
    if (model.Outcome == Outcome::kOK && model.Type != "card-model") {
      out.Body.Problems.push_back(format::OnCard(
          format::fault::kNotACardModel, static_cast<int64_t>(i),
          link + " is a note and not a card model, so this card is shown by no template"));
    }
  }
  // Comes after the loop, which still looks links up in the map that is moved away here.
  out.CardModels = std::move(resolved.paths);
  return out;
}

// The type is reported and not checked, so an ordinary note also comes back as ok. Callers that
// need a real card model test the type themselves, as IsCardModel does.
base::Result<CardModelContents> Read::CardModel(const base::Context& ctx, const Vault& vault,
                                                std::string_view path) const {
  QUORL_ASSIGN_OR_RETURN(auto reader, readers_->Open(vault));
  QUORL_ASSIGN_OR_RETURN(NoteRead note, ReadNote(ctx, *reader, path, kCardModelLimit, Scan::kWhole));
  CardModelContents out;
  out.Path = std::string(path);
  out.Outcome = note.outcome;
  out.FileStat = note.stat;
  if (note.outcome != Outcome::kOK) return out;
  out.Title = note.parsed.Title;
  out.Type = note.parsed.Type.str();
  out.Body = format::ReadCardModel(note.parsed);
  return out;
}

// Keys are link texts, so two texts for the same note each get a copy of its model. A text that
// did not resolve has no entry at all.
base::Result<format::CardModels> Read::GetCardCardModels(const base::Context& ctx, const Vault& vault,
                                                         std::string_view deck_path, const format::Deck& deck) const {
  QUORL_ASSIGN_OR_RETURN(Resolved resolved, ResolveCardModels(ctx, *this, links_, vault, deck_path, deck));
  format::CardModels out;
  for (const auto& [text, path] : resolved.paths) {
    const auto& model = resolved.models.at(path);
    out[text] = IsCardModel(model) ? model.Body : format::CardModel{};
  }
  return out;
}

// The order matters: size check, card models, completed body and frontmatter check all come before
// the edit, so a refused body does not take the lock. The card models are therefore read outside
// the lock.
base::Partial<DeckWriteResult> Write::Deck(const base::Context& ctx, const Vault& vault, std::string_view path,
                                           std::string_view body, const FileStat& baseline) const {
  if (auto size = edit::CheckSize(path, static_cast<int64_t>(body.size()), kDeckLimit); !size) {
    return {{}, size.error()};
  }
  // Parsed with an empty stat, since the text comes from the caller and not from a file. This deck
  // serves only to find the links.
  const format::Deck deck = format::ReadDeck(body, {});
  auto models = read_.GetCardCardModels(ctx, vault, path, deck);
  if (!models) return {{}, models.error()};
  auto whole = format::Whole(body, *models, CardIDs(config_.Entropy));
  // Tests the completed body, as that is the text to be written, and not the one passed in.
  if (shared::note::markdown::IsFrontmatterStart(whole.body)) return {{}, edit::ErrBodyHasFrontmatter()};
  auto failures = std::make_shared<ReleaseFailures>();
  const edit::Edit e = LockedEdit(config_, path, baseline, kDeckLimit, failures);
  edit::Applied done =
      e.Apply(ctx, vault, [&](edit::Document& doc) -> base::Result<void> { return doc.SetBody(whole.body); });
  base::Error err = done.Err;
  if (base::Error released = failures->Get()) err = err ? base::Join({err, released}) : released;
  // An outdated index alone lets the result through beside its error, since the note itself was
  // written. The failures are asked again because err may now be a join: an outdated index
  // together with a failed release returns an empty result.
  if (err && (failures->Get() || !base::Is(err, edit::ErrIndexOutdated()))) return {{}, err};
  return {{done.Value, std::move(whole.given)}, err};
}

base::Result<CardModelList> List::Execute(const base::Context& ctx, int64_t limit, const Vault& vault) const {
  QUORL_ASSIGN_OR_RETURN(std::vector<ports::CardModel> models, models_->GetCardModels(ctx, vault.ID));
  CardModelList out;
  out.Total = static_cast<int64_t>(models.size());
  // The test for limit <= 0 comes first, so a negative number is not cast to a huge unsigned one.
  // With 5 card models, limit 2 takes 2, limit 9 takes 5 and limit 0 takes 5, while Total is 5
  // each time.
  const size_t take = limit <= 0 ? models.size() : std::min(models.size(), static_cast<size_t>(limit));
  for (size_t i = 0; i < take; ++i) {
    QUORL_ASSIGN_OR_RETURN(CardModelContents read, read_.CardModel(ctx, vault, models[i].Path));
    // Path and title come from the query, so a card model that does not read as ok is still
    // listed, just without fields.
    CardModelSummary summary{models[i].Path, models[i].Title, {}};
    if (read.Outcome == Outcome::kOK) summary.Fields = std::move(read.Body.Fields);
    out.CardModels.push_back(std::move(summary));
  }
  return out;
}

base::Partial<FileStat> Write::CardModel(const base::Context& ctx, const Vault& vault, std::string_view path,
                                         std::string_view body, const std::vector<std::string>& fields,
                                         const FileStat& baseline) const {
  if (auto size = edit::CheckSize(path, static_cast<int64_t>(body.size()), kCardModelLimit); !size) {
    return {{}, size.error()};
  }
  if (shared::note::markdown::IsFrontmatterStart(body)) return {{}, edit::ErrBodyHasFrontmatter()};
  auto failures = std::make_shared<ReleaseFailures>();
  const edit::Edit e = LockedEdit(config_, path, baseline, kCardModelLimit, failures);
  edit::Applied done = e.Apply(ctx, vault, [&](edit::Document& doc) -> base::Result<void> {
    QUORL_RETURN_IF_ERROR(doc.SetBody(body));
    // Equal lists leave the frontmatter entry untouched. Order counts: [Front, Back] against
    // [Back, Front] is a difference and gets written.
    if (doc.List("fields") == std::optional(fields)) return base::Ok();
    return doc.SetList("fields", fields);
  });
  // Unlike in Deck, the stat is passed on beside whatever error there is.
  return {done.Value, WithReleaseFailures(done.Err, *failures)};
}

// Changes a frontmatter link and takes no body, so no size or frontmatter check comes before the
// edit.
base::Partial<FileStat> Write::PointAt(const base::Context& ctx, const Vault& vault, std::string_view path,
                                       const LinkEntry& link, const FileStat& baseline) const {
  auto failures = std::make_shared<ReleaseFailures>();
  const edit::Edit e = LockedEdit(config_, path, baseline, 0, failures);
  edit::Applied done = e.PointAt(ctx, vault, link.Type, link.To, link.Role.str());
  return {done.Value, WithReleaseFailures(done.Err, *failures)};
}

cards::Write NewDeckWriter(const Config& config, ports::IndexUpdater index) {
  // A copy, so the caller's configuration keeps its own updater. The writer copies it again and
  // does not refer to this local.
  Config with = config;
  with.Index = std::move(index);
  return cards::Write(with);
}

UseCases NewUseCases(const Config& config) {
  // The values are positional and must follow the order of the members in UseCases. INT64_MAX
  // lifts the deck limit of the rename.
  return UseCases{cards::Read(config), cards::List(config), cards::Write(config), cards::RenameField(config, INT64_MAX),
                  cards::Create(config)};
}

}  // namespace quorl::plugins::views_flashcards_studio::usecase::cards
