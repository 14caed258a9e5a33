// The window's refusals that several layers test for by identity.
#pragma once

#include "base/error.h"

namespace quorl::core::kernel::domain::window {

// "this window is closing": writes are sealed while the pages flush, and the
// window refuses what comes after a close began.
const base::Error& ErrWindowClosing();
// "the window is flushing pending writes": another switch, flush or plugin
// vault open holds the window.
const base::Error& ErrWindowFlushing();
// "the user closed the window or switched its vault": the cause a plugin's
// vault open is cancelled with when the user pre-empts it.
const base::Error& ErrUserTookOver();
// "pending review confirmation": a page raised the unsaved-changes question,
// so the vault switch was abandoned.
const base::Error& ErrPendingReview();
// "the host has no window": a plugin asked for the window while it shows no
// vault folder.
const base::Error& ErrNoHostWindow();
// "the window has unsaved changes and is prompting the user; retry after the
// prompt closes": a plugin's vault open met the unsaved-changes question.
const base::Error& ErrUnsavedPrompt();
// "the window did not show the tab in time".
const base::Error& ErrTabNotShown();

}  // namespace quorl::core::kernel::domain::window
