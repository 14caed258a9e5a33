#include "core/kernel/container/editorplugins/window.h"

#include <functional>
#include <optional>
#include <utility>

#include "core/kernel/container/host/dependencies.h"
#include "core/kernel/container/host/page_plugins.h"
#include "core/kernel/container/host/plugin_host.h"
#include "core/kernel/container/window/window.h"

namespace quorl::core::kernel::container::editorplugins {
namespace {

// The editor's plugin hooks over the real host's roles; none over the
// absent host (safe mode, or a stand-in), whose plugins hear nothing and
// whose window lists no process or notice. The catalog is left to the caller.
editor::PluginHooks HooksOf(host::Plugins& plugins) {
  editor::PluginHooks hooks;
  host::PluginRoles* roles = host::RolesOf(plugins);
  if (roles == nullptr) return hooks;
  hooks.events = &roles->events;
  hooks.file_changes = &roles->events;
  hooks.vault_folder = &roles->mode;
  hooks.processes = &roles->processWatch;
  hooks.health = {.report = &roles->reportHealth, .clear = &roles->clearHealth, .notices = &roles->health};
  hooks.installed = &roles->set;
  hooks.retry = host::NewRetry(*roles);
  hooks.plugin_readers = roles;
  host::CommandPorts commands = host::NewCommandPorts(plugins);
  hooks.commands = std::move(commands.commands);
  hooks.command_runs = std::move(commands.runs);
  hooks.triggers = std::move(commands.triggers);
  hooks.tab_kinds = std::move(commands.tab_kinds);
  hooks.plugin_changes = roles;
  hooks.lender = &roles->lender;
  hooks.search_functions = roles;
  hooks.function_calls = host::NewSearchFunctionCalls(plugins);
  hooks.text_plugins = roles;
  hooks.run_lock = &roles->runLock;
  hooks.plugin_names = &roles->registry;
  hooks.open_source = host::NewSourceOpener(*roles);
  hooks.connections = {roles->activation.get(), &roles->registry, &roles->storage, &roles->push,
                       &roles->connectionNames};
  hooks.file_takers = &roles->fileTypes;
  return hooks;
}

// Lends the open editor the page's plugins (their routes and folders) and
// their downloads in its task list, and lends the host the window's tabs
// and vaults for its services. The host holds the window's share until it
// is given another (LendWindowing), which must happen before the window
// closes.
void Lend(host::Host& host, editor::Editor& opened, host::PagePlugins page) {
  if (page.services) opened.Installation().SetPlugins(std::move(page.services), std::move(page.plugin_dir));
  host::ReportDependencies(host, opened.Tasks(), [record = opened.Record()](const domain::logs::Entry& entry) {
    if (record) (void)record->Execute(entry);  // never fails
  });
  host.LendWindowing(std::make_shared<const window::PluginWindowing>(opened.PluginWindowing()));
}

// The page's plugins: the overrides', else the host's; on_error hears of
// the page services' failures.
host::PagePlugins PagePluginsOf(host::Host& host, std::optional<host::PagePlugins>& given,
                                std::function<void(const base::Error&)> on_error) {
  if (given) return std::move(*given);
  return host::NewPagePlugins(host.plugins(), std::move(on_error));
}

}  // namespace

base::Result<std::unique_ptr<Window>> Window::Open(const base::Context& ctx, host::Host& host, WindowSpec spec) {
  if (spec.stages == Stages::kEdition) return OpenEdition(ctx, host, std::move(spec));
  editor::Resources resources;
  if (spec.overrides.resources) {
    resources = std::move(*spec.overrides.resources);
  } else {
    // The editor logs a failure itself; the host's handler only tells the user.
    resources.error_handler = [&host](const base::Error& err) { host.NotifyError(err); };
    resources.chunks = std::make_shared<editor::ChunkTokens>();
    resources.settings_files = spec.overrides.settings_files.value_or(host.settings().Files());
    resources.log_entries = host.config().log;
    resources.plugins = HooksOf(host.plugins());
    resources.plugins.catalog = host.catalog();
  }
  if (spec.overrides.text_plugins != nullptr) resources.plugins.text_plugins = spec.overrides.text_plugins;
  if (spec.overrides.clock) resources.now = std::move(spec.overrides.clock);
  if (spec.key_store) resources.key_store = std::move(spec.key_store);
  if (!spec.interface.all().empty()) resources.interface = std::move(spec.interface);
  spec.options.remount = std::move(spec.overrides.services);
  spec.options.index_update = std::move(spec.overrides.index_update);
  spec.options.written_wake = std::move(spec.overrides.written_wake);

  std::unique_ptr<Window> window(new Window(host, spec.config));
  QUORL_ASSIGN_OR_RETURN(auto* index, host.OpenIndex(ctx, [&](const base::Context& c) {
    return editor::OpenIndex(c, window->config_, resources);
  }));
  QUORL_ASSIGN_OR_RETURN(window->editor_,
                         editor::OpenEditor(ctx, *index, window->config_, std::move(resources), std::move(spec.options)));
  Lend(host, *window->editor_,
       PagePluginsOf(host, spec.overrides.page_plugins, [&host](const base::Error& err) { host.NotifyError(err); }));
  return window;
}

base::Result<std::unique_ptr<Window>> Window::OpenEdition(const base::Context& ctx, host::Host& host,
                                                           WindowSpec spec) {
  editor::Resources resources;
  // The edition's failures go to the host's log as well as to the user.
  resources.error_handler = [&host](const base::Error& err) { host.HandleError(err); };
  resources.chunks = std::make_shared<editor::ChunkTokens>();
  resources.settings_files = spec.overrides.settings_files.value_or(host.settings().Files());
  resources.log_entries = host.config().log;
  // Of the plugins' hooks, the edition takes only the lender of its vaults.
  if (host::PluginRoles* roles = host::RolesOf(host.plugins())) resources.plugins.lender = &roles->lender;

  edition::ShellOptions options = std::move(spec.edition);
  host::PagePlugins page =
      PagePluginsOf(host, spec.overrides.page_plugins, [&host](const base::Error& err) { host.HandleError(err); });
  options.frontend_ids = std::move(page.frontend_ids);
  options.plugin_dir = std::move(page.plugin_dir);
  options.plugin_services = std::move(page.services);
  options.pages = std::move(spec.interface);
  options.start_tab_plugins = host::NewTabKindStarts(host.plugins());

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
