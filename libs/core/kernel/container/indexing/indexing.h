// The indexing worker's parts as the program builds them: the reading of a
// whole vault over the index (the vault scan, the file-text index and the
// embedding pipeline, after the vector index was fitted to the model), the
// count of a vault's missing vectors, and what happens when a vault's index
// has settled after a change.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/port/text/text.h"
#include "core/kernel/port/vault/vectors.h"
#include "core/kernel/port/vaultport/indexing.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "core/kernel/port/window/events.h"
#include "core/kernel/usecase/filetext/filetext.h"
#include "core/kernel/usecase/indexgeneration/generations.h"
#include "core/kernel/usecase/indexing/embedding.h"
#include "core/kernel/usecase/indexing/worker.h"
#include "core/kernel/usecase/vault/scan/scan.h"
#include "core/kernel/usecase/vaultfiles/vaultfiles.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::container::indexing {

using shared::note::domain::Vault;

// Finds the claim a vault's embedding runs hold so that one program at a
// time embeds the vault.
class ClaimFinder {
 public:
  virtual ~ClaimFinder() = default;
  virtual base::Result<std::shared_ptr<const port::vault::IndexClaim>> FindClaim(const Vault& vault) const = 0;
};

// What every reading of a window is built from.
struct ReadingParts {
  std::shared_ptr<adapter::index::DB> index;                     // required
  std::shared_ptr<const port::vaultport::VaultReaders> readers;  // required
  std::shared_ptr<usecase::vault::scan::Scan> scan;              // required
  // The texts plugins derived from the vault's files, indexed and embedded
  // beside the notes. Required: a window always has its text versions.
  std::shared_ptr<const port::text::Readers> texts;
  // Null: the "core/indexing" claim in the vault's own service folder.
  // Shared: each embedding run of a reading looks for its claim through it,
  // also after the reading's parts went.
  std::shared_ptr<const ClaimFinder> claim;
  // How file texts are cut; rebuild and read_note are set by each reading.
  usecase::filetext::IndexOptions text_options;
  // A forced refresh: a note whose derived text went is read again through
  // it, as a plain note. Null: such a note keeps no chunks of its own until
  // it changes.
  std::shared_ptr<port::vaultport::Refreshing> reread;
};

// A fresh reading over parts: fits the vector index to the source first (a
// failure fails the opening), then binds the scan (its rebuilding copy on a
// rebuild), the file-text index with its note re-reader and the embedding
// pipeline. The claim is looked for when a run takes it.
base::Result<usecase::indexing::ReadWholeVault> OpenReading(
    const ReadingParts& parts, const base::Context& ctx, const std::shared_ptr<domain::searchsource::Source>& source,
    const Vault& vault, bool rebuild);

// Opens such a reading over the same parts for each step of the worker.
std::unique_ptr<usecase::indexing::ReadingOpener> NewOpenReading(ReadingParts parts);

// The claim of a vault opened from its folder.
base::Result<std::shared_ptr<const port::vault::IndexClaim>> VaultIndexClaim(const Vault& vault);

// Raises the vault's index generation, then tells the plugins; either part
// may be null.
std::unique_ptr<port::window::IndexChangeEmitter> NewIndexChanged(
    std::shared_ptr<usecase::indexgeneration::Generations> generations,
    std::shared_ptr<port::window::IndexChangeEmitter> emitter);

}  // namespace quorl::core::kernel::container::indexing
