/*
 * Defines the two folder picker errors, with separate codes for an open and an unsupported picker.
 */
#include "core/kernel/port/vault/folder_dialog.h"

namespace quorl::core::kernel::port::vault {

QUORL_DEFINE_ERROR(ErrPickerOpen, kAlreadyExists, "a folder picker is already open")

QUORL_DEFINE_ERROR(ErrNoPicker, kUnimplemented, "this machine cannot show a folder picker")

}  // namespace quorl::core::kernel::port::vault
