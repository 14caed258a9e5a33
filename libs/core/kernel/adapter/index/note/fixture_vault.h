// A vault of note files in testdata, parsed as the vault scans parse them
// and saved into an index for the tests of this package's reads.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace quorl::core::kernel::adapter::index::note::testing
