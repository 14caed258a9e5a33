// The editor window of the program, composed in stages (stages.h): the vault
// list over the lent index with the log beside it; the window's records; the
// plugins' parts and the indexing worker; search; the session with every
// window service mounted behind the gate and the loopback file server; and
// what plugins are lent of the window. OpenEditor builds it once per
// process over an index it is lent; Close closes the stages in the reverse
// order.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/window/installation/installation.h"
#include "core/kernel/container/editor/config.h"
#include "core/kernel/container/window/installation.h"
#include "core/kernel/usecase/indexgeneration/generations.h"
#include "core/kernel/usecase/indexing/worker.h"
#include "core/kernel/usecase/searchrun/runs.h"
#include "core/kernel/usecase/note/move.h"
#include "core/kernel/usecase/windowsession/tabs.h"
#include "quorl/v1/quorlv1connect/note.connect.h"
#include "core/kernel/usecase/theme/theme.h"
#include "shared/protocol/connect/http.h"

namespace quorl::core::kernel::usecase::tasks {
class Tasks;
}

namespace quorl::core::kernel::container::editor {

namespace testing {
struct EditorStages;
}

class Editor {
 public:
  struct Parts;
  explicit Editor(std::unique_ptr<Parts> parts);
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;
  // Closes the window when Close was not called.
  ~Editor();

  // The window's installation, as the shell serves it.
  adapter::window::installation::Installation& Installation();
  // The window's log record, which never fails its caller. Shared: the
  // host keeps it for the plugins' download reports until the next window
  // takes their place.
  std::shared_ptr<const port::plugincalls::LogWriter> Record() const;
  // The window and the vault list as the host's services lend them to
  // plugins.
  const container::window::PluginWindowing& PluginWindowing() const;
  // The window's task list, where the host also shows the plugins'
  // downloads. Shared: the host keeps it for those until the next window
  // takes their place.
  std::shared_ptr<usecase::tasks::Tasks> Tasks() const;

  // Serves the theme service over catalog, which must outlive the editor,
  // with the appearance of the settings file and the launch's scales (0:
  // not given). Page handlers built from then on mount it. Later calls do
  // nothing.
  void ServeThemes(const usecase::theme::Catalog& catalog, double interface_scale, double text_scale);

  // Shuts the gate ("this window is shut" from then on), stops the vault's
  // work and the loopback file server and closes the search source; the
  // index stays open for its owner. Once only; later calls do nothing.
  base::Result<void> Close();

 private:
  // The tests and benchmarks that look past what a program reaches (the
  // shown vault, the text search, the stages) read them through it
  // (testing/stages.h).
  friend struct testing::EditorStages;

  std::unique_ptr<Parts> p_;
  std::once_flag closed_;
  base::Result<void> close_result_ = base::Ok();
};

// Shows a note's move in the view only when it happened in the vault the
// window shows; shown gives that vault.
std::shared_ptr<const port::note::MoveDrawing> NewMoveTeller(std::function<Vault()> shown,
                                                             std::shared_ptr<const usecase::windowsession::View> view);

// Opens the index the configuration names, its statements logged into the
// program log beside it on the resources' clock, with settings. What
// the host's OpenIndex opens for the editor and the flashcards edition.
base::Result<std::shared_ptr<adapter::index::DB>> OpenIndex(const base::Context& ctx, const Config& config,
                                                            const Resources& resources,
                                                            adapter::index::Settings settings = {});

// Opens the vault list, builds the window over index and starts it on the
// vault options.vault names (or the one opened last). The index is lent:
// its owner keeps it open until the editor has closed and gone, and closes
// it then (see Host::OpenIndex). A failure closes every stage built so far.
base::Result<std::unique_ptr<Editor>> OpenEditor(const base::Context& ctx, adapter::index::DB& index, Config config,
                                                 Resources resources, EditorOptions options = {});

}  // namespace quorl::core::kernel::container::editor
