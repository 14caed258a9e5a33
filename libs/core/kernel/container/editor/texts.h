// The window's text versions: the texts plugins derive from vault files,
// read by the indexing, the searches, the page and the command palette,
// recorded by plugins and the page, and checked again as files change. One
// set per window over the index's version table and the segment files in
// the vaults' plugin stores, which share one cache of decoded texts.
#pragma once

#include <memory>

#include "core/kernel/adapter/index/open.h"
#include "core/kernel/container/editor/config.h"
#include "core/kernel/port/textversion/textversion.h"
#include "core/kernel/usecase/textversion/changes.h"
#include "core/kernel/usecase/textversion/texts.h"
#include "core/kernel/usecase/textversion/versions.h"

namespace quorl::core::kernel::container::editor {

struct WindowTexts {
  std::shared_ptr<usecase::textversion::Texts> texts;
  // Told of every version a plugin or the page records, so that the shown
  // vault's indexing cuts the text at once.
  std::shared_ptr<usecase::textversion::Changes> changes;
  std::shared_ptr<usecase::textversion::Versions> versions;
};

// The text versions over the index and the wiring's vault options and
// readers, on its clock. plugins: those that may record a text now, lent
// for the editor's life; null: none may (no plugin runs).
WindowTexts NewWindowTexts(adapter::index::DB& index, const VaultWiring& w, port::textversion::TextPlugins* plugins);

}  // namespace quorl::core::kernel::container::editor
