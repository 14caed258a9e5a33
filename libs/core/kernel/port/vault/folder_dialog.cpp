#include "core/kernel/port/vault/folder_dialog.h"

namespace quorl::core::kernel::port::vault {

const base::Error& ErrPickerOpen() {
  static const base::Error err = base::NewError("a folder picker is already open");
  return err;
}

const base::Error& ErrNoPicker() {
  static const base::Error err = base::NewError("this machine cannot show a folder picker");
  return err;
}

}  // namespace quorl::core::kernel::port::vault
