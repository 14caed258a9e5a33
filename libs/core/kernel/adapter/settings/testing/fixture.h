// A settings folder for tests: a temporary folder, a Files value whose
// desktop scale comes from a variable the test sets, and helpers that read
// and write the file there.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/settings/files.h"
#include "core/kernel/adapter/settings/store.h"
#include "core/kernel/adapter/settings/testing/app_declaration.h"

namespace quorl::core::kernel::adapter::settings::testing {

class SettingsFolder {
 public:
  explicit SettingsFolder(base::Clock* clock = nullptr)
      : files_(FilesOptions{.clock = clock, .env = [this](std::string_view name) -> std::optional<std::string> {
          if (name == "GDK_DPI_SCALE") return dpi_;
          return std::nullopt;
        }}),
        app_(AppDeclaration()) {}

  std::string Path() const { return tree_.Path("quorl.json").string(); }
  std::string Read() const {
    std::ifstream in(Path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists() const {
    struct stat st {};
    return ::stat(Path().c_str(), &st) == 0;
  }
  void Write(const std::string& text) const { std::ofstream(Path(), std::ios::binary) << text; }
  void SetDesktopScale(std::optional<std::string> value) { dpi_ = std::move(value); }

  Files& files() { return files_; }
  const AppSettings& app() const { return app_; }
  const base::testing::TempTree& tree() const { return tree_; }

  // A store over the file with the given checks.
  Store MakeStore(domain::settings::Declarations declared = nullptr,
                  domain::settings::Registries registries = nullptr) {
    return Store(StoreOptions{.files = &files_,
                              .location = {.settings_path = Path()},
                              .app = app_,
                              .declared = std::move(declared),
                              .registries = std::move(registries)});
  }
  // The application's declarations, and the plugins' given.
  domain::settings::Declarations Declared(std::map<std::string, std::vector<Declared>> plugins = {}) const {
    return [app = app_, plugins](std::string_view owner) -> std::optional<std::vector<settings::Declared>> {
      if (owner == "app") return app;
      if (auto found = plugins.find(std::string(owner)); found != plugins.end()) return found->second;
      return std::nullopt;
    };
  }

 private:
  base::testing::TempTree tree_;
  std::optional<std::string> dpi_;
  Files files_;
  AppSettings app_;
};

}  // namespace quorl::core::kernel::adapter::settings::testing
