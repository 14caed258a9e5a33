// An open editor's stages, for the tests and benchmarks that look past what
// a program reaches of the window (its kept searches and their slots, the
// search limits, the index generations, the worker).
#pragma once

#include "core/kernel/container/editor/editor.h"
#include "core/kernel/container/editor/stages.h"

namespace quorl::core::kernel::container::editor::testing {

struct EditorStages {
  static Editor::Parts& Of(Editor& editor) { return *editor.p_; }
};

}  // namespace quorl::core::kernel::container::editor::testing
