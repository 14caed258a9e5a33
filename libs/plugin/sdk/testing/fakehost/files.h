// The vault files behind the fake host's file procedures: paths kept inside
// the vault's folder, stats with content hashes, whole and ranged reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "quorl/v1/hostvault.pb.h"

namespace quorl::plugin::sdk::testing::fakehost {

// A vault path made safe: relative, "/"-separated, never climbing out.
struct VaultPath {
  std::string rel;
  std::filesystem::path abs;
};

// nullopt for a path that leaves the vault (absolute, or climbing with "..").
std::optional<VaultPath> ResolvePath(const std::filesystem::path& root, std::string_view path);

// Notes are Markdown files; everything else is a file.
bool IsNotePath(std::string_view rel);

enum class FileKind { kMissing, kFolder, kFile };
FileKind KindOf(const std::filesystem::path& abs);

// The wire stat of a file: path, size, time, kind and, when hashed, the
// content's hash and the vault's write version.
::quorl::v1::HostFileStat StatOf(const VaultPath& path, std::optional<std::string_view> content, uint64_t version);

base::Result<std::string> ReadWhole(const std::filesystem::path& abs);
// Replaces the file atomically with mode (the old file's mode when it had one).
base::Result<void> WriteWhole(const std::filesystem::path& abs, std::string_view content, unsigned mode = 0644);
// Adds content at the end in place, making the file with mode when missing:
// a large file grown in chunks is never read and written again whole.
base::Result<void> AppendWhole(const std::filesystem::path& abs, std::string_view content, unsigned mode);

// A range read's answer: the text, where it begins after moving onto whole
// characters, and whether it is text at all.
struct TextRange {
  std::string text;
  int64_t start = 0;
  bool is_text = true;
};
// length as the host reads it: at most 16000 bytes, 0 meaning 16000.
base::Result<TextRange> ReadTextRange(const std::filesystem::path& abs, int64_t start, int64_t length);

}  // namespace quorl::plugin::sdk::testing::fakehost
