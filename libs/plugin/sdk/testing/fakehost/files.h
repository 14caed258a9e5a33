// The vault files behind the fake host's file procedures: paths checked as
// the host checks a plugin's (the lexical rules are the host's own,
// shared/vaultpath), stats with content hashes, whole and ranged reads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "quorl/v1/hostvault.pb.h"

namespace quorl::plugin::sdk::testing::fakehost {

// The application's folder in a vault, which no plugin reaches.
inline constexpr std::string_view kAppFolder = ".quorl";

// A vault path made safe: rel is the path cleaned ("/"-separated, relative,
// never climbing out), abs where it leads with every link followed, inside
// the vault's folder.
struct VaultPath {
  std::string rel;
  std::filesystem::path abs;
};

// Why the host refuses a plugin's path.
enum class Refusal {
  // Empty, the vault itself, absolute, climbing out, holding a colon or a
  // NUL, naming a device in any element, or leading out through a link.
  kOutside,
  // In the application's folder ".quorl" (case ignored), also through a link.
  kAppFolder,
  // A name or the whole path longer than the file system takes.
  kTooLong,
  // Links that go round, which lead to no file of the vault.
  kLoop,
};

// The path as the host cleans it before it looks at the disk: "\" read as
// "/", relative, refused when outside or in the application's folder.
std::expected<std::string, Refusal> CleanPath(std::string_view path);

// The host's rules for a plugin's vault path, by the host's own code
// (shared/vaultpath/disk): "\" is read as "/", the links of the deepest
// existing ancestor must lead into the vault, and the file is reached
// beneath the vault's folder, where a link that leads out or goes round is
// refused; a link to nothing inside is the link itself.
std::expected<VaultPath, Refusal> ResolvePath(const std::filesystem::path& root, std::string_view path);

// The host's rule for a file name in a plugin's store: one plain element,
// not hidden, that the vault's path rules take, and not too long.
std::expected<std::string, Refusal> CheckStoreName(std::string_view name);

// Whether a name of a cleaned path is longer than the file system takes.
// ResolvePath refuses such a name only below folders that are there, as the
// host finds it looking at the disk; below a missing one a read finds
// nothing, and the host refuses the name when it makes the file.
bool HasNameTooLong(std::string_view rel);

// Whether the path's last element is a link to nothing (its target missing,
// or links that go round): the host's check takes such a link as written,
// and a file created there finds its name taken.
bool IsLinkToNothing(const std::filesystem::path& root, std::string_view path);

// The host's code for a refusal: a read finds nothing in the application's
// folder, a change is refused as outside, and so is every call on links
// that go round.
::quorl::v1::HostVaultErrorCode RefusalCode(Refusal refusal, bool reading);

// Notes are Markdown files (".md" in any case); everything else is a file.
bool IsNotePath(std::string_view rel);
// Hidden files and folders (a name beginning with "."), which the vault
// leaves out: no note or file it holds.
bool IsHidden(std::string_view rel);

enum class FileKind { kMissing, kFolder, kFile };
FileKind KindOf(const std::filesystem::path& abs);

// The wire stat of a file: path, size, time, kind and, when hashed, the
// content's hash and the vault's write version.
::quorl::v1::HostFileStat StatOf(const VaultPath& path, std::optional<std::string_view> content, uint64_t version);

// A move's or a removal's failure, as the host answers it.
struct Unmoved {
  ::quorl::v1::HostVaultErrorCode code;
  std::string detail;
};

// Moves the entry at from (a file, a folder or a link itself) to to, as the
// host's vault writer does: both are taken as entries (their folders
// through their links, beneath the vault), hidden ones are refused outside
// the trash, the same entry is no move, nothing goes into itself or over
// an entry that is there, and the folders of to are made as needed.
std::expected<void, Unmoved> MoveEntry(const std::filesystem::path& root, std::string_view from, std::string_view to);

// A removal moves the entry into the vault's trash, as the host's does: to
// ".trash/" and its path, numbered "-2", "-3", ... before its extension
// while the trash holds that name, at most 100 names; the trash path.
std::expected<std::string, Unmoved> MoveToTrash(const std::filesystem::path& root, std::string_view path);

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
