// What the window's page handler asks to serve files: the folders of the
// plugins it serves files of, the plugins that have a front-end, and the
// media type of a vault file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::core::kernel::port::window {

// What a plugin's manifest lets its front-end reach from the front-end's own
// origin. Names compare exactly.
struct FrontendGrants {
  std::vector<std::string> permissions;  // "vault:read", "connections:use:chat", ...
  // The services its backend serves ("qx.acme.notes", "qx.acme.notes.Search").
  std::vector<std::string> services;
  // The window services its front-end calls: a method
  // ("quorl.v1.TextService/ReadLiveText") or a whole service
  // ("quorl.v1.TextService").
  std::vector<std::string> window_services;
  // The connection operations whose rows it may list: those it defines and
  // those its "connections:use:" permissions name.
  std::vector<std::string> operations;

  bool Grants(std::string_view permission) const {
    for (const auto& p : permissions) {
      if (p == permission) return true;
    }
    return false;
  }
  friend bool operator==(const FrontendGrants&, const FrontendGrants&) = default;
};

class PluginFolders {
 public:
  virtual ~PluginFolders() = default;
  // The plugin's folder; none when the plugin is not known.
  virtual std::optional<std::string> FindPluginFolder(const std::string& plugin_id) const = 0;
  // What the plugin's front-end may reach; none when the plugin is not known
  // or has no front-end.
  virtual std::optional<FrontendGrants> FindFrontendGrants(const std::string& plugin_id) const = 0;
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
