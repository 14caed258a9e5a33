/*
 * Keeps the vault list in a JSON file and plugin caches in files of their own. Every registry call
 * loads the list afresh through Load and DecodeVaultList; the three that alter it pass a callback
 * to Change, which holds the locks around load, callback, encoding and write. PluginCaches shares
 * no state with the registry: it checks the names it is given, joins them to a path and opens that
 * beneath its root.
 */
#include "core/kernel/internal/adapter/appstate/appstate.h"

#include <fcntl.h>

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/io.h"
#include "base/json.h"
#include "base/unicode.h"
#include "platform/file_lock.h"
#include "platform/rooted.h"
#include "platform/syserror.h"
#include "platform/user_dirs.h"
#include "shared/atomicfile/atomicfile.h"
#include "shared/note/domain/names.h"

namespace quorl::core::kernel::internal::adapter::appstate {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kFileMode = 0600;
// The umask can narrow this mode but not widen it, and folders that already exist keep the mode
// they have.
constexpr mode_t kFolderMode = 0700;

// Climbs until it meets an existing folder, then creates the missing ones on the way back. With
// only "/a" present, "/a/b/c" makes "/a/b" first and "/a/b/c" after it.
base::Result<void> MakeFolders(const std::string& folder, mode_t mode) {
  if (folder.empty()) return base::Ok();
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return base::Ok();
  const std::string parent = fs::path(folder).parent_path().string();
  // The parent of "/" is "/" itself, so this test ends the climb there; a relative path ends at an
  // empty parent instead.
  if (parent != folder) QUORL_RETURN_IF_ERROR(MakeFolders(parent, mode));
  // Another process may create the folder between the check above and this call, so EEXIST counts
  // as success.
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
    return base::Fail(platform::MakeSysError("mkdir", folder, errno));
  }
  return base::Ok();
}

base::Result<std::string> ReadWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(platform::MakeSysError("open", path, errno));
  platform::File file(fd, path);
  auto text = file.ReadCapped();
  // Closed before either result is looked at, so a failed read leaves no open handle; the read's
  // error wins over that of the close.
  auto closed = file.Close();
  if (!text) return text;
  if (!closed) return base::Fail(closed.error());
  return text;
}

// Absolute and cleaned, as a path given on the command line is meant.
base::Result<std::string> Absolute(std::string_view text) {
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(text), ec);
  if (ec) return base::Fail(base::Errorf("%s: %s", text, ec.message()));
  // Works on the text alone and follows no symbolic links. A trailing slash survives it, so the
  // loop below strips it: "/x/a/" becomes "/x/a", while "/" stays.
  std::string cleaned = abs.lexically_normal().string();
  while (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
  return cleaned;
}

}  // namespace

// ---- The file

base::Result<VaultListFile> DecodeVaultList(std::string_view text) {
  auto parsed = base::ParseJson(text);
  if (!parsed || !parsed->is_object()) return base::Fail(base::NewError("vaults.json is not a JSON object"));
  const nlohmann::json& doc = *parsed;
  // Missing or null members keep these defaults and unknown ones are passed over. A known member
  // of the wrong type fails the whole decode, so Change never writes back a list with that part
  // emptied.
  VaultListFile file;
  if (auto v = doc.find("v"); v != doc.end() && !v->is_null()) {
    if (!v->is_number_integer()) return base::Fail(base::NewError("vaults.json: \"v\" is not a whole number"));
    file.Version = v->get<int64_t>();
  }
  // A version of 0 is read as 1; any other number is kept and written back as it was.
  if (file.Version == 0) file.Version = 1;
  if (auto last = doc.find("last"); last != doc.end() && !last->is_null()) {
    if (!last->is_string()) return base::Fail(base::NewError("vaults.json: \"last\" is not a text"));
    file.Last = last->get<std::string>();
  }
  if (auto vaults = doc.find("vaults"); vaults != doc.end() && !vaults->is_null()) {
    if (!vaults->is_array()) return base::Fail(base::NewError("vaults.json: \"vaults\" is not a list"));
    for (const auto& entry : *vaults) {
      if (!entry.is_object()) return base::Fail(base::NewError("vaults.json: a vault is not an object"));
      Vault vault;
      for (const auto& [key, value] : entry.items()) {
        // A vault that lacks one of these three is still accepted, with that text left empty.
        if (key != "id" && key != "name" && key != "path") continue;
        if (value.is_null()) continue;
        if (!value.is_string()) return base::Fail(base::Errorf("vaults.json: a vault's %q is not a text", key));
        if (key == "id") vault.ID = VaultID(value.get<std::string>());
        if (key == "name") vault.Name = value.get<std::string>();
        if (key == "path") vault.Path = value.get<std::string>();
      }
      file.Entries.push_back(std::move(vault));
    }
  }
  return file;
}

