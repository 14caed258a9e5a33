// Showing a place of a vault file in the window.
#pragma once

#include <functional>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/ranges.h"

namespace quorl::core::kernel::port::window {

// Publishes the place to the page, which opens the file there.
using PlaceFocus = std::function<base::Result<void>(const base::Context& ctx, const shared::note::domain::Place&)>;

}  // namespace quorl::core::kernel::port::window
