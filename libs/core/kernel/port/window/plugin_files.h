// What the window's page handler asks to serve files: the folders of the
// plugins it serves files of, the plugins that have a front-end, and the
// media type of a vault file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::core::kernel::port::window {

class PluginFolders {
 public:
  virtual ~PluginFolders() = default;
  // The plugin's folder; none when the plugin is not known.
  virtual std::optional<std::string> FindPluginFolder(const std::string& plugin_id) const = 0;
};

class FrontendPluginIDs {
 public:
  virtual ~FrontendPluginIDs() = default;
  // The ids of the plugins that have a front-end, in order, read afresh at
  // each call.
  virtual std::vector<std::string> ListFrontendPluginIDs() const = 0;
};

class MediaTypes {
 public:
  virtual ~MediaTypes() = default;
  // The media type of a file name; empty when unknown.
  virtual std::string Execute(std::string_view path) const = 0;
};

}  // namespace quorl::core::kernel::port::window
