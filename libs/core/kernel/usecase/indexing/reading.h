// Reading a whole vault into the index: its notes, then the texts plugins
// derive from its other files, then the vectors of the chunks that lack them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/port/vault/registry.h"
#include "core/kernel/port/vaultport/indexing.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::indexing {

using domain::vaultreading::EmbedResult;
using domain::vaultreading::IndexResult;
using domain::vaultreading::ScanResult;
using port::vaultport::EmbedOutcome;
using port::vaultport::IndexOutcome;
using port::vaultport::ScanOutcome;
using shared::note::domain::Vault;

struct ReadWholeVaultResult {
  ScanResult Notes;
  IndexResult Texts;
  EmbedResult Vectors;
};

// The counts of a whole reading, kept also when it failed part way.
using ReadOutcome = base::Partial<ReadWholeVaultResult>;

class ReadWholeVault;

// Prepares the reading of one vault, for ExecuteByName. Declared beside the
// reading, which is what it makes.
class ReadingPreparer {
 public:
  virtual ~ReadingPreparer() = default;
  virtual base::Result<ReadWholeVault> Prepare(const base::Context& ctx, const Vault& vault) const = 0;
};

// A value: copies share the same stages.
class ReadWholeVault {
 public:
  std::shared_ptr<port::vaultport::ProgressScanning> Notes;
  std::shared_ptr<const port::vaultport::TextIndexer> Texts;
  std::shared_ptr<const port::vaultport::VectorEmbedder> Vectors;
  // Find a vault by name and prepare its reading, for ExecuteByName; either
  // may be null.
  std::shared_ptr<const port::vault::VaultLookup> Find;
  std::shared_ptr<const ReadingPreparer> Prepare;
  base::Error Unembedded;  // why the vault's vectors will not be made; null when they will

  // Notes, then texts, then vectors. A failed walk stops there; a failed
  // text stage still lets the vectors run while ctx lives. The errors of the
  // last two stages come back joined.
  ReadOutcome Execute(const base::Context& ctx, const Vault& vault) const;
  // The same for the vault name finds, with the vault read.
  std::pair<Vault, ReadOutcome> ExecuteByName(const base::Context& ctx, std::string_view name) const;

  // The progress and skip tests are asked during the call only; each may be
  // empty.
  IndexOutcome IndexTexts(const base::Context& ctx, const Vault& vault,
                          const port::vaultport::IndexProgressFunc& progress,
                          const port::vaultport::SkipPath& skip) const;
  EmbedOutcome MakeVectors(const base::Context& ctx, const Vault& vault,
                           const port::vaultport::EmbedProgressFunc& progress,
                           const port::vaultport::SkipChunk& skip) const;
  IndexOutcome CutOne(const base::Context& ctx, const Vault& vault, const std::string& path) const;
};

}  // namespace quorl::core::kernel::usecase::indexing
