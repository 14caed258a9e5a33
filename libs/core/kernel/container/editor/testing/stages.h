// An open editor's stages, for the tests and benchmarks that look past what
// a program reaches of the window (the shown vault, its text search, its
// kept searches and their slots, the search limits, the index generations,
// the worker).
#pragma once

#include "core/kernel/container/editor/editor.h"
#include "core/kernel/container/editor/stages.h"

namespace quorl::core::kernel::container::editor::testing {

struct EditorStages {
  static Editor::Parts& Of(Editor& editor) { return *editor.p_; }
  // The vault the window shows; the empty vault when none.
  static Vault ShownVault(Editor& editor) { return Of(editor).core->runtime->GetCurrentVault(); }
  // The window's text search.
  static const usecase::search::FindText& FindText(Editor& editor) { return *Of(editor).search->find_text; }
};

}  // namespace quorl::core::kernel::container::editor::testing
