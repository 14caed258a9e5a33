// For the tests of this package's reads: a vault of note files in
// testdata, parsed as the vault scans parse them and saved into an index,
// and resolved links spelt as the golden lists spell them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/kernel/adapter/index/note/repository.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/index/testing/fixtures.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/names.h"
#include "shared/note/markdown/parse.h"

namespace quorl::core::kernel::adapter::index::note::testing {

// Every file under testdata/<name>, by vault path in ascending order.
inline std::vector<std::string> FixtureFiles(const std::string& name) {
  const std::filesystem::path root =
      std::filesystem::path(QUORL_SOURCE_DIR) / "libs/core/kernel/adapter/index/note/testdata" / name;
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) paths.push_back(entry.path().lexically_relative(root).generic_string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The note file at the vault path of testdata/<name>, parsed, with its
// headings indexed as they stand.
inline shared::note::domain::NoteChunks ParseFixtureNote(const std::string& name, const std::string& path) {
  const std::string bytes = index::testing::ReadBytes(std::filesystem::path(QUORL_SOURCE_DIR) /
                                                      "libs/core/kernel/adapter/index/note/testdata" / name / path);
  shared::note::domain::FileStat stat;
  stat.Path = path;
  stat.Size = static_cast<int64_t>(bytes.size());
  stat.ModTime = base::Time::FromUnixNanos(1000);
  shared::note::domain::NoteChunks nc;
  nc.Note = shared::note::markdown::Parse(bytes, stat);
  nc.Headings = nc.Note.Headings;
  nc.Recipe = "note-cut-1";
  return nc;
}

// Saves every note file of testdata/<name> into the vault, in path order (so
// the first path is the earliest indexed note); every other file becomes a
// source of the kind "image".
inline void SaveFixtureVault(DB& db, const VaultID& vault, const std::string& name) {
  const base::Context ctx = base::Context::Background();
  std::vector<NoteChunks> notes;
  for (const std::string& path : FixtureFiles(name)) {
    if (path.ends_with(".md")) {
      notes.push_back(ParseFixtureNote(name, path));
      continue;
    }
    auto added = db.write().ExecContext(
        ctx,
        "INSERT INTO sources (vault_id, path, kind, size, modified_at) "
        "SELECT id, ?2, 'image', 1, 1 FROM vaults WHERE identifier = ?1",
        {vault.view(), path});
    ASSERT_TRUE(added) << added.error().Message();
  }
  auto saved = Repository(db.write(), nullptr, db.feed()).Save(ctx, vault, notes);
  ASSERT_TRUE(saved) << saved.error().Message();
}

// "from: scheme://value -> to @vault ambiguous (role)", the parts that are
// empty left out.
inline std::string ShowLink(const ResolvedLink& l) {
  std::string s = l.From + ": " + l.Target.String() + " -> " + l.To;
  if (!l.ToVault.empty()) s += " @" + l.ToVault.str();
  if (l.IsAmbiguous) s += " ambiguous";
  return s + " (" + l.Role.str() + ")";
}

inline std::vector<std::string> ShowLinks(const std::vector<ResolvedLink>& links) {
  std::vector<std::string> out;
  for (const auto& l : links) out.push_back(ShowLink(l));
  return out;
}

}  // namespace quorl::core::kernel::adapter::index::note::testing
