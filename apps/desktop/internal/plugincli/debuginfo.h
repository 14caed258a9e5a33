// Whether a plugin's program carries debugging information. A program built
// with it is many times its own size, and a package made of it is what every
// user downloads and unpacks; packaging refuses it rather than strip it,
// since running a tool found on the machine on a guess is no step a package
// command should take. The check reads the ELF section table itself.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "platform/rooted.h"

namespace quorl::desktop::internal::plugincli {

// The bytes of the program's debugging sections (".debug_*", ".zdebug_*"),
// 0 when it has none or is no ELF file (a script, another format); the
// program is looked up beneath folder only.
base::Result<uint64_t> DebugInfoBytes(const platform::RootedFolder& folder, std::string_view program);

}  // namespace quorl::desktop::internal::plugincli
