// How the rest of the program reads and writes the settings: unchecked reads
// (notices and defaults), checked reads (also dropping what the registry-aware
// checks refuse and the settings of plugins no one declares), and writes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/settings/file.h"
#include "core/kernel/adapter/settings/files.h"

namespace quorl::core::kernel::adapter::settings {

// "quorl.json" in the folder "quorl" of the user's configuration folder.
base::Result<std::string> DefaultPath();
// The named file in the folder of path; none for an empty path.
std::optional<std::string> Adjacent(const std::string& path, std::string_view name);
// The configured path, else "quorl.json" beside the vault list when its path
// is configured, else DefaultPath.
base::Result<std::string> LocateFile(const std::string& settings_path, const std::string& vault_list_path);

// Where the settings file lies, located again at each use (LocateFile):
// the user folder it may default to can change while the program runs.
struct FileLocation {
  std::string settings_path;
  std::string vault_list_path;

  base::Result<std::string> Locate() const { return LocateFile(settings_path, vault_list_path); }
};

struct StoreOptions {
  Files* files = nullptr;
  FileLocation location;
  // The application's declaration.
  AppSettings app;
  // Declarations of "app" and of plugins; null: no checks beyond decoding.
  domain::settings::Declarations declared;
  domain::settings::Registries registries;
};

struct ReadJSONResult {
  std::string text;
  std::string path;
  uint64_t version = 0;
};

class Store {
 public:
  explicit Store(StoreOptions options) : o_(std::move(options)) {}

  base::Result<File> ReadUncheckedAt(const base::Context& ctx, const std::string& path);
  base::Result<File> ReadCheckedAt(const base::Context& ctx, const std::string& path);
  // The defaults (not written) when there is no file.
  base::Result<File> ReadCheckedFile(const base::Context& ctx);
  base::Result<File> ReadUncheckedFile(const base::Context& ctx);
  // ReadUncheckedAt at the path: a missing file is created.
  base::Result<File> ReadUnchecked(const base::Context& ctx);
  base::Result<ReadJSONResult> ReadJSON(const base::Context& ctx);
  base::Result<std::vector<std::string>> ListConnectionIDs(const base::Context& ctx);
  // Changes the connection list in the write frame (see Files).
  base::Result<void> ChangeConnections(const base::Context& ctx, const ConnectionsChange& change);
  const AppSettings& App() const { return o_.app; }

  // Writes the settings and answers the file as now read and checked,
  // compactly, with the new write count.
  base::Result<std::pair<std::string, uint64_t>> WriteJSON(const base::Context& ctx,
                                                           const std::vector<domain::settings::Setting>& settings);
  base::Result<void> Write(const base::Context& ctx, const std::vector<domain::settings::Setting>& settings);
  // Writes the settings that compute makes of the file as stored (read
  // without checks) inside one write frame; nothing when it makes none.
  using ComputeSettings = std::function<base::Result<std::vector<domain::settings::Setting>>(const File& stored)>;
  base::Result<void> WriteComputed(const base::Context& ctx, const ComputeSettings& compute);

 private:
  base::Result<uint64_t> Save(const base::Context& ctx, const std::string& path, File& file,
                              const std::vector<domain::settings::Setting>& settings);
  base::Result<bool> Exists(const std::string& path);
  StoreOptions o_;
};

}  // namespace quorl::core::kernel::adapter::settings
