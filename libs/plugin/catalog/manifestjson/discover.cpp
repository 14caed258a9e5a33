/*
 * Walks the given plugin folders and sorts what it finds into accepted plugins and problems.
 * Discover makes each path absolute, drops repeats and passes the rest to one Scan, which lists a
 * folder and tries its sub-folders as candidates. The Scan lives for the whole call, so the ids
 * claimed in one folder also block the same ids in later ones. Faults are recorded and the walk
 * goes on; Take hands the result over at the end.
 */
#include "plugin/catalog/manifestjson/discover.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>

#include "base/format.h"
#include "platform/rooted.h"
#include "platform/syserror.h"
#include "plugin/catalog/manifestjson/package.h"
#include "plugin/catalog/manifestjson/reader.h"
#include "shared/note/domain/names.h"

namespace quorl::plugin::catalog::manifestjson {
namespace {

using shared::note::domain::CleanPath;

constexpr char kManifestFile[] = "manifest.json";

// The check for a trailing slash matters for the root folder, where / and a give /a and not //a.
std::string Join(const std::string& dir, const std::string& name) {
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

class Scan {
 public:
  // Moves the result out, so it is to be called once, after the last Folder.
  Discovery Take() { return std::move(out_); }

  void Folder(const std::string& dir) {
    auto root = platform::RootedFolder::Open(dir);
    if (!root) {
      // Only a folder that is not there is quiet; a file in its place is a fault.
      if (platform::ErrnoOf(root.error()) != ENOENT) {
        Problem(dir, base::Errorf("read plugin dir %s: %w", dir, root.error()));
      }
      return;
    }
    auto entries = root->ReadFolder("");
    if (!entries) {
      Problem(dir, base::Errorf("read plugin dir %s: %w", dir, entries.error()));
      return;
    }
    // The first folder to claim an id keeps it, so sorting makes the winner independent of the
    // order in which the file system lists entries.
    std::sort(entries->begin(), entries->end(),
              [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
    for (const platform::FolderEntry& entry : *entries) {
      if (!IsFolder(*root, entry)) continue;
      Candidate(*root, dir, entry.name);
    }
  }

 private:
  // A folder itself, never a link to one.
  static bool IsFolder(const platform::RootedFolder& root, const platform::FolderEntry& entry) {
    if (entry.type == DT_DIR) return true;
    // Some file systems do not report a type with the listing; then Lstat decides, which does not
    // follow a link. If it fails, the entry is passed over.
    if (entry.type != DT_UNKNOWN) return false;
    auto st = root.Lstat(entry.name);
    return st && S_ISDIR(st->st_mode);
  }

  // The id is claimed last, after the manifest and the themes have passed, so a refused plugin
  // leaves its id free for a later folder.
  void Candidate(const platform::RootedFolder& plugins, const std::string& dir, const std::string& name) {
    const std::string plugin_dir = Join(dir, name);
    const std::string manifest_path = Join(plugin_dir, kManifestFile);
    // The manifest is read beneath the plugin folder: no link in it leads out.
    auto folder = plugins.OpenFolder(name);
    base::Result<manifest::Manifest> read =
        folder ? ReadFileIn(*folder, kManifestFile) : base::Result<manifest::Manifest>(base::Fail(folder.error()));
    if (!read) {
      // This also covers a sub-folder that vanished after the listing, since the error may come
      // from opening the folder.
      if (platform::ErrnoOf(read.error()) == ENOENT) return;  // no manifest: not a plugin
      Problem(plugin_dir, base::Errorf("read manifest %s: %w", manifest_path, read.error()));
      return;
    }
    // The style text is read just to check it and is then dropped. The first bad theme refuses the
    // whole plugin.
    for (const manifest::Theme& theme : read->Contributes.Themes) {
      auto css = ReadThemeFile(plugin_dir, theme.File);
      if (!css) {
        Problem(plugin_dir, base::Errorf("theme %q of %s: %w", theme.ID, manifest_path, css.error()));
        return;
      }
    }
    const std::string absolute = AbsolutePath(plugin_dir);
    // try_emplace leaves an existing entry alone, so on a duplicate claim->second is still the
    // earlier folder for the message.
    auto [claim, fresh] = claimed_.try_emplace(read->ID, absolute);
    if (!fresh) {
      Problem(plugin_dir, base::Errorf("duplicate plugin id %q in %s and %s", read->ID, claim->second, absolute));
      return;
    }
    out_.Plugins.push_back(manifest::Discovered{absolute, std::move(*read)});
  }

  void Problem(const std::string& dir, base::Error err) { out_.Problems.push_back({dir, std::move(err)}); }

  Discovery out_;
  std::map<std::string, std::string> claimed_;  // plugin id -> the folder that claimed it
};

}  // namespace

std::string AbsolutePath(std::string_view path) {
  std::string clean = CleanPath(path);
  if (clean.starts_with('/')) return clean;
  // With a null buffer getcwd allocates the result itself, so it must be released with free.
  std::unique_ptr<char, decltype(&::free)> cwd(::getcwd(nullptr, 0), &::free);
  if (!cwd) return clean;
  // Cleaned again because the path may climb: ../c in /a/b becomes /a/c only after joining.
  return CleanPath(std::string(cwd.get()) + "/" + clean);
}

Discovery Discover(const std::vector<std::string>& dirs) {
  Scan scan;
  std::set<std::string> scanned;
  for (const std::string& dir : dirs) {
    if (dir.empty()) continue;
    const std::string absolute = AbsolutePath(dir);
    // Paths are compared as text after cleaning, so one, one/ and ./one count as the same folder.
    if (!scanned.insert(absolute).second) continue;
    scan.Folder(absolute);
  }
  return scan.Take();
}

}  // namespace quorl::plugin::catalog::manifestjson
