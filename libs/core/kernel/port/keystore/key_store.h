// Named secrets kept outside every file of the program: the machine's
// credential store. Connection secrets are its main use.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace quorl::core::kernel::port::keystore {

// "no key is stored under that name"; wrapped with the name.
const base::Error& ErrNoKey();
// "this machine has no key store"; wraps the store's own failure when there
// is one.
const base::Error& ErrNoKeyStore();

class KeyStore {
 public:
  virtual ~KeyStore() = default;

  // The stored bytes, whole (they may hold any byte, NUL included).
  virtual base::Result<std::string> GetKey(const base::Context& ctx, std::string_view name) = 0;
  virtual base::Result<void> SetKey(const base::Context& ctx, std::string_view name, std::string_view value) = 0;
  // ErrNoKey when nothing was stored under the name.
  virtual base::Result<void> DeleteKey(const base::Context& ctx, std::string_view name) = 0;
  // Removes every entry whose name begins with prefix; none is no error.
  virtual base::Result<void> DeleteKeysWithPrefix(const base::Context& ctx, std::string_view prefix) = 0;
};

}  // namespace quorl::core::kernel::port::keystore
