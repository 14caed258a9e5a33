/*
 * Reads the embedded settings text with the manifest reader and answers declaration lookups, the
 * application's from that text and those of other owners through the function given.
 */
#include "core/kernel/adapter/settings/declaration/declaration.h"

#include "plugin/catalog/manifestjson/reader.h"

namespace quorl::core::kernel::adapter::settings::declaration {
namespace {

// The local static is filled on the first call, once even with several threads. A failed read or
// decode therefore leaves an empty list until the program ends.
const AppSettings& Decoded() {
  static const AppSettings settings = [] {
    auto text = EmbeddedFiles().ReadFile("app_settings.json");
    if (!text) return AppSettings{};
    auto manifest = plugin::catalog::manifestjson::Decode(*text);
    if (!manifest) return AppSettings{};
    return manifest->Settings;
  }();
  return settings;
}

}  // namespace

AppSettings GetAppDeclaration() { return Decoded(); }

domain::settings::Declarations WithApp(domain::settings::Declarations plugins) {
  return [plugins = std::move(plugins)](std::string_view owner) -> std::optional<std::vector<Declared>> {
    if (owner == domain::settings::kAppOwner) return GetAppDeclaration();
    if (!plugins) return std::nullopt;
    return plugins(owner);
  };
}

}  // namespace quorl::core::kernel::adapter::settings::declaration
