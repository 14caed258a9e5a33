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

// Progress and skip tests of one reading; every member may be empty.
struct Reporting {
  std::function<void(const Vault&, const base::Error& unembedded)> OnVaultFound;
  std::function<void(const ScanResult&)> OnNotesProgress;
  std::function<void(const IndexResult&)> OnTextsProgress;
  std::function<void(const EmbedResult&)> OnVectorsProgress;
  std::function<bool(std::string_view path)> IsTextSkipped;
  std::function<bool(std::string_view path, std::string_view file_hash)> IsVectorSkipped;
};

struct ReadWholeVaultResult {
  ScanResult Notes;
  IndexResult Texts;
  EmbedResult Vectors;
};

// The counts of a whole reading, kept also when it failed part way.
using ReadOutcome = base::Partial<ReadWholeVaultResult>;

class ReadWholeVault;

// Finds a vault by name, and prepares the reading of one, for ExecuteByName.
using FindVault = std::function<base::Result<Vault>(std::string_view name)>;
using PrepareReading = std::function<base::Result<ReadWholeVault>(const base::Context&, const Vault&)>;

// A value: copies share the same stages.
class ReadWholeVault {
 public:
  std::shared_ptr<port::vaultport::ProgressScanning> Notes;
  std::shared_ptr<const port::vaultport::TextIndexer> Texts;
  std::shared_ptr<const port::vaultport::VectorEmbedder> Vectors;
  FindVault Find;
  PrepareReading Prepare;
  base::Error Unembedded;  // why the vault's vectors will not be made; null when they will

  // Notes, then texts, then vectors. A failed walk stops there; a failed
  // text stage still lets the vectors run while ctx lives. The errors of the
  // last two stages come back joined.
  ReadOutcome Execute(const base::Context& ctx, const Vault& vault, const Reporting& reporting) const;
  std::pair<Vault, ReadOutcome> ExecuteByName(const base::Context& ctx, std::string_view name,
                                              const Reporting& reporting) const;

  IndexOutcome IndexTexts(const base::Context& ctx, const Vault& vault, const Reporting& reporting) const;
  EmbedOutcome MakeVectors(const base::Context& ctx, const Vault& vault, const Reporting& reporting) const;
  IndexOutcome CutOne(const base::Context& ctx, const Vault& vault, const std::string& path) const;
};

}  // namespace quorl::core::kernel::usecase::indexing
