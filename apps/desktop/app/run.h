// The start of the desktop program after its command line was read: the
// plugin services, the settings, the editor and the window shell, in that
// order, and on every way out one shutdown sequence and the plugins' stop.
#pragma once

#include <functional>
#include <iostream>
#include <memory>
#include <ostream>

#include "base/result.h"
#include "core/kernel/container/host/host.h"
#include "desktop/app/memory.h"
#include "desktop/app/options.h"
#include "desktop/app/ports.h"
#include "desktop/internal/platform/services.h"

namespace quorl::desktop::app {

// What the start is put together from; every field left empty takes the
// program's own part (the real editor, the unbound shell and fatal report
// until theirs are bound, the process's streams, memory
// limit and environment, the plugin services of this machine).
struct Bindings {
  std::unique_ptr<EditorOpener> editor;
  std::unique_ptr<Shell> shell;
  std::unique_ptr<FatalReport> fatal;
  // Stand-ins for the host's parts, handed to the plugin services.
  host::HostOverrides host;
  std::ostream* out = nullptr;  // diagnostics and the version line; standard output
  std::ostream* err = nullptr;  // failures; standard error
  MemoryLimitSetter set_memory_limit;
  EnvLookup getenv;
  // The machine the plugin services look at; the process's own when unset.
  std::optional<internal::platform::Sources> sources;
};

// The whole life of the program from the default configuration to the end
// of the window shell's event loop. A failed start is shown in the fatal
// report first; when that fails too, both errors are returned joined.
base::Result<void> Run(const Options& options, Bindings bindings = {});

}  // namespace quorl::desktop::app
