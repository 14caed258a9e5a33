// The sqlite-vec extension (the vec0 virtual table and its functions), which
// the program loads from a shared library at run time rather than linking.
#pragma once

#include <string>

#include "base/result.h"

namespace quorl::platform::sqlite {

// Loads the extension library at path and registers it for every connection
// opened afterwards in the process. Once registered, later calls do nothing.
// Registration is the program's own doing: SQL text can never load a library.
// A missing or unloadable library fails with an error that names it.
base::Result<void> RegisterVectorExtension(const std::string& path);

// "vec0.so" beside the running program when it is there, else the one the
// build fetched.
std::string DefaultVectorExtensionPath();

}  // namespace quorl::platform::sqlite
