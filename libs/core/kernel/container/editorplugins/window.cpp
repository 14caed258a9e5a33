#include "core/kernel/container/editorplugins/window.h"

#include <utility>

#include "core/kernel/container/editorplugins/editorplugins.h"
#include "core/kernel/container/host/page_plugins.h"
#include "core/kernel/container/host/plugin_host.h"

namespace quorl::core::kernel::container::editorplugins {

base::Result<std::unique_ptr<Window>> Window::Open(const base::Context& ctx, host::Host& host, WindowSpec spec) {
  if (spec.stages == Stages::kEdition) return OpenEdition(ctx, host, std::move(spec));
  editor::Resources resources;
  // The editor logs a failure itself; the host's handler only tells the user.
  resources.error_handler = [&host](const base::Error& err) { host.NotifyError(err); };
  resources.chunks = std::make_shared<editor::ChunkTokens>();
  resources.settings_files = host.settings().Files();
  resources.log_entries = host.config().log;
  resources.plugins = HooksOf(host.plugins());
  resources.plugins.catalog = host.catalog();
  resources.key_store = std::move(spec.key_store);
  resources.interface = std::move(spec.interface);

  std::unique_ptr<Window> window(new Window(host, spec.config));
  QUORL_ASSIGN_OR_RETURN(auto* index, host.OpenIndex(ctx, [&](const base::Context& c) {
    return editor::OpenIndex(c, window->config_, resources);
  }));
  QUORL_ASSIGN_OR_RETURN(window->editor_,
                         editor::OpenEditor(ctx, *index, window->config_, std::move(resources), std::move(spec.options)));
  Lend(host, *window->editor_, [&host](const base::Error& err) { host.NotifyError(err); });
  return window;
}

base::Result<std::unique_ptr<Window>> Window::OpenEdition(const base::Context& ctx, host::Host& host,
                                                           WindowSpec spec) {
  editor::Resources resources;
  // The edition's failures go to the host's log as well as to the user.
  resources.error_handler = [&host](const base::Error& err) { host.HandleError(err); };
  resources.chunks = std::make_shared<editor::ChunkTokens>();
  resources.settings_files = host.settings().Files();
  resources.log_entries = host.config().log;
  // Of the plugins' hooks, the edition takes only the lender of its vaults.
  if (host::PluginRoles* roles = host::RolesOf(host.plugins())) resources.plugins.lender = &roles->lender;

  edition::ShellOptions options = std::move(spec.edition);
  host::PagePlugins page = host::NewPagePlugins(host.plugins(), [&host](const base::Error& err) { host.HandleError(err); });
  options.frontend_ids = std::move(page.frontend_ids);
  options.plugin_dir = std::move(page.plugin_dir);
  options.plugin_services = std::move(page.services);
  options.pages = std::move(spec.interface);

  std::unique_ptr<Window> window(new Window(host, spec.config));
  QUORL_ASSIGN_OR_RETURN(auto* index, host.OpenIndex(ctx, [&](const base::Context& c) {
    return edition::OpenEditionIndex(c, window->config_, resources);
  }));
  QUORL_ASSIGN_OR_RETURN(window->shell_,
                         edition::OpenShell(ctx, *index, window->config_, std::move(resources), std::move(options)));
  return window;
}

Window::~Window() { (void)Close(); }

base::Result<void> Window::ServeThemes(double interface_scale, double text_scale) {
  auto opened = host::OpenThemes(config_, host_.plugins());
  if (!themes_) {
    themes_ = std::move(opened.sources);
    if (shell_) {
      shell_->ServeThemes(themes_->catalog());
    } else {
      editor_->ServeThemes(themes_->catalog(), interface_scale, text_scale);
    }
  }
  if (editor_) editor_->Installation().RecordThemeWarning(opened.error ? opened.error.Message() : "");
  if (opened.error) return base::Fail(opened.error);
  return base::Ok();
}

base::Result<void> Window::Close() {
  std::call_once(closed_, [this] {
    if (shell_) {
      shell_->CloseVaults();
      close_result_ = host_.CloseIndex();
      return;
    }
    // A window whose editor did not open leaves the index to the host.
    if (!editor_) return;
    auto closed = editor_->Close();
    auto index_closed = host_.CloseIndex();
    close_result_ = !closed ? closed : index_closed;
  });
  return close_result_;
}

}  // namespace quorl::core::kernel::container::editorplugins
