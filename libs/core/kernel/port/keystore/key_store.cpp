/*
 * Defines the key store's two sentinels, which a store wraps with name or cause.
 */
#include "core/kernel/port/keystore/key_store.h"

namespace quorl::core::kernel::port::keystore {

QUORL_DEFINE_ERROR(ErrNoKey, kNotFound, "no key is stored under that name")

QUORL_DEFINE_ERROR(ErrNoKeyStore, kUnimplemented, "this machine has no key store")

}  // namespace quorl::core::kernel::port::keystore
