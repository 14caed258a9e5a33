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

// A value: copies share the same stages.
class ReadWholeVault {
 public:
  std::shared_ptr<port::vaultport::ProgressScanning> Notes;
  std::shared_ptr<const port::vaultport::TextIndexer> Texts;
  std::shared_ptr<const port::vaultport::VectorEmbedder> Vectors;

  // Notes, then texts, then vectors. A failed walk stops there; a failed
  // text stage still lets the vectors run while ctx lives. The errors of the
  // last two stages come back joined.
  ReadOutcome Execute(const base::Context& ctx, const Vault& vault) const;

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
