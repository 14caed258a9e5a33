// A user's folders for a test that installs plugins and opens the real
// host: a folder of the build tree (the launcher refuses plugin programs
// under the temporary folder) holding "plugins" and the XDG folders, with
// HOME and XDG_* pointed at them for as long as env lives.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <charconv>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/result.h"
#include "base/testing/scoped_env.h"
#include "core/kernel/container/host/host.h"
#include "core/kernel/usecase/logs/logs.h"

namespace quorl::core::kernel::container::editor::testing {

// Removes the folders under test-plugins whose names end in the number of a
// process that has ended: a test's plugins may still write into its home as
// it closes, so the home outlives it, and every run of the suite would leave
// a copy of the installed plugins behind in the build tree.
inline void RemoveEndedHomes(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size()) continue;
    pid_t pid = 0;
    const char* first = name.data() + dot + 1;
    const char* last = name.data() + name.size();
    if (auto [ptr, err] = std::from_chars(first, last, pid); err != std::errc() || ptr != last || pid <= 0) continue;
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code removed;
    fs::remove_all(it->path(), removed);
  }
}

// build_dir/test-plugins/<suite>.<test>.<pid>, made empty; the homes of
// ended runs go.
inline std::filesystem::path MakeHostHome(const std::filesystem::path& build_dir, std::string_view suite,
                                          base::testing::ScopedEnv& env) {
  namespace fs = std::filesystem;
  RemoveEndedHomes(build_dir / "test-plugins");
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path root = build_dir / "test-plugins" /
                        (std::string(suite) + "." + (info ? info->name() : "outside-a-test") + "." +
                         std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "plugins");
  for (const char* dir : {"home", "cache", "data", "config"}) fs::create_directories(root / dir);
  env.Set("HOME", (root / "home").string());
  env.Set("XDG_CACHE_HOME", (root / "cache").string());
  env.Set("XDG_DATA_HOME", (root / "data").string());
  env.Set("XDG_CONFIG_HOME", (root / "config").string());
  return root;
}

// Lays out root/plugins/<id> as an installation does: the plugin's manifest
// copied from its source folder and the program at bin/<entry>, hard-linked
// where the file system allows.
inline void InstallPluginFolder(const std::filesystem::path& root, std::string_view id,
                                const std::filesystem::path& source_folder, const std::filesystem::path& program,
                                std::string_view entry) {
  namespace fs = std::filesystem;
  const fs::path dir = root / "plugins" / id;
  fs::create_directories(dir / "bin");
  fs::copy_file(source_folder / "manifest.json", dir / "manifest.json", fs::copy_options::overwrite_existing);
  std::error_code ec;
  fs::create_hard_link(program, dir / "bin" / entry, ec);
  if (ec) fs::copy_file(program, dir / "bin" / entry, fs::copy_options::overwrite_existing);
}

// Lays out root/plugins/<id> for a copy of a plugin program that has no
// source folder of its own (the test plugin): a manifest with the id, these
// permissions and activation events, the program at backend/server.
inline void InstallPluginProgram(const std::filesystem::path& root, std::string_view id,
                                 const std::filesystem::path& program, const std::vector<std::string>& permissions,
                                 const std::vector<std::string>& activation_events = {}) {
  namespace fs = std::filesystem;
  const fs::path dir = root / "plugins" / id;
  fs::create_directories(dir / "backend");
  nlohmann::json manifest{{"id", id},
                          {"name", "Plugin " + std::string(id)},
                          {"version", "1.0.0"},
                          {"permissions", permissions},
                          {"backend", {{"entrypoint", "backend/server"}}}};
  if (!activation_events.empty()) manifest["activationEvents"] = activation_events;
  std::ofstream(dir / "manifest.json") << manifest.dump();
  std::error_code ec;
  fs::create_hard_link(program, dir / "backend" / "server", ec);
  if (ec) fs::copy_file(program, dir / "backend" / "server", fs::copy_options::overwrite_existing);
}

// The real host over root's "plugins" folder, its index and plugin storage
// in root too, with the rest of config (a log of its own when it names
// none) and the overrides' stand-ins; a discovery problem fails it.
inline base::Result<std::unique_ptr<host::Host>> OpenHostIn(const std::filesystem::path& root,
                                                            host::HostConfig config = {},
                                                            host::HostOverrides overrides = {}) {
  config.index_path = (root / "host.db").string();
  config.plugin_dirs = {(root / "plugins").string()};
  if (!config.log) config.log = std::make_shared<usecase::logs::Entries>();
  QUORL_ASSIGN_OR_RETURN(auto opened,
                         host::Host::Open(base::Context::Background(), std::move(config), std::move(overrides)));
  if (opened->DiscoveryError()) return base::Fail(opened->DiscoveryError());
  opened->plugins().SetStorage((root / "cache/plugin-storage").string(), (root / "data/plugin-storage").string());
  return opened;
}

}  // namespace quorl::core::kernel::container::editor::testing
