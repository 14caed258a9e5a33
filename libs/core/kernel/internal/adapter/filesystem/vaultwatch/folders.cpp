/*
 * Keeps the set of vault-relative folder names, with "." for the root, and judges change events
 * against it. A full read fills the set by walking down from the root, then single events add and
 * remove names as folders come and go. Judging an event may name a new folder, which the caller
 * hands back for a walk that collects its files and adds its subfolders. When the set can't
 * explain what changed, the answer is the whole vault.
 */
#include "core/kernel/internal/adapter/filesystem/vaultwatch/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/syserror.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultwatch {
namespace {

std::string_view LastName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Children of the root carry no "./" prefix: "." and "a" give "a", then "a" and "b" give "a/b".
std::string JoinRel(const std::string& rel, const std::string& name) {
  return rel == "." || rel.empty() ? name : rel + "/" + name;
}

struct Listed {
  std::string name;
  bool is_folder = false;
};

// The entries of one folder, links never taken for folders.
base::Result<std::vector<Listed>> ListFolder(const std::string& abs) {
  DIR* dir = ::opendir(abs.c_str());
  if (dir == nullptr) return base::Fail(platform::MakeSysError("open", abs, errno));
  std::vector<Listed> out;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    bool is_folder = entry->d_type == DT_DIR;
    // Some file systems don't fill in the type, so the entry is looked up itself. A failed lookup
    // counts as no folder.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_folder = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({entry->d_name, is_folder});
  }
  ::closedir(dir);
  return out;
}

}  // namespace

// Goes depth first over an explicit stack. An unreadable folder stays in the set without its
// children, and the walk goes on with the rest.
std::pair<std::set<std::string>, base::Error> Folders::ReadSet(const vaultreader::VaultReader& reader) {
  std::set<std::string> set{"."};
  base::Error first;
  std::vector<std::string> stack{"."};
  while (!stack.empty()) {
    const std::string rel = std::move(stack.back());
    stack.pop_back();
    const std::string abs = rel == "." ? reader.Root() : reader.Root() + "/" + rel;
    auto listed = ListFolder(abs);
    if (!listed) {
      if (!first) first = listed.error();
      continue;
    }
    for (const auto& entry : *listed) {
      if (!entry.is_folder) continue;
      const std::string child = JoinRel(rel, entry.name);
      // A skipped folder is never pushed, so nothing below it is read either.
      if (reader.IsSkipped(child, entry.name)) continue;
      set.insert(child);
      stack.push_back(child);
    }
  }
  return {std::move(set), first};
}

std::pair<std::unique_ptr<Folders>, base::Error> Folders::Read(std::shared_ptr<vaultreader::VaultReader> reader) {
  // The set is read before the reader is moved into the new object.
  auto [set, err] = ReadSet(*reader);
  std::unique_ptr<Folders> folders(new Folders(std::move(reader)));
  folders->indexed_ = std::move(set);
  return {std::move(folders), err};
}

base::Error Folders::Reload() {
  auto [set, err] = ReadSet(*reader_);
  std::lock_guard lock(mu_);
  indexed_ = std::move(set);
  return err;
}

bool Folders::IsKnownFolder(const std::string& rel) const {
  std::lock_guard lock(mu_);
  return indexed_.contains(rel);
}

std::set<std::string> Folders::Known() const {
  std::lock_guard lock(mu_);
  return indexed_;
}

void Folders::Add(const std::string& rel) {
  std::lock_guard lock(mu_);
  indexed_.insert(rel);
}

void Folders::Remove(const std::string& rel) {
  std::lock_guard lock(mu_);
  // The slash keeps siblings apart: removing "a" drops "a/b" but not "ab". The whole set is
  // scanned because names such as "a-b" sort between "a" and "a/b".
  const std::string prefix = rel + "/";
  std::erase_if(indexed_, [&](const std::string& known) {
    return known == rel || known.compare(0, prefix.size(), prefix) == 0;
  });
}

Concern Folders::GetConcernedPaths(const std::string& abs, platform::watch::EventKind kind) {
  const auto rel = reader_->Relative(abs);
  if (!rel) return {.IsWholeVault = true};
  // A known folder removed or renamed took its files along, whatever stands
  // at its path by now (itself renamed back, another folder moved in): the
  // files at the path now were never walked, the old ones have no events.
  const bool leaves = kind == platform::watch::EventKind::Remove || kind == platform::watch::EventKind::Rename;
  if (leaves && *rel != "." && IsKnownFolder(*rel)) {
    Remove(*rel);
    return {.IsWholeVault = true};
  }
  const std::string_view name = LastName(abs);
  struct stat st {};
  // A link is never taken for a folder: the watch does not follow it.
  const bool exists = ::lstat(abs.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    if (*rel != "." && reader_->IsSkipped(*rel, name)) return {};
    {
      // Lookup and insert share one lock, so a folder is given out for walking once, and a
      // subfolder that a walk has already added is not walked again.
      std::lock_guard lock(mu_);
      if (indexed_.contains(*rel)) return {};
      indexed_.insert(*rel);
    }
    return {.Folder = abs};
  }
  if (!exists) {
    if (IsKnownFolder(*rel)) {
      Remove(*rel);
      return {.IsWholeVault = true};
    }
    if (reader_->IsSkipped(*rel, name)) return {};
  }
  // A deleted file gets here too, since a missing path that was no known folder is still reported
  // if the reader gives it a kind.
  if (reader_->GetKind(*rel)) return {.Path = *rel};
  return {};
}

WalkResult Folders::GetPathsUnder(const base::Context& ctx, const std::string& abs) {
  const auto top = reader_->Relative(abs);
  if (!top) return {.IsWholeVault = true};
  WalkResult out;
  int visited = 1;  // the folder itself
  std::vector<std::string> stack{*top};
  while (!stack.empty()) {
    if (ctx.Done()) return out;
    const std::string rel = std::move(stack.back());
    stack.pop_back();
    const std::string folder = rel == "." ? reader_->Root() : reader_->Root() + "/" + rel;
    auto listed = ListFolder(folder);
    if (!listed) {
      // Gone again before it was read: the removal has events of its own.
      if (platform::ErrnoOf(listed.error()) == ENOENT && rel == *top) return out;
      return {.IsWholeVault = true};
    }
    for (const auto& entry : *listed) {
      // Skipped entries and plain files count as well. As the count starts at 1, 4095 entries pass
      // and the 4096th gives up.
      if (++visited > kMaxWalkEntries) return {.IsWholeVault = true};
      const std::string child = JoinRel(rel, entry.name);
      if (entry.is_folder) {
        if (reader_->IsSkipped(child, entry.name)) continue;
        // The placer is asked before the child is pushed, and so before it is listed.
        if (placer_ != nullptr) {
          if (auto placed = placer_->Place(folder + "/" + entry.name); !placed) return {.IsWholeVault = true};
        }
        // Once added, the child's own creation event finds it known and starts no second walk.
        Add(child);
        stack.push_back(child);
      } else if (reader_->GetKind(child)) {
        out.Paths.push_back(child);
      }
    }
  }
  return out;
}

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultwatch
