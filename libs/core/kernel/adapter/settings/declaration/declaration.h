// The application's own settings, declared the way a plugin declares its
// settings: a "settings" list in the manifest's form, built into the program
// and read with the manifest reader.
#pragma once

#include "core/kernel/adapter/settings/file.h"
#include "platform/embed/embed.h"

namespace quorl::core::kernel::adapter::settings::declaration {

// The built-in files ("app_settings.json").
const platform::embed::Files& EmbeddedFiles();

// The declared settings in declaration order; empty when the text does not
// decode. The text is decoded once; each call hands out a list of its own.
AppSettings GetAppDeclaration();

// Answers "app" with the application's declaration and every other owner
// with plugins (which may be null: no plugin declares anything).
domain::settings::Declarations WithApp(domain::settings::Declarations plugins);

}  // namespace quorl::core::kernel::adapter::settings::declaration
