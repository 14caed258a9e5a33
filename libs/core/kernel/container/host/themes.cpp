/*
 * Builds one theme catalogue from the themes folder, the presets and the plugins' themes.
 * OpenThemes opens the folder, asks the plugin host for its theme side and gives both to a
 * FileThemeSources, which owns what its catalogue points to. A folder that fails is returned as an
 * error beside a catalogue that still works.
 */
#include "core/kernel/container/host/themes.h"

#include "core/kernel/container/host/lookup.h"
#include "core/kernel/container/host/settings.h"
#include "core/kernel/internal/adapter/themefiles/themefiles.h"

namespace quorl::core::kernel::container::host {
namespace {

namespace themefiles = internal::adapter::themefiles;

class FileThemeSources final : public ThemeSources {
 public:
  // The catalogue and pluginThemes_ keep pointers into this object, so files_ and host_ must be
  // declared before them and the object must stay where it was built. The test reads the member
  // host_, because the parameter has been moved from by then.
  FileThemeSources(themefiles::Files files, std::unique_ptr<themefiles::PluginHost> host)
      : files_(std::move(files)),
        host_(std::move(host)),
        pluginThemes_(host_ ? std::make_unique<themefiles::PluginThemes>(host_.get()) : nullptr),
        catalog_({.Presets = &files_, .Own = &files_, .Plugins = pluginThemes_.get()}) {}

  const usecase::theme::Catalog& catalog() const override { return catalog_; }
  const std::string& Dir() const override { return files_.Dir(); }

 private:
  themefiles::Files files_;
  std::unique_ptr<themefiles::PluginHost> host_;
  std::unique_ptr<themefiles::PluginThemes> pluginThemes_;
  usecase::theme::Catalog catalog_;
};

}  // namespace

OpenedThemes OpenThemes(const Config& config, Plugins& plugins) {
  auto folder = ThemesFolder(config);
  // Without a folder a default Files takes its place and carries the error along, so sources is
  // set on both paths.
  themefiles::Files::Opened opened = folder ? themefiles::Files::OpenAt(*folder, {})
                                            : themefiles::Files::Opened{themefiles::Files(), folder.error()};
  OpenedThemes out;
  out.error = std::move(opened.error);
  out.sources = std::make_unique<FileThemeSources>(std::move(opened.files), ThemeHostOf(plugins));
  return out;
}

std::vector<std::string> ThemeNames(const usecase::theme::Catalog& catalog) {
  std::vector<std::string> names;
  for (const auto& theme : catalog.List()) names.push_back(theme.Name);
  return names;
}

}  // namespace quorl::core::kernel::container::host
