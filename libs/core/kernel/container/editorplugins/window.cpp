#include "core/kernel/container/editorplugins/window.h"

#include <utility>

#include "core/kernel/container/editorplugins/editorplugins.h"

namespace quorl::core::kernel::container::editorplugins {

base::Result<std::unique_ptr<Window>> Window::Open(const base::Context& ctx, host::Host& host, WindowSpec spec) {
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

Window::~Window() { (void)Close(); }

base::Result<void> Window::ServeThemes(double interface_scale, double text_scale) {
  auto opened = host::OpenThemes(config_, host_.plugins());
  if (!themes_) {
    themes_ = std::move(opened.sources);
    editor_->ServeThemes(themes_->catalog(), interface_scale, text_scale);
  }
  editor_->Installation().RecordThemeWarning(opened.error ? opened.error.Message() : "");
  if (opened.error) return base::Fail(opened.error);
  return base::Ok();
}

base::Result<void> Window::Close() {
  std::call_once(closed_, [this] {
    // A window whose editor did not open leaves the index to the host.
    if (!editor_) return;
    auto closed = editor_->Close();
    auto index_closed = host_.CloseIndex();
    close_result_ = !closed ? closed : index_closed;
  });
  return close_result_;
}

}  // namespace quorl::core::kernel::container::editorplugins
