// Plugin folders and media types from fixed tables, for the tests of the
// page handlers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/kernel/port/window/plugin_files.h"

namespace quorl::core::kernel::port::window::testing {

// The plugins given with their folders; those with a front-end are the
// ids given, else every plugin with a folder, in order. An id given twice
// has the later folder, as a command line's later option wins. A plugin's
// front-end is granted what grants gives it, else nothing.
class FixedPlugins final : public PluginFolders, public FrontendPluginIDs {
 public:
  FixedPlugins() = default;
  explicit FixedPlugins(std::vector<std::pair<std::string, std::string>> folders) : folders_(std::move(folders)) {
    for (const auto& entry : folders_) frontends_.push_back(entry.first);
  }
  FixedPlugins(std::vector<std::string> frontends, std::vector<std::pair<std::string, std::string>> folders)
      : frontends_(std::move(frontends)), folders_(std::move(folders)) {}

  std::optional<std::string> FindPluginFolder(const std::string& plugin_id) const override {
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      if (it->first == plugin_id) return it->second;
    }
    return std::nullopt;
  }
  std::vector<std::string> ListFrontendPluginIDs() const override { return frontends_; }
  std::optional<FrontendGrants> FindFrontendGrants(const std::string& plugin_id) const override {
    bool listed = false;
    for (const auto& id : frontends_) listed = listed || id == plugin_id;
    if (!listed || !FindPluginFolder(plugin_id)) return std::nullopt;
    for (auto it = grants_.rbegin(); it != grants_.rend(); ++it) {
      if (it->first == plugin_id) return it->second;
    }
    return FrontendGrants{};
  }
  void SetGrants(std::vector<std::pair<std::string, FrontendGrants>> grants) { grants_ = std::move(grants); }

 private:
  std::vector<std::pair<std::string, FrontendGrants>> grants_;
  std::vector<std::string> frontends_;
  std::vector<std::pair<std::string, std::string>> folders_;
};

// The type of the first suffix of the table a name ends with; empty for none.
class SuffixMediaTypes final : public MediaTypes {
 public:
  explicit SuffixMediaTypes(std::vector<std::pair<std::string, std::string>> types) : types_(std::move(types)) {}
  std::string Execute(std::string_view path) const override {
    for (const auto& [suffix, type] : types_)
      if (path.ends_with(suffix)) return type;
    return "";
  }

 private:
  std::vector<std::pair<std::string, std::string>> types_;
};

}  // namespace quorl::core::kernel::port::window::testing
