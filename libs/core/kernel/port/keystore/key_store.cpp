#include "core/kernel/port/keystore/key_store.h"

namespace quorl::core::kernel::port::keystore {

const base::Error& ErrNoKey() {
  static const base::Error err = base::NewError("no key is stored under that name");
  return err;
}

const base::Error& ErrNoKeyStore() {
  static const base::Error err = base::NewError("this machine has no key store");
  return err;
}

}  // namespace quorl::core::kernel::port::keystore
