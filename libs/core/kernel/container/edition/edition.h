// The flashcards edition's reduced host: the same index and vault list as
// the editor, one window record with its task list and the vault its page
// shows, the page's plugin list, the proxy to plugin-declared services, the
// vault list and link resolution, and vaults opened, scanned and followed
// only once a plugin asks for their index state or the page shows them. The index file is
// followed, so that writes by any process reach the plugins' move watches.
// The edition is held in stages (editor/stage.h) closed in reverse.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/shell/shell.h"
#include "core/kernel/adapter/window/windowsvc/window.h"
#include "core/kernel/container/editor/config.h"
#include "core/kernel/usecase/tasks/tasks.h"
#include "core/kernel/usecase/theme/theme.h"
#include "platform/embed/embed.h"
#include "shared/protocol/connect/http.h"

namespace quorl::core::kernel::container::edition {

struct ShellOptions {
  std::string target = "desktop.flashcards";  // the surface, also the window record's name
  std::ostream* out = nullptr;                // vault messages; none when null
  std::string label = "quorl-flashcards";     // in front of every message
  // Shows one text to the user; absent: dropped.
  std::function<void(std::string_view)> inform;
  // The page's plugins: the ids of those with a front-end, and their
  // folders; shared with the page's routes. May be null.
  std::shared_ptr<const port::window::FrontendPluginIDs> frontend_ids;
  std::shared_ptr<const port::window::PluginFolders> plugin_dir;
  // The proxy to the services plugins declare; may be null.
  std::shared_ptr<adapter::window::page::PluginServices> plugin_services;
  platform::embed::Files pages;  // the edition's embedded page
  // Starts the plugins whose tab kinds the page opens a chosen vault in,
  // returning once they run; may be empty.
  std::function<void(const base::Context&)> start_tab_plugins;
};

class Shell {
 public:
  struct Parts;
  explicit Shell(std::unique_ptr<Parts> parts);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  // Closes the vaults when that was not done; the index is its owner's.
  ~Shell();

  const adapter::window::shell::API& API() const;
  std::shared_ptr<shared::protocol::connect::HttpHandler> NewHandler(
      std::shared_ptr<shared::protocol::connect::HttpHandler> fallback) const;
  // The window record: its task list and the flush coordinator the page's
  // front-ends answer.
  adapter::window::windowsvc::Window& Window() const;
  std::shared_ptr<usecase::tasks::Tasks> Tasks() const;
  adapter::index::DB& Index() const;

  // Serves the theme service over catalog, which must outlive the shell,
  // with the appearance of the settings file; handlers built from then on
  // mount it. Later calls do nothing.
  void ServeThemes(const usecase::theme::Catalog& catalog);

  // Closes the edition's stages in the reverse of their start: takes the
  // plugins' vault access back (with a grace for the calls inside), stops
  // every follow loop and waits for the reads and runs in progress, then
  // stops following the index file. Once; later calls do nothing. The
  // index's owner closes it after.
  void CloseVaults();

 private:
  std::unique_ptr<Parts> p_;
};

// The index as the edition reads it, without a note cache: another program
// writes it too. What the host's OpenIndex opens for the edition.
base::Result<std::shared_ptr<adapter::index::DB>> OpenEditionIndex(const base::Context& ctx,
                                                                   const editor::Config& config,
                                                                   const editor::Resources& resources);

// Opens the vault list and builds the edition over index, which is lent:
// its owner keeps it open until the shell has closed its vaults and closes
// it then. The end of ctx ends the index file's follower and the indexing
// runs in progress; the opened vaults stay followed until CloseVaults.
base::Result<std::unique_ptr<Shell>> OpenShell(const base::Context& ctx, adapter::index::DB& index,
                                               editor::Config config, editor::Resources resources,
                                               ShellOptions options);

}  // namespace quorl::core::kernel::container::edition
