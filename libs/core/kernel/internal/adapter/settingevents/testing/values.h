// The flattened values of a settings file as the program's settings reader
// lists them, for tests and benchmarks of the setting events: every
// application setting (its stored value, else its default), each declared
// plugin setting (stored, else its default), every other stored plugin
// value, and the connections.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/settings/file.h"
#include "core/kernel/adapter/settings/store.h"
#include "core/kernel/domain/settings/setting.h"

namespace quorl::core::kernel::internal::adapter::settingevents::testing {

using PluginDeclarations = std::map<std::string, std::vector<kernel::adapter::settings::Declared>>;

domain::settings::Values ListValues(const kernel::adapter::settings::File& file,
                                    const kernel::adapter::settings::AppSettings& app,
                                    const PluginDeclarations& plugins = {});

// A checked read of the store's file, listed.
base::Result<domain::settings::Values> ReadValues(kernel::adapter::settings::Store& store,
                                                  const kernel::adapter::settings::AppSettings& app,
                                                  const PluginDeclarations& plugins = {});

}  // namespace quorl::core::kernel::internal::adapter::settingevents::testing
