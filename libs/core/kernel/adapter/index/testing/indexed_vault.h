// A vault folder on disk taken into an index as the scans would take it: each
// note parsed and saved with its links, every other file a source row. For
// tests and benchmarks that need the real index over a real vault.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/index/note/repository.h"
#include "core/kernel/adapter/index/open.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/markdown/parse.h"

namespace quorl::core::kernel::adapter::index::testing {

// Files the vault at folder (every file and folder whose name begins with
// "." left out) under the vault identity, registering it first.
inline base::Result<void> IndexVaultFolder(DB& db, const shared::note::domain::VaultID& vault,
                                           const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const base::Context ctx = base::Context::Background();
  QUORL_RETURN_IF_ERROR(db.Vaults().Register(ctx, vault));
  std::vector<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) paths.push_back(it->path().lexically_relative(folder).generic_string());
  }
  std::ranges::sort(paths);
  std::vector<shared::note::domain::NoteChunks> notes;
  for (const std::string& path : paths) {
    if (!path.ends_with(".md")) {
      const std::string kind = path.ends_with(".png") ? "image" : "file";
      QUORL_RETURN_IF_ERROR(db.write().ExecContext(
          ctx,
          "INSERT INTO sources (vault_id, path, kind, size, modified_at) "
          "SELECT id, ?2, ?3, 1, 1 FROM vaults WHERE identifier = ?1",
          {vault.view(), path, kind}));
      continue;
    }
    std::ifstream in(folder / path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    shared::note::domain::FileStat stat;
    stat.Path = path;
    stat.Size = static_cast<int64_t>(bytes.str().size());
    stat.ModTime = base::Time::FromUnixNanos(1000);
    shared::note::domain::NoteChunks nc;
    nc.Note = shared::note::markdown::Parse(bytes.str(), stat);
    nc.Headings = nc.Note.Headings;
    nc.Recipe = "note-cut-1";
    notes.push_back(std::move(nc));
  }
  return note::Repository(db.write(), nullptr, db.feed()).Save(ctx, vault, notes);
}

}  // namespace quorl::core::kernel::adapter::index::testing
