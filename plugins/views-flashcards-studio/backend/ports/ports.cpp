/*
 * Defines the port errors, each under a different code, so a held file stays distinguishable from
 * one already there.
 */
#include "views-flashcards-studio/backend/ports/ports.h"

namespace quorl::plugins::views_flashcards_studio::ports {

QUORL_DEFINE_ERROR(ErrAlreadyThere, kAlreadyExists, "a file is already there")
QUORL_DEFINE_ERROR(ErrTickerStopped, kCanceled, "the ticker is stopped")
QUORL_DEFINE_ERROR(ErrHeld, kUnavailable, "the file is held by another program")

}  // namespace quorl::plugins::views_flashcards_studio::ports
