/*
 * Builds what one reading of a vault needs from a shared set of parts, and wraps the emitter that
 * reports a changed index. NewOpenReading keeps the parts in an opener, whose Open passes them to
 * OpenReading with the source, vault and rebuild flag of that call. OpenReading fits the vector
 * index and stops there on failure; after that it makes the scan, the file-text index and the
 * embedding pipeline, the last two over one Sources object. No claim is sought while opening:
 * LateClaim carries the finder and the vault into the pipeline and resolves them in ClaimIndex.
 */
#include "core/kernel/container/indexing/indexing.h"

#include <utility>

#include "core/kernel/adapter/index/sources.h"
#include "core/kernel/adapter/index/vector_index.h"
#include "core/kernel/internal/adapter/filesystem/derivedfile/store.h"
#include "core/kernel/usecase/vectors/embed.h"
#include "core/kernel/usecase/vectors/queries.h"

namespace quorl::core::kernel::container::indexing {

namespace derivedfile = internal::adapter::filesystem::derivedfile;
using usecase::indexing::ReadWholeVault;

base::Result<std::shared_ptr<const port::vault::IndexClaim>> VaultIndexClaim(const Vault& vault) {
  QUORL_ASSIGN_OR_RETURN(auto store, derivedfile::OpenDerived(vault.Path, {}, {"core"}));
  return std::shared_ptr<const port::vault::IndexClaim>(
      std::make_shared<derivedfile::IndexClaim>(store->NewIndexClaim(std::string(derivedfile::kIndexingClaim))));
}

namespace {

// Finds the vault's claim only when a run takes it: a vault whose claim
// cannot be found still has its notes and texts read, and the embedding
// run reports why it could not start.
class LateClaim final : public port::vault::IndexClaim {
 public:
  LateClaim(std::shared_ptr<const ClaimFinder> claims, Vault vault)
      : claims_(std::move(claims)), vault_(std::move(vault)) {}
  base::Result<port::vault::HeldClaim> ClaimIndex(const base::Context& ctx) const override {
    // The lookup is repeated at each ClaimIndex and its result is not kept, so a claim that could
    // not be found for one run may still be found for the next. A failed lookup hands its own
    // error to the caller.
    QUORL_ASSIGN_OR_RETURN(auto claim, claims_ ? claims_->FindClaim(vault_) : VaultIndexClaim(vault_));
    return claim->ClaimIndex(ctx);
  }

 private:
  std::shared_ptr<const ClaimFinder> claims_;  // null: the vault's own
  Vault vault_;
};

// A note whose derived text went is read again as a plain note.
usecase::filetext::IndexOptions TextOptions(const ReadingParts& p, bool rebuild) {
  // Works on a copy, because the parts are const and serve further readings with other rebuild
  // flags. Without reread, read_note stays as text_options had it.
  usecase::filetext::IndexOptions options = p.text_options;
  if (p.reread) options.read_note = std::make_shared<const usecase::vaultfiles::ReadNoteAgain>(p.reread);
  options.rebuild = rebuild;
  return options;
}

class FixedParts final : public usecase::indexing::ReadingOpener {
 public:
  explicit FixedParts(ReadingParts parts) : parts_(std::move(parts)) {}
  base::Result<ReadWholeVault> Open(const base::Context& ctx, const std::shared_ptr<domain::searchsource::Source>& source,
                                    const Vault& vault, bool rebuild) const override {
    return OpenReading(parts_, ctx, source, vault, rebuild);
  }

 private:
  ReadingParts parts_;
};

}  // namespace

base::Result<ReadWholeVault> OpenReading(const ReadingParts& p, const base::Context& ctx,
                                         const std::shared_ptr<domain::searchsource::Source>& source,
                                         const Vault& vault, bool rebuild) {
  auto fit = usecase::vectors::FitIndex(std::make_shared<adapter::index::VectorIndex>(p.index->VectorIndex()),
                                        rebuild);
  // Must come before the stages are built: an index that does not fit the source ends the opening
  // here. The source may be null when there is no model, so the pointer is passed on unchecked.
  QUORL_RETURN_IF_ERROR(fit.Execute(ctx, source.get()));

  auto sources = std::make_shared<adapter::index::Sources>(p.index->Sources());
  // One Sources object fills four ports here and two of the embedding's below, so file texts and
  // vectors work over the same index.
  usecase::filetext::IndexPorts text_ports{p.readers, sources, sources, sources, sources, p.texts};

  ReadWholeVault reading;
  reading.Notes = p.scan->Rebuilding(rebuild);
  reading.Texts = std::make_shared<usecase::filetext::Index>(std::move(text_ports), TextOptions(p, rebuild));
  usecase::vectors::EmbedPorts embed_ports;
  embed_ports.readers = p.readers;
  embed_ports.chunks = sources;
  embed_ports.vectors = sources;
  embed_ports.texts = p.texts;
  // The vault is copied and the finder shared, so a run that starts long after this call does not
  // depend on the references passed in.
  embed_ports.claim = std::make_shared<LateClaim>(p.claim, vault);
  embed_ports.source = source;
  reading.Vectors = std::make_shared<usecase::vectors::Embed>(std::move(embed_ports));
  return reading;
}

std::unique_ptr<usecase::indexing::ReadingOpener> NewOpenReading(ReadingParts parts) {
  return std::make_unique<FixedParts>(std::move(parts));
}

namespace {

// The generation first, so that whoever the plugins ask sees the new one.
class IndexChanged final : public port::window::IndexChangeEmitter {
 public:
  IndexChanged(std::shared_ptr<usecase::indexgeneration::Generations> generations,
               std::shared_ptr<port::window::IndexChangeEmitter> emitter)
      : generations_(std::move(generations)), emitter_(std::move(emitter)) {}
  void EmitIndexChanged(const base::Context& ctx, const Vault& vault) override {
    // The two checks are independent: a missing counter does not silence the emitter, and a
    // missing emitter does not stop the count.
    if (generations_) generations_->IncreaseGeneration(vault.ID);
    if (emitter_) emitter_->EmitIndexChanged(ctx, vault);
  }

 private:
  std::shared_ptr<usecase::indexgeneration::Generations> generations_;
  std::shared_ptr<port::window::IndexChangeEmitter> emitter_;
};

}  // namespace

std::unique_ptr<port::window::IndexChangeEmitter> NewIndexChanged(
    std::shared_ptr<usecase::indexgeneration::Generations> generations,
    std::shared_ptr<port::window::IndexChangeEmitter> emitter) {
  return std::make_unique<IndexChanged>(std::move(generations), std::move(emitter));
}

}  // namespace quorl::core::kernel::container::indexing
