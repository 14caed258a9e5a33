#include "desktop/app/run.h"

namespace quorl::desktop::app {

const base::Error& ErrWindowNotBuilt() {
  static const base::Error err = base::NewError("the window is not built yet");
  return err;
}

base::Result<void> Run(const Options& options) {
  // Safe mode is named so that whoever starts it sees the flag was taken.
  if (options.safe_mode) return base::Fail(base::Wrap(ErrWindowNotBuilt(), "safe mode"));
  return base::Fail(ErrWindowNotBuilt());
}

}  // namespace quorl::desktop::app
