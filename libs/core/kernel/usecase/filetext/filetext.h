// Keeping the index's chunks of the texts that plugins derive from vault
// files current. A whole run records every file that is not a note as a
// source, follows moves and removals, sends sources whose text version is no
// longer the live one back to be cut, and cuts every source that needs it
// from its live text; a single path can also be cut at once, when a plugin
// has just registered its text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/chunking/chunking.h"
#include "core/kernel/port/filetext/filetext.h"
#include "core/kernel/port/text/text.h"
#include "core/kernel/port/vault/sources.h"
#include "core/kernel/port/vaultport/indexing.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/textversion.h"

namespace quorl::core::kernel::usecase::filetext {

using port::vaultport::IndexOutcome;
using port::vaultport::IndexProgressFunc;
using port::vaultport::SkipPath;
using shared::note::domain::Vault;

// Backlog queries list this many paths at a time.
inline constexpr int64_t kBacklogPage = 100;

struct IndexPorts {
  std::shared_ptr<const port::vaultport::VaultReaders> readers;
  std::shared_ptr<port::vault::SourceRepository> sources;
  std::shared_ptr<port::vault::SourceRecords> records;
  std::shared_ptr<port::vault::SourceBacklog> backlog;
  std::shared_ptr<port::vault::RemovalLookup> lookup;
  // NoTextReaders when the program has no text versions.
  std::shared_ptr<const port::text::Readers> texts;
};

struct IndexOptions {
  domain::chunking::Sizes sizes;  // zero fields take the defaults
  domain::chunking::Legibility legibility;
  bool rebuild = false;  // nothing counts as unchanged
  // Shared, as the ports are, by every reading built from these options.
  std::shared_ptr<const port::filetext::TextProblems> on_error;  // may be null
  std::shared_ptr<const port::filetext::NoteRereader> read_note;  // null: nothing is read again
};

// Built for each reading of a vault; holds no state between calls.
class Index final : public port::vaultport::TextIndexer {
 public:
  Index(IndexPorts ports, IndexOptions options);

  // The whole vault: discovery, the outdated check, the cut. The counts come
  // back also after a failure.
  IndexOutcome IndexWithProgress(const base::Context& ctx, const Vault& vault, const IndexProgressFunc& progress,
                                 const SkipPath& skip) const override;
  IndexOutcome Execute(const base::Context& ctx, const Vault& vault) const;
  // Cuts the one path at once, without discovery or the outdated check.
  IndexOutcome IndexOne(const base::Context& ctx, const Vault& vault, const std::string& path) const override;
  // The recipe of the texts this index cuts.
  std::string Recipe() const;
  bool IsRebuildingIndex() const { return options_.rebuild; }

 private:
  IndexPorts ports_;
  IndexOptions options_;
};

// The text versions of a program that has none: no file is a text source,
// no version exists, and content hashes are taken from the files.
class NoTextReaders final : public port::text::Readers {
 public:
  explicit NoTextReaders(std::shared_ptr<const port::vaultport::VaultReaders> readers)
      : readers_(std::move(readers)) {}
  base::Result<std::shared_ptr<port::text::VaultTexts>> Open(const Vault& vault) const override;

 private:
  std::shared_ptr<const port::vaultport::VaultReaders> readers_;
};

// The large and small chunks of a version's text, with the heading each lies
// under and, for large chunks, the headings that open where they begin.
std::vector<shared::note::domain::Chunk> ChunksOf(domain::chunking::Sizes sizes,
                                                  domain::chunking::Legibility legibility,
                                                  const shared::note::domain::VersionText& text);

}  // namespace quorl::core::kernel::usecase::filetext
