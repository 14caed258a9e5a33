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
  LateClaim(ClaimOf claim_of, Vault vault) : claim_of_(std::move(claim_of)), vault_(std::move(vault)) {}
  base::Result<port::vault::ClaimRelease> ClaimIndex(const base::Context& ctx) const override {
    QUORL_ASSIGN_OR_RETURN(auto claim, claim_of_(vault_));
    return claim->ClaimIndex(ctx);
  }

 private:
  ClaimOf claim_of_;
  Vault vault_;
};

}  // namespace

usecase::indexing::OpenReading NewOpenReading(ReadingParts parts) {
  // A note whose derived text went is read again as a plain note.
  if (parts.reread) {
    parts.text_options.read_note = std::make_shared<const usecase::vaultfiles::ReadNoteAgain>(parts.reread);
  }
  auto shared = std::make_shared<const ReadingParts>(std::move(parts));
  return [shared](const base::Context& ctx, const std::shared_ptr<domain::searchsource::Source>& source,
                  const Vault& vault, bool rebuild) -> base::Result<ReadWholeVault> {
    const ReadingParts& p = *shared;
    auto fit = usecase::vectors::FitIndex(std::make_shared<adapter::index::VectorIndex>(p.index->VectorIndex()),
                                          rebuild);
    QUORL_RETURN_IF_ERROR(fit.Execute(ctx, source.get()));

    auto sources = std::make_shared<adapter::index::Sources>(p.index->Sources());
    usecase::filetext::IndexPorts text_ports{p.readers, sources, sources, sources, sources, p.texts};
    usecase::filetext::IndexOptions text_options = p.text_options;
    text_options.rebuild = rebuild;

    ReadWholeVault reading;
    reading.Notes = p.scan->Rebuilding(rebuild);
    reading.Texts = std::make_shared<usecase::filetext::Index>(std::move(text_ports), std::move(text_options));
    usecase::vectors::EmbedPorts embed_ports;
    embed_ports.readers = p.readers;
    embed_ports.chunks = sources;
    embed_ports.vectors = sources;
    embed_ports.texts = p.texts;
    embed_ports.claim = std::make_shared<LateClaim>(p.claim ? p.claim : ClaimOf(VaultIndexClaim), vault);
    embed_ports.source = source;
    reading.Vectors = std::make_shared<usecase::vectors::Embed>(std::move(embed_ports));
    return reading;
  };
}

namespace {

// The generation first, so that whoever the plugins ask sees the new one.
class IndexChanged final : public port::window::IndexChangeEmitter {
 public:
  IndexChanged(std::shared_ptr<usecase::indexgeneration::Generations> generations,
               std::shared_ptr<port::window::IndexChangeEmitter> emitter)
      : generations_(std::move(generations)), emitter_(std::move(emitter)) {}
  void EmitIndexChanged(const base::Context& ctx, const Vault& vault) override {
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
