/*
 * Defines the window's refusals, each with a code and a fixed message, for callers that test by
 * identity.
 */
#include "core/kernel/domain/window/errors.h"

namespace quorl::core::kernel::domain::window {

// This code also serves ErrWindowFlushing and ErrUnsavedPrompt, so code alone cannot tell a
// closing window from one that is only busy.
QUORL_DEFINE_ERROR(ErrWindowClosing, kUnavailable, "this window is closing")

QUORL_DEFINE_ERROR(ErrWindowFlushing, kUnavailable, "the window is flushing pending writes")

QUORL_DEFINE_ERROR(ErrUserTookOver, kAborted, "the user closed the window or switched its vault")

QUORL_DEFINE_ERROR(ErrPendingReview, kFailedPrecondition, "pending review confirmation")

QUORL_DEFINE_ERROR(ErrNoHostWindow, kFailedPrecondition, "the host has no window")

QUORL_DEFINE_ERROR(ErrUnsavedPrompt, kUnavailable,
                   "the window has unsaved changes and is prompting the user; retry after the prompt closes")

QUORL_DEFINE_ERROR(ErrTabNotShown, kDeadlineExceeded, "the window did not show the tab in time")

}  // namespace quorl::core::kernel::domain::window
