// The flashcards edition's start once its command line was read: the
// settings (their problems shown nowhere), the reduced host over the index,
// the theme service and the page in one window; on every way out the
// edition's shutdown sequence. Its flags are a few of quorl's.
#pragma once

#include <string>
#include <string_view>

#include "base/flags.h"
#include "base/result.h"
#include "desktop/internal/platform/services.h"

namespace quorl::desktop::flashcards {

inline constexpr std::string_view kLabel = "quorl-flashcards";
inline constexpr std::string_view kTarget = "desktop.flashcards";

struct Options {
  std::string index_path;
  std::string registry_path;
  bool show_version = false;
};

base::FlagSet<Options> CommandLine();

// The plugin services, built for the edition's surface before the flags
// are acted on (so that -version still runs and reports the discovery);
// their host keeps its logs beside index_path (the -index flag). The
// edition never runs in safe mode.
internal::platform::PluginServices NewServices(const std::string& index_path);

// The whole life of the edition from the default configuration with the
// flags in it to the end of the window's event loop.
base::Result<void> Run(const Options& options, internal::platform::PluginServices& services);

}  // namespace quorl::desktop::flashcards
