#include "core/kernel/port/windowfiles/windowfiles.h"

namespace quorl::core::kernel::port::windowfiles {

const base::Error& ErrFileChanged() {
  static const base::Error err = base::NewError("the file changed since this address was given out");
  return err;
}
const base::Error& ErrNoSuchVault() {
  static const base::Error err = base::NewError("no vault of that name");
  return err;
}
const base::Error& ErrNoFileAddressed() {
  static const base::Error err = base::NewError(base::ErrorCode::kInvalidArgument, "the address names no file");
  return err;
}

const base::Error& ErrNoPluginFiles() {
  static const base::Error err = base::NewError(base::ErrorCode::kUnavailable, "the installation keeps no files of plugins");
  return err;
}

}  // namespace quorl::core::kernel::port::windowfiles