// Written by hand, which fixes the order of the members and the indentation. One text that fails
// gives up the whole result, so the caller gets no partial list to store.
base::Result<std::string> EncodeVaultList(const VaultListFile& file) {
  auto text = [](std::string& out, std::string_view value) -> base::Result<void> {
    if (!base::IsValidUTF8(value)) {
      return base::Fail(base::Errorf("%q cannot be kept in the vault list: it is not UTF-8 text", value));
    }
    base::AppendJsonString(out, value);
    return base::Ok();
  };
  std::string out = "{\n  \"v\": " + std::to_string(file.Version);
  // Left out when empty; decoding a list without it gives an empty Last again.
  if (!file.Last.empty()) {
    out += ",\n  \"last\": ";
    QUORL_RETURN_IF_ERROR(text(out, file.Last));
  }
  out += ",\n  \"vaults\": [";
  for (size_t i = 0; i < file.Entries.size(); ++i) {
    const Vault& vault = file.Entries[i];
    out += i ? ",\n    {\n      \"id\": " : "\n    {\n      \"id\": ";
    QUORL_RETURN_IF_ERROR(text(out, vault.ID.str()));
    out += ",\n      \"name\": ";
    QUORL_RETURN_IF_ERROR(text(out, vault.Name));
    out += ",\n      \"path\": ";
    QUORL_RETURN_IF_ERROR(text(out, vault.Path));
    out += "\n    }";
  }
  out += file.Entries.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

// ---- The registry

VaultRegistry::VaultRegistry(std::string path, RegistryOptions options)
    : path_(std::move(path)), options_(options) {
  // A clock passed in is only pointed to and must outlive the registry; own_clock_ owns the
  // substitute.
  if (!options_.clock) {
    own_clock_ = std::make_unique<base::RealClock>();
    options_.clock = own_clock_.get();
  }
}

base::Result<std::string> VaultRegistry::DefaultPath() {
  QUORL_ASSIGN_OR_RETURN(auto config, platform::UserConfigDir());
  return (fs::path(config) / "quorl" / "vaults.json").string();
}

// A missing file counts as an empty list, which is how the first Save gets started. Any other
// error is handed on, so Change stops before it writes. The callers already hold mu_, which is not
// recursive, so it must not be locked here.
base::Result<VaultListFile> VaultRegistry::Load() const {
  auto text = ReadWhole(path_);
  if (!text && base::Is(text.error(), base::ErrNotExist())) return VaultListFile{};
  if (!text) return base::Fail(text.error());
  auto file = DecodeVaultList(*text);
  if (!file) return base::Fail(base::Errorf("%s: %w", path_, file.error()));
  return file;
}

// The list is read only after both locks are held. If two processes read it first and then took
// turns writing, the second would erase the first one's entry. The mutex orders threads that share
// this registry, the lock file orders processes.
base::Result<void> VaultRegistry::Change(const std::function<base::Result<bool>(VaultListFile&)>& change) {
  std::lock_guard lock(mu_);
  QUORL_RETURN_IF_ERROR(MakeFolders(fs::path(path_).parent_path().string(), kFolderMode));
  // A file of its own, because an atomic write puts a new file in place of path_, and a lock on
  // the replaced file would no longer guard the name.
  const std::string lock_path = path_ + ".lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) return base::Fail(platform::MakeSysError("open", lock_path, errno));
  platform::File lock_file(fd, lock_path);
  if (auto locked = platform::LockFirstByte(base::Context::Background(), lock_file, *options_.clock,
                                            options_.lock_wait);
      !locked) {
    return base::Fail(base::Join({locked.error(), base::ErrorOf(lock_file.Close())}));
  }
  // From here on errors are gathered instead of returned, so that the close below is reached and
  // its own error joined in. A callback that answers false leaves this empty: success without a
  // write.
  base::Error err;
  if (auto file = Load(); !file) {
    err = file.error();
  } else if (auto store = change(*file); !store) {
    err = store.error();
  } else if (*store) {
    if (auto text = EncodeVaultList(*file); !text) {
      err = text.error();
    } else {
      err = base::ErrorOf(shared::atomicfile::WriteFile(path_, std::string_view(*text), kFileMode));
    }
  }
  // Closing the handle drops the lock.
  err = base::Join({err, base::ErrorOf(lock_file.Close())});
  return base::ToResult(err);
}

// Takes no lock file: a change replaces the list in one step, so a read gets it as it was before
// or after, not half written.
base::Result<Vaults> VaultRegistry::List() const {
  std::lock_guard lock(mu_);
  QUORL_ASSIGN_OR_RETURN(auto file, Load());
  return std::move(file.Entries);
}

base::Result<std::optional<Vault>> VaultRegistry::FindVault(std::string_view text) const {
  // Answered without reading the file; otherwise an empty text would match an entry whose name is
  // empty.
  if (text.empty()) return std::optional<Vault>();
  std::lock_guard lock(mu_);
  QUORL_ASSIGN_OR_RETURN(auto file, Load());
  QUORL_ASSIGN_OR_RETURN(auto abs, Absolute(text));
  const std::string folded = shared::note::domain::FoldName(text);
  for (const auto& vault : file.Entries) {
    // The first entry to match in any of the three ways wins, so an earlier entry's name beats a
    // later entry's identity. Only the name is compared folded; a stored path is taken as it
    // stands and must equal the cleaned one exactly.
    if (vault.ID.str() == text || shared::note::domain::FoldName(vault.Name) == folded || vault.Path == abs) {
      return std::optional<Vault>(vault);
    }
  }
  return std::optional<Vault>();
}

base::Result<std::optional<Vault>> VaultRegistry::GetLastVault() const {
  std::lock_guard lock(mu_);
  QUORL_ASSIGN_OR_RETURN(auto file, Load());
  if (file.Last.empty()) return std::optional<Vault>();
  for (const auto& vault : file.Entries) {
    if (vault.ID.str() == file.Last) return std::optional<Vault>(vault);
  }
  // The recorded identity may belong to no entry on the list; that is reported as no last vault,
  // not as an error.
  return std::optional<Vault>();
}

// Goes by identity alone: a known vault keeps its position, a new one goes to the end. The
// callback answers true even when nothing differs, so the file is rewritten each time.
base::Result<void> VaultRegistry::Save(const Vault& vault) {
  return Change([&](VaultListFile& file) -> base::Result<bool> {
    for (auto& entry : file.Entries) {
      if (entry.ID == vault.ID) {
        entry.Name = vault.Name;
        entry.Path = vault.Path;
        return true;
      }
    }
    file.Entries.push_back(vault);
    return true;
  });
}

base::Result<void> VaultRegistry::Remove(const VaultID& id) {
  return Change([&](VaultListFile& file) -> base::Result<bool> {
    for (auto it = file.Entries.begin(); it != file.Entries.end(); ++it) {
      if (it->ID != id) continue;
      file.Entries.erase(it);
      // Cleared in the same write as the removal, so the stored list does not name a vault that it
      // just lost.
      if (file.Last == id.str()) file.Last.clear();
      return true;
    }
    return false;
  });
}

base::Result<void> VaultRegistry::RecordOpened(const VaultID& id) {
  return Change([&](VaultListFile& file) -> base::Result<bool> {
    bool listed = false;
    for (const auto& entry : file.Entries) listed = listed || entry.ID == id;
    // Refused before Last is set, so this call cannot record an identity that has no entry.
    if (!listed) return base::Fail(base::Errorf("no vault on the list has the identity %s", id.str()));
    if (file.Last == id.str()) return false;
    file.Last = id.str();
    return true;
  });
}

// ---- Plugin caches

base::Result<void> CheckCacheName(std::string_view name) {
  // The length 3 is needed because the set ends in a NUL, at which a plain literal would be cut
  // off. Single dots inside a name pass, as in "a.b"; a leading dot or ".." does not.
  if (name.empty() || name.front() == '.' || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
      name.find("..") != std::string_view::npos) {
    return base::Fail(base::Errorf("%q is not a name a cache is kept under", name));
  }
  return base::Ok();
}

base::Result<void> CheckVaultIdentity(std::string_view id) {
  // Stricter than the check above: any dot is refused, so "01.A" fails here.
  if (id.empty() || id.find_first_of(std::string_view("/\\.\0", 4)) != std::string_view::npos) {
    return base::Fail(base::Errorf("%q is not the identity of a vault", id));
  }
  return base::Ok();
}

base::Result<PluginCaches> PluginCaches::Open() {
  QUORL_ASSIGN_OR_RETURN(auto cache, platform::UserCacheDir());
  return PluginCaches((fs::path(cache) / "quorl" / "plugins").string());
}

base::Result<PluginCaches> PluginCaches::OpenIn(const std::string& folder) {
  if (folder.empty()) return Open();
  return PluginCaches((fs::path(folder) / "plugins").string());
}

base::Result<std::optional<std::string>> PluginCaches::Read(const base::Context& ctx, std::string_view plugin_id,
                                                            std::string_view vault_id,
                                                            std::string_view cache_name) const {
  QUORL_RETURN_IF_ERROR(CheckCacheName(plugin_id));
  QUORL_RETURN_IF_ERROR(CheckCacheName(cache_name));
  QUORL_RETURN_IF_ERROR(CheckVaultIdentity(vault_id));
  // Looked at once, before any file is opened; the calls below are not given the context.
  if (ctx.Done()) return base::Fail(ctx.Err());
  auto root = platform::RootedFolder::Open(root_);
  // A missing root means that nothing was cached yet, the same answer as for a missing file below.
  if (!root && base::Is(root.error(), base::ErrNotExist())) return std::optional<std::string>();
  if (!root) return base::Fail(root.error());
  const std::string name =
      std::string(plugin_id) + "/" + std::string(cache_name) + "/" + std::string(vault_id) + ".json";
  auto content = root->ReadFile(name);
  if (!content && base::Is(content.error(), base::ErrNotExist())) return std::optional<std::string>();
  if (!content) return base::Fail(content.error());
  return std::optional<std::string>(std::move(*content));
}

base::Result<void> PluginCaches::Write(const base::Context& ctx, std::string_view plugin_id, std::string_view vault_id,
                                       std::string_view cache_name, std::string_view content) const {
  QUORL_RETURN_IF_ERROR(CheckCacheName(plugin_id));
  QUORL_RETURN_IF_ERROR(CheckCacheName(cache_name));
  QUORL_RETURN_IF_ERROR(CheckVaultIdentity(vault_id));
  // The root has to exist before it can be opened. The folders below it are made through the
  // opened root instead, so a plugin folder that links to a place outside is not followed.
  QUORL_RETURN_IF_ERROR(MakeFolders(root_, kFolderMode));
  QUORL_ASSIGN_OR_RETURN(auto root, platform::RootedFolder::Open(root_));
  const std::string folder = std::string(plugin_id) + "/" + std::string(cache_name);
  QUORL_RETURN_IF_ERROR(root.MakeFolders(folder, kFolderMode));
  // The bytes are stored as given; despite the ".json" ending nothing checks that they are JSON.
  base::StringReader reader(content);
  auto replaced = shared::atomicfile::Replace(ctx, root, folder + "/" + std::string(vault_id) + ".json", reader,
                                              kFileMode);
  return base::ToResult(replaced.err);
}

}  // namespace quorl::core::kernel::internal::adapter::appstate
