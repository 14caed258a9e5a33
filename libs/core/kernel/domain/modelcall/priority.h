// The priority class of a model call.
#pragma once

namespace quorl::core::kernel::domain::modelcall {

// 1 is interactive; every other value waits as background (callers pass 0).
enum class Priority : int {
  kBackground = 0,
  kInteractive = 1,
};

constexpr bool IsInteractive(Priority p) { return p == Priority::kInteractive; }

}  // namespace quorl::core::kernel::domain::modelcall
