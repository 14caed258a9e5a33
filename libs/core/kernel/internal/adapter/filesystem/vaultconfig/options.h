// The vault options and the kinds of vault files.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/internal/adapter/filesystem/vaultconfig/ignore.h"
#include "shared/note/domain/words.h"
#include "shared/vaultpath/vaultpath.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig {

inline constexpr std::string_view kDefaultServiceDir = ".quorl";
inline constexpr std::string_view kTrashDir = ".trash";
inline constexpr std::string_view kConfigFile = "config.json";
inline constexpr std::chrono::milliseconds kDefaultDebounceDelay{50};
inline constexpr int64_t kDefaultMaxNoteBytes = 16 * 1024 * 1024;

inline const shared::note::domain::SourceKind kNoteKind{"note"};
inline const shared::note::domain::SourceKind kFileKind{"file"};

// One options value serves every reader, writer, watch and store; a field
// that is empty or not above zero takes its default.
struct Options {
  std::string ServiceDir;
  std::vector<std::string> Ignore;
  std::chrono::nanoseconds DebounceDelay{0};
  int64_t MaxNoteBytes = 0;

  std::string GetServiceDir() const;
  std::chrono::nanoseconds GetDebounceDelay() const;
  int64_t GetMaxNoteBytes() const;

  // True when name is the service folder's name, ignoring case.
  bool IsService(std::string_view name) const;
  // "note" for a path ending in ".md" (any case) with more before it, else "file".
  shared::note::domain::SourceKind Kind(std::string_view path) const;
  bool IsNote(std::string_view path) const;
  Ignoring CompileIgnoring() const;
};

using shared::vaultpath::EqualFoldASCII;

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig
