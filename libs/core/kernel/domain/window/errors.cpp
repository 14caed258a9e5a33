#include "core/kernel/domain/window/errors.h"

namespace quorl::core::kernel::domain::window {

const base::Error& ErrWindowClosing() {
  static const base::Error err = base::NewError("this window is closing");
  return err;
}

const base::Error& ErrWindowFlushing() {
  static const base::Error err = base::NewError("the window is flushing pending writes");
  return err;
}

const base::Error& ErrUserTookOver() {
  static const base::Error err = base::NewError("the user closed the window or switched its vault");
  return err;
}

const base::Error& ErrPendingReview() {
  static const base::Error err = base::NewError("pending review confirmation");
  return err;
}

const base::Error& ErrNoHostWindow() {
  static const base::Error err = base::NewError("the host has no window");
  return err;
}

const base::Error& ErrUnsavedPrompt() {
  static const base::Error err =
      base::NewError("the window has unsaved changes and is prompting the user; retry after the prompt closes");
  return err;
}

const base::Error& ErrTabNotShown() {
  static const base::Error err = base::NewError("the window did not show the tab in time");
  return err;
}

}  // namespace quorl::core::kernel::domain::window
