// The indexing worker's parts as the program builds them: the reading of a
// whole vault over the index (the vault scan, the file-text index and the
// embedding pipeline, after the vector index was fitted to the model), the
// count of a vault's missing vectors, and what happens when a vault's index
// has settled after a change.
#pragma once

#include <cstdint>
#include <functional>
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

// The claim a vault's embedding runs hold so that one program at a time
// embeds the vault.
using ClaimOf = std::function<base::Result<std::shared_ptr<const port::vault::IndexClaim>>(const Vault&)>;

// What every reading of a window is built from.
struct ReadingParts {
  std::shared_ptr<adapter::index::DB> index;                     // required
  std::shared_ptr<const port::vaultport::VaultReaders> readers;  // required
  std::shared_ptr<usecase::vault::scan::Scan> scan;              // required
  // The texts plugins derived from the vault's files, indexed and embedded
  // beside the notes. Required: a window always has its text versions.
  std::shared_ptr<const port::text::Readers> texts;
  // Empty: the "core/indexing" claim in the vault's own service folder.
  ClaimOf claim;
  // How file texts are cut; rebuild and read_note are set by each reading.
  usecase::filetext::IndexOptions text_options;
  // A forced refresh: a note whose derived text went is read again through
  // it, as a plain note. Null: such a note keeps no chunks of its own until
  // it changes.
  std::shared_ptr<port::vaultport::Refreshing> reread;
};

// Opens a fresh reading for each step of the worker: fits the vector index
// to the source first (a failure fails the opening), then binds the scan
// (its rebuilding copy on a rebuild), the file-text index with its note
// re-reader and the embedding pipeline. The claim is looked for when a run
// takes it.
usecase::indexing::OpenReading NewOpenReading(ReadingParts parts);

// The claim of a vault opened from its folder.
base::Result<std::shared_ptr<const port::vault::IndexClaim>> VaultIndexClaim(const Vault& vault);

// Raises the vault's index generation, then tells the plugins; either part
// may be null.
std::unique_ptr<port::window::IndexChangeEmitter> NewIndexChanged(
    std::shared_ptr<usecase::indexgeneration::Generations> generations,
    std::shared_ptr<port::window::IndexChangeEmitter> emitter);

}  // namespace quorl::core::kernel::container::indexing
