// The ports through which a vault is read into the index: a whole scan and
// the refresh of a batch of paths.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/vaultreading/results.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::vaultport {

using domain::vaultreading::EmbedResult;
using domain::vaultreading::IndexResult;
using domain::vaultreading::ScanResult;

// A scan's counts, kept also when it failed part way.
using ScanOutcome = base::Partial<ScanResult>;

// Receives a copy of the running counts after every saved batch.
using ScanProgress = std::function<void(const ScanResult&)>;

class Scanning {
 public:
  virtual ~Scanning() = default;
  virtual ScanOutcome Execute(const base::Context& ctx, const shared::note::domain::Vault& vault) = 0;
};

// The opened vault's first reading of its notes, which an index session
// runs before anything else.
class NoteReading {
 public:
  virtual ~NoteReading() = default;
  virtual ScanOutcome ReadNotes(const base::Context& ctx) = 0;
};

class ProgressScanning : public Scanning {
 public:
  virtual ScanOutcome ScanWithProgress(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                       const ScanProgress& progress) = 0;
};

class Rebuildable {
 public:
  virtual ~Rebuildable() = default;
  // A copy of the scan that treats every note as changed when set.
  virtual std::shared_ptr<ProgressScanning> Rebuilding(bool should_rebuild) const = 0;
};

// What a refresh did with each path of its batch, each list in batch order.
struct RefreshResult {
  std::vector<std::string> Indexed;     // notes the index now holds as they are
  std::vector<std::string> Removed;     // nothing exists there any more
  std::vector<std::string> LeftAlone;   // not a file the vault holds
  std::vector<std::string> Unreadable;  // stat or read failed
  std::vector<std::string> Assets;      // existing files that are not notes

  // Indexed followed by Removed.
  std::vector<std::string> GetChangedPaths() const {
    std::vector<std::string> out = Indexed;
    out.insert(out.end(), Removed.begin(), Removed.end());
    return out;
  }

  friend bool operator==(const RefreshResult&, const RefreshResult&) = default;
};

// A refresh's lists, kept also when it failed part way.
using RefreshOutcome = base::Partial<RefreshResult>;

class Refreshing {
 public:
  virtual ~Refreshing() = default;
  virtual RefreshOutcome Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                 const std::vector<std::string>& paths) = 0;
};

// A file-text run's counts, kept also when it failed part way.
using IndexOutcome = base::Partial<IndexResult>;

// Receives a copy of the running counts of a file-text run.
using IndexProgressFunc = std::function<void(const IndexResult&)>;
// True for a path that a run passes over.
using SkipPath = std::function<bool(std::string_view path)>;

// Keeps the chunks of the texts that plugins derive from vault files current.
class TextIndexer {
 public:
  virtual ~TextIndexer() = default;
  // The whole vault; either function may be empty.
  virtual IndexOutcome IndexWithProgress(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                         const IndexProgressFunc& progress, const SkipPath& skip) const = 0;
  // Cuts one path at once, without looking at the rest of the vault.
  virtual IndexOutcome IndexOne(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                const std::string& path) const = 0;
};

// An embedding run's counts, kept also when it failed part way.
using EmbedOutcome = base::Partial<EmbedResult>;

// Receives a copy of the running counts of an embedding run, one call at a
// time, in order.
using EmbedProgressFunc = std::function<void(const EmbedResult&)>;
// True for a chunk of a source (path and content hash) that a run passes over.
using SkipChunk = std::function<bool(std::string_view path, std::string_view file_hash)>;

// Gives the small chunks of a vault their vectors.
class VectorEmbedder {
 public:
  virtual ~VectorEmbedder() = default;
  // Either function may be empty.
  virtual EmbedOutcome EmbedWithProgress(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                         const EmbedProgressFunc& progress, const SkipChunk& skip) const = 0;
};

}  // namespace quorl::core::kernel::port::vaultport
