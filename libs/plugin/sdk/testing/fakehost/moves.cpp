// Moves and removals of the fake host's vault, on the host's path rules
// (shared/vaultpath/disk) with the host's answers.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/format.h"
#include "plugin/sdk/testing/fakehost/files.h"
#include "shared/note/domain/names.h"
#include "shared/vaultpath/disk/disk.h"
#include "shared/vaultpath/vaultpath.h"

namespace quorl::plugin::sdk::testing::fakehost {
namespace {

namespace disk = shared::vaultpath::disk;
namespace v1 = ::quorl::v1;
namespace fs = std::filesystem;

// Both halves of the trash rule use this name: MovedEntryOf lets paths in this folder past the
// hidden-file check, and MoveToTrash puts it in front of its targets. If the two disagreed, moves
// to the trash would be refused.
constexpr std::string_view kTrashFolder = ".trash";
constexpr int kTrashNames = 100;

std::unexpected<Unmoved> Unmove(v1::HostVaultErrorCode code, std::string detail) {
  return std::unexpected(Unmoved{code, std::move(detail)});
}

std::unexpected<Unmoved> OutsideMove(std::string_view shown) {
  return Unmove(v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT, std::string(shown) + ": the path is outside the vault");
}

// Also the answer when the target's folders cannot be made, not only when the source is missing.
std::unexpected<Unmoved> NoNote() {
  return Unmove(v1::HOST_VAULT_ERROR_CODE_NOT_FOUND, "the vault holds no note at this path");
}

// What the vault's folder handle refused, as the host answers it.
std::unexpected<Unmoved> RefusedBeneath(disk::Beneath found, std::string_view shown) {
  // MoveEntry calls this only with a state other than kFound, so kFound is listed just to keep the
  // switch complete.
  switch (found) {
    case disk::Beneath::kOutside: return OutsideMove(shown);
    case disk::Beneath::kLoop:
      return Unmove(v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT, "open " + std::string(shown) + ": " + std::strerror(ELOOP));
    case disk::Beneath::kTooLong:
      return Unmove(v1::HOST_VAULT_ERROR_CODE_INVALID_NAME,
                  "open " + std::string(shown) + ": " + std::strerror(ENAMETOOLONG));
    // A file standing where a folder is needed is answered like a missing entry.
    case disk::Beneath::kMissing:
    case disk::Beneath::kNotFolder: return NoNote();
    case disk::Beneath::kFound:
    case disk::Beneath::kOther: break;
  }
  return Unmove(v1::HOST_VAULT_ERROR_CODE_INTERNAL, "open " + std::string(shown) + ": the system refused it");
}

// The entry's name below real_root, as the host's writer takes a path it
// moves: the path's rules, then the vault's hidden files refused (the
// trash excepted, which is the application's own), then its folders.
std::expected<std::string, Unmoved> MovedEntryOf(const std::string& real_root, std::string_view path) {
  auto resolved = disk::Resolve(real_root, path, kAppFolder);
  if (!resolved) {
    const disk::Failure& failure = resolved.error();
    switch (failure.refusal) {
      case disk::Refusal::kEmpty:
        return Unmove(v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT, "the path is outside the vault: it is empty");
      case disk::Refusal::kNotClean: return OutsideMove(path);
      // Shows the cleaned path, unlike kNotClean above, which shows the path as it was given.
      case disk::Refusal::kOutside: return OutsideMove(failure.cleaned);
      case disk::Refusal::kServiceFolder:
        return Unmove(v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT,
                    std::string(path) + " belongs to the application, not to the vault");
      case disk::Refusal::kSystem: break;
    }
    return Unmove(v1::HOST_VAULT_ERROR_CODE_INTERNAL, failure.err.Message());
  }
  // The exception lets ".trash/a.md" through as a target, which MoveToTrash needs, and as a
  // source, so an entry can be moved back out.
  if (IsHidden(resolved->cleaned) && !shared::vaultpath::InFolder(resolved->cleaned, kTrashFolder)) {
    return Unmove(v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE, std::string(path) + ": not a note this vault holds");
  }
  auto name = disk::EntryName(real_root, resolved->joined);
  if (!name) return OutsideMove(path);
  return std::move(*name);
}

// Compares device and inode of the entries themselves: lstat does not follow a link to what it
// points at. If either entry cannot be read, the answer is false and the move is refused.
bool SameEntry(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The folders of name below root that are missing, outermost first.
std::vector<fs::path> MissingFolders(const fs::path& root, const std::string& name) {
  // With only "a" present, "a/b/c/n.md" gives a/b and a/b/c. A name without folders gives an empty
  // list. symlink_status counts a dangling link as present, so it never lands in the list that
  // MoveEntry may remove.
  std::vector<fs::path> missing;
  fs::path at = root;
  const fs::path rel = fs::path(name).parent_path();
  for (const fs::path& part : rel) {
    at /= part;
    if (!fs::exists(fs::symlink_status(at))) missing.push_back(at);
  }
  return missing;
}

// Whether the target's folder holds another entry whose name differs from
// the target's only in letter case, as the host's writer refuses it (links
// find notes by name whatever the case). The source itself is no obstacle.
bool HasCaseVariant(const std::string& root, const std::string& source, const std::string& target) {
  const fs::path folder = fs::path(root) / fs::path(target).parent_path();
  const std::string want = shared::note::domain::FoldName(fs::path(target).filename().string());
  const bool same_folder = fs::path(source).parent_path() == fs::path(target).parent_path();
  // A folder that does not exist yet sets ec and gives an empty iteration, so the answer is false.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // Renaming "Note.md" to "note.md" in one folder must not trip over the source. From another
    // folder the same name is a real obstacle, hence the same_folder test.
    if (same_folder && name == fs::path(source).filename().string()) continue;
    if (shared::note::domain::FoldName(name) == want) return true;
  }
  return false;
}

}  // namespace

// The checks come first; the disk changes only at create_directories and the rename. When either
// of those fails, the folders made for this move are taken away again.
std::expected<void, Unmoved> MoveEntry(const fs::path& root, std::string_view from, std::string_view to) {
  auto real_root = disk::ResolveLinks(root.string());
  if (!real_root) return Unmove(v1::HOST_VAULT_ERROR_CODE_INTERNAL, real_root.error().Message());
  auto source = MovedEntryOf(*real_root, from);
  if (!source) return std::unexpected(source.error());
  auto target = MovedEntryOf(*real_root, to);
  if (!target) return std::unexpected(target.error());
  // A move onto itself succeeds before the source is looked up.
  if (*source == *target) return {};
  const std::string exists = base::Sprintf("%s already exists; %s is not moved", to, from);
  // A folder cannot go below itself: "a" to "a/b" is refused. The added slash keeps "a" to "ab"
  // allowed.
  if (target->starts_with(*source + "/")) return Unmove(v1::HOST_VAULT_ERROR_CODE_ALREADY_EXISTS, exists);
  const fs::path source_abs = fs::path(*real_root) / *source;
  const fs::path target_abs = fs::path(*real_root) / *target;

  // Nothing is moved over an entry that is there, but a change of letter
  // case of one entry.
  const disk::Beneath there = disk::LookBeneath(*real_root, *target, /*follow_last=*/false);
  if (there == disk::Beneath::kFound) {
    // The source is looked up before the two are compared, so a missing source is reported as such
    // and not as an existing target.
    const disk::Beneath found = disk::LookBeneath(*real_root, *source, /*follow_last=*/false);
    if (found != disk::Beneath::kFound) return RefusedBeneath(found, from);
    if (!SameEntry(source_abs, target_abs)) return Unmove(v1::HOST_VAULT_ERROR_CODE_ALREADY_EXISTS, exists);
  } else if (there != disk::Beneath::kMissing) {
    return RefusedBeneath(there, to);
  } else if (HasCaseVariant(*real_root, *source, *target)) {
    return Unmove(v1::HOST_VAULT_ERROR_CODE_ALREADY_EXISTS, exists);
  }
  // The folders are made before the move; a name they cannot take refuses it.
  const size_t slash = target->rfind('/');
  // Tested here because a failure of create_directories is answered as NOT_FOUND, which would hide
  // the bad name. A target at the root has no folders to test.
  if (slash != std::string::npos && HasNameTooLong(target->substr(0, slash))) {
    return Unmove(v1::HOST_VAULT_ERROR_CODE_INVALID_NAME,
                  "mkdir " + std::string(to) + ": " + std::strerror(ENAMETOOLONG));
  }
  // Must come before the folders are made, so that a missing source leaves no trace in the vault.
  const disk::Beneath found = disk::LookBeneath(*real_root, *source, /*follow_last=*/false);
  if (found != disk::Beneath::kFound) return RefusedBeneath(found, from);
  // Taken before create_directories; afterwards nothing would be missing and unmake would have
  // nothing to undo.
  const std::vector<fs::path> made = MissingFolders(*real_root, *target);
  auto unmake = [&] {
    std::error_code ec;
    // Innermost first, since fs::remove takes only empty folders. A folder that something else has
    // filled meanwhile stays.
    for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove(*it, ec);
  };
  std::error_code ec;
  fs::create_directories(target_abs.parent_path(), ec);
  if (ec) {
    // Some of the folders may have been made before the failure.
    unmake();
    return NoNote();
  }
  // RENAME_NOREPLACE makes the kernel refuse an entry that appeared after the look above; a plain
  // rename would overwrite it.
  if (::renameat2(AT_FDCWD, source_abs.c_str(), AT_FDCWD, target_abs.c_str(), RENAME_NOREPLACE) != 0) {
    // Saved first, as the removals in unmake can change errno.
    const int err = errno;
    unmake();
    if (err == EEXIST) return Unmove(v1::HOST_VAULT_ERROR_CODE_ALREADY_EXISTS, exists);
    if (err == ENOENT || err == ENOTDIR) return NoNote();
    if (err == ENAMETOOLONG) {
      return Unmove(v1::HOST_VAULT_ERROR_CODE_INVALID_NAME, "move " + std::string(from) + ": " + std::strerror(err));
    }
    return Unmove(v1::HOST_VAULT_ERROR_CODE_INTERNAL, "move " + std::string(from) + ": " + std::strerror(err));
  }
  return {};
}

// Keeps the entry's folders below the trash: "a/b.md" goes to ".trash/a/b.md", then to
// ".trash/a/b-2.md" if that is taken. Returns the name that worked, relative to the vault.
std::expected<std::string, Unmoved> MoveToTrash(const fs::path& root, std::string_view path) {
  const std::string whole(path);
  const size_t slash = whole.rfind('/');
  const size_t dot = whole.rfind('.');
  // The dot must follow the last slash: "v1.2/notes" has no extension, while "x.tar.gz" splits
  // into "x.tar" and ".gz".
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = has_extension ? whole.substr(0, dot) : whole;
  const std::string extension = has_extension ? whole.substr(dot) : std::string();
  std::string candidate = whole;
  for (int number = 2;; ++number) {
    const std::string target = std::string(kTrashFolder) + "/" + candidate;
    auto moved = MoveEntry(root, path, target);
    if (moved) return target;
    // Only a taken name leads to another try. Names differing just in letter case count as taken
    // too, because MoveEntry gives them the same code.
    if (moved.error().code != v1::HOST_VAULT_ERROR_CODE_ALREADY_EXISTS) return std::unexpected(moved.error());
    // The plain name is tried at number 2, "-2" at 3 and "-100" at 101, where the loop gives up
    // after 100 names.
    if (number > kTrashNames) {
      return Unmove(v1::HOST_VAULT_ERROR_CODE_INTERNAL,
                  whole + " cannot be moved to the trash; the trash already has 100 files of that name");
    }
    candidate = base::Sprintf("%s-%d%s", stem, number, extension);
  }
}

}  // namespace quorl::plugin::sdk::testing::fakehost
