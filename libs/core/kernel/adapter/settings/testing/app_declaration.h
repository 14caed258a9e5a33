// The application's declared settings as records, for tests that need the
// declaration without decoding it; a test of the declaration checks that the
// built-in text decodes to exactly these.
#pragma once

#include "core/kernel/adapter/settings/file.h"

namespace quorl::core::kernel::adapter::settings::testing {

AppSettings AppDeclaration();

}  // namespace quorl::core::kernel::adapter::settings::testing
