// The program's icon, compiled in: quorl-16.png to quorl-256.png.
#pragma once

#include <string_view>
#include <vector>

#include "platform/embed/embed.h"

namespace quorl::desktop::internal::shell {

const platform::embed::Files& IconFiles();
// Every size, for the window shell.
std::vector<std::string_view> Icons();

}  // namespace quorl::desktop::internal::shell
