// The start of the desktop program after its command line was read.
#pragma once

#include "base/error.h"
#include "base/result.h"
#include "desktop/app/options.h"

namespace quorl::desktop::app {

// "the window is not built yet": the start goes no further than the command
// line until the window program exists.
const base::Error& ErrWindowNotBuilt();

// The whole life of the program from the default configuration to the end of
// the window. Today it fails with ErrWindowNotBuilt, naming safe mode when on.
base::Result<void> Run(const Options& options);

}  // namespace quorl::desktop::app
